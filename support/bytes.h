// Byte-string routines. They know nothing of GBK: every length and position
// is a count of bytes, and a match may begin inside a two-byte character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jorvip {

// 0 when the first n bytes of a and b are equal, otherwise a[k] - b[k] for the
// first unequal pair (bytes unsigned). NULs compare like any byte; n >= 1.
int ComparePrefix(const char* a, const char* b, std::size_t n);

// First occurrence of needle in haystack, or nullptr. Null arguments and an
// empty needle find nothing.
const char* FindSubstring(const char* haystack, const char* needle);
char* FindSubstring(char* haystack, const char* needle);

// The same test on views: the position of the first occurrence, or npos.
std::size_t FindSubstring(std::string_view haystack, std::string_view needle);

// Signed decimal at the start of text: spaces (0x20 only), one sign, digits;
// stops taking digits once the value has passed 214748364.
std::int32_t ParseDecimal(const char* text);

}  // namespace jorvip
