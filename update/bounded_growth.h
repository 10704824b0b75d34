// Growth of a byte buffer that a limit bounds: the usual doubling, but never
// to more storage than the limit, so a buffer full to its limit costs the
// limit and not up to twice that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jorvip {

// Makes room in `v` for `needed` bytes in all, never reserving beyond
// `ceiling` bytes unless `needed` itself is more.
inline void ReserveWithin(std::vector<std::uint8_t>& v, std::size_t needed, std::size_t ceiling) {
    if (needed <= v.capacity()) return;
    std::size_t grown = v.capacity() > ceiling / 2 ? ceiling : 2 * v.capacity();
    v.reserve(needed > grown ? needed : grown);
}

}  // namespace jorvip
