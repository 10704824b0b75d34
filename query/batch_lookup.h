// The batch lookup: one query per line of a stream, one answer per query,
// written as the stream arrives, in memory independent of its size. Behind
// jorvip-cli lookup - and the service's POST /v1/lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "query/line_reader.h"
#include "query/location_cache.h"
#include "query/lookahead.h"
#include "query/query_reader.h"

namespace jorvip {

struct BatchOptions {
    // One JSON result object per line; otherwise QUERY, TAB, address, TAB,
    // location text, or QUERY, TAB, "-", TAB, the reason when the query is
    // no address.
    bool Json = false;
    // The text lines in GBK instead of UTF-8. Queries are UTF-8 either way.
    bool Gbk = false;
    bool ResolveHostNames = true;
};

class BatchLookup final : private LineHandler {
public:
    // A longer line is answered as invalid, with its first kEchoBytes bytes
    // as the query, and the rest of it is skipped unread into memory.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    static constexpr std::size_t kEchoBytes = 64;

    // `readSize`: the most bytes taken at once; the answers to them are
    // what Output() may hold at most, about 20 times as many.
    BatchLookup(const RecordSearch& search, const BatchOptions& options, std::size_t readSize);

    // Fed from outside: bytes go into Space() (never empty); Commit()
    // answers the lines they complete, End() the last one. Empty lines are
    // skipped.
    std::span<char> Space() { return reader_.Space(); }
    void Commit(std::size_t bytes) { reader_.Commit(bytes, *this); }
    void End() { reader_.End(*this); }
    // The answers written so far, each ending in a line end; the caller
    // takes them and clears it.
    std::string& Output() { return out_; }

    // Reads `inFd` to its end and writes the answers to `outFd` after every
    // read, so that a slow producer sees them at once. False, with errno
    // set, when reading or writing failed.
    bool Run(int inFd, int outFd);

private:
    void Line(std::string_view line, bool crlf) override;
    void LongLineStart(std::string_view head) override;
    void LongLinePart(std::string_view) override {}
    void LongLineEnd(bool) override {}
    bool Pause() override;

    void Emit(std::string_view query, const Answer& answer);

    const RecordSearch& search_;
    const LookupTable& table_;
    BatchOptions options_;
    QueryRules rules_;
    LineReader reader_;
    Lookahead<std::string_view> lookahead_;
    LocationCache locations_;
    std::string notFound_;
    std::string out_;
};

}  // namespace jorvip
