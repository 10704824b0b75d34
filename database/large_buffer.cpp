#include "database/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "database/mapped_image.h"

namespace jorvip {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// In front of every block: where its mapping begins and how long it is, or
// no mapping for a block from malloc. 16 bytes keep the block aligned. A
// mapping of a file (lengths are whole pages) has the lowest bit of its
// length set.
struct Header {
    void* Mapping;
    std::size_t Length;
};
constexpr std::size_t kFileMapping = 1;
static_assert(sizeof(Header) == 16);

Header* HeaderOf(void* p) { return static_cast<Header*>(p) - 1; }

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (bytes < kLargeBlock) {
        void* p = std::malloc(sizeof(Header) + bytes);
        if (!p) throw std::bad_alloc();
        Header* header = static_cast<Header*>(p);
        *header = {nullptr, 0};
        return header + 1;
    }
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kHugePage) throw std::bad_alloc();
    // The block starts on a 2 MiB boundary, its header in the page before:
    // map enough to find such a boundary behind a page, and give back the rest.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t length = rounded + kHugePage;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t block = (base + kPage + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t keepFrom = block - kPage;
    if (keepFrom > base) ::munmap(mapping, keepFrom - base);
    const std::uintptr_t end = base + length, keepTo = block + rounded;
    if (end > keepTo) ::munmap(reinterpret_cast<void*>(keepTo), end - keepTo);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(block), rounded, MADV_HUGEPAGE);
#endif
    void* p = reinterpret_cast<void*>(block);
    *HeaderOf(p) = {reinterpret_cast<void*>(keepFrom), keepTo - keepFrom};
    return p;
}

void FreeLarge(void* p) noexcept {
    if (!p) return;
    const Header header = *HeaderOf(p);
    if (!header.Mapping) return std::free(HeaderOf(p));
    if (header.Length & kFileMapping) ReleaseMappedFile(header.Mapping);
    ::munmap(header.Mapping, header.Length & ~kFileMapping);
}

void* MappingOf(const void* p) noexcept {
    if (!p) return nullptr;
    const Header& header = *HeaderOf(const_cast<void*>(p));
    return header.Length & kFileMapping ? header.Mapping : nullptr;
}

void SetFileMappingHeader(void* p, void* mapping, std::size_t length) noexcept {
    *HeaderOf(p) = {mapping, length | kFileMapping};
}

}  // namespace jorvip
