/*
 * Appends lookup results as JSON objects to a string that the caller owns. A result opens with the
 * query and address, and a shared tail adds the record's fields and closes the object. Listed
 * records use the same tail, either once per record or once per CIDR block, and end each object
 * with a line break.
 */
#include "cli/json_output.h"

#include "query/cidr.h"
#include "support/sockets.h"

namespace jorvip::cli {

namespace {
void AppendJsonAddress(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out += '"';
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
    out += '"';
}
}  // namespace

const char* StatusName(LookupStatus status) {
    switch (status) {
    case LookupStatus::Found: return "found";
    case LookupStatus::NotFound: return "not_found";
    case LookupStatus::Unresolved: return "unresolved";
    case LookupStatus::Invalid: return "invalid";
    }
    return "invalid";
}

// Continues an object already opened, hence the leading comma, and closes it. Without a record the
// same keys appear with nulls, so readers find one shape; with a record the status argument is
// ignored.
void AppendJsonRecordTail(std::string& out, const RecordView* record, LookupStatus status) {
    if (!record) {
        out += ",\"start\":null,\"end\":null,\"country\":null,\"area\":null,\"found\":false,\"status\":\"";
        out += StatusName(status);
        out += "\"}";
        return;
    }
    out += ",\"start\":";
    AppendJsonAddress(out, record->StartIp);
    out += ",\"end\":";
    AppendJsonAddress(out, record->EndIp);
    out += ",\"country\":";
    AppendJsonGbk(out, record->Country);
    out += ",\"area\":";
    AppendJsonGbk(out, record->Area);
    out += ",\"found\":true,\"status\":\"found\"}";
}

void AppendJsonResult(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress,
                      const RecordView* record, LookupStatus status) {
    out += "{\"query\":";
    AppendJsonString(out, utf8Query);
    out += ",\"address\":";
    if (hostAddress)
        AppendJsonAddress(out, *hostAddress);
    else
        out += "null";
    AppendJsonRecordTail(out, record, status);
}

void AppendJsonListed(std::string& out, std::string_view utf8Query, const RecordView& record, bool cidr) {
    if (!cidr) {
        AppendJsonResult(out, utf8Query, std::nullopt, &record, LookupStatus::Found);
        out += '\n';
        return;
    }
    // A range that is no single block gives several lines, each with its own network but with the
    // start and end of the whole record.
    ForEachCidrBlock(record.StartIp, record.EndIp, [&](CidrBlock block) {
        out += "{\"query\":";
        AppendJsonString(out, utf8Query);
        out += ",\"address\":null,\"network\":\"";
        out += CidrText(block);
        out += '"';
        AppendJsonRecordTail(out, &record, LookupStatus::Found);
        out += '\n';
    });
}

}  // namespace jorvip::cli
