// Any text through the dotted path of the query parser (no name look-ups).
#include <cstddef>
#include <cstdint>
#include <string>

#include "query/parse_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();  // stops at the first NUL, as a typed text would
    std::uint32_t a = jorvip::ParseDottedQuery(c);
    if (!jorvip::QueryHostName(c).has_value()) {
        // Without a host-name ending the full parser takes the same path.
        if (jorvip::ParseQueryAddress(c) != a) __builtin_trap();
    }
    return 0;
}
