// A small open-addressing map from positions (one, or a pair such as where
// Country and Area lie) to 32-bit numbers, for the passes that number what
// they meet: far cheaper per step than a node-based map when most steps find
// a key already there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jorvip {

class PositionMap {
public:
    struct Key {
        std::uint64_t First = 0;
        std::uint64_t Second = 0;
        bool operator==(const Key&) const = default;
    };

    // The value slot of `key`; a new key gets a slot holding 0 and `added`
    // set. The reference holds until the next Insert.
    std::uint32_t& Insert(Key key, bool& added) {
        if ((size_ + 1) * 2 > slots_.size()) Grow();
        Slot* slot = Probe(slots_, key);
        added = !slot->Used;
        if (added) {
            *slot = Slot{key, 0, true};
            ++size_;
        }
        return slot->Value;
    }
    std::uint32_t& Insert(std::uint64_t position, bool& added) { return Insert(Key{position, 0}, added); }

    std::size_t Size() const { return size_; }

private:
    struct Slot {
        Key K;
        std::uint32_t Value = 0;
        bool Used = false;
    };

    static std::size_t Hash(const Key& key) {
        std::uint64_t h = key.First * 0x9E3779B97F4A7C15ull ^ key.Second * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    static Slot* Probe(std::vector<Slot>& slots, const Key& key) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (!s.Used || s.K == key) return &s;
        }
    }

    void Grow() {
        std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
        for (const Slot& s : slots_)
            if (s.Used) *Probe(bigger, s.K) = s;
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace jorvip
