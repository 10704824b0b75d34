// The regional internet registries' delegated statistics files:
// registry|cc|type|start|value|date|status[|...], where `value` of an ipv4
// row is a count of addresses (not a prefix length). The version line, the
// summary lines (registry|*|type|*|count|summary) and '#' comments are
// skipped; rows of AS numbers and of no country (reserved, available) are
// left out and counted.
#pragma once

#include <string_view>

#include "maintain/text_row.h"

namespace jorvip::maintain {

// True when `line` (the first that is no comment) has the shape of one.
bool LooksLikeDelegated(std::string_view line);

// Calls `onRow` for every IPv4 row with a country. Throws SourceLineError.
TextCounts ReadDelegated(std::string_view text, const TextRowSink& onRow);

}  // namespace jorvip::maintain
