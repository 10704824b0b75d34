/*
 * Delivers the bytes of a file or of standard input, inflating them if they start as gzip data.
 * Open must succeed before Read: it reads ahead to see the first two bytes and picks the mode.
 * Plain reads hand out those early bytes and then go straight to the caller's buffer, while gzip
 * reads pass through the input buffer for the whole stream, over as many members as follow each
 * other.
 */
#include "cli/input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jorvip::cli {
namespace {

constexpr std::size_t kInputBlock = 256 * 1024;
constexpr unsigned char kGzipMagic[2] = {0x1F, 0x8B};

}  // namespace

InputStream::~InputStream() {
    // inflateEnd may only follow a successful inflateInit2, and standard input is left open.
    if (zReady_) inflateEnd(&z_);
    if (ownFd_ && fd_ >= 0) ::close(fd_);
}

bool InputStream::Open(const std::string& path) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        // Set before the checks below, so that the destructor closes the descriptor when they fail
        // too.
        ownFd_ = true;
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            error_ = "it is a directory";
            return false;
        }
    }
    in_.resize(kInputBlock);
    // Two bytes tell gzip data from text.
    while (inEnd_ < 2 && !ended_)
        if (!Fill()) return false;
    // An input shorter than two bytes has ended by now and counts as plain text.
    gzip_ = inEnd_ >= 2 && in_[0] == kGzipMagic[0] && in_[1] == kGzipMagic[1];
    if (gzip_) {
        // Adding 16 makes zlib expect a gzip header and trailer instead of its own.
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
            error_ = "cannot start inflating";
            return false;
        }
        zReady_ = true;
    }
    return true;
}

bool InputStream::Fill() {
    // Unread bytes stay and new ones go behind them, so a caller must leave room: a read of no
    // bytes would pass for the end.
    if (inStart_ == inEnd_) inStart_ = inEnd_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, in_.data() + inEnd_, in_.size() - inEnd_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_ = std::strerror(errno);
            return false;
        }
        if (got == 0) ended_ = true;
        inEnd_ += static_cast<std::size_t>(got);
        return true;
    }
}

std::ptrdiff_t InputStream::Read(char* buffer, std::size_t size) {
    if (gzip_) return Inflate(buffer, size);
    if (inStart_ < inEnd_) {
        const std::size_t n = std::min(size, inEnd_ - inStart_);
        std::memcpy(buffer, in_.data() + inStart_, n);
        inStart_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    if (ended_) return 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error_ = std::strerror(errno);
            return -1;
        }
        if (got == 0) ended_ = true;
        return got;
    }
}

std::ptrdiff_t InputStream::Inflate(char* buffer, std::size_t size) {
    Bytef* const out = reinterpret_cast<Bytef*>(buffer);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    while (z_.next_out == out) {
        if (inStart_ == inEnd_) {
            if (ended_) {
                // The end is good only between members; inside one, the data were cut off.
                if (memberEnded_) return 0;
                error_ = "the gzip data end too early";
                return -1;
            }
            if (!Fill()) return -1;
            continue;
        }
        if (memberEnded_) {
            // Another member may follow, as gzip writes for files appended to.
            if (inEnd_ - inStart_ < 2 && !ended_) {
                // The two magic bytes can fall into different reads. A lone first byte moves to
                // the front, which gives Fill room for the second.
                std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
                inEnd_ -= inStart_;
                inStart_ = 0;
                if (!Fill()) return -1;
                continue;
            }
            if (inEnd_ - inStart_ < 2 || in_[inStart_] != kGzipMagic[0] || in_[inStart_ + 1] != kGzipMagic[1]) {
                error_ = "data that are not gzip behind the compressed stream";
                return -1;
            }
            inflateReset(&z_);
            memberEnded_ = false;
        }
        z_.next_in = in_.data() + inStart_;
        z_.avail_in = static_cast<uInt>(inEnd_ - inStart_);
        const int rc = inflate(&z_, Z_NO_FLUSH);
        // What inflate did not take stays for the next round, such as the start of another member.
        inStart_ = inEnd_ - z_.avail_in;
        if (rc == Z_STREAM_END) {
            memberEnded_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error_ = std::string("damaged gzip data") + (z_.msg ? std::string(": ") + z_.msg : std::string());
            return -1;
        }
    }
    return reinterpret_cast<char*>(z_.next_out) - buffer;
}

}  // namespace jorvip::cli
