// A row of the free public text formats (delegated statistics, the CSV
// files without a header, the IP-to-ASN table): a range and what the file
// says of it, before country codes become names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace jorvip::maintain {

struct TextRow {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::string_view Code;     // ISO 3166-1 alpha-2, or empty
    std::string_view Country;  // the name the file gives, or empty
    std::string_view Region;   // "" or "-" where there is none
    std::string_view City;
    std::string_view Area;
    std::size_t At = 0;  // byte offset of the row in the text
};

struct TextCounts {
    std::uint64_t Rows = 0;       // IPv4 rows given to the caller
    std::uint64_t Ipv6Rows = 0;   // left out
    std::uint64_t NoCountry = 0;  // rows of no country ("None", "ZZ", "-", empty), left out
    std::uint64_t OtherRows = 0;  // rows of no addresses (AS numbers), left out
};

using TextRowSink = std::function<void(const TextRow&)>;

// An address field of these formats: dotted, or a decimal number (an IPv6
// one of ::ffff:0:0/96 being the IPv4 address it maps), or IPv6.
enum class AddressKind { Ipv4, Ipv6, Invalid };
AddressKind ReadAddressField(std::string_view text, std::uint32_t& address);

// A line longer than this is refused: no row of these formats comes close.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// The line that begins at `pos` without its line end (LF or CR LF), and the
// first without a UTF-8 byte order mark; `pos` moves behind it and `number`
// counts it. False at the end of the text.
// Throws SourceLineError for a line longer than kMaxLineBytes, without
// looking further.
bool NextLine(std::string_view text, std::size_t& pos, std::size_t& number, std::string_view& line);

// The fields of `line` between `separator`s, at most `most` of them: the
// last one holds the rest.
void SplitFields(std::string_view line, char separator, std::size_t most, std::vector<std::string_view>& fields);

// Codes that name no country: empty, "-", "ZZ", "None", "Unknown".
bool IsNoCountryCode(std::string_view code);

}  // namespace jorvip::maintain
