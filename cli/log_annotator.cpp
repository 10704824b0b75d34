/*
 * Finds the address in each log line, looks it up, and writes the line with its location as TAB
 * columns or JSON, or only counts it. Lines wait in a ring between Locate and LookUp so that
 * prefetched memory can arrive; a long line drains the ring and keeps its one answer until its
 * end. Output gathers in out_ and leaves in Pause, in Finish, or when a long line makes it large.
 * The waiting views point into the reader's buffer, so Pause has to drain them before the reader
 * reads again.
 */
#include "cli/log_annotator.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "query/address_finder.h"
#include "query/json_text.h"
#include "query/query_reading.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Field `n` (1 is the first) of `line`: between runs of blanks (leading
// blanks start no field), or between single delimiters.
bool FieldOf(std::string_view line, std::size_t n, std::string_view delimiter, std::string_view& field) {
    std::size_t at = 0;
    if (delimiter.empty()) {
        for (std::size_t i = 1;; ++i) {
            while (at < line.size() && IsBlank(line[at])) ++at;
            // Blanks at the end start no field either: "a b " has two, and asking for the third
            // fails.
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
    // Here fields may be empty: for field 2 of "a,,c" with "," the start moves to 2, where the
    // next delimiter stands, and the result is an empty field, not a failure.
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t next = line.find(delimiter, at);
        if (next == std::string_view::npos) return false;
        at = next + delimiter.size();
    }
    // In the last field find gives npos, and npos - at is still at least the length left, so
    // substr stops at the line's end.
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
    // Working byte by byte splits no character: the second byte of a GBK pair is 0x40 or above,
    // and the bytes of a multibyte UTF-8 character are 0x80 or above.
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return text;
}

const char kNotFoundText[] = "未找到该IP的地址";

}  // namespace

// table_ has to stay declared before the three vectors, which take their size from it.
LogAnnotator::LogAnnotator(std::shared_ptr<const IpDatabase> db, const AnnotateOptions& options, int outFd)
    : table_(std::move(db)),
      options_(options),
      outFd_(outFd),
      columns_(table_.Locations()),
      members_(table_.Locations()),
      perLocation_(table_.Locations(), 0) {
    out_.reserve(2u << 20);
}

// A regular expression takes precedence over a field number. Its group must be an address in full,
// while a field is searched for one inside it. HasAddress is set last, so an early return means
// "no address" even if Address was already filled.
LogAnnotator::Answer LogAnnotator::Locate(std::string_view text, std::size_t usableEnd) {
    Answer a;
    std::string_view where;  // the text the address was read from
    if (options_.Regex) {
        std::string_view group;
        const LineRegex::Result r = options_.Regex->Find(text, group);
        if (r == LineRegex::Result::Failed) ++regexFailures_;
        if (r != LineRegex::Result::Match || !ParseCompleteAddress(group, a.Address)) return a;
        where = group;
    } else {
        std::string_view field = text;
        if (options_.Field > 0 && !FieldOf(text, options_.Field, options_.Delimiter, field)) return a;
        FoundAddress found;
        if (!FindAddress(field, found)) return a;
        a.Address = found.Address;
        where = field.substr(found.Offset, found.Length);
    }
    // In a cut line, an address at the cut may go on behind it.
    if (static_cast<std::size_t>(where.data() + where.size() - text.data()) >= usableEnd) return a;
    a.HasAddress = true;
    return a;
}

void LogAnnotator::LookUp(Answer& a) const {
    if (a.HasAddress) a.Found = table_.Find(a.Address, a.Index);
}

void LogAnnotator::Tally(const Answer& answer) {
    if (!answer.HasAddress) ++noAddress_;
    else if (!answer.Found) ++notFound_;
    else ++perLocation_[table_.LocationOf(answer.Index)];
}

const std::string& LogAnnotator::LocationColumns(std::uint32_t location) {
    std::string& text = columns_[location];
    // A finished text holds at least its two tabs, so empty means not made yet, even for a
    // location without any text.
    if (text.empty()) {
        const LookupTable::Location& l = table_.LocationAt(location);
        text = '\t' + Column(l.Country, options_.Gbk) + '\t' + Column(l.Area, options_.Gbk);
    }
    return text;
}

