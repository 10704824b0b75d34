/*
 * Reads an export text back into writer records, and checks or converts its encoding.
 * ParseExportText walks the lines once, tells empty lines and the count line from range lines, has
 * ParseRangeLine cut the latter at fixed byte columns, and compares each range with the one
 * before. It does not check the encoding itself, so CheckExportEncoding or Utf8ExportToGbk belongs
 * before it. A text that breaks the format ends in an ExportTextError, without a partial result.
 */
#include "database/export_text.h"

#include <algorithm>
#include <cstdint>

#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

// The longest dotted address has 15 bytes, so at least one space fits before either column: 0 + 15
// is below 16, and 16 + 15 is below 32.
constexpr std::size_t kEndColumn = 16;
constexpr std::size_t kCountryColumn = 32;

std::string Dotted(std::uint32_t host) {
    char buffer[16];
    return std::string(buffer, FormatDottedHost(host, buffer));
}

// A dotted address a.b.c.d at `at` (1 to 3 digits per part, each at most 255),
// ending at a space or the end of the line. Sets `length`.
bool ParseDotted(std::string_view line, std::size_t at, std::uint32_t& address, std::size_t& length) {
    std::size_t p = at;
    address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p >= line.size() || line[p] != '.') return false;
            ++p;
        }
        std::size_t begin = p;
        unsigned value = 0;
        // At most three digits are taken, so value stays below 1000; a fourth digit then stands
        // where a point or space must be and fails the address.
        while (p < line.size() && line[p] >= '0' && line[p] <= '9' && p - begin < 3) {
            value = value * 10 + static_cast<unsigned>(line[p] - '0');
            ++p;
        }
        if (p == begin || value > 255) return false;
        address = address << 8 | value;
    }
    if (p < line.size() && line[p] != ' ') return false;
    length = p - at;
    return true;
}

bool AllSpaces(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

WriterRecord ParseRangeLine(std::string_view line, std::size_t number) {
    auto fail = [number](const std::string& message) { return ExportTextError(number, message); };
    WriterRecord r;
    std::size_t length = 0;
    if (!ParseDotted(line, 0, r.StartIp, length)) throw fail("no dotted start address at byte 0");
    // length is at most 15 here, so the subtraction cannot wrap. The size is tested too, because a
    // line with nothing but a start address would pass the test for spaces.
    if (line.size() < kEndColumn || !AllSpaces(line.substr(length, kEndColumn - length)))
        throw fail("the end address must begin at byte 16, behind spaces");
    if (!ParseDotted(line, kEndColumn, r.EndIp, length)) throw fail("no dotted end address at byte 16");
    std::size_t after = kEndColumn + length;
    if (after < line.size()) {
        if (!AllSpaces(line.substr(after, kCountryColumn - after)))
            throw fail("the Country text must begin at byte 32, behind spaces");
        // Must come before the text is cut, since substr throws out_of_range for a start beyond
        // the end.
        if (line.size() <= kCountryColumn) throw fail("spaces behind the end address, but no Country text at byte 32");
        // Country holds at least its first byte, even a space.
        std::size_t space = line.find(' ', kCountryColumn + 1);
        // Searching by byte works because the second byte of a GBK character is never a space.
        // From "A B C" Country becomes "A" and Area "B C".
        if (space == std::string_view::npos) {
            r.Country = std::string(line.substr(kCountryColumn));
        } else {
            r.Country = std::string(line.substr(kCountryColumn, space - kCountryColumn));
            r.Area = std::string(line.substr(space + 1));
        }
    }
    if (r.StartIp > r.EndIp)
        throw fail("the start address " + Dotted(r.StartIp) + " is above the end address " + Dotted(r.EndIp));
    if (r.Country.size() > 255) throw fail("the Country text is " + std::to_string(r.Country.size()) + " bytes long, more than 255");
    if (r.Area.size() > 255) throw fail("the Area text is " + std::to_string(r.Area.size()) + " bytes long, more than 255");
    if (line.find('\0') != std::string_view::npos) throw fail("the line contains a NUL byte");
    return r;
}

// 1-based number of the line that holds text[at].
std::size_t LineOf(std::string_view text, std::size_t at) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
    return line;
}

std::string HexByte(char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    // A char may be signed; without the cast a byte from 0x80 up could give a negative index into
    // the digits.
    const auto b = static_cast<unsigned char>(c);
    return {'0', 'x', kDigits[b >> 4], kDigits[b & 15]};
}

