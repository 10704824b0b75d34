// The address space of an import: disjoint ranges, each with a text pair
// number. What is laid on later wins for the addresses it covers and splits
// what it lands on; nothing else is lost.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace jorvip::maintain {

struct Span {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;  // inclusive
    std::uint32_t Text = 0;
    bool operator==(const Span&) const = default;
};

// True when the spans ascend without overlapping.
bool SortedAndDisjoint(const std::vector<Span>& spans);

// `top` (sorted and disjoint) laid over `base` (the same): top wins where
// they overlap. One pass over both.
std::vector<Span> Overlay(std::vector<Span> base, const std::vector<Span>& top);

// Adjacent spans with the same text joined.
void JoinEqualNeighbours(std::vector<Span>& spans);

// For layers whose ranges come in any order: each paint wins over the
// earlier ones.
class RangeMap {
public:
    void Paint(std::uint32_t start, std::uint32_t end, std::uint32_t text);
    std::size_t Size() const { return segments_.size(); }
    // In address order, adjacent ranges with the same text joined.
    std::vector<Span> Merged() const;

private:
    struct Segment {
        std::uint32_t End;
        std::uint32_t Text;
    };
    std::map<std::uint32_t, Segment> segments_;  // by start
};

}  // namespace jorvip::maintain