// The tail of a JSON object up to its closing brace, made once per location; AppendJsonMembers
// adds only the line end.
const std::string& LogAnnotator::LocationMembers(std::uint32_t location) {
    std::string& text = members_[location];
    if (text.empty()) {
        const LookupTable::Location& l = table_.LocationAt(location);
        text = ",\"country\":";
        AppendJsonGbk(text, l.Country);
        text += ",\"area\":";
        AppendJsonGbk(text, l.Area);
        text += ",\"found\":true,\"status\":\"found\"}";
    }
    return text;
}

void LogAnnotator::AppendTsvColumns(const Answer& a) {
    if (!a.Found) {
        // As many tabs as a found line gets, so that the columns stay aligned: country and area,
        // and with Range also start and end.
        out_ += options_.Range ? "\t\t\t\t" : "\t\t";
        return;
    }
    out_ += LocationColumns(table_.LocationOf(a.Index));
    if (!options_.Range) return;
    out_ += '\t';
    AppendDotted(out_, table_.Start(a.Index));
    out_ += '\t';
    AppendDotted(out_, table_.End(a.Index));
}

// Completes the object that Emit or LongLineStart opened with its "line" member. Lines without a
// result keep the same members, set to null, and differ in status: "invalid" without an address,
// "not_found" for an address in no range.
void LogAnnotator::AppendJsonMembers(const Answer& a) {
    if (!a.HasAddress) {
        out_ += ",\"address\":null";
    } else {
        out_ += ",\"address\":\"";
        AppendDotted(out_, a.Address);
        out_ += '"';
    }
    if (!a.Found) {
        out_ += ",\"start\":null,\"end\":null,\"country\":null,\"area\":null,\"found\":false,\"status\":\"";
        out_ += a.HasAddress ? "not_found\"}\n" : "invalid\"}\n";
        return;
    }
    out_ += ",\"start\":\"";
    AppendDotted(out_, table_.Start(a.Index));
    out_ += "\",\"end\":\"";
    AppendDotted(out_, table_.End(a.Index));
    out_ += '"';
    out_ += LocationMembers(table_.LocationOf(a.Index));
    out_ += '\n';
}

void LogAnnotator::Emit(std::string_view line, bool crlf, const Answer& a) {
    if (options_.Count) return Tally(a);
    if (options_.Json) {
        out_ += "{\"line\":";
        AppendJsonString(out_, line);
        AppendJsonMembers(a);
        return;
    }
    out_.append(line);
    AppendTsvColumns(a);
    out_ += crlf ? "\r\n" : "\n";
}

void LogAnnotator::Line(std::string_view line, bool crlf) {
    Waiting& slot = waiting_[next_];
    // When the ring is full, next_ stands on the oldest line. Answering it before its slot is
    // reused keeps the output in input order.
    if (waitingN_ == kDepth) {
        LookUp(slot.Found);
        Emit(slot.Line, slot.Crlf, slot.Found);
        --waitingN_;
    }
    slot = {line, crlf, Locate(line, line.size() + 1)};
    if (slot.Found.HasAddress) table_.PrefetchPrefix(slot.Found.Address);
    // Halfway through, the line's prefix entry has arrived: fetch its records.
    const Waiting& half = waiting_[(next_ + kDepth - kDepth / 2) % kDepth];
    // waitingN_ does not count the new line yet, so from 8 on the slot eight back holds a waiting
    // line and no leftover. With next_ at 3 it is (3 + 16 - 8) % 16 = 11.
    if (waitingN_ >= kDepth / 2 && half.Found.HasAddress) table_.PrefetchRecords(half.Found.Address);
    next_ = (next_ + 1) % kDepth;
    ++waitingN_;
}

void LogAnnotator::Drain() {
    // Oldest first: with next_ at 2 and five waiting, the slots are 13, 14, 15, 0 and 1. next_ can
    // stay where it is, as an empty ring may start anywhere.
    for (std::size_t i = waitingN_; i > 0; --i) {
        Waiting& w = waiting_[(next_ + kDepth - i) % kDepth];
        LookUp(w.Found);
        Emit(w.Line, w.Crlf, w.Found);
    }
    waitingN_ = 0;
}

