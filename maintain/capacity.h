// Whether a list of ranges fits the file format before anything is written:
// records and texts are reached through 3-byte offsets, so everything the
// writer places must begin within the first 16 MiB.
#pragma once

#include <cstdint>
#include <vector>

#include "maintain/range_map.h"
#include "maintain/text_table.h"

namespace jorvip::maintain {

inline constexpr std::uint64_t kOffsetLimit = 0xFFFFFFu;  // the last offset 3 bytes reach

struct Layout {
    std::uint64_t Records = 0;
    std::uint64_t LastOffset = 0;  // where the writer places its last record, block or text
    std::uint64_t DataEnd = 0;     // end of records and texts, where the index begins
};

// The layout that BuildDatabase gives `spans` (each Text a pair of `texts`)
// when every record is written in the automatic form: repeated locations
// and texts shared.
Layout PlanLayout(const std::vector<Span>& spans, const TextTable& texts);

}  // namespace jorvip::maintain
