/*
 * Maps a regular file into memory for reading and hands pages back as a reader moves forward. Each
 * way out of the constructor closes the descriptor itself.
 */
#include "maintain/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jorvip::maintain {

MappedFile::MappedFile(const std::string& path) {
    auto fail = [&](const std::string& why) { return MappedFileError("cannot read " + path + ": " + why); };
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so the type check below is
    // reached.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so it is saved first.
        int err = errno;
        ::close(fd);
        throw fail(std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw fail(S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero; an empty file stays unmapped and Text() is empty.
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            int err = errno;
            ::close(fd);
            throw fail(std::strerror(err));
        }
        data_ = static_cast<const char*>(p);
        ::madvise(p, size_, MADV_SEQUENTIAL);
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

void MappedFile::Release(std::size_t offset) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to a whole page: with pages of 4096 bytes, offset 10000 gives 8192.
    std::size_t upTo = offset < size_ ? offset / page * page : size_ / page * page;
    if (!data_ || upTo <= released_) return;
    ::madvise(const_cast<char*>(data_) + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
}

}  // namespace jorvip::maintain
