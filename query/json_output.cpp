#include "query/json_output.h"

#include "query/cidr.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {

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

void AppendJsonRecordTail(std::string& out, const RecordView* record, LookupStatus status) {
    if (!record) {
        out += ",\"start\":null,\"end\":null,\"country\":null,\"area\":null,\"found\":false,\"status\":\"";
        out += StatusName(status);
        out += "\"}";
        return;
    }
    AppendJsonFoundTail(out, record->StartIp, record->EndIp, GbkToUtf8(record->Country), GbkToUtf8(record->Area));
}

void AppendJsonFoundTail(std::string& out, std::uint32_t startIp, std::uint32_t endIp, std::string_view countryUtf8,
                         std::string_view areaUtf8) {
    out += ",\"start\":";
    AppendJsonAddress(out, startIp);
    out += ",\"end\":";
    AppendJsonAddress(out, endIp);
    out += ",\"country\":";
    AppendJsonString(out, countryUtf8);
    out += ",\"area\":";
    AppendJsonString(out, areaUtf8);
    out += ",\"found\":true,\"status\":\"found\"}";
}

void AppendJsonResult(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress,
                      const RecordView* record, LookupStatus status) {
    AppendJsonResultHead(out, utf8Query, hostAddress);
    AppendJsonRecordTail(out, record, status);
}

void AppendJsonResultHead(std::string& out, std::string_view utf8Query, std::optional<std::uint32_t> hostAddress) {
    out += "{\"query\":";
    AppendJsonString(out, utf8Query);
    out += ",\"address\":";
    if (hostAddress)
        AppendJsonAddress(out, *hostAddress);
    else
        out += "null";
}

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

void AppendJsonListed(std::string& out, std::string_view utf8Query, const RecordView& record, bool cidr) {
    if (!cidr) {
        AppendJsonResult(out, utf8Query, std::nullopt, &record, LookupStatus::Found);
        out += '\n';
        return;
    }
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

}  // namespace jorvip
