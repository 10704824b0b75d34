#pragma once

#include <cstdint>

#include "database/ip_database.h"

namespace jorvip {

// Binary search for the record whose range holds `address` (host order).
// On success `address` is replaced by the record's index. Probes at most
// floor(log2 n) + 1 records, in the order of the classic lo/hi/mid search.
bool FindRecordIndex(const std::uint8_t* image, std::size_t size, std::uint32_t& address);
inline bool FindRecordIndex(const IpDatabase& db, std::uint32_t& address) {
    return FindRecordIndex(db.Data(), db.Size(), address);
}

}  // namespace jorvip
