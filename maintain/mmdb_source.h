// MaxMind DB files through libmaxminddb's public interface: the IPv4
// networks of the search tree (for a file with an IPv6 tree, those under
// ::/96) and the texts of their data records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jorvip::maintain {

class MmdbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One IPv4 network (or adjacent networks of the same data record joined).
struct MmdbNetwork {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::uint32_t Data = 0;  // offset of its data record
};

enum class NameLevel { Country, Subdivision, City };

struct MmdbTexts {
    std::string Location;  // UTF-8
    std::string Area;
};

// Called now and then during long walks: nodes done of about `total`.
using WalkProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class MmdbFile {
public:
    // Throws MmdbError when the file cannot be opened as a MaxMind DB.
    explicit MmdbFile(const std::string& path);
    ~MmdbFile();
    MmdbFile(const MmdbFile&) = delete;
    MmdbFile& operator=(const MmdbFile&) = delete;

    std::string DatabaseType() const;
    std::uint64_t BuildEpoch() const;
    int IpVersion() const;

    // Every IPv4 network with data, in address order, adjacent networks of
    // one data record joined; `networks` receives how many the tree holds.
    // Throws MmdbError on a damaged search tree.
    std::vector<MmdbNetwork> Ipv4Networks(std::uint64_t* networks = nullptr, const WalkProgress& progress = {}) const;
    // Networks with data outside the IPv4 subtree and its aliases; 0 for an
    // IPv4 file.
    std::uint64_t Ipv6OnlyNetworks(const WalkProgress& progress = {}) const;

    // Both texts of a data record, decoded once: LocationName, and FieldText
    // of `areaPath` when one is given.
    MmdbTexts Texts(std::uint32_t data, const std::vector<std::string>& languages, NameLevel level,
                    const std::vector<std::string>* areaPath) const;
    // Country, then subdivision and city (as `level` allows) when present and
    // not repeating a name before them, joined by one space; each name in the
    // first of `languages` that the record holds. UTF-8.
    std::string LocationName(std::uint32_t data, const std::vector<std::string>& languages, NameLevel level) const;
    // The value at `path` of the data record as text: a string as it is, a
    // number in decimal, a map of names in the first of `languages` it holds;
    // empty when there is none.
    std::string FieldText(std::uint32_t data, const std::vector<std::string>& path,
                          const std::vector<std::string>& languages) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string path_;
};

// True when `tail` (the last bytes of a file) holds the metadata marker.
bool LooksLikeMmdb(std::string_view tail);

}  // namespace jorvip::maintain
