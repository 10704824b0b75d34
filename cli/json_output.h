// JSON output of jorvip-cli: one object per result, UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ip_database.h"
#include "query/json_text.h"

namespace jorvip::cli {

// What a result object says of its query.
enum class LookupStatus {
    Found,       // a record holds the address
    NotFound,    // a sound address in no record
    Unresolved,  // a host name that does not resolve
    Invalid,     // neither a complete dotted address nor a host name
};
const char* StatusName(LookupStatus status);  // "found", "not_found", ...

// The part of a result object behind "query" and "address": the record's
// range and texts, "found":true and "status":"found", or nulls, "found":false
// and `status`; ends with "}".
void AppendJsonRecordTail(std::string& out, const RecordView* record, LookupStatus status);

// {"query":...,"address":...,"start":...,"end":...,"country":...,"area":...,"found":...,"status":...}
// `hostAddress` empty gives "address":null.
void AppendJsonResult(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress,
                      const RecordView* record, LookupStatus status);

// The result objects of a listed record, each followed by a line end: one
// with the record's range, or with `cidr` one per CIDR block of it, which
// adds "network":"a.b.c.d/n" behind "address":null.
void AppendJsonListed(std::string& out, std::string_view utf8Query, const RecordView& record, bool cidr);

}  // namespace jorvip::cli
