// How large a database file can meaningfully be.
#pragma once

#include <cstddef>

namespace jorvip {

// Records, location blocks and texts all begin in the first 16 MiB (3-byte
// offsets), and an index of 7-byte entries to records there stays far below
// the rest. A larger file holds nothing a reader could reach, so loading,
// checking and installing refuse it instead of reading it whole.
inline constexpr std::size_t kMaxDatabaseFileSize = std::size_t{64} << 20;

}  // namespace jorvip
