/*
 * Cuts a text into lines and a line into fields, and reads an address field as a 32-bit number.
 * The functions keep no state: the caller holds the position and the line number between calls to
 * NextLine and starts both at zero, since the byte order mark is looked for when the count becomes
 * 1. Lines and fields are views into the caller's text, which must outlive them.
 */
#include "maintain/text_row.h"

#include "maintain/source_error.h"
#include "query/address_text.h"

namespace jorvip::maintain {

AddressKind ReadAddressField(std::string_view text, std::uint32_t& address) {
    text = Trim(text);
    if (text.find(':') != std::string_view::npos) return AddressKind::Ipv6;
    if (ParseDotted(text, address)) return AddressKind::Ipv4;
    // 2^128 - 1 has 39 digits, so a longer text is refused even if its extra digits are leading
    // zeros.
    if (text.empty() || text.size() > 39 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return AddressKind::Invalid;
    unsigned __int128 v = 0;
    for (char c : text) {
        const auto digit = static_cast<unsigned>(c - '0');
        if (v > (~static_cast<unsigned __int128>(0) - digit) / 10) return AddressKind::Invalid;  // past 128 bits
        v = v * 10 + digit;
    }
    constexpr unsigned __int128 kMapped = static_cast<unsigned __int128>(0xFFFF) << 32;
    if (v <= 0xFFFFFFFFu) {
        address = static_cast<std::uint32_t>(v);
        return AddressKind::Ipv4;
    }
    // For example 281470698520577 is kMapped + 16777217, the address 1.0.0.1.
    if (v >= kMapped && v <= (kMapped | 0xFFFFFFFFu)) {
        address = static_cast<std::uint32_t>(v - kMapped);
        return AddressKind::Ipv4;
    }
    return AddressKind::Ipv6;
}

bool NextLine(std::string_view text, std::size_t& pos, std::size_t& number, std::string_view& line) {
    if (pos >= text.size()) return false;
    ++number;
    // One byte past the limit tells a line that is too long from one of exactly kMaxLineBytes.
    std::string_view window = text.substr(pos, kMaxLineBytes + 1);
    std::size_t eol = window.find('\n');
    if (eol == std::string_view::npos && window.size() > kMaxLineBytes)
        throw SourceLineError(number, "a line longer than " + std::to_string(kMaxLineBytes) + " bytes");
    line = window.substr(0, eol);
    pos += eol == std::string_view::npos ? window.size() : eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return true;
}

void SplitFields(std::string_view line, char separator, std::size_t most, std::vector<std::string_view>& fields) {
    fields.clear();
    while (true) {
        // With `most` 3, "a|b|c|d" gives "a", "b" and "c|d"; an empty line gives one empty field.
        std::size_t at = fields.size() + 1 < most ? line.find(separator) : std::string_view::npos;
        fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos) return;
        line.remove_prefix(at + 1);
    }
}

bool IsNoCountryCode(std::string_view code) {
    code = Trim(code);
    return code.empty() || code == "-" || code == "ZZ" || code == "None" || code == "Unknown";
}

}  // namespace jorvip::maintain
