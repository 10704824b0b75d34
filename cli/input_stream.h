// A file or standard input, read as it comes; gzip data is inflated on the
// way, whatever the file is called.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace jorvip::cli {

class InputStream {
public:
    InputStream() = default;
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Opens `path`, or standard input for "-". False, with Error() set, when
    // it cannot be read.
    bool Open(const std::string& path);

    // Up to `size` bytes of the text: the count, 0 at its end, or -1 when
    // reading failed or the gzip data are damaged (Error() says how).
    std::ptrdiff_t Read(char* buffer, std::size_t size);

    const std::string& Error() const { return error_; }

private:
    // Fills the input buffer when it is empty; false on a failure.
    bool Fill();
    std::ptrdiff_t Inflate(char* buffer, std::size_t size);

    int fd_ = -1;
    bool ownFd_ = false;
    bool gzip_ = false;
    bool ended_ = false;        // the stream's end was read
    bool memberEnded_ = false;  // between two gzip members
    std::vector<unsigned char> in_;
    std::size_t inStart_ = 0, inEnd_ = 0;
    z_stream z_{};
    bool zReady_ = false;
    std::string error_;
};

}  // namespace jorvip::cli
