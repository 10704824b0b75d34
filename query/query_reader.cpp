/*
 * Reads a query strictly and answers it from a lookup table or directly from the image.
 * AnswerQuery tries a complete dotted address first, then IPv6, then a host name; what remains
 * keeps the Answer's default status and gets the lenient dotted reading in Shown. RecordSearch
 * hides which source is used and remembers the version record, so that AnswerAddress can report it
 * as not found. It keeps only a pointer to its table or image, which must outlive it.
 */
#include "query/query_reader.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "database/lookup.h"
#include "database/version_record.h"
#include "query/address_view.h"
#include "query/parse_address.h"
#include "support/ascii.h"
#include "support/dotted_address.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Brackets go first, then the zone: "[fe80::1%eth0]" is tested as "fe80::1". The length check
// leaves room in the buffer for the NUL that inet_pton needs.
bool IsIpv6(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // A zone ("%eth0") names an interface, not a different address.
    text = text.substr(0, text.find('%'));
    if (text.find(':') == std::string_view::npos || text.size() >= INET6_ADDRSTRLEN) return false;
    char buffer[INET6_ADDRSTRLEN];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in6_addr address;
    return inet_pton(AF_INET6, buffer, &address) == 1;
}

// The version record is the last record, when its Country is the marker.
std::uint32_t VersionRecordOf(std::string_view lastCountry, std::uint32_t records) {
    // The all-ones value stands for no version record, so IsVersionRecord is false for ordinary
    // indexes.
    return records > 0 && IsVersionCountry(lastCountry) ? records - 1 : ~std::uint32_t{0};
}

}  // namespace

RecordSearch::RecordSearch(const LookupTable& table) : table_(&table) {
    if (table.Records() > 0)
        versionRecord_ = VersionRecordOf(table.LocationAt(table.LocationOf(table.Records() - 1)).Country,
                                         table.Records());
}

RecordSearch::RecordSearch(const IpDatabase& image) : image_(&image) {
    const std::uint32_t records = RecordCount(image);
    if (records == 0) return;
    RecordView last;
    ReadRecordView(image.Data(), image.Size(), records - 1, last);
    versionRecord_ = VersionRecordOf(last.Country, records);
}

bool RecordSearch::FindInImage(std::uint32_t hostAddress, std::uint32_t& record) const {
    // The by-value parameter is overwritten with the index, and `record` is written only on
    // success.
    if (!FindRecordIndex(*image_, hostAddress)) return false;
    record = hostAddress;
    return true;
}

Answer AnswerAddress(const RecordSearch& search, std::uint32_t hostAddress) {
    Answer a;
    a.Kind = QueryKind::Address;
    a.Address = a.Shown = hostAddress;
    a.InRecord = search.Find(hostAddress, a.Record);
    // An address in the version record keeps InRecord true and its index, but its status is
    // NotFound.
    a.Status = a.InRecord && !search.IsVersionRecord(a.Record) ? AnswerStatus::Found : AnswerStatus::NotFound;
    return a;
}

bool QuickAddress(std::string_view text, std::uint32_t& hostAddress) {
    return ParseCompleteAddress(text, hostAddress);
}

Answer AnswerQuery(const RecordSearch& search, std::string_view text, const QueryRules& rules) {
    std::uint32_t address = 0;
    if (ParseCompleteAddress(text, address)) return AnswerAddress(search, address);
    // The core reads GBK. A character that GBK cannot hold becomes '?',
    // which is neither a digit nor part of a host name's ending.
    std::string converted;
    // `gbk` may view `converted`, which is declared outside the block so that it lives as long as
    // the view.
    std::string_view gbk = text;
    if (!rules.Gbk && !IsAscii(text)) {
        converted = Utf8ToGbk(text);
        gbk = converted;
    }
    Answer a;
    // The window reads the text up to its first NUL.
    const std::string_view windowText = gbk.substr(0, gbk.find('\0'));
    if (IsIpv6(Trimmed(gbk))) {
        a.Kind = QueryKind::Ipv6;
    } else if (HasHostNameEnding(windowText)) {
        // QueryHostName takes a C string and a view need not end in NUL, hence the copy.
        const std::string copy(windowText);
        if (std::optional<std::string> name = QueryHostName(copy.c_str())) {
            a.Kind = QueryKind::HostName;
            if (rules.ResolveHostNames) {
                if (std::optional<std::uint32_t> resolved = ResolveQueryHostName(*name)) {
                    // AnswerAddress marks its result as an Address, so the kind is set back to
                    // HostName afterwards.
                    Answer found = AnswerAddress(search, *resolved);
                    found.Kind = QueryKind::HostName;
                    return found;
                }
                a.Status = AnswerStatus::Unresolved;
                a.Shown = NetworkToHostOrder(kInaddrNone);
                return a;
            }
        }
    }
    // IPv6 texts and host names that the rules do not resolve arrive here too, with Kind already
    // set.
    a.Shown = NetworkToHostOrder(ParseDottedView(windowText));
    return a;
}

std::optional<std::uint32_t> ResolveQueryHostName(const std::string& name) {
    // What the window's resolver tries first.
    const in_addr_t direct = inet_addr(name.c_str());
    if (direct != INADDR_NONE) return NetworkToHostOrder(direct);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<std::uint32_t> result;
    // The loop ends at the first IPv4 entry. The address is copied out by value, so the list can
    // be freed before returning.
    for (addrinfo* ai = list; ai && !result; ai = ai->ai_next)
        if (ai->ai_family == AF_INET && ai->ai_addr)
            result = NetworkToHostOrder(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return result;
}

}  // namespace jorvip
