// The answer to one query, as every face that answers programs gives it:
// jorvip-cli, the C library, the Python module and the lookup service.
#pragma once

#include <array>
#include <cstdint>

namespace jorvip {

// The values are the C library's status codes, which compiled callers keep.
enum class AnswerStatus : std::uint8_t {
    Found = 0,       // a record holds the address
    NotFound = 1,    // a sound address that no location holds
    Invalid = 2,     // neither a complete dotted address nor a host name that may be resolved
    Unresolved = 3,  // a host name that does not resolve
};

// Every status, in the order they are listed to users (the JSON
// documentation, Python's STATUSES and the categories of its columns).
inline constexpr std::array<AnswerStatus, 4> kAnswerStatuses = {
    AnswerStatus::Found, AnswerStatus::NotFound, AnswerStatus::Unresolved, AnswerStatus::Invalid};

// "found", "not_found", "unresolved", "invalid": the status of the JSON objects.
const char* StatusName(AnswerStatus status);

// What a query text is.
enum class QueryKind : std::uint8_t {
    Address,   // a complete dotted address: four decimal numbers 0-255
    HostName,  // a host name (it holds .com, .cn, .net or .org)
    Ipv6,      // an IPv6 address: none is in the database
    Invalid,   // anything else
    TooLong,   // a batch line longer than its limit
};

struct Answer {
    AnswerStatus Status = AnswerStatus::Invalid;
    QueryKind Kind = QueryKind::Invalid;
    // Found and NotFound: the address looked up (host order), also when it
    // came from a host name.
    std::uint32_t Address = 0;
    // A record holds Address: Found, or NotFound when that record is the
    // database's version record, which names no location.
    bool InRecord = false;
    std::uint32_t Record = 0;
    // What the window shows for the text: Address, or for a text that is
    // no address the window's own reading of it (255.255.255.255 for a
    // name that does not resolve).
    std::uint32_t Shown = 0;

    bool HasAddress() const { return Status == AnswerStatus::Found || Status == AnswerStatus::NotFound; }
};

// Why a query has no address, in a few English words: "not a complete
// dotted address", "IPv6 addresses are not in this database", "host name
// not resolved"; empty for an answer with an address. A too long line's
// reason names its limit, which only its reader knows.
const char* NoAddressReason(const Answer& answer);

}  // namespace jorvip
