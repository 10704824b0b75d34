// jorvip-cli lookup -: one query per input line, one result line per query,
// written as the input arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/ip_database.h"
#include "database/lookup_table.h"

namespace jorvip::cli {

class BatchLookup {
public:
    // A longer line is answered as invalid, with its first kEchoBytes bytes
    // as the query, and the rest of it is skipped unread into memory.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    static constexpr std::size_t kEchoBytes = 64;

    // `json`: one JSON object per line; otherwise QUERY, TAB, address, TAB,
    // location text, or QUERY, TAB, "-", TAB, the reason when the query is
    // no address. `gbk`: texts as GBK bytes instead of UTF-8.
    BatchLookup(std::shared_ptr<const IpDatabase> db, bool json, bool gbk);

    // Appends the result line of one query (UTF-8, without its line end).
    // Empty queries give nothing.
    void Lookup(std::string_view query, std::string& out);

    // Reads `inFd` to its end and writes to `outFd`, flushing before every
    // read so that a slow producer sees its answers at once. Reads each byte
    // once and holds at most one read and one line's limit in memory. False,
    // with errno set, when reading or writing failed.
    bool Run(int inFd, int outFd);

    // The answer of a line longer than kMaxLineBytes, from its first bytes.
    void TooLong(std::string_view head, std::string& out);

    // For a caller that looks a few lines ahead. QuickAddress gives the
    // address of a query that is a complete dotted address in ASCII (nothing
    // to convert, no name to resolve); Prefetch* ask for the memory its
    // search reads (see LookupTable); Answer appends what Lookup would.
    bool QuickAddress(std::string_view query, std::uint32_t& hostAddress) const;
    void PrefetchPrefix(std::uint32_t hostAddress) const { table_.PrefetchPrefix(hostAddress); }
    void PrefetchRecords(std::uint32_t hostAddress) const { table_.PrefetchRecords(hostAddress); }
    void Answer(std::string_view query, std::uint32_t hostAddress, std::string& out) {
        Answer(query, query, hostAddress, out);
    }

private:
    // The answer of a query that is no address: QUERY - REASON, or the JSON
    // object with nulls.
    void NoAddress(std::string_view query, bool unresolved, const char* reason, std::string& out);

    // `gbkQuery`: the query as GBK, written with --gbk.
    void Answer(std::string_view query, std::string_view gbkQuery, std::uint32_t hostAddress, std::string& out);
    bool FindIndex(std::uint32_t hostAddress, std::uint32_t& index) const;
    // The location of record `index` as written: "Country Area", or the
    // JSON members from "country" on. Converted once per distinct location.
    const std::string& LocationOf(std::uint32_t index);

    std::shared_ptr<const IpDatabase> db_;
    bool json_;
    bool gbk_;
    std::string notFound_;
    std::string gbkQuery_;

    // The search, and per record its range and location number.
    LookupTable table_;
    // Record ranges by index, read from the table.
    struct Ranges {
        struct Range {
            std::uint32_t Start;
            std::uint32_t End;
        };
        const LookupTable* Table;
        Range operator[](std::uint32_t index) const { return {Table->Start(index), Table->End(index)}; }
    } ranges_{&table_};
    // Written location texts by location number; empty until first asked.
    std::vector<std::string> locations_;
};

}  // namespace jorvip::cli
