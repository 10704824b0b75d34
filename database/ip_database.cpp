#include "database/ip_database.h"

#include <cstdlib>
#include <cstring>

#include "database/large_buffer.h"
#include "database/mapped_image.h"
#include "database/nul_finder.h"

namespace jorvip {

IpDatabase::IpDatabase(const void* bytes, std::size_t size) {
    std::uint8_t* p = Reset(size);
    if (size) std::memcpy(p, bytes, size);
}

void IpDatabase::FreeBytes::operator()(std::uint8_t* p) const { FreeLarge(p); }

std::uint8_t* IpDatabase::Reset(std::size_t size) {
    bytes_.reset();
    size_ = 0;
    if (size == 0) return nullptr;
    // A whole database is read into fresh memory; in 4 KiB pages its first
    // touch costs thousands of page faults, about as long as the read itself.
    bytes_.reset(static_cast<std::uint8_t*>(AllocateLarge(size)));
    size_ = size;
    return bytes_.get();
}

bool IpDatabase::ResetMapped(int fd, std::size_t size) {
    bytes_.reset();
    size_ = 0;
    void* p = size ? MapFileLarge(fd, size) : nullptr;
    if (!p) return false;
    bytes_.reset(static_cast<std::uint8_t*>(p));
    size_ = size;
    return true;
}

void IpDatabase::Clear() {
    bytes_.reset();
    size_ = 0;
}

std::uint32_t RecordCount(const std::uint8_t* image, std::size_t size) {
    if (!image || size < kHeaderSize) return 0;
    std::uint32_t first = LoadU32(image);
    std::uint32_t last = LoadU32(image + 4);
    if (first > size || last > size) return 0;
    if (last < first) return 0;  // damaged: the subtraction would wrap
    return (last - first) / 7u + 1u;
}

namespace {

// The text at `pos`: a view of at most 255 bytes, and the position just past
// its NUL. False, with an empty view, when the text runs past the image.
// Without a finder the NUL is searched for plainly, which suits single reads.
inline bool TextAt(const std::uint8_t* image, std::size_t size, std::uint64_t pos, std::string_view& text,
                   std::uint64_t& next, NulFinder* nuls) {
    if (pos >= size) {
        text = {};
        return false;
    }
    const std::size_t nul = nuls ? nuls->After(static_cast<std::size_t>(pos))
                                 : NulFinder::Once(image, size, static_cast<std::size_t>(pos));
    if (nul >= size) {
        text = {};
        return false;
    }
    const std::uint8_t* start = image + pos;
    const std::size_t length = nul - static_cast<std::size_t>(pos);
    next = pos + length + 1;
    text = std::string_view(reinterpret_cast<const char*>(start), length < 255 ? length : 255);
    return true;
}

// Walks the location read at `p` (a position ReadRangeAndLocation gave): calls
// text(field, pos, next) for Country (field 0) and Area (field 1) at the
// position each is read from. `text` returns false when the text runs past
// the image; it sets `next` past the text's NUL otherwise. The mode byte at
// `p` is never taken for a second location redirect.
template <typename Text>
inline void WalkLocation(const std::uint8_t* image, std::size_t size, std::uint64_t p, Text text) {
    if (p >= size) return;
    std::uint64_t next = 0;
    if (image[p] == kTextRedirect) {
        if (p + 4 > size) return;
        text(0, LoadU24(image + p + 1), next);
        p += 4;
    } else {
        if (!text(0, p, next)) return;
        p = next;
    }

    if (p >= size) return;
    if (image[p] == kTextRedirect) {
        if (p + 4 > size) return;
        text(1, LoadU24(image + p + 1), next);
    } else {
        text(1, p, next);
    }
}

// TextAt and a copy of the view in one pass: most texts are a few bytes, for
// which a plain loop beats a search and a copy.
inline bool CopyTextAt(const std::uint8_t* image, std::size_t size, std::uint64_t pos, char (&buffer)[kTextBufferSize],
                       std::uint64_t& next) {
    buffer[0] = '\0';
    if (pos >= size) return false;
    const std::uint8_t* start = image + pos;
    const std::size_t avail = size - static_cast<std::size_t>(pos);
    const std::size_t limit = avail < kTextBufferSize - 1 ? avail : kTextBufferSize - 1;
    for (std::size_t i = 0; i < limit; ++i) {
        std::uint8_t c = start[i];
        buffer[i] = static_cast<char>(c);
        if (c == 0) {
            next = pos + i + 1;
            return true;
        }
    }
    // 255 bytes and no NUL yet: an over-long text is cut, one without a NUL
    // before the end of the image is none.
    const std::size_t nul = NulFinder::Once(image, size, static_cast<std::size_t>(pos) + limit);
    if (nul >= size) {
        buffer[0] = '\0';
        return false;
    }
    buffer[limit] = '\0';
    next = nul + 1;
    return true;
}

}  // namespace

void ReadRange(const std::uint8_t* image, std::size_t size, std::uint32_t index, std::uint32_t& startIp,
               std::uint32_t& endIp) {
    ReadRangeAndLocation(image, size, index, startIp, endIp);
}

void ReadLocation(const std::uint8_t* image, std::size_t size, std::uint64_t location, std::string_view& country,
                  std::string_view& area, NulFinder* nuls) {
    country = {};
    area = {};
    WalkLocation(image, size, location, [&](int field, std::uint64_t pos, std::uint64_t& next) {
        return TextAt(image, size, pos, field == 0 ? country : area, next, nuls);
    });
}

void ReadRecordView(const std::uint8_t* image, std::size_t size, std::uint32_t index, RecordView& record,
                    NulFinder* nuls) {
    const std::uint64_t location = ReadRangeAndLocation(image, size, index, record.StartIp, record.EndIp);
    ReadLocation(image, size, location, record.Country, record.Area, nuls);
}

void ReadRecord(const std::uint8_t* image, std::size_t size, std::uint32_t index, IpRecord& record) {
    record.Country[0] = '\0';
    record.Area[0] = '\0';
    const std::uint64_t location = ReadRangeAndLocation(image, size, index, record.StartIp, record.EndIp);
    WalkLocation(image, size, location, [&](int field, std::uint64_t pos, std::uint64_t& next) {
        return CopyTextAt(image, size, pos, field == 0 ? record.Country : record.Area, next);
    });
}

}  // namespace jorvip
