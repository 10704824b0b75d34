// What follows the two addresses on a listing or export line, per location:
// the Country, then one space and the Area when the Area is not empty, or
// nothing at all when the Country is empty; as GBK bytes or converted to
// UTF-8; then the line end. Or what a caller's format makes of the two texts.
// A location is read and converted once per position in the image. What is kept is capped in proportion to the image;
// past the cap a text is made afresh for each line that needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/nul_finder.h"
#include "database/position_map.h"
#include "query/cidr.h"
#include "query/range_line_writer.h"

namespace jorvip {

class LocationTexts {
public:
    LocationTexts(const std::uint8_t* image, std::size_t size, bool utf8, std::string_view lineEnd);
    // The text of a location is what `format` appends to its (empty) third
    // argument from the GBK Country and Area; at most 65,535 bytes.
    using Format = std::function<void(std::string_view country, std::string_view area, std::string& text)>;
    LocationTexts(const std::uint8_t* image, std::size_t size, Format format);

    // Bytes behind every text that may be read with it, so that a short
    // text can be copied as one block of this size.
    static constexpr std::size_t kSpare = 64;

    struct Text {
        const char* Data;
        std::size_t Length;
        bool Country;  // false: the Country is empty (a listing line ends behind the end address)
    };

    // The text of the location read at `location` (a position that
    // ReadRangeAndLocation gives). Valid until the next call.
    Text At(std::uint64_t location) {
        const Recent& r = recent_[(location * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits)];
        if (r.Location != location) return Fill(location);
        return {texts_.data() + r.Offset, r.Length, r.Country};
    }

private:
    static constexpr unsigned kRecentBits = 10;
    static constexpr std::uint64_t kUnused = ~std::uint64_t{0} - 1;  // no position; kNoLocation is one
    struct Recent {
        std::uint64_t Location = kUnused;
        std::uint32_t Offset = 0;
        std::uint16_t Length = 0;
        bool Country = false;
    };
    struct Kept {
        std::uint32_t Offset;
        std::uint16_t Length;
        bool Country;
    };

    Text Fill(std::uint64_t location);

    const std::uint8_t* image_;
    std::size_t size_;
    Format format_;
    NulFinder nuls_;
    std::size_t budget_;
    std::vector<char> texts_;  // kept texts one after the other, kSpare bytes at the end
    std::vector<Kept> kept_;
    PositionMap known_;  // position -> 1 + number in kept_, 0 when not kept
    std::vector<Recent> recent_;
    std::string scratch_;  // a text made afresh
};

// The listing's text of a location: the Country, then one space and the
// Area when the Area is not empty, or nothing when the Country is empty; GBK
// or UTF-8; then `lineEnd`.
LocationTexts::Format ListingTextFormat(bool utf8, std::string_view lineEnd);

// Copies `text` to `p` and returns its end. Needs kSpare + text.Length bytes there.
inline char* CopyText(char* p, const LocationTexts::Text& text) {
    // A short text as one block of fixed size: the spare bytes behind it allow it.
    if (text.Length <= LocationTexts::kSpare) {
        std::memcpy(p, text.Data, LocationTexts::kSpare);
    } else {
        std::memcpy(p, text.Data, text.Length);
    }
    return p + text.Length;
}

// A whole line at `line`: the two addresses, then `text` (with its line
// end). Needs LineRoom(text) bytes there; returns the end of the line.
inline std::size_t LineRoom(const LocationTexts::Text& text) {
    return kRangeHeadRoom + LocationTexts::kSpare + text.Length;
}
inline char* WriteLine(char* line, std::uint32_t startIp, std::uint32_t endIp, const LocationTexts::Text& text) {
    return CopyText(WriteRangeHead(line, startIp, endIp, text.Country), text);
}

// A block's line at `line`: "a.b.c.d/n", a tab, then `text`. Needs
// CidrLineRoom(text) bytes there; returns the end of the line.
inline std::size_t CidrLineRoom(const LocationTexts::Text& text) {
    return kCidrRoom + 1 + LocationTexts::kSpare + text.Length;
}
inline char* WriteCidrLine(char* line, CidrBlock block, const LocationTexts::Text& text) {
    char* p = WriteCidr(line, block);
    *p++ = '\t';
    return CopyText(p, text);
}

}  // namespace jorvip
