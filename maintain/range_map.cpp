#include "maintain/range_map.h"

#include <iterator>

namespace jorvip::maintain {

void RangeMap::Paint(std::uint32_t start, std::uint32_t end, std::uint32_t text) {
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
