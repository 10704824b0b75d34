/*
 * Takes log text in blocks, finds an address in each line, and appends the line with its location
 * to out_ or counts it. The LineReader calls back into Line() for whole lines, which wait in
 * lookahead_ until their answers are passed to Emit(). Long lines skip that queue: their answer is
 * settled from the head, kept in longAnswer_, and written once the last piece has gone out. Queued
 * lines are views into the reader's buffer, so Pause() must drain them before the reader moves its
 * bytes. With Count, the answers feed counters that FinishCounts() turns into sorted rows.
 */
#include "query/log_annotator.h"

#include <algorithm>
#include <map>

#include "query/address_finder.h"
#include "query/json_output.h"
#include "support/dotted_address.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Field `n` (1 is the first) of `line`: between runs of blanks (leading
// blanks start no field), or between single delimiters.
bool FieldOf(std::string_view line, std::size_t n, std::string_view delimiter, std::string_view& field) {
    std::size_t at = 0;
    if (delimiter.empty()) {
        for (std::size_t i = 1;; ++i) {
            while (at < line.size() && IsBlank(line[at])) ++at;
            // Blanks at the end start no field, so "a b " has no field 3.
            if (at == line.size()) return false;
            std::size_t end = at;
            while (end < line.size() && !IsBlank(line[end])) ++end;
            if (i == n) {
                field = line.substr(at, end - at);
                return true;
            }
            at = end;
        }
    }
    // Each delimiter ends a field, even an empty one: in "a,,b" with "," field 2 is empty and
    // field 3 is "b".
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t next = line.find(delimiter, at);
        if (next == std::string_view::npos) return false;
        at = next + delimiter.size();
    }
    // Without another delimiter the count is larger than what is left, and substr stops at the
    // line's end.
    field = line.substr(at, line.find(delimiter, at) - at);
    return true;
}

void AppendDotted(std::string& out, std::uint32_t address) {
    char buffer[16];
    out.append(buffer, FormatDottedHost(address, buffer));
}

// A text as a TAB column: its tabs and line ends become spaces.
std::string Column(std::string_view gbk, bool keepGbk) {
    std::string text = keepGbk ? std::string(gbk) : GbkToUtf8(gbk);
    // Going byte by byte is enough in both encodings: the second byte of a GBK character is 0x40
    // or higher, and the bytes of a multi-byte UTF-8 character are 0x80 or higher, so none of them
    // can look like a tab or line end.
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return text;
}

const char kNotFoundText[] = "未找到该IP的地址";

// Stands in for a lookup when a line has no usable address, so that such a line takes the same way
// to the output as the others.
Answer NoAddress() {
    Answer a;
    a.Kind = QueryKind::Invalid;
    return a;
}

}  // namespace

// Keeps references to `search` and its table, so both must outlive this object, and search.Table()
// must not be null. table_ is declared before the two caches because they are built from it.
LogAnnotator::LogAnnotator(const RecordSearch& search, const AnnotateOptions& options, std::size_t readSize,
                           std::size_t lineLimit)
    : search_(search),
      table_(*search.Table()),
      options_(options),
      reader_(lineLimit, readSize),
      lookahead_(search),
      columns_(table_,
               [gbk = options.Gbk](std::string& out, std::string_view country, std::string_view area) {
                   out += '\t';
                   out += Column(country, gbk);
                   out += '\t';
                   out += Column(area, gbk);
               }),
      members_(table_, [](std::string& out, std::string_view country, std::string_view area) {
          AppendJsonLocationTail(out, GbkToUtf8(country), GbkToUtf8(area));
      }) {
    if (options_.Count) perLocation_.assign(table_.Locations(), 0);
}

