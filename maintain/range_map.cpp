/*
 * Combines address ranges in two ways: Overlay merges two sorted, disjoint lists in one pass,
 * while RangeMap takes ranges in any order and cuts its stored segments at each Paint. Ranges are
 * inclusive, so two are adjacent when End + 1 equals the next Start. Overlay leaves equal
 * neighbours unjoined; JoinEqualNeighbours does that for a list, and Merged for a RangeMap.
 */
#include "maintain/range_map.h"

#include <iterator>

namespace jorvip::maintain {

bool SortedAndDisjoint(const std::vector<Span>& spans) {
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].Start <= spans[i - 1].End) return false;
    return true;
}

std::vector<Span> Overlay(std::vector<Span> base, const std::vector<Span>& top) {
    if (base.empty()) return top;
    std::vector<Span> out;
    out.reserve(base.size() + 2 * top.size());
    std::size_t i = 0;
    // With base 10-50 and top 20-30 the output gets 10-19 and 20-30, and base[i] shrinks to 31-50,
    // which then meets the next top span. The cut is made in place, in this function's own copy of
    // base.
    for (const Span& t : top) {
        while (i < base.size() && base[i].End < t.Start) out.push_back(base[i++]);
        if (i < base.size() && base[i].Start < t.Start) out.push_back({base[i].Start, t.Start - 1, base[i].Text});
        out.push_back(t);
        while (i < base.size() && base[i].End <= t.End) ++i;
        // What reaches beyond the new range keeps that part.
        if (i < base.size() && base[i].Start <= t.End) base[i].Start = t.End + 1;
    }
    out.insert(out.end(), base.begin() + static_cast<std::ptrdiff_t>(i), base.end());
    return out;
}

void JoinEqualNeighbours(std::vector<Span>& spans) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (kept > 0 && spans[kept - 1].Text == spans[i].Text && spans[kept - 1].End + 1 == spans[i].Start)
            spans[kept - 1].End = spans[i].End;
        else
            spans[kept++] = spans[i];
    }
    spans.resize(kept);
}

void RangeMap::Paint(std::uint32_t start, std::uint32_t end, std::uint32_t text) {
    // Only the segment before the first one that starts past start can cover start. Painting 20-30
    // over 10-50 cuts it to 10-19 and adds 31-50. start must not exceed end; end + 1 is formed
    // only when a segment reaches further, so it cannot wrap.
    auto it = segments_.upper_bound(start);
    if (it != segments_.begin()) {
        auto before = std::prev(it);
        if (before->second.End >= start) {
            if (before->first < start) {
                Segment old = before->second;
                before->second.End = start - 1;
                if (old.End > end) it = segments_.emplace_hint(it, end + 1, old);
            } else {
                it = before;
            }
        }
    }
    // Every segment that starts inside the new range goes; the last may
    // reach beyond it and keeps that part.
    while (it != segments_.end() && it->first <= end) {
        Segment old = it->second;
        it = segments_.erase(it);
        if (old.End > end) {
            it = segments_.emplace_hint(it, end + 1, old);
            break;
        }
    }
    segments_.emplace_hint(it, start, Segment{end, text});
}

std::vector<Span> RangeMap::Merged() const {
    std::vector<Span> out;
    out.reserve(segments_.size());
    for (const auto& [start, s] : segments_) {
        if (!out.empty() && out.back().Text == s.Text && out.back().End + 1 == start)
            out.back().End = s.End;
        else
            out.push_back({start, s.End, s.Text});
    }
    return out;
}

}  // namespace jorvip::maintain
