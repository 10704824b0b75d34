#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <cstring>
#include <vector>

#include "database/ip_database.h"
#include "support/download_checksum.h"

namespace jorvip {
namespace {

InstallResult FromErrno(int error, const char* what) {
    InstallResult r;
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        r.Failure = InstallFailure::ReadOnly;
        break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        r.Failure = InstallFailure::NoSpace;
        break;
    default:
        r.Failure = InstallFailure::Other;
        break;
    }
    r.Detail = std::string(what) + ": " + std::strerror(error);
    return r;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool NobodyMayWrite(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Removes the temporary file unless it has been renamed into place.
class TempFile {
public:
    explicit TempFile(std::string pattern) : path_(std::move(pattern)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_) ::unlink(path_.c_str());
    }
    bool Create() {
        fd_ = ::mkstemp(path_.data());
        created_ = fd_ >= 0;
        return created_;
    }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void Keep() { created_ = false; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace

InstallResult InstallDatabaseFile(const std::string& requested, const std::uint8_t* image, std::size_t size,
                                  std::uint32_t checksum) {
    // Through a symbolic link the file it names is replaced, not the link.
    std::string path = requested;
    struct stat link {};
    if (::lstat(requested.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(requested, ec);
        if (!ec) path = resolved.string();
    }
    const std::string directory = DirectoryOf(path);

    struct stat old {};
    bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists && NobodyMayWrite(old)) return FromErrno(EACCES, "the file is read-only");
    if (exists && !S_ISREG(old.st_mode)) return FromErrno(EISDIR, "not a regular file");
    if (exists && ::access(path.c_str(), W_OK) != 0) return FromErrno(errno, "the file may not be written");
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0) return FromErrno(errno, "the directory");
    if (NobodyMayWrite(dir)) return FromErrno(EACCES, "the directory is read-only");

    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    TempFile temp((directory == "/" ? std::string() : directory) + "/." + name + ".XXXXXX");
    if (!temp.Create()) return FromErrno(errno, "cannot create a file in the directory");

    // The new file keeps the old one's permissions; a new one gets the usual 0644 less the umask.
    mode_t mode = exists ? (old.st_mode & 07777) : 0644;
    if (!exists) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    if (::fchmod(temp.Fd(), mode) != 0) return FromErrno(errno, "cannot set the permissions");

    if (!WriteAll(temp.Fd(), image, size)) return FromErrno(errno, "writing");
    if (::fsync(temp.Fd()) != 0) return FromErrno(errno, "flushing");
    if (!temp.Close()) return FromErrno(errno, "closing");

    // Read back what the disk holds and check it as the download was checked.
    {
        int fd = ::open(temp.Path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return FromErrno(errno, "reading back");
        std::vector<std::uint8_t> back(size);
        struct stat st {};
        bool read = ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) == size &&
                    ReadAll(fd, back.data(), size);
        int error = errno;
        ::close(fd);
        if (!read) return FromErrno(error ? error : EIO, "reading back");
        if (RecordCount(back.data(), back.size()) == 0 ||
            DownloadChecksum(back.data(), static_cast<std::int32_t>(back.size())) != checksum) {
            InstallResult r;
            r.Failure = InstallFailure::Verify;
            r.Detail = "the written file does not read back as the downloaded database";
            return r;
        }
    }

    if (::rename(temp.Path().c_str(), path.c_str()) != 0) return FromErrno(errno, "renaming into place");
    temp.Keep();

    // The rename is done; a failed flush of the directory cannot undo it.
    int dfd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace jorvip
