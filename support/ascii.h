// Whether a text is plain ASCII, which every conversion and reading lets
// through as it is.
#pragma once

#include <string_view>

namespace jorvip {

// True when every byte is below 0x80.
inline bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace jorvip