// A pattern takes precedence over Field. What it finds must be a view into `text`, because the
// check at the end compares positions within it. `address` may have been set even when the result
// is false.
bool LogAnnotator::Locate(std::string_view text, std::size_t usableEnd, std::uint32_t& address) {
    std::string_view where;  // the text the address was read from
    if (options_.Pattern) {
        std::string_view group;
        const LinePattern::Result r = options_.Pattern->Find(text, group);
        // The line is then treated as one without an address.
        if (r == LinePattern::Result::Failed) ++patternFailures_;
        if (r != LinePattern::Result::Match || !ParseCompleteAddress(group, address)) return false;
        where = group;
    } else {
        std::string_view field = text;
        if (options_.Field > 0 && !FieldOf(text, options_.Field, options_.Delimiter, field)) return false;
        FoundAddress found;
        if (!FindAddress(field, found)) return false;
        address = found.Address;
        where = field.substr(found.Offset, found.Length);
    }
    // In a cut line, an address at the cut may go on behind it.
    return static_cast<std::size_t>(where.data() + where.size() - text.data()) < usableEnd;
}

void LogAnnotator::Tally(const Answer& a) {
    // Each line raises exactly one of the three counters. perLocation_ has entries only with
    // Count, so this must not be called without it.
    if (!a.HasAddress()) ++noAddress_;
    else if (a.Status != AnswerStatus::Found) ++notFound_;
    else ++perLocation_[table_.LocationOf(a.Record)];
}

void LogAnnotator::AppendTsvColumns(const Answer& a) {
    // The version record's text too, as the window shows it.
    if (!a.InRecord) {
        // As many tabs as the filled columns would bring, two or four, so that every line has the
        // same number of columns.
        out_ += options_.Range ? "\t\t\t\t" : "\t\t";
        return;
    }
    // The cached text brings its own leading tab. It is copied at once, as the view holds only
    // until the next At().
    out_ += columns_.At(table_.LocationOf(a.Record));
    if (!options_.Range) return;
    out_ += '\t';
    AppendDotted(out_, table_.Start(a.Record));
    out_ += '\t';
    AppendDotted(out_, table_.End(a.Record));
}

// Continues the object that the caller opened with the line's text. The line ends in LF alone,
// whatever the log line ended in.
void LogAnnotator::AppendJsonMembers(const Answer& a) {
    AppendJsonAddress(out_, a);
    if (a.Status == AnswerStatus::Found) {
        AppendJsonRange(out_, table_.Start(a.Record), table_.End(a.Record));
        out_ += members_.At(table_.LocationOf(a.Record));
    } else {
        AppendJsonMissTail(out_, a.Status);
    }
    out_ += '\n';
}

void LogAnnotator::Emit(const Item& item, const Answer& a) {
    if (options_.Count) return Tally(a);
    if (options_.Json) {
        out_ += "{\"line\":";
        AppendJsonString(out_, item.Line);
        AppendJsonMembers(a);
        return;
    }
    out_.append(item.Line);
    AppendTsvColumns(a);
    out_ += item.Crlf ? "\r\n" : "\n";
}

void LogAnnotator::Line(std::string_view line, bool crlf) {
    auto emit = [this](const Item& item, const Answer& a) { Emit(item, a); };
    std::uint32_t address = 0;
    // One more than the line's size lets an address at the very end pass the check in Locate(),
    // since nothing follows a whole line.
    if (Locate(line, line.size() + 1, address)) lookahead_.PushAddress({line, crlf}, address, emit);
    else lookahead_.PushAnswer({line, crlf}, NoAddress(), emit);
}

bool LogAnnotator::Pause() {
    lookahead_.Drain([this](const Item& item, const Answer& a) { Emit(item, a); });
    // Output only goes into a string here, so the reader is never told to stop.
    return true;
}

void LogAnnotator::LongLineStart(std::string_view head) {
    // What follows is written straight to out_, so the lines still queued must come out first.
    Pause();
    std::uint32_t address = 0;
    longAnswer_ = Locate(head, head.size(), address) ? AnswerAddress(search_, address) : NoAddress();
    // Counted here once; the later pieces and the end do nothing with Count.
    if (options_.Count) return Tally(longAnswer_);
    if (options_.Json) {
        out_ += "{\"line\":\"";
        jsonCarry_.clear();
        LongLinePart(head);
        return;
    }
    out_.append(head);
}

