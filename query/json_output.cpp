/*
 * Builds the JSON objects for lookup answers, listed records and database information by appending
 * to a caller's string. A result object is put together from fragments in a fixed order:
 * AppendJsonQuery opens the brace, the address member follows, and a found or miss tail adds the
 * rest and closes the brace. The fragments after the first begin with their own comma, so they can
 * be chained without further punctuation, but a caller that leaves out the tail leaves the object
 * open.
 */
#include "query/json_output.h"

#include "query/cidr.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

void AppendQuotedAddress(std::string& out, std::uint32_t hostAddress) {
    char buffer[16];
    out += '"';
    out.append(buffer, FormatDottedHost(hostAddress, buffer));
    out += '"';
}

}  // namespace

void AppendJsonQuery(std::string& out, std::string_view utf8Query) {
    out += "{\"query\":";
    AppendJsonString(out, utf8Query);
}

void AppendJsonAddress(std::string& out, const Answer& answer) {
    out += ",\"address\":";
    if (answer.HasAddress()) AppendQuotedAddress(out, answer.Address);
    else out += "null";
}

void AppendJsonRange(std::string& out, std::uint32_t startIp, std::uint32_t endIp) {
    out += ",\"start\":";
    AppendQuotedAddress(out, startIp);
    out += ",\"end\":";
    AppendQuotedAddress(out, endIp);
}

// Closes the object, so nothing may be appended to it afterwards; members such as "network" have
// to go in before the tail.
void AppendJsonLocationTail(std::string& out, std::string_view countryUtf8, std::string_view areaUtf8) {
    out += ",\"country\":";
    AppendJsonString(out, countryUtf8);
    out += ",\"area\":";
    AppendJsonString(out, areaUtf8);
    out += ",\"found\":true,\"status\":\"";
    out += StatusName(AnswerStatus::Found);
    out += "\"}";
}

void AppendJsonFoundTail(std::string& out, std::uint32_t startIp, std::uint32_t endIp, std::string_view countryUtf8,
                         std::string_view areaUtf8) {
    AppendJsonRange(out, startIp, endIp);
    AppendJsonLocationTail(out, countryUtf8, areaUtf8);
}

// Has the same members in the same order as the found tail, with nulls for values, so a reader
// meets one shape for both outcomes.
void AppendJsonMissTail(std::string& out, AnswerStatus status) {
    out += ",\"start\":null,\"end\":null,\"country\":null,\"area\":null,\"found\":false,\"status\":\"";
    out += StatusName(status);
    out += "\"}";
}

// The range and the texts are ignored unless the status is Found; for other statuses the caller
// may pass anything.
void AppendJsonAnswer(std::string& out, std::string_view utf8Query, const Answer& answer, std::uint32_t startIp,
                      std::uint32_t endIp, std::string_view countryUtf8, std::string_view areaUtf8) {
    AppendJsonQuery(out, utf8Query);
    AppendJsonAddress(out, answer);
    if (answer.Status == AnswerStatus::Found) AppendJsonFoundTail(out, startIp, endIp, countryUtf8, areaUtf8);
    else AppendJsonMissTail(out, answer.Status);
}

// An empty date or version becomes null rather than "", while the path is written as a string even
// when empty.
void AppendJsonInfo(std::string& out, std::string_view path, std::uint32_t records, std::string_view date,
                    std::string_view version) {
    out += "{\"path\":";
    AppendJsonString(out, path);
    out += ",\"records\":" + std::to_string(records) + ",\"date\":";
    if (date.empty()) out += "null";
    else AppendJsonString(out, date);
    out += ",\"version\":";
    if (version.empty()) out += "null";
    else AppendJsonString(out, version);
    out += '}';
}

void AppendJsonListedRecord(std::string& out, std::string_view utf8Query, const RecordView& record) {
    AppendJsonQuery(out, utf8Query);
    out += ",\"address\":null";
    AppendJsonFoundTail(out, record.StartIp, record.EndIp, GbkToUtf8(record.Country), GbkToUtf8(record.Area));
}

void AppendJsonListed(std::string& out, std::string_view utf8Query, const RecordView& record, bool cidr) {
    if (!cidr) {
        AppendJsonListedRecord(out, utf8Query, record);
        out += '\n';
        return;
    }
    ForEachCidrBlock(record.StartIp, record.EndIp, [&](CidrBlock block) {
        AppendJsonQuery(out, utf8Query);
        out += ",\"address\":null,\"network\":\"";
        out += CidrText(block);
        out += '"';
        AppendJsonFoundTail(out, record.StartIp, record.EndIp, GbkToUtf8(record.Country), GbkToUtf8(record.Area));
        out += '\n';
    });
}

}  // namespace jorvip
