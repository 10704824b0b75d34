// JSON output of jorvip-cli: one object per result, UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/ip_database.h"

namespace jorvip::cli {

// A JSON string of bytes meant as UTF-8; invalid sequences become U+FFFD.
void AppendJsonString(std::string& out, std::string_view utf8);
// A JSON string of GBK bytes; invalid bytes become U+FFFD.
void AppendJsonGbk(std::string& out, std::string_view gbk);

// The part of a result object behind "query" and "address": the record's
// range and texts and "found":true, or nulls and "found":false; ends with "}".
void AppendJsonRecordTail(std::string& out, const RecordView* record);

// {"query":...,"address":...,"start":...,"end":...,"country":...,"area":...,"found":...}
// `hostAddress` empty gives "address":null.
void AppendJsonResult(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress,
                      const RecordView* record);

}  // namespace jorvip::cli