void LogAnnotator::LongLinePart(std::string_view part) {
    if (options_.Count) return;
    if (!options_.Json) {
        out_.append(part);
    } else if (jsonCarry_.empty()) {
        // The bytes not taken, the start of a character that the piece cut, are copied because the
        // buffer is reused before the next piece comes.
        jsonCarry_.assign(part.substr(AppendJsonContent(out_, part, false)));
    } else {
        // A character that the last piece cut: join it with this one's start.
        std::string joined = jsonCarry_;
        joined.append(part);
        // For example, E4 B8 at the end of one piece and AD at the start of the next are escaped
        // together as one character.
        jsonCarry_.assign(std::string_view(joined).substr(AppendJsonContent(out_, joined, false)));
    }
}

void LogAnnotator::LongLineEnd(bool crlf) {
    if (options_.Count) return;
    if (options_.Json) {
        // Nothing more can complete the carried bytes, so they are written as an invalid sequence.
        AppendJsonContent(out_, jsonCarry_, true);
        jsonCarry_.clear();
        out_ += '"';
        AppendJsonMembers(longAnswer_);
        return;
    }
    AppendTsvColumns(longAnswer_);
    out_ += crlf ? "\r\n" : "\n";
}

std::vector<CountRow> LogAnnotator::FinishCounts() {
    // Lines still in the lookahead are not counted until they are drained.
    Pause();
    // By Country text: locations that differ in their Area count together.
    std::map<std::string_view, std::uint64_t> byCountry;
    // Locations without lines are skipped, so no row has a count of zero. The map's keys are views
    // into the database's texts.
    for (std::uint32_t l = 0; l < perLocation_.size(); ++l)
        if (perLocation_[l]) byCountry[table_.LocationAt(l).Country] += perLocation_[l];
    std::vector<CountRow> rows;
    for (const auto& [country, lines] : byCountry) rows.push_back({lines, AnswerStatus::Found, country});
    if (notFound_) rows.push_back({notFound_, AnswerStatus::NotFound, {}});
    if (noAddress_) rows.push_back({noAddress_, AnswerStatus::Invalid, {}});
    // Equal counts are ordered by status and then by the country's GBK bytes, so the same counts
    // always give the same order.
    std::stable_sort(rows.begin(), rows.end(), [](const CountRow& a, const CountRow& b) {
        if (a.Lines != b.Lines) return a.Lines > b.Lines;
        if (a.Status != b.Status) return a.Status < b.Status;
        return a.Country < b.Country;
    });
    return rows;
}

std::string CountText(const CountRow& row, bool gbk) {
    if (row.Status == AnswerStatus::Found) return Column(row.Country, gbk);
    if (row.Status == AnswerStatus::NotFound) return gbk ? Utf8ToGbk(kNotFoundText) : std::string(kNotFoundText);
    return "-";
}

void LogAnnotator::WriteCounts(const std::vector<CountRow>& rows) {
    for (const CountRow& r : rows) {
        if (options_.Json) {
            out_ += "{\"country\":";
            // Tabs and line ends need no replacing here, unlike in the TAB form. Both kinds of
            // miss have a null country, and "status" tells them apart.
            if (r.Status == AnswerStatus::Found) AppendJsonGbk(out_, r.Country);
            else out_ += "null";
            out_ += ",\"lines\":" + std::to_string(r.Lines) + ",\"status\":\"";
            out_ += StatusName(r.Status);
            out_ += "\"}\n";
            continue;
        }
        out_ += std::to_string(r.Lines);
        out_ += '\t';
        out_ += CountText(r, options_.Gbk);
        out_ += '\n';
    }
}

void LogAnnotator::Finish() {
    if (options_.Count) return WriteCounts(FinishCounts());
    Pause();
}

}  // namespace jorvip
