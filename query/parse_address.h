#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jorvip {

// The address (network order) that a typed query text stands for: a host name
// under .com/.cn/.net/.org is resolved, anything else is read as a dotted
// address. Never fails; INADDR_NONE is an ordinary result.
std::uint32_t ParseQueryAddress(const char* text);

// The name that a host-name query hands to the resolver (lowered and cut
// behind its first .com/.net/.org/.cn), or nothing when the text is dotted.
std::optional<std::string> QueryHostName(const char* text);

// The dotted path alone, without any name look-up.
std::uint32_t ParseDottedQuery(const char* text);

}  // namespace jorvip
