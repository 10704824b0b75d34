/*
 * Keeps formatted location texts in a direct-mapped table: the low bits of a location number
 * choose the slot, and a miss formats the text anew over what the slot held.
 */
#include "query/location_cache.h"

#include <algorithm>
#include <bit>

namespace jorvip {

LocationCache::LocationCache(const LookupTable& table, Format format) : table_(table), format_(std::move(format)) {
    const std::size_t wanted = std::max<std::size_t>(table.Locations(), 1);
    // A power of two, so that mask_ can stand in for a modulo: 5 locations get 8 slots and mask 7.
    // At 4096 slots, locations 5 and 4101 share slot 5 and displace each other.
    const std::size_t slots = std::min(std::bit_ceil(wanted), kMaxSlots);
    slots_.resize(slots);
    mask_ = static_cast<std::uint32_t>(slots - 1);
}

void LocationCache::Fill(Slot& slot, std::uint32_t location) {
    const LookupTable::Location& l = table_.LocationAt(location);
    slot.Location = location;
    slot.Text.clear();
    format_(slot.Text, l.Country, l.Area);
}

}  // namespace jorvip
