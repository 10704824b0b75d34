/*
 * Writes all records of the database in one of the export formats, as ranges or as CIDR blocks. A
 * line is made of two halves: LineHeads writes the addresses, which differ from line to line, and
 * the function from FormatOf supplies what follows them, which depends on the location alone.
 * WriteExport joins the halves in one reused block and hands it to the output when the next line
 * might not fit. The halves must agree on punctuation, since the second one brings the comma after
 * the addresses in CSV and JSON and closes the JSON object.
 */
#include "query/export_formats.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "database/large_buffer.h"
#include "query/cidr.h"
#include "query/json_text.h"
#include "query/location_texts.h"
#include "query/range_line_writer.h"
#include "support/gbk.h"

namespace jorvip {

// The name must match exactly, case included; for an unknown one `format` keeps its value and the
// result is false.
bool ParseExportFormat(std::string_view name, ExportFormat& format) {
    static constexpr std::pair<std::string_view, ExportFormat> kNames[] = {
        {"text", ExportFormat::Text}, {"utf8", ExportFormat::Utf8},   {"csv", ExportFormat::Csv},
        {"json", ExportFormat::Json}, {"jsonl", ExportFormat::Jsonl},
    };
    for (const auto& [n, f] : kNames) {
        if (n != name) continue;
        format = f;
        return true;
    }
    return false;
}

namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::uint32_t kPrefetchDistance = 16;

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles the quotes inside: a"b
// becomes "a""b", while plain text goes out as it is.
void AppendCsvField(std::string& out, std::string_view utf8) {
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(utf8);
        return;
    }
    out += '"';
    for (char c : utf8) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// What follows the address part of a line, per location.
LocationTexts::Format FormatOf(ExportFormat format) {
    switch (format) {
    case ExportFormat::Text: return ListingTextFormat(false, "\r\n");
    case ExportFormat::Utf8: return ListingTextFormat(true, "\n");
    case ExportFormat::Csv:
        return [](std::string_view country, std::string_view area, std::string& text) {
            text += ',';
            AppendCsvField(text, GbkToUtf8(country));
            text += ',';
            AppendCsvField(text, GbkToUtf8(area));
            text += "\r\n";
        };
    case ExportFormat::Json:
    case ExportFormat::Jsonl:
        // A Jsonl object ends its own line here. A Json object stops at the brace, because whether
        // a comma belongs before the line end is known only when the next object arrives, in
        // LineHeads::Separator.
        return [lines = format == ExportFormat::Jsonl](std::string_view country, std::string_view area,
                                                       std::string& text) {
            text += ",\"country\":";
            AppendJsonGbk(text, country);
            text += ",\"area\":";
            AppendJsonGbk(text, area);
            text += lines ? "}\n" : "}";
        };
    }
    return {};
}

// The line's part before the location text, for a range or a block.
class LineHeads {
public:
    LineHeads(ExportFormat format, bool cidr) : format_(format), cidr_(cidr) {}

    // The longest JSON head is a range: 2 bytes of separator, 10 and 9 of member names and
    // punctuation, twice 15 of address and a closing quote, 52 in all.
    static constexpr std::size_t kRoom = 64;

    char* Range(char* p, std::uint32_t start, std::uint32_t end, bool country) {
        switch (format_) {
        case ExportFormat::Text:
        case ExportFormat::Utf8: return WriteRangeHead(p, start, end, country);
        case ExportFormat::Csv:
            p = range_line_detail::WriteDotted(p, start);
            *p++ = ',';
            return range_line_detail::WriteDotted(p, end);
        case ExportFormat::Json:
        case ExportFormat::Jsonl:
            p = Separator(p);
            p = Put(p, "{\"start\":\"");
            p = range_line_detail::WriteDotted(p, start);
            p = Put(p, "\",\"end\":\"");
            p = range_line_detail::WriteDotted(p, end);
            *p++ = '"';
            return p;
        }
        return p;
    }

    char* Block(char* p, CidrBlock block) {
        switch (format_) {
        case ExportFormat::Text:
        case ExportFormat::Utf8:
            p = WriteCidr(p, block);
            *p++ = '\t';
            return p;
        case ExportFormat::Csv: return WriteCidr(p, block);
        case ExportFormat::Json:
        case ExportFormat::Jsonl:
            p = Separator(p);
            p = Put(p, "{\"network\":\"");
            p = WriteCidr(p, block);
            *p++ = '"';
            return p;
        }
        return p;
    }

    std::string Header() const {
        switch (format_) {
        case ExportFormat::Csv: return cidr_ ? "network,country,area\r\n" : "start,end,country,area\r\n";
        case ExportFormat::Json: return "[";
        default: return {};
        }
    }

