// The update descriptor: the 280-byte record that announces an update.
//
//   0  Magic "VQDB"          20  DescrambleStart
//   4  DatabaseDate (days)   24  LinkCaption, 128 bytes, GBK, NUL-ended
//   8  PartCount             152 LinkUrl, 128 bytes, NUL-ended
//  12  reserved
//  16  Checksum
// Integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jorvip {

inline constexpr std::size_t kDescriptorSize = 280;
inline constexpr std::size_t kDescriptorTextSize = 128;
// "VQDB" read as one little-endian word.
inline constexpr std::uint32_t kDescriptorMagic = 0x42445156u;

struct UpdateDescriptor {
    std::uint32_t Magic = 0;
    std::int32_t DatabaseDate = 0;
    std::int32_t PartCount = 0;
    std::uint32_t Reserved = 0;
    std::uint32_t Checksum = 0;
    std::uint32_t DescrambleStart = 0;
    char LinkCaption[kDescriptorTextSize] = {};
    char LinkUrl[kDescriptorTextSize] = {};

    // The texts up to their NUL; a field without one ends at the field's end.
    std::string_view LinkCaptionText() const;
    std::string_view LinkUrlText() const;
};

using DescriptorBytes = std::array<std::uint8_t, kDescriptorSize>;

// Exactly 280 bytes that begin with "VQDB"; nothing else is looked at.
bool IsValidDescriptor(const std::uint8_t* body, std::size_t size);

// Decodes 280 bytes (validity is the caller's test).
UpdateDescriptor DecodeDescriptor(const std::uint8_t* bytes);

// The 280 bytes of a descriptor; texts longer than 127 bytes are cut so that
// each keeps its NUL.
DescriptorBytes EncodeDescriptor(const UpdateDescriptor& descriptor);

// Sets a text field, cut to 127 bytes, the rest of the field zero.
void SetDescriptorText(char (&field)[kDescriptorTextSize], std::string_view text);

}  // namespace jorvip
