// What lookup, search, range and local share: arguments in GBK, the
// window's lines on standard output, and the lines a failed range leaves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "query/listing_writer.h"
#include "query/operations.h"

namespace jorvip::cli {

// An argument in the terminal's UTF-8 as GBK. `ok` is false when some
// character has no GBK form; the text then holds '?' in its place.
std::string ArgumentToGbk(const std::string& text, bool& ok);

void WriteOut(std::string_view bytes);

// Collects lines as Memo1 holds them, for a command whose lines may be
// cleared half-way; printed once at the end.
class MemoBuffer final : public LineSink {
public:
    void Clear() override { lines_.clear(); }
    void Append(std::string_view line) override { lines_.emplace_back(line); }
    std::size_t Count() const override { return lines_.size(); }
    void PrintTo(LineSink& terminal) const {
        for (const std::string& line : lines_) terminal.Append(line);
    }

private:
    std::vector<std::string> lines_;
};

// Passes listing lines on, but holds the first back until more follows: a
// range that fails writes a single line, which is its error. With
// `recordsOnly` only the records' lines are passed on (the CIDR lines,
// which take no summary).
class HeldFirstLine final : public RecordLineSink {
public:
    HeldFirstLine(ListingWriter& out, bool recordsOnly) : out_(out), recordsOnly_(recordsOnly) {}
    void Clear() override;
    void Append(std::string_view line) override;
    bool AppendRecords(const std::shared_ptr<const IpDatabase>& db, std::uint32_t first, std::uint32_t last,
                       Pump& pump) override;
    std::size_t Count() const override { return out_.Count() + (held_ ? 1 : 0); }
    // The only line written, when there was exactly one.
    const std::optional<std::string>& Single() const { return held_; }

private:
    void Release();
    void Pass(std::string_view line);
    ListingWriter& out_;
    bool recordsOnly_;
    std::optional<std::string> held_;
    bool more_ = false;
};

// A listing on standard output, written in large blocks: the window's
// lines, or each record's CIDR blocks.
ListingWriter StandardOutputListing(const Context& context, bool cidr);

// The window's lines of `query` in the checked mode on standard output; the
// database must be open. With `cidr` only the records, as CIDR blocks.
int RunListing(Context& context, const ModeButtons& modes, const std::string& query, bool cidr);

}  // namespace jorvip::cli
