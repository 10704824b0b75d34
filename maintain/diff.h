// Two database versions compared address by address, in one pass over both
// record lists: every maximal span of addresses whose location differs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/ip_database.h"

namespace jorvip::maintain {

class DiffError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Country and Area (GBK), viewing into an image.
struct DiffLocation {
    std::string_view Country;
    std::string_view Area;
    bool operator==(const DiffLocation&) const = default;
};

struct DiffSpan {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::optional<DiffLocation> Old;  // none where that file has no range
    std::optional<DiffLocation> New;
};

struct DiffSummary {
    std::uint64_t Spans = 0;
    std::uint64_t Addresses = 0;
    std::uint64_t OldRanges = 0;  // records compared, the version record left out
    std::uint64_t NewRanges = 0;
    bool Same() const { return Spans == 0; }
};

// Calls `onSpan` for every span, in address order; spans that touch and
// have the same old and new locations come as one. A location differs when
// its Country or its Area does. The version record (the last record, when
// its Country is "Jorv网络") of either file takes no part. Throws DiffError
// when an image holds no records, fails the structure checks of
// VerifyDatabase (the first finding named) or its ranges are not ascending
// and disjoint.
DiffSummary DiffDatabases(const IpDatabase& oldDb, const IpDatabase& newDb,
                          const std::function<void(const DiffSpan&)>& onSpan);

// Addresses gained and lost per location over a run of spans.
class LocationTally {
public:
    void Add(const DiffSpan& span);
    struct Entry {
        std::optional<std::pair<std::string, std::string>> Location;  // none: no range
        std::uint64_t Gained = 0;
        std::uint64_t Lost = 0;
    };
    // Largest change (gained + lost) first; ties by location bytes.
    std::vector<Entry> Sorted() const;

private:
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace jorvip::maintain
