/*
 * Reads a regular file whole, into a string or a database image, and replaces a file's contents.
 * Both readers share one routine: it opens the file, checks type and size, asks the caller's
 * callback for a buffer of that size and fills it. Failures it foresees come back as false with
 * the reason in the error text, and replacing turns the export code's exception into the same
 * form.
 */
#include "cli/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "database/file_limits.h"
#include "database/location.h"
#include "query/export.h"

namespace jorvip::cli {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Reads the file into the buffer that `allocate(size)` returns.
template <typename Allocate>
bool ReadInto(const std::string& path, Allocate allocate, std::string& error,
              std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    // Non-blocking, so that a FIFO under the name cannot stall the command.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close, which may change errno.
        error = ErrnoText(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        ::close(fd);
        return false;
    }
    std::size_t size = static_cast<std::size_t>(st.st_size);
    if (size > limit) {
        error = DescribeDatabaseProblem({path, DatabaseFileProblem::TooLarge, size, 0});
        ::close(fd);
        return false;
    }
    char* p = nullptr;
    try {
        p = allocate(size);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for " + std::to_string(size) + " bytes";
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        // An early end is left to the size check below. Bytes appended since fstat are not read,
        // as the buffer has no room for them.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != size) {
        error = "the file shrank while it was read";
        return false;
    }
    return true;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    return ReadInto(
        path,
        [&](std::size_t size) {
            bytes.assign(size, '\0');
            return bytes.data();
        },
        error);
}

bool ReadWholeFile(const std::string& path, IpDatabase& image, std::string& error) {
    bool ok = ReadInto(
        path, [&](std::size_t size) { return reinterpret_cast<char*>(image.Reset(size)); }, error,
        kMaxDatabaseFileSize);
    // A read that fails midway leaves the buffer partly filled, so the image is emptied rather
    // than left looking loaded.
    if (!ok) image.Clear();
    return ok;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string& error) {
    try {
        WriteFileReplacing(path, bytes);
        return true;
    } catch (const ExportError& e) {
        error = e.what();
        return false;
    }
}

}  // namespace jorvip::cli
