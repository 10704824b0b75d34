// The JSON result objects of the lookups, UTF-8: written alike by every face
// that answers programs (jorvip-cli --json, the lookup service).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ip_database.h"
#include "query/json_text.h"

namespace jorvip {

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
// The same for a found record whose texts are already UTF-8.
void AppendJsonFoundTail(std::string& out, std::uint32_t startIp, std::uint32_t endIp, std::string_view countryUtf8,
                         std::string_view areaUtf8);

// {"query":...,"address":...,"start":...,"end":...,"country":...,"area":...,"found":...,"status":...}
// `hostAddress` empty gives "address":null.
void AppendJsonResult(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress,
                      const RecordView* record, LookupStatus status);
// The head of such an object: {"query":...,"address":... (null when empty).
void AppendJsonResultHead(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress);

// {"path":...,"records":...,"date":...,"version":...}: `date` "YYYY-MM-DD" and
// `version` null when empty.
void AppendJsonInfo(std::string& out, std::string_view path, std::uint32_t records, std::string_view date,
                    std::string_view version);

// The result objects of a listed record, each followed by a line end: one
// with the record's range, or with `cidr` one per CIDR block of it, which
// adds "network":"a.b.c.d/n" behind "address":null.
void AppendJsonListed(std::string& out, std::string_view utf8Query, const RecordView& record, bool cidr);

}  // namespace jorvip
