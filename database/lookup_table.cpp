/*
 * Reads each record once and leaves its start, end and location number in flat arrays. Equal
 * locations collapse to one number in two stages, first by their position in the image, then by
 * the bytes of their texts. The same pass checks that the ranges ascend without overlap, and only
 * then is the prefix table built. Without that table Find goes to FindUnordered, the binary search
 * over the image itself.
 */
#include "database/lookup_table.h"

#include <functional>

#include "database/lookup.h"
#include "database/nul_finder.h"
#include "database/position_map.h"

namespace jorvip {
namespace {

// Location numbers by the bytes of both texts. Slots hold a number + 1
// (0: empty); keys are compared with the texts themselves, so texts that
// share a hash never share a number.
class LocationsByText {
public:
    explicit LocationsByText(std::vector<LookupTable::Location>& locations) : locations_(locations) {}

    std::uint32_t NumberOf(std::string_view country, std::string_view area) {
        // Kept at most half full, so the probe below is sure to meet an empty slot and end. The
        // first call grows 0 slots to 64; a call made with 32 pairs held grows them to 128, since
        // 33 * 2 > 64.
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = Hash(country, area) & mask;; i = (i + 1) & mask) {
            std::uint32_t& slot = slots_[i];
            if (slot == 0) {
                locations_.push_back({country, area});
                ++count_;
                slot = static_cast<std::uint32_t>(locations_.size());
                return slot - 1;
            }
            const LookupTable::Location& known = locations_[slot - 1];
            if (known.Country == country && known.Area == area) return slot - 1;
        }
    }

private:
    static std::size_t Hash(std::string_view country, std::string_view area) {
        const std::size_t h = std::hash<std::string_view>()(country);
        return h * 31 + std::hash<std::string_view>()(area) + (h >> 17);
    }

    void Grow() {
        std::vector<std::uint32_t> bigger(slots_.empty() ? 64 : slots_.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::uint32_t slot : slots_) {
            if (slot == 0) continue;
            const LookupTable::Location& l = locations_[slot - 1];
            // The stored pairs are already distinct, so the first empty slot will do and no texts
            // are compared.
            std::size_t i = Hash(l.Country, l.Area) & mask;
            while (bigger[i] != 0) i = (i + 1) & mask;
            bigger[i] = slot;
        }
        slots_.swap(bigger);
    }

    std::vector<LookupTable::Location>& locations_;
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

}  // namespace

namespace {
constexpr std::size_t kPrefixes = (std::size_t{1} << 16) + 1;
}  // namespace

LookupTable::LookupTable(std::shared_ptr<const IpDatabase> image) : image_(std::move(image)) {
    const std::uint8_t* data = image_ ? image_->Data() : nullptr;
    const std::size_t size = image_ ? image_->Size() : 0;
    const std::uint32_t n = RecordCount(data, size);
    records_ = n;
    block_ = MakeLargeBuffer<std::uint8_t>(std::size_t{n} * (sizeof(EndAndLocation) + sizeof(std::uint32_t)));
    ends_ = reinterpret_cast<EndAndLocation*>(block_.get());
    // The starts follow the n eight-byte entries: with n = 3, ends_ takes bytes 0 to 23 and
    // starts_ bytes 24 to 35.
    starts_ = reinterpret_cast<std::uint32_t*>(ends_ + n);

    // Records that share a location block share its position: its texts are
    // read once, and numbered by their bytes.
    NulFinder nuls(data, size);
    PositionMap byPosition;
    LocationsByText byText(locations_);
    bool ordered = n > 0;
    std::uint32_t previousEnd = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        PrefetchRecord(data, size, i + 16);
        std::uint32_t start = 0, end = 0;
        const std::uint64_t location = ReadRangeAndLocation(data, size, i, start, end);
        starts_[i] = start;
        ends_[i].End = end;
        // A gap between ranges is allowed, a shared address is not: 0-9 followed by 9-20 clears
        // the flag for good.
        if (start > end || (i > 0 && start <= previousEnd)) ordered = false;
        previousEnd = end;

        bool added = false;
        std::uint32_t& number = byPosition.Insert(location, added);
        if (added) {
            Location texts;
            ReadLocation(data, size, location, texts.Country, texts.Area, &nuls);
            number = byText.NumberOf(texts.Country, texts.Area);
        }
        ends_[i].Location = number;
    }
    locations_.shrink_to_fit();
    if (!ordered) return;

    prefix_ = MakeLargeBuffer<std::uint32_t>(kPrefixes);
    std::uint32_t i = 0;
    // The last entry, p = 65536, makes `from` 2^32, which needs 64 bits and lies past any start.
    // It therefore holds n, and Find can read prefix + 1 even for 0xFFFF. Starts 0, 0x10000 and
    // 0x10080 give entries 0, 1, 3, 3 and so on.
    for (std::uint32_t p = 0; p < kPrefixes; ++p) {
        const std::uint64_t from = std::uint64_t{p} << 16;
        while (i < n && starts_[i] < from) ++i;
        prefix_[p] = i;
    }
}

bool LookupTable::FindUnordered(std::uint32_t address, std::uint32_t& index) const {
    if (!image_) return false;
    // The search overwrites its argument with the record's index, so `index` is set only on
    // success.
    std::uint32_t value = address;
    if (!FindRecordIndex(*image_, value)) return false;
    index = value;
    return true;
}

std::size_t LookupTable::MemoryBytes() const {
    return std::size_t{records_} * (sizeof(EndAndLocation) + sizeof(std::uint32_t)) +
           (prefix_ ? kPrefixes * sizeof(std::uint32_t) : 0) + locations_.capacity() * sizeof(Location);
}

}  // namespace jorvip
