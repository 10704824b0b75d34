// Conversion between the core's GBK bytes and UTF-8 at the program's edges.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jorvip {

// Bytes that are not valid GBK become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// Without `ok`, characters that GBK cannot hold become '?'. With `ok`, such a
// character makes the result empty and sets *ok to false.
std::string Utf8ToGbk(std::string_view utf8, bool* ok = nullptr);

// True when `gbk` decodes as GBK without a broken character (as GbkToUtf8
// reads it). Otherwise `badAt`, when given, receives the offset of the first
// byte that does not decode.
bool IsValidGbk(std::string_view gbk, std::size_t* badAt = nullptr);

// Length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
// True when `text` is well-formed UTF-8; otherwise `badAt` as above.
bool IsValidUtf8(std::string_view text, std::size_t* badAt = nullptr);

// The GBK bytes of a UTF-8 literal, converted once per call site.
#define JORVIP_GBK(utf8Literal)                                                 \
    ([]() -> const std::string& {                                             \
        static const std::string converted = ::jorvip::Utf8ToGbk(utf8Literal); \
        return converted;                                                     \
    }())

}  // namespace jorvip
