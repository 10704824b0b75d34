/*
 * Turns text lines into address pairs handed to a callback, and counts separately the ranges
 * passed on and the IPv6 lines left out.
 */
#include "maintain/list_source.h"

#include <string>

#include "maintain/source_error.h"
#include "maintain/text_row.h"
#include "query/address_text.h"

namespace jorvip::maintain {

ListCounts ReadList(std::string_view text, const std::function<void(std::uint32_t, std::uint32_t)>& onRange) {
    ListCounts counts;
    std::size_t pos = 0, number = 0;
    std::string_view line;
    while (NextLine(text, pos, number, line)) {
        // Without a '#', find gives npos and substr keeps the whole line.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        std::uint32_t start = 0, end = 0;
        BlockStatus status = ParseBlock(line, start, end);
        if (status == BlockStatus::Ipv6) {
            ++counts.Ipv6Lines;
            continue;
        }
        // Ranges of earlier lines have already reached onRange when this throws.
        if (status != BlockStatus::Ok) throw SourceLineError(number, Quoted(line) + " is " + BlockProblem(status));
        onRange(start, end);
        ++counts.Ranges;
    }
    return counts;
}

}  // namespace jorvip::maintain
