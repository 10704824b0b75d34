// The checksum that a downloaded database must match: a 32-bit shift register
// fed with every bit of the data, least significant bit of each byte first,
// with the parity of the state under the mask 0xFCBAF0BD as feedback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jorvip {

inline constexpr std::uint32_t kDownloadChecksumMask = 0xFCBAF0BDu;

// 0 for a length of 0 or less. Works a word at a time through tables; the
// result equals the bit-by-bit definition.
std::uint32_t DownloadChecksum(const void* bytes, std::int32_t length);

// The definition itself, one bit at a time; slow, for checking the fast form.
std::uint32_t DownloadChecksumBitwise(const void* bytes, std::int32_t length);

}  // namespace jorvip
