// The one reading of a query, for every face that must not answer with a
// guess: a command-line argument, a line of standard input, an HTTP
// parameter or body line, a Python object, a C string. The window keeps its
// own lenient reading (parse_address.h); this one tells where that reading
// would have guessed, and what the window would have shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ip_database.h"
#include "database/lookup_table.h"
#include "query/answer.h"

namespace jorvip {

struct QueryRules {
    // The text is GBK bytes (jorvip-cli --gbk); otherwise UTF-8, converted
    // for the core. Only host names and the window's reading can tell.
    bool Gbk = false;
    // Host names are resolved; otherwise they are Invalid.
    bool ResolveHostNames = false;
};

// The search an answer comes from: the lookup table, or for a single
// question the image alone, which needs no table built first. Both give
// the same record.
class RecordSearch {
public:
    explicit RecordSearch(const LookupTable& table);
    explicit RecordSearch(const IpDatabase& image);

    bool Find(std::uint32_t hostAddress, std::uint32_t& record) const {
        return table_ ? table_->Find(hostAddress, record) : FindInImage(hostAddress, record);
    }
    // The database's version record (the last one, naming the version and
    // date): it holds addresses but names no location.
    bool IsVersionRecord(std::uint32_t record) const { return record == versionRecord_; }

    const LookupTable* Table() const { return table_; }

private:
    bool FindInImage(std::uint32_t hostAddress, std::uint32_t& record) const;

    const LookupTable* table_ = nullptr;
    const IpDatabase* image_ = nullptr;
    std::uint32_t versionRecord_ = ~std::uint32_t{0};
};

// Reads a query strictly: a complete dotted address (four decimal numbers
// 0-255, a part may have leading zeros; blanks, tab to carriage return and
// space, around it allowed) is looked up; a host name (it holds .com, .cn,
// .net or .org, as the window decides) is resolved when the rules allow it;
// anything else, a NUL inside included, is Invalid, an IPv6 address told
// apart.
Answer AnswerQuery(const RecordSearch& search, std::string_view text, const QueryRules& rules);

// A host-order address.
Answer AnswerAddress(const RecordSearch& search, std::uint32_t hostAddress);

// The cheap first step of AnswerQuery for loops over many queries: true,
// with the address, for a complete dotted address in ASCII, which needs no
// conversion and no name server. AnswerAddress then completes it.
bool QuickAddress(std::string_view text, std::uint32_t& hostAddress);

// Resolves a host name as the window does (the first IPv4 address), but
// tells a failure apart: empty when the name does not resolve. Host order.
std::optional<std::uint32_t> ResolveQueryHostName(const std::string& name);

}  // namespace jorvip
