// Memory for large blocks that are filled at once: the database image, the
// lookup table, the output blocks of whole-file passes. Such a block is
// aligned so that the system can back it with 2 MiB pages: touching fresh
// memory page by page costs a fault per 4 KiB, which on some virtual
// machines takes longer than filling the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace jorvip {

// Returns what AllocateLarge (or MapFileLarge) gave.
void FreeLarge(void* p) noexcept;

// The first page of a file mapping made by MapFileLarge, for the block `p`
// within it; null for a block of memory.
void* MappingOf(const void* p) noexcept;
// MapFileLarge's mark on its block: the mapping and its whole length.
void SetFileMappingHeader(void* p, void* mapping, std::size_t length) noexcept;

struct FreeLargeBuffer {
    void operator()(void* p) const { FreeLarge(p); }
};

template <typename T>
using LargeBuffer = std::unique_ptr<T[], FreeLargeBuffer>;

// Uninitialised memory for `bytes` bytes (at least one), 16-byte aligned;
// throws std::bad_alloc. From `kLargeBlock` bytes on it comes in whole 2 MiB
// pages, mapped for itself: freed, it goes back to the system at once, so
// that a service that reloads its database again and again stays its size.
void* AllocateLarge(std::size_t bytes);
inline constexpr std::size_t kLargeBlock = 256 * 1024;

template <typename T>
LargeBuffer<T> MakeLargeBuffer(std::size_t count) {
    return LargeBuffer<T>(static_cast<T*>(AllocateLarge(count * sizeof(T))));
}

}  // namespace jorvip