    // The opening "\n" of the JSON trailer ends the last object's line, which was left open; with
    // no records the file is "[", a line end and "]", still a valid empty array.
    std::string Trailer(std::uint32_t records) const {
        switch (format_) {
        case ExportFormat::Json: return "\n]\n";
        case ExportFormat::Utf8:
            if (cidr_) return {};
            return "\n\nIP数据库共有数据 ： " + std::to_string(records) + " 条\n";
        default: return {};
        }
    }

private:
    template <std::size_t N>
    static char* Put(char* p, const char (&text)[N]) {
        std::memcpy(p, text, N - 1);
        return p + N - 1;
    }
    // Objects of the array stand one per line, a comma behind all but the last.
    char* Separator(char* p) {
        // The comma is written in front of every object but the first, so none trails the last
        // one. This makes Range and Block stateful for Json: one LineHeads must serve the whole
        // export, with one call per object written.
        if (format_ != ExportFormat::Json) return p;
        if (!first_) *p++ = ',';
        first_ = false;
        *p++ = '\n';
        return p;
    }

    ExportFormat format_;
    bool cidr_;
    bool first_ = true;
};

}  // namespace

void WriteExport(const IpDatabase& db, ExportFormat format, bool cidr, const ByteOutput& write) {
    // Only the range form of Text is the window's file with its count line; Text with `cidr` goes
    // through the code below and gets no trailer.
    if (format == ExportFormat::Text && !cidr) return WriteExportText(db, write);
    const std::uint8_t* image = db.Data();
    const std::size_t size = db.Size();
    const std::uint32_t n = RecordCount(image, size);
    LocationTexts texts(image, size, FormatOf(format));
    LineHeads heads(format, cidr);

    // One block, reused; a small database needs no large one. A line that
    // does not fit behind what the block holds goes out alone.
    const std::size_t blockSize = std::min<std::size_t>(kBlock, std::size_t{n} * 96 + 4096);
    // No records give a block of 4096 bytes and 1000 give 100096; from 2688 records on kBlock is
    // the limit.
    LargeBuffer<char> block = MakeLargeBuffer<char>(blockSize);
    char* const begin = block.get();
    char* p = begin;
    std::string header = heads.Header();
    std::string big;  // a line longer than the block
    // Returns a place for up to `bytes` bytes: behind the held text if they fit, else at the start
    // of the block after flushing it, else in `big`. The flush comes before `big` is used, so the
    // pieces stay in order. Each call must be followed by done() before the next, as p does not
    // move here.
    auto room = [&](std::size_t bytes) -> char* {
        if (static_cast<std::size_t>(begin + blockSize - p) >= bytes) return p;
        if (p != begin) write(std::string_view(begin, static_cast<std::size_t>(p - begin)));
        p = begin;
        if (bytes <= blockSize) return p;
        big.resize(bytes);
        return big.data();
    };
    // Takes the real end of the line, which may lie short of what room() was asked for. A line
    // built in the block only moves p; one built in `big` is written at once and leaves the block
    // empty.
    auto done = [&](char* at, char* end) {
        if (at == p) {
            p = end;
        } else {
            write(std::string_view(at, static_cast<std::size_t>(end - at)));
        }
    };
    if (!header.empty()) {
        char* at = room(header.size());
        std::memcpy(at, header.data(), header.size());
        done(at, at + header.size());
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        PrefetchRecord(image, size, i + kPrefetchDistance);
        std::uint32_t start = 0, end = 0;
        const LocationTexts::Text text = texts.At(ReadRangeAndLocation(image, size, i, start, end));
        // An upper bound that holds for a range head and a block head alike, so it is worked out
        // once per record and serves all of its CIDR lines.
        const std::size_t bytes = LineHeads::kRoom + LocationTexts::kSpare + text.Length;
        if (!cidr) {
            char* at = room(bytes);
            done(at, CopyText(heads.Range(at, start, end, text.Country), text));
            continue;
        }
        // The location text is looked up once per record and copied behind each block's head. A
        // record whose start lies above its end writes no line.
        ForEachCidrBlock(start, end, [&](CidrBlock b) {
            char* at = room(bytes);
            done(at, CopyText(heads.Block(at, b), text));
        });
    }
    // What is still in the block goes out together with the trailer; without this the last lines
    // would be lost. Nothing is written when both are empty.
    std::string tail(begin, static_cast<std::size_t>(p - begin));
    tail += heads.Trailer(n);
    if (!tail.empty()) write(tail);
}

}  // namespace jorvip