// Byte column of text[at] in its line, from 0.
std::size_t ColumnOf(std::string_view text, std::size_t at) {
    // The search starts one byte before `at`, so a line feed at `at` itself belongs to the line it
    // ends. In "ab\ncd", at 4 finds the feed at 2 and gives column 1.
    const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    return start == std::string_view::npos || at == 0 ? at : at - start - 1;
}

}  // namespace

void CheckExportEncoding(std::string_view text) {
    std::size_t bad = 0;
    const std::size_t firstHigh = static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        text.begin());
    if (firstHigh == text.size()) return;  // ASCII is GBK too
    // Asked before GBK, because UTF-8 text can decode as GBK as well. No single byte is wrong
    // then, so the first non-ASCII one gives the line.
    if (IsValidUtf8(text))
        throw ExportTextError(LineOf(text, firstHigh), "the text is UTF-8, not GBK");
    if (!IsValidGbk(text, &bad))
        throw ExportTextError(LineOf(text, bad), "byte " + HexByte(text[bad]) + " at byte " +
                                                     std::to_string(ColumnOf(text, bad)) + " is not GBK");
}

std::string Utf8ExportToGbk(std::string_view utf8) {
    std::size_t bad = 0;
    if (!IsValidUtf8(utf8, &bad))
        throw ExportTextError(LineOf(utf8, bad), "byte " + HexByte(utf8[bad]) + " at byte " +
                                                     std::to_string(ColumnOf(utf8, bad)) + " is not UTF-8");
    bool ok = true;
    std::string gbk = Utf8ToGbk(utf8, &ok);
    if (ok) return gbk;
    // Find the line with the character that GBK lacks.
    std::size_t number = 1;
    // The flag tells only that some character failed, so the lines are converted again one by one.
    // The break skips the loop's step, which leaves number at the failing line.
    for (std::size_t pos = 0; pos < utf8.size(); ++number) {
        const std::size_t eol = std::min(utf8.find('\n', pos), utf8.size());
        Utf8ToGbk(utf8.substr(pos, eol - pos), &ok);
        if (!ok) break;
        pos = eol + 1;
    }
    throw ExportTextError(number, "a character that GBK cannot hold");
}

ExportTextError::ExportTextError(std::size_t line, const std::string& message)
    : std::runtime_error(line ? "line " + std::to_string(line) + ": " + message : message), line_(line) {}

bool IsExportCountLine(std::string_view line) {
    const std::string& head = JORVIP_GBK("IP数据库共有数据 ： ");
    const std::string& tail = JORVIP_GBK(" 条");
    // Leaves at least one byte between head and tail, so the two cannot overlap and the digits are
    // not empty.
    if (line.size() <= head.size() + tail.size()) return false;
    if (line.substr(0, head.size()) != head || line.substr(line.size() - tail.size()) != tail) return false;
    std::string_view digits = line.substr(head.size(), line.size() - head.size() - tail.size());
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<WriterRecord> ParseExportText(std::string_view text) {
    std::vector<WriterRecord> records;
    std::size_t previousLine = 0;
    bool trailer = false;  // behind the range lines: empty lines and the count line only
    bool countSeen = false;
    std::size_t number = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (line.empty()) {
            // Set even by an empty line at the top, so a range line after it is refused.
            trailer = true;
            continue;
        }
        if (IsExportCountLine(line)) {
            if (countSeen) throw ExportTextError(number, "a second count line");
            countSeen = true;
            trailer = true;
            continue;
        }
        if (trailer)
            throw ExportTextError(number, countSeen ? "a line behind the count line"
                                                    : "a range line behind an empty line; empty lines and the "
                                                      "count line may only stand at the end");
        WriterRecord r = ParseRangeLine(line, number);
        if (!records.empty()) {
            const WriterRecord& prev = records.back();
            if (r.StartIp < prev.StartIp)
                throw ExportTextError(number, "the ranges are not in ascending order: " + Dotted(r.StartIp) +
                                                  " is below the start of line " + std::to_string(previousLine));
            if (r.StartIp <= prev.EndIp)
                throw ExportTextError(number, "the range " + Dotted(r.StartIp) + "-" + Dotted(r.EndIp) +
                                                  " overlaps the range " + Dotted(prev.StartIp) + "-" +
                                                  Dotted(prev.EndIp) + " of line " + std::to_string(previousLine));
        }
        records.push_back(std::move(r));
        previousLine = number;
    }
    if (records.empty()) throw ExportTextError(0, "no range lines");
    return records;
}

}  // namespace jorvip
