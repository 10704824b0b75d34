// MaxMind DB files: the file opened and its search tree walked through
// libmaxminddb's public interface (the IPv4 networks; for a file with an
// IPv6 tree, those under ::/96), and the records read through MmdbData, only
// at the paths an import needs and within a limit of values per record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintain/mmdb_data.h"

namespace jorvip::maintain {

// One IPv4 network (or adjacent networks of the same data record joined).
struct MmdbNetwork {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::uint32_t Data = 0;      // offset of its data record
    std::uint32_t Networks = 1;  // of the search tree, joined here
};

// How much of a location goes into Country: the country's name, then the
// first subdivision's, then the city's. Auto: the finest that fits.
enum class NameLevel { Country, Subdivision, City, Auto };
inline constexpr std::size_t kNameLevels = 3;  // the levels but Auto

// Values one record may expand to: real records hold a few hundred at most.
inline constexpr std::uint64_t kMmdbRecordValueLimit = 1 << 16;

// What an import reads of each record.
struct MmdbRecordRequest {
    std::vector<std::string> Languages;
    bool Names = true;                            // the location by the names rule
    std::vector<std::vector<std::string>> Paths;  // further values, by record path
    std::uint64_t ValueLimit = kMmdbRecordValueLimit;
};

struct MmdbRecordTexts {
    // The country's name (else the registered country's, else the
    // continent's), then the first subdivision's and the city's names as the
    // level allows, when present and not repeating a name before them,
    // joined by one space; each name in the first of the languages that the
    // record holds. UTF-8, by NameLevel.
    std::array<std::string, kNameLevels> Location;
    // Per path: a string as it is, a number in decimal, a map of names in the
    // first of the languages it holds; none where the record has no value.
    std::vector<std::optional<std::string>> Values;
};

// Called now and then during long walks: nodes done of about `total`.
using WalkProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class MmdbFile {
public:
    // Throws MmdbError when the file cannot be opened as a MaxMind DB; its
    // metadata is checked before libmaxminddb reads it.
    explicit MmdbFile(const std::string& path);
    ~MmdbFile();
    MmdbFile(const MmdbFile&) = delete;
    MmdbFile& operator=(const MmdbFile&) = delete;

    std::string DatabaseType() const;
    std::uint64_t BuildEpoch() const;
    int IpVersion() const;
    // The languages its metadata lists.
    std::vector<std::string> Languages() const;

    // Every IPv4 network with data, in address order, adjacent networks of
    // one data record joined; `networks` receives how many the tree holds.
    // Throws MmdbError on a damaged search tree.
    std::vector<MmdbNetwork> Ipv4Networks(std::uint64_t* networks = nullptr, const WalkProgress& progress = {}) const;
    // Networks with data outside the IPv4 subtree and its aliases; 0 for an
    // IPv4 file.
    std::uint64_t Ipv6OnlyNetworks(const WalkProgress& progress = {}) const;

    // The texts of the data record at `data`. Throws MmdbError when the
    // record is damaged, nests too deep or expands past the request's limit.
    MmdbRecordTexts Texts(std::uint32_t data, const MmdbRecordRequest& request) const;
    // The paths of the values the record holds that are no map or array, in
    // the record's order, each once; at most `limit` values are looked at.
    std::vector<std::string> RecordPaths(std::uint32_t data, std::uint64_t limit = kMmdbRecordValueLimit) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string path_;
};

// True when `tail` (the last bytes of a file) holds the metadata marker.
bool LooksLikeMmdb(std::string_view tail);

}  // namespace jorvip::maintain
