// The tab-separated IP-to-ASN table: range_start, range_end, AS_number,
// country_code, AS_description, with dotted or integer addresses. The
// country code gives the Country and the description the Area; rows of no
// country ("None": not routed) are left out and counted.
#pragma once

#include <string_view>

#include "maintain/text_row.h"

namespace jorvip::maintain {

// True when `line` (the first that is no comment) is a row of one.
bool LooksLikeAsnTable(std::string_view line);

// Calls `onRow` for every IPv4 row with a country. Throws SourceLineError.
TextCounts ReadAsnTable(std::string_view text, const TextRowSink& onRow);

}  // namespace jorvip::maintain
