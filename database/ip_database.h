// The database image and the decoding of its records.
//
// Layout (little-endian): an 8-byte header FirstIndexOffset, LastIndexOffset;
// 7-byte index entries StartIp + 24-bit RecordOffset; at each record EndIp and
// the location (Country, Area) in place or through 0x01 / 0x02 redirects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace jorvip {

class NulFinder;

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kIndexEntrySize = 7;
inline constexpr std::size_t kTextBufferSize = 256;  // 255 bytes + NUL
inline constexpr std::uint8_t kLocationRedirect = 0x01;
inline constexpr std::uint8_t kTextRedirect = 0x02;

// The file's bytes, unchanged, in one owned buffer.
class IpDatabase {
public:
    IpDatabase() = default;
    IpDatabase(const void* bytes, std::size_t size);
    IpDatabase(IpDatabase&&) noexcept = default;
    IpDatabase& operator=(IpDatabase&&) noexcept = default;
    IpDatabase(const IpDatabase&) = delete;
    IpDatabase& operator=(const IpDatabase&) = delete;

    const std::uint8_t* Data() const { return bytes_.get(); }
    std::uint8_t* MutableData() { return bytes_.get(); }
    std::size_t Size() const { return size_; }
    std::string_view View() const { return {reinterpret_cast<const char*>(bytes_.get()), size_}; }

    // Replaces the content by `size` uninitialised bytes; throws std::bad_alloc.
    std::uint8_t* Reset(std::size_t size);
    // Replaces the content by a mapping of `size` bytes (at least one) of the
    // open file `fd` (see mapped_image.h). False, empty, with errno set, when
    // the system refuses.
    bool ResetMapped(int fd, std::size_t size);
    void Clear();

private:
    struct FreeBytes {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, FreeBytes> bytes_;
    std::size_t size_ = 0;
};

// One decoded record; holds no reference into the image.
struct IpRecord {
    std::uint32_t StartIp = 0;  // host order
    std::uint32_t EndIp = 0;
    char Country[kTextBufferSize] = {};
    char Area[kTextBufferSize] = {};
};

// Records in the image, from the header alone; 0 when the header is not valid
// (shorter than 8 bytes, an offset beyond the image, last below first).
std::uint32_t RecordCount(const std::uint8_t* image, std::size_t size);
inline std::uint32_t RecordCount(const IpDatabase& db) { return RecordCount(db.Data(), db.Size()); }

// Decodes record `index`. Parts that lie outside the image decode to zero
// addresses and empty texts; a text longer than 255 bytes is cut to 255.
void ReadRecord(const std::uint8_t* image, std::size_t size, std::uint32_t index, IpRecord& record);
inline void ReadRecord(const IpDatabase& db, std::uint32_t index, IpRecord& record) {
    ReadRecord(db.Data(), db.Size(), index, record);
}

// Reading without copying: the range of record `index`, and its location texts
// as views into the image (valid while the image lives). Views hold at most
// 255 bytes and equal what ReadRecord copies.
struct RecordView {
    std::uint32_t StartIp = 0;
    std::uint32_t EndIp = 0;
    std::string_view Country;
    std::string_view Area;
};
void ReadRange(const std::uint8_t* image, std::size_t size, std::uint32_t index, std::uint32_t& startIp,
               std::uint32_t& endIp);
// A pass over many records hands in one NulFinder, so that texts whose NUL
// lies far away are not searched again for every record that shares them.
void ReadRecordView(const std::uint8_t* image, std::size_t size, std::uint32_t index, RecordView& record,
                    NulFinder* nuls = nullptr);

// ReadRecordView in two halves, for passes that decode a shared location
// once. The first gives the range and the position the location is read
// from (behind a location redirect; below 2^24 + 4, where 3-byte offsets
// reach), kNoLocation when it lies outside the image; records with one
// position have the same texts. The second reads the texts at such a
// position (kNoLocation: both empty).
inline constexpr std::uint64_t kNoLocation = ~std::uint64_t{0};
inline std::uint64_t ReadRangeAndLocation(const std::uint8_t* image, std::size_t size, std::uint32_t index,
                                          std::uint32_t& startIp, std::uint32_t& endIp);
void ReadLocation(const std::uint8_t* image, std::size_t size, std::uint64_t location, std::string_view& country,
                  std::string_view& area, NulFinder* nuls = nullptr);

// Asks the processor to fetch record `index` ahead of its reading, for the
// passes that read record after record. Does nothing for a record outside
// the image.
inline void PrefetchRecord(const std::uint8_t* image, std::size_t size, std::uint32_t index);

// Little-endian readers; callers check bounds.
inline std::uint32_t LoadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint32_t LoadU24(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16;
}

// Parts that lie outside the image read as 0 and give kNoLocation.
inline std::uint64_t ReadRangeAndLocation(const std::uint8_t* image, std::size_t size, std::uint32_t index,
                                          std::uint32_t& startIp, std::uint32_t& endIp) {
    startIp = 0;
    endIp = 0;
    if (size < kHeaderSize) return kNoLocation;
    const std::uint32_t entry = LoadU32(image) + 7u * index;  // 32-bit, as the format defines it
    if (std::uint64_t{entry} + kIndexEntrySize > size) return kNoLocation;
    startIp = LoadU32(image + entry);
    const std::uint32_t record = LoadU24(image + entry + 4);
    if (std::uint64_t{record} + 4 > size) return kNoLocation;
    endIp = LoadU32(image + record);
    std::uint64_t p = std::uint64_t{record} + 4;
    if (p >= size) return kNoLocation;
    if (image[p] == kLocationRedirect) {
        if (p + 4 > size) return kNoLocation;
        p = LoadU24(image + p + 1);
        if (p >= size) return kNoLocation;
    }
    return p;
}

inline void PrefetchRecord(const std::uint8_t* image, std::size_t size, std::uint32_t index) {
    if (size < kHeaderSize) return;
    const std::uint64_t entry = std::uint64_t{static_cast<std::uint32_t>(LoadU32(image) + 7u * index)};
    if (entry + kIndexEntrySize > size) return;
    const std::uint32_t record = LoadU24(image + entry + 4);
    if (record < size) __builtin_prefetch(image + record);
}

}  // namespace jorvip
