// annotate's work on each line of a log: find the address, look it up, and
// write the line with its location, or count it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/line_reader.h"
#include "query/location_cache.h"
#include "query/lookahead.h"
#include "query/query_reader.h"

namespace jorvip {

// Where a line's address is, when a pattern says (a regular expression).
class LinePattern {
public:
    virtual ~LinePattern() = default;
    enum class Result { Match, NoMatch, Failed };
    // The text that should hold the address: NoMatch when the line has
    // none, Failed when the matcher gave up on it.
    virtual Result Find(std::string_view line, std::string_view& text) = 0;
};

struct AnnotateOptions {
    // Where the address is: the first one standing on its own anywhere in
    // the line (Field 0, no Pattern); in field `Field` (1 is the first); or
    // in what `Pattern` finds, which must be a complete dotted address.
    std::size_t Field = 0;
    std::string Delimiter;  // between fields; empty: runs of spaces and tabs
    LinePattern* Pattern = nullptr;
    bool Json = false;   // one object per line instead of TAB columns
    bool Range = false;  // the range's start and end as two more columns
    bool Count = false;  // no lines: how many fall on each country text
    bool Gbk = false;    // columns and counts in GBK instead of UTF-8
};

// One line of the summary of Count: how many lines fell on a country text
// (Found), on no range (NotFound) or had no address (Invalid).
struct CountRow {
    std::uint64_t Lines = 0;
    AnswerStatus Status = AnswerStatus::Found;
    std::string_view Country;  // GBK, of the database; empty unless Found
};

// The text that the summary writes for a row: the country (its tabs and
// line ends made spaces), 未找到该IP的地址, or "-". UTF-8, or GBK with `gbk`.
std::string CountText(const CountRow& row, bool gbk);

class LogAnnotator final : private LineHandler {
public:
    // Lines up to kLineLimit bytes are handled whole; a longer one is passed
    // through in pieces, its address looked for in its first kLineLimit
    // bytes only.
    static constexpr std::size_t kLineLimit = 4u << 20;

    // `readSize`: the most bytes taken at once.
    LogAnnotator(const RecordSearch& search, const AnnotateOptions& options, std::size_t readSize,
                 std::size_t lineLimit = kLineLimit);

    // Fed from outside as BatchLookup is. The stream of one file ends with
    // End(); the next file may follow.
    std::span<char> Space() { return reader_.Space(); }
    void Commit(std::size_t bytes) { reader_.Commit(bytes, *this); }
    void End() { reader_.End(*this); }
    // The end of a file that could not be read to its end: a line it broke
    // off in is not written.
    void Abandon() { reader_.Abandon(*this); }
    // With Count: the summary, largest first. After the last file.
    void Finish();
    // With Count, in place of Finish(): the summary's rows, largest first,
    // for a caller that shows them itself. Nothing is written, so that
    // Finish() may still follow. The texts are the database's, valid as
    // long as it is.
    std::vector<CountRow> FinishCounts();
    // What was written so far; the caller takes it and clears it.
    std::string& Output() { return out_; }

    // Lines on which the pattern gave up.
    std::uint64_t PatternFailures() const { return patternFailures_; }

private:
    struct Item {
        std::string_view Line;
        bool Crlf = false;
    };

    void Line(std::string_view line, bool crlf) override;
    void LongLineStart(std::string_view head) override;
    void LongLinePart(std::string_view part) override;
    void LongLineEnd(bool crlf) override;
    bool Pause() override;

    // The address of `text`, when it ends before `usableEnd` (the part of a
    // long line that was seen).
    bool Locate(std::string_view text, std::size_t usableEnd, std::uint32_t& address);
    // The line's output, or its count.
    void Emit(const Item& item, const Answer& answer);
    void Tally(const Answer& answer);
    void AppendTsvColumns(const Answer& answer);
    void AppendJsonMembers(const Answer& answer);
    void WriteCounts(const std::vector<CountRow>& rows);

    const RecordSearch& search_;
    const LookupTable& table_;
    AnnotateOptions options_;
    LineReader reader_;
    Lookahead<Item> lookahead_;
    LocationCache columns_;  // TAB country TAB area
    LocationCache members_;  // JSON from "country" on
    std::string out_;

    // Lines per location number, found in no range, and with no address.
    std::vector<std::uint64_t> perLocation_;
    std::uint64_t notFound_ = 0;
    std::uint64_t noAddress_ = 0;

    // The long line under way.
    Answer longAnswer_;
    std::string jsonCarry_;

    std::uint64_t patternFailures_ = 0;
};

}  // namespace jorvip
