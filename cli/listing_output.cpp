/*
 * Carries a listing from the window's query code to standard output. RunListing puts a
 * HeldFirstLine between that code and the ListingWriter: a line that stays alone goes to standard
 * error with an error status, while a second line or a run of records releases it.
 */
#include "cli/listing_output.h"

#include <cstdio>

#include "support/gbk.h"

namespace jorvip::cli {

std::string ArgumentToGbk(const std::string& text, bool& ok) {
    ok = true;
    std::string gbk = Utf8ToGbk(text, &ok);
    if (!ok) gbk = Utf8ToGbk(text);
    return gbk;
}

void WriteOut(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void HeldFirstLine::Clear() {
    held_.reset();
    more_ = false;
    out_.Clear();
}

void HeldFirstLine::Pass(std::string_view line) {
    if (!recordsOnly_) out_.Append(line);
}

void HeldFirstLine::Append(std::string_view line) {
    // Of lines A, B and C, A is held, B releases A and then passes itself, and C finds nothing
    // held and goes straight on.
    if (!more_ && !held_) {
        held_ = std::string(line);
        return;
    }
    Release();
    Pass(line);
}

bool HeldFirstLine::AppendRecords(const std::shared_ptr<const IpDatabase>& db, std::uint32_t first,
                                  std::uint32_t last, Pump& pump) {
    Release();
    return out_.AppendRecords(db, first, last, pump);
}

void HeldFirstLine::Release() {
    // Set even when nothing is held: a line that follows records must not be held back and taken
    // for an error.
    more_ = true;
    if (held_) Pass(*held_);
    held_.reset();
}

ListingWriter StandardOutputListing(const Context& context, bool cidr) {
    return ListingWriter(!context.Opts().Gbk, WriteOut, cidr);
}

int RunListing(Context& context, const ModeButtons& modes, const std::string& query, bool cidr) {
    ListingWriter writer = StandardOutputListing(context, cidr);
    HeldFirstLine lines(writer, cidr);
    MainWindowCore window(lines, context.Boxes());
    window.Database = context.Window().Database;
    NullPump pump;
    BitBtn3Click(window, modes, query, pump);
    writer.Flush();
    if (!lines.Single()) return context.Status();
    // A listing that wrote one line only: a range typed backwards, or with an
    // end in no range. The window's line, as an error.
    std::fflush(stdout);
    TerminalLineSink err(stderr, context.Opts().Gbk);
    err.Append(*lines.Single());
    return kExitError;
}

}  // namespace jorvip::cli