void LogAnnotator::LongLineStart(std::string_view head) {
    // This line writes to out_ at once and would otherwise overtake the lines still waiting.
    Drain();
    longAnswer_ = Locate(head, head.size());
    LookUp(longAnswer_);
    // The one place where a long line is counted; the calls for its parts and its end do nothing
    // with Count.
    if (options_.Count) return Tally(longAnswer_);
    if (options_.Json) {
        out_ += "{\"line\":\"";
        jsonCarry_.clear();
        // The head takes the same path as the later pieces, so a character split at the limit is
        // carried over too.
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
        // The result tells how many bytes were used. What remains, such as two bytes of a
        // three-byte character, waits for the next piece.
        jsonCarry_.assign(part.substr(AppendJsonContent(out_, part, false)));
    } else {
        // A character that the last piece cut: join it with this one's start.
        std::string joined = jsonCarry_;
        joined.append(part);
        jsonCarry_.assign(std::string_view(joined).substr(AppendJsonContent(out_, joined, false)));
    }
    // A single line can be of any length, so its text goes out from 4 MiB on. A failure stays in
    // failed_ for the next Pause or Finish to report.
    if (out_.size() >= (4u << 20)) Write();
}

void LogAnnotator::LongLineEnd(bool crlf) {
    if (options_.Count) return;
    if (options_.Json) {
        AppendJsonContent(out_, jsonCarry_, true);
        jsonCarry_.clear();
        out_ += '"';
        AppendJsonMembers(longAnswer_);
        return;
    }
    AppendTsvColumns(longAnswer_);
    out_ += crlf ? "\r\n" : "\n";
}

bool LogAnnotator::Write() {
    const char* p = out_.data();
    std::size_t left = out_.size();
    // write may take only part of the bytes, so the loop goes on from there. Once failed_ is set,
    // later calls write nothing and just empty the buffer, which keeps it from growing.
    while (left > 0 && !failed_) {
        const ssize_t w = ::write(outFd_, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failed_ = true;
            break;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    out_.clear();
    return !failed_;
}

bool LogAnnotator::Pause() {
    Drain();
    // An empty buffer does not prove success: a failed Write during a long line has emptied it as
    // well.
    return out_.empty() ? !failed_ : Write();
}

void LogAnnotator::WriteCounts() {
    // By Country text: locations that differ in their Area count together.
    std::map<std::string_view, std::uint64_t> byCountry;
    for (std::uint32_t l = 0; l < perLocation_.size(); ++l)
        if (perLocation_[l]) byCountry[table_.LocationAt(l).Country] += perLocation_[l];
    enum RowKind { kFound, kNotFound, kNoAddress };
    struct Row {
        std::uint64_t Lines;
        RowKind Kind;
        std::string_view Country;
    };
    std::vector<Row> rows;
    for (const auto& [country, lines] : byCountry) rows.push_back({lines, kFound, country});
    if (notFound_) rows.push_back({notFound_, kNotFound, {}});
    if (noAddress_) rows.push_back({noAddress_, kNoAddress, {}});
    // Ties follow the order of RowKind: among rows of 5 lines each, the countries come first, by
    // the bytes of their names, then "not found", then "no address".
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.Lines != b.Lines) return a.Lines > b.Lines;
        if (a.Kind != b.Kind) return a.Kind < b.Kind;
        return a.Country < b.Country;
    });
    for (const Row& r : rows) {
        if (options_.Json) {
            out_ += "{\"country\":";
            if (r.Kind == kFound) AppendJsonGbk(out_, r.Country);
            else out_ += "null";
            out_ += ",\"lines\":" + std::to_string(r.Lines) + ",\"status\":\"";
            out_ += r.Kind == kFound ? "found" : r.Kind == kNotFound ? "not_found" : "invalid";
            out_ += "\"}\n";
            continue;
        }
        out_ += std::to_string(r.Lines);
        out_ += '\t';
        if (r.Kind == kFound) out_ += Column(r.Country, options_.Gbk);
        else if (r.Kind == kNotFound) out_ += options_.Gbk ? Utf8ToGbk(kNotFoundText) : std::string(kNotFoundText);
        else out_ += '-';
        out_ += '\n';
    }
}

bool LogAnnotator::Finish() {
    // Must come before the counts, as waiting lines are tallied only when they are emitted.
    Drain();
    if (options_.Count) WriteCounts();
    return Write();
}

}  // namespace jorvip::cli
