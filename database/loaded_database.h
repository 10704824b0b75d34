// A database file made ready for answering programs: the image, verified
// once, its lookup table, and every location's texts also in UTF-8. Never
// changes once made and is shared through std::shared_ptr, so that whoever
// still holds one keeps reading it after the file was replaced. Every member
// may be called from any number of threads at once.
//
// ReloadableDatabase (reloadable_database.h) switches a handle from one of
// these to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ip_database.h"
#include "database/lookup_table.h"

namespace jorvip {

// Tells whether the file at a path is still the one that was read: a file
// renamed over it has another inode, one rewritten in place another time or size.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNanoseconds = 0;
    std::int64_t ChangedSeconds = 0;
    std::int64_t ChangedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names now (following links); empty when it
// cannot be read.
std::optional<FileIdentity> IdentifyFile(const std::string& path);

// Why a database could not be made ready.
enum class LoadProblem {
    None,
    Missing,
    Unreadable,  // LoadFailure::Error holds errno
    Directory,
    NotRegular,
    TooLarge,     // larger than kMaxDatabaseFileSize
    TooShort,     // shorter than the header
    NoRecords,    // the header's index lies outside the file
    Damaged,      // offsets outside the image or into other data, texts without an end
    OutOfMemory,
    NoFile,       // a reload of a database made from memory, without a path
};

struct LoadFailure {
    LoadProblem Problem = LoadProblem::None;
    int Error = 0;
    std::string Message;  // English: the file and the reason

    // A failure of the system rather than of the file (out of descriptors
    // or memory, an input error): the same file may load when tried again.
    bool Passing() const;
};

class LoadedDatabase : public std::enable_shared_from_this<LoadedDatabase> {
public:
    // Reads, verifies and prepares the file at `path`. Null, with `failure`
    // filled in, when it is no usable database. An image with ranges out of
    // order or texts that are not GBK is usable; structural damage is not.
    static std::shared_ptr<const LoadedDatabase> Open(const std::string& path, LoadFailure& failure);
    // The same from bytes in memory, which are copied.
    static std::shared_ptr<const LoadedDatabase> FromBytes(const void* bytes, std::size_t size,
                                                           LoadFailure& failure);

    LoadedDatabase(const LoadedDatabase&) = delete;
    LoadedDatabase& operator=(const LoadedDatabase&) = delete;

    // Empty for a database made from memory.
    const std::string& Path() const { return path_; }
    // What Path() named when it was read (taken before reading, so that a
    // replacement during the read is seen as a change later).
    const std::optional<FileIdentity>& Identity() const { return identity_; }

    const IpDatabase& Image() const { return *image_; }
    const LookupTable& Table() const { return table_; }
    std::uint32_t Records() const { return table_.Records(); }
    // "YYYY-MM-DD" of a sound version record, else empty.
    const std::string& Date() const { return date_; }
    // "Jorv" when the version record's Country begins with it, else empty.
    const std::string& Version() const { return version_; }

    std::uint32_t Start(std::uint32_t record) const { return table_.Start(record); }
    std::uint32_t End(std::uint32_t record) const { return table_.End(record); }
    std::uint32_t LocationOf(std::uint32_t record) const { return table_.LocationOf(record); }
    std::uint32_t Locations() const { return table_.Locations(); }
    // A location's texts: GBK as stored (at most 255 bytes each), and UTF-8
    // (bytes that are not GBK become U+FFFD). Each is followed by a NUL, for
    // the C library, which hands them out in place.
    std::string_view CountryUtf8(std::uint32_t location) const { return Text(4 * location); }
    std::string_view AreaUtf8(std::uint32_t location) const { return Text(4 * location + 1); }
    std::string_view CountryGbk(std::uint32_t location) const { return Text(4 * location + 2); }
    std::string_view AreaGbk(std::uint32_t location) const { return Text(4 * location + 3); }

    // Heap bytes beside the image: the lookup table and the texts.
    std::size_t MemoryBytes() const;

private:
    struct Private {};

public:
    LoadedDatabase(Private, std::shared_ptr<const IpDatabase> image, std::string path,
                   std::optional<FileIdentity> identity);

private:
    static std::shared_ptr<const LoadedDatabase> Prepare(std::shared_ptr<IpDatabase> image, std::string path,
                                                         std::optional<FileIdentity> identity, LoadFailure& failure);

    std::string_view Text(std::uint32_t n) const {
        return {texts_.data() + textOffsets_[n], textOffsets_[n + 1] - textOffsets_[n] - 1};
    }

    std::shared_ptr<const IpDatabase> image_;
    std::string path_;
    std::optional<FileIdentity> identity_;
    LookupTable table_;
    std::string date_;
    std::string version_;
    // Location k's Country and Area in UTF-8 at 4k and 4k + 1, in GBK at
    // 4k + 2 and 4k + 3, each with its NUL.
    std::string texts_;
    std::vector<std::uint32_t> textOffsets_;
};

}  // namespace jorvip
