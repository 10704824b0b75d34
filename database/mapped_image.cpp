#include "database/mapped_image.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>

#include "database/ip_database.h"
#include "database/large_buffer.h"

namespace jorvip {
namespace {

// What a mapping knows of its file, in the page before its bytes.
struct MappedFile {
    int Descriptor = -1;
    struct stat Mapped {};  // the file as it was mapped
    std::atomic<bool> Cut{false};
};

// The mappings the guard looks after: a few at most in any program.
constexpr int kSlots = 16;
struct Slot {
    std::atomic<std::uintptr_t> Begin{0};
    std::atomic<std::uintptr_t> End{0};
    std::atomic<MappedFile*> File{nullptr};
};
Slot slots[kSlots];
std::mutex registering;
struct sigaction previous {};

// The same bytes: every write moves the time of the last change to the
// content. (The status time also moves when the file is renamed over or
// unlinked, which leaves its bytes as they were.)
bool SameContent(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A page of a mapped file that is gone: zeros in its place, and the
// mapping marked. Any other SIGBUS is the system's as before.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        if (address < slot.Begin.load() || address >= slot.End.load()) continue;
        MappedFile* file = slot.File.load();
        if (!file) break;
        file->Cut = true;
        const std::uintptr_t page = address & ~(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
        if (::mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), PROT_READ,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
            return;
        break;
    }
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) return previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
        return previous.sa_handler(signal);
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void Register(std::uintptr_t begin, std::uintptr_t end, MappedFile* file) {
    std::lock_guard<std::mutex> lock(registering);
    static bool guarded = false;
    if (!guarded) {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previous);
        guarded = true;
    }
    for (Slot& slot : slots) {
        if (slot.File.load()) continue;
        slot.Begin = begin;
        slot.End = end;
        slot.File = file;
        return;
    }
}

void Unregister(MappedFile* file) {
    std::lock_guard<std::mutex> lock(registering);
    for (Slot& slot : slots) {
        if (slot.File.load() != file) continue;
        slot.File = nullptr;
        slot.End = 0;
        slot.Begin = 0;
    }
}

}  // namespace

void* MapFileLarge(int fd, std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A page of our own for the header and what the mapping knows, then the file.
    void* base = ::mmap(nullptr, page + size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* first = static_cast<std::uint8_t*>(base);
    if (::mmap(first, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED ||
        ::mmap(first + page, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        const int error = errno;
        ::munmap(base, page + size);
        errno = error;
        return nullptr;
    }
    auto* file = new (first) MappedFile;
    file->Descriptor = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->Descriptor < 0 || ::fstat(file->Descriptor, &file->Mapped) != 0) {
        const int error = errno;
        if (file->Descriptor >= 0) ::close(file->Descriptor);
        file->~MappedFile();
        ::munmap(base, page + size);
        errno = error;
        return nullptr;
    }
    Register(reinterpret_cast<std::uintptr_t>(first + page), reinterpret_cast<std::uintptr_t>(first + page + size),
             file);
    void* data = first + page;
    SetFileMappingHeader(data, base, page + (size + page - 1) / page * page);
    return data;
}

void ReleaseMappedFile(void* mapping) {
    auto* file = static_cast<MappedFile*>(mapping);
    Unregister(file);
    ::close(file->Descriptor);
    file->~MappedFile();
}

bool MapDatabaseFile(int fd, std::size_t size, IpDatabase& image) { return image.ResetMapped(fd, size); }

bool MappedImageChanged(const IpDatabase& image) {
    const MappedFile* file = static_cast<const MappedFile*>(MappingOf(image.Data()));
    if (!file) return false;
    struct stat now {};
    return file->Cut.load() || ::fstat(file->Descriptor, &now) != 0 || !SameContent(now, file->Mapped);
}

}  // namespace jorvip
