// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstddef>

namespace jorvip {

// Writes all `size` bytes, going on after short writes and EINTR. False
// with errno set on failure; a write that takes nothing sets ENOSPC.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace jorvip
