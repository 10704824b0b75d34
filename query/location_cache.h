// The text a batch writes for a location, made once per location number of
// the lookup table and kept in a table of bounded size: a database of a
// handful of countries keeps all of them, one of many cities the recent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "database/lookup_table.h"

namespace jorvip {

class LocationCache {
public:
    // Appends the text of a location to `out` from its GBK texts.
    using Format = std::function<void(std::string& out, std::string_view countryGbk, std::string_view areaGbk)>;

    LocationCache(const LookupTable& table, Format format);

    // Valid until the next call.
    std::string_view At(std::uint32_t location) {
        Slot& slot = slots_[location & mask_];
        if (slot.Location != location) Fill(slot, location);
        return slot.Text;
    }

private:
    static constexpr std::size_t kMaxSlots = 4096;
    struct Slot {
        std::uint32_t Location = ~std::uint32_t{0};
        std::string Text;
    };
    void Fill(Slot& slot, std::uint32_t location);

    const LookupTable& table_;
    Format format_;
    std::vector<Slot> slots_;
    std::uint32_t mask_;
};

}  // namespace jorvip
