// A small open-addressing map from location positions to 32-bit numbers, for
// the passes that number what they meet: far cheaper per step than a
// node-based map when most steps find a key already there, and 8 bytes a slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "database/ip_database.h"

namespace jorvip {

class PositionMap {
public:
    // The value slot of `position` (one that ReadRangeAndLocation gives: below
    // 2^24 + 4, or kNoLocation); a new key gets a slot holding 0 and `added`
    // set. The reference holds until the next Insert.
    std::uint32_t& Insert(std::uint64_t position, bool& added) {
        const std::uint32_t key = position == kNoLocation ? kNone : static_cast<std::uint32_t>(position);
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        Slot* slot = Probe(slots_, key);
        added = slot->Key == kEmpty;
        if (added) {
            *slot = Slot{key, 0};
            ++size_;
        }
        return slot->Value;
    }

    std::size_t Size() const { return size_; }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;   // kNoLocation
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFEu;  // no position is this large
    struct Slot {
        std::uint32_t Key = kEmpty;
        std::uint32_t Value = 0;
    };

    static std::size_t Hash(std::uint32_t key) {
        const std::uint64_t h = key * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    static Slot* Probe(std::vector<Slot>& slots, std::uint32_t key) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.Key == kEmpty || s.Key == key) return &s;
        }
    }

    void Grow() {
        std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
        for (const Slot& s : slots_)
            if (s.Key != kEmpty) *Probe(bigger, s.Key) = s;
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace jorvip
