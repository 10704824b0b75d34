// annotate's work on each line: find the address, look it up in the lookup
// table, and write the line with its location, or count it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/line_reader.h"
#include "cli/line_regex.h"
#include "database/lookup_table.h"

namespace jorvip::cli {

struct AnnotateOptions {
    // Where the address is: the first one standing on its own anywhere in
    // the line (Field 0, no Regex); in field `Field` (1 is the first); or in
    // the first group of `Regex`.
    std::size_t Field = 0;
    std::string Delimiter;  // between fields; empty: runs of spaces and tabs
    LineRegex* Regex = nullptr;
    bool Json = false;   // one object per line instead of TAB columns
    bool Range = false;  // the range's start and end as two more columns
    bool Count = false;  // no lines: how many fall on each country text
    bool Gbk = false;    // columns and counts in GBK instead of UTF-8
};

class LogAnnotator final : public LineHandler {
public:
    // Writes to `outFd`.
    LogAnnotator(std::shared_ptr<const IpDatabase> db, const AnnotateOptions& options, int outFd);

    void Line(std::string_view line, bool crlf) override;
    void LongLineStart(std::string_view head) override;
    void LongLinePart(std::string_view part) override;
    void LongLineEnd(bool crlf) override;
    bool Pause() override;

    // With Count: the summary, largest first. Then writes all that is left;
    // false when writing failed.
    bool Finish();

    // Lines on which the regular expression gave up.
    std::uint64_t RegexFailures() const { return regexFailures_; }

private:
    // What a line comes to.
    struct Answer {
        bool HasAddress = false;
        bool Found = false;
        std::uint32_t Address = 0;
        std::uint32_t Index = 0;
    };
    // The address of `text`, when it ends before `usableEnd` (the part of a
    // long line that was seen); not yet looked up.
    Answer Locate(std::string_view text, std::size_t usableEnd);
    void LookUp(Answer& answer) const;
    // The line's output, or its count.
    void Emit(std::string_view line, bool crlf, const Answer& answer);
    // Emits the lines still waiting for their look-up.
    void Drain();
    void Tally(const Answer& answer);
    void AppendTsvColumns(const Answer& answer);
    void AppendJsonMembers(const Answer& answer);
    const std::string& LocationColumns(std::uint32_t location);
    const std::string& LocationMembers(std::uint32_t location);
    bool Write();
    void WriteCounts();

    LookupTable table_;
    AnnotateOptions options_;
    int outFd_;
    std::string out_;
    bool failed_ = false;

    // Converted location texts by location number, made when first needed.
    std::vector<std::string> columns_;
    std::vector<std::string> members_;

    // Lines per location number, found in no range, and with no address.
    std::vector<std::uint64_t> perLocation_;
    std::uint64_t notFound_ = 0;
    std::uint64_t noAddress_ = 0;

    // Lines read but not yet looked up: the look-ups of the next lines
    // fetch their memory meanwhile. Their texts stay in the reader's buffer
    // until it reads again, which it does only after Pause().
    struct Waiting {
        std::string_view Line;
        bool Crlf;
        Answer Found;
    };
    static constexpr std::size_t kDepth = 16;
    Waiting waiting_[kDepth];
    std::size_t next_ = 0;     // where the next line goes; the oldest when full
    std::size_t waitingN_ = 0;

    // The long line under way.
    Answer longAnswer_;
    std::string jsonCarry_;

    std::uint64_t regexFailures_ = 0;
};

}  // namespace jorvip::cli
