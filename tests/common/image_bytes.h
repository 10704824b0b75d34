// Hand-made images for the decoding cases that no sane writer produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jorvip::test {

// Builds an image front to back behind eight reserved header bytes, with numbers stored low byte
// first. Take Here() before appending a piece to get the offset that later redirects or index
// entries need; WithIndex comes last.
class ImageBytes {
public:
    ImageBytes() : bytes_(8, 0) {}
    std::uint32_t Here() const { return static_cast<std::uint32_t>(bytes_.size()); }
    ImageBytes& U8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ImageBytes& U24(std::uint32_t v) {
        // Keeps the low 24 bits: 0x012345 becomes 45 23 01.
        for (int i = 0; i < 3; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ImageBytes& U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    ImageBytes& Text(const std::string& t) {
        bytes_.insert(bytes_.end(), t.begin(), t.end());
        bytes_.push_back(0);
        return *this;
    }
    ImageBytes& Raw(const std::string& t) {
        bytes_.insert(bytes_.end(), t.begin(), t.end());
        return *this;
    }
    // Appends the index entries (start, record offset) and sets the header.
    std::vector<std::uint8_t> WithIndex(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
        // Taken before the loop, since each append moves Here().
        std::uint32_t first = Here();
        for (auto [start, record] : entries) U32(start).U24(record);
        // The header holds the offset of the last entry, not the end of the index: two 7-byte
        // entries from offset 100 give 100 and 107. The list must not be empty, or last would fall
        // below first.
        SetHeader(first, first + 7 * static_cast<std::uint32_t>(entries.size() - 1));
        return bytes_;
    }
    void SetHeader(std::uint32_t first, std::uint32_t last) {
        for (int i = 0; i < 4; ++i) {
            bytes_[i] = static_cast<std::uint8_t>(first >> (8 * i));
            bytes_[4 + i] = static_cast<std::uint8_t>(last >> (8 * i));
        }
    }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace jorvip::test
