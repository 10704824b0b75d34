// Query text to address without copying, for loops over many queries.
#pragma once

#include <cstdint>
#include <string_view>

namespace jorvip {

// True when the text (any case) holds ".com", ".cn", ".net" or ".org", the
// mark of a host name.
bool HasHostNameEnding(std::string_view text);

// The dotted path on a view, as ParseDottedQuery reads the same C string; the
// end of the view stands for the NUL.
std::uint32_t ParseDottedView(std::string_view text);

// ParseQueryAddress of the text up to its first NUL: allocates and resolves
// only for host names.
std::uint32_t ParseQueryAddressView(std::string_view text);

}  // namespace jorvip
