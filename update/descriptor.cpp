/*
 * Translates the update descriptor between its 280 wire bytes and a struct. Integers are put
 * together byte by byte at fixed offsets, so neither struct padding nor the machine's byte order
 * matters. A reader calls IsValidDescriptor before DecodeDescriptor, which checks nothing itself.
 * The text fields may come without a NUL, so they are read through FieldText, which stays inside
 * the field.
 */
#include "update/descriptor.h"

#include <cstring>

#include "database/ip_database.h"

namespace jorvip {
namespace {

std::string_view FieldText(const char (&field)[kDescriptorTextSize]) {
    const void* nul = std::memchr(field, 0, kDescriptorTextSize);
    std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : kDescriptorTextSize;
    return {field, length};
}

void Store32(std::uint8_t* p, std::uint32_t v) {
    // Lowest byte first: 0x42445156 is stored as 56 51 44 42, the letters "VQDB".
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::string_view UpdateDescriptor::LinkCaptionText() const { return FieldText(LinkCaption); }
std::string_view UpdateDescriptor::LinkUrlText() const { return FieldText(LinkUrl); }

bool IsValidDescriptor(const std::uint8_t* body, std::size_t size) {
    // The size is compared first, so the magic is not read from a body too short to hold it.
    return size == kDescriptorSize && LoadU32(body) == kDescriptorMagic;
}

UpdateDescriptor DecodeDescriptor(const std::uint8_t* bytes) {
    UpdateDescriptor d;
    d.Magic = LoadU32(bytes);
    d.DatabaseDate = static_cast<std::int32_t>(LoadU32(bytes + 4));
    d.PartCount = static_cast<std::int32_t>(LoadU32(bytes + 8));
    d.Reserved = LoadU32(bytes + 12);
    d.Checksum = LoadU32(bytes + 16);
    d.DescrambleStart = LoadU32(bytes + 20);
    std::memcpy(d.LinkCaption, bytes + 24, kDescriptorTextSize);
    std::memcpy(d.LinkUrl, bytes + 152, kDescriptorTextSize);
    return d;
}

DescriptorBytes EncodeDescriptor(const UpdateDescriptor& d) {
    DescriptorBytes out{};
    Store32(out.data(), d.Magic);
    Store32(out.data() + 4, static_cast<std::uint32_t>(d.DatabaseDate));
    Store32(out.data() + 8, static_cast<std::uint32_t>(d.PartCount));
    Store32(out.data() + 12, d.Reserved);
    Store32(out.data() + 16, d.Checksum);
    Store32(out.data() + 20, d.DescrambleStart);
    std::string_view caption = FieldText(d.LinkCaption).substr(0, kDescriptorTextSize - 1);
    // The array starts as zeros, so a text cut to 127 bytes still has its NUL, and bytes after an
    // earlier NUL are not carried over.
    std::string_view url = FieldText(d.LinkUrl).substr(0, kDescriptorTextSize - 1);
    std::memcpy(out.data() + 24, caption.data(), caption.size());
    std::memcpy(out.data() + 152, url.data(), url.size());
    return out;
}

void SetDescriptorText(char (&field)[kDescriptorTextSize], std::string_view text) {
    // The field is cleared before the copy, so text must not point into the same field.
    std::memset(field, 0, kDescriptorTextSize);
    std::size_t n = text.size() < kDescriptorTextSize - 1 ? text.size() : kDescriptorTextSize - 1;
    std::memcpy(field, text.data(), n);
}

}  // namespace jorvip
