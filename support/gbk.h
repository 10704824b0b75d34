// Conversion between the core's GBK bytes and UTF-8 at the program's edges.
#pragma once

#include <string>
#include <string_view>

namespace jorvip {

// Bytes that are not valid GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// Without `ok`, characters that GBK cannot hold become '?'. With `ok`, such a
// character makes the result empty and sets *ok to false.
std::string Utf8ToGbk(std::string_view utf8, bool* ok = nullptr);

// The GBK bytes of a UTF-8 literal, converted once per call site.
#define JORVIP_GBK(utf8Literal)                                                 \
    ([]() -> const std::string& {                                             \
        static const std::string converted = ::jorvip::Utf8ToGbk(utf8Literal); \
        return converted;                                                     \
    }())

}  // namespace jorvip
