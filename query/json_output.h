// The JSON result objects of the lookups and listings, UTF-8: written alike
// by every face that answers programs (jorvip-cli --json, the lookup
// service). A result has the members query (or line), address, start, end,
// country, area, found and status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "database/ip_database.h"
#include "query/answer.h"
#include "query/json_text.h"

namespace jorvip {

// {"query":"...": the start of a result object.
void AppendJsonQuery(std::string& out, std::string_view utf8Query);

// ,"address":"a.b.c.d" for an answer with an address, else ,"address":null.
void AppendJsonAddress(std::string& out, const Answer& answer);

// The members of a found record from "start" on, to the closing brace.
void AppendJsonFoundTail(std::string& out, std::uint32_t startIp, std::uint32_t endIp, std::string_view countryUtf8,
                         std::string_view areaUtf8);
// The same from "country" on, which is all a location decides: a batch
// keeps it per location.
void AppendJsonLocationTail(std::string& out, std::string_view countryUtf8, std::string_view areaUtf8);
// ,"start":"...","end":"..." of a found record.
void AppendJsonRange(std::string& out, std::uint32_t startIp, std::uint32_t endIp);
// The members of an answer without a location from "start" on: nulls,
// "found":false and its status.
void AppendJsonMissTail(std::string& out, AnswerStatus status);

// A whole result object of an answer (no line end); the texts are those of
// answer.Record, used when it was found.
void AppendJsonAnswer(std::string& out, std::string_view utf8Query, const Answer& answer, std::uint32_t startIp,
                      std::uint32_t endIp, std::string_view countryUtf8, std::string_view areaUtf8);

// {"path":...,"records":...,"date":...,"version":...}: `date` "YYYY-MM-DD" and
// `version` null when empty.
void AppendJsonInfo(std::string& out, std::string_view path, std::uint32_t records, std::string_view date,
                    std::string_view version);

// The result object of a listed record (search, range): "address":null and
// the record's range and GBK texts, found. No line end.
void AppendJsonListedRecord(std::string& out, std::string_view utf8Query, const RecordView& record);
// The result objects of a listed record, each followed by a line end: one
// with the record's range, or with `cidr` one per CIDR block of it, which
// adds "network":"a.b.c.d/n" behind "address":null.
void AppendJsonListed(std::string& out, std::string_view utf8Query, const RecordView& record, bool cidr);

}  // namespace jorvip
