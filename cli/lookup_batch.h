// jorvip-cli lookup -: one query per input line, one result line per query,
// written as the input arrives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/ip_database.h"

namespace jorvip::cli {

class BatchLookup {
public:
    // `json`: one JSON object per line; otherwise QUERY, TAB, address, TAB,
    // location text. `gbk`: location texts as GBK bytes instead of UTF-8.
    BatchLookup(std::shared_ptr<const IpDatabase> db, bool json, bool gbk);

    // Appends the result line of one query (UTF-8, without its line end).
    // Empty queries give nothing.
    void Lookup(std::string_view query, std::string& out);

    // Reads `inFd` to its end and writes to `outFd`, flushing before every
    // read so that a slow producer sees its answers at once. False, with
    // errno set, when reading or writing failed.
    bool Run(int inFd, int outFd);

private:
    const std::string& LocationOf(std::uint32_t index);
    const std::string& NotFound();

    std::shared_ptr<const IpDatabase> db_;
    bool json_;
    bool gbk_;
    // Per record, its location text as written (converted once).
    std::vector<std::string> cache_;
    std::string notFound_;
    std::string gbkQuery_;
};

}  // namespace jorvip::cli
