/*
 * Writes a whole buffer to a descriptor, resuming after short writes and interrupted calls.
 */
#include "support/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace jorvip {

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 sets no errno, so one is supplied.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace jorvip
