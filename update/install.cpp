#include "update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "support/write_all.h"

namespace jorvip {
namespace {

constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;
constexpr std::size_t kReadBackBlock = 64 * 1024;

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

std::string NameOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "dir/.name." with the directory as given; a suffix completes a temporary name.
std::string TempPrefix(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    return (directory == "/" ? std::string() : directory) + "/." + NameOf(path) + ".";
}

std::string RandomSuffix() {
    static std::mt19937_64 rng(std::random_device{}());
    std::string s(kSuffixLength, 'X');
    for (char& c : s) c = kNameLetters[rng() % (sizeof kNameLetters - 1)];
    return s;
}

bool IsTempSuffix(const char* s) {
    std::size_t n = std::strlen(s);
    if (n != kSuffixLength) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::strchr(kNameLetters, s[i])) return false;
    return true;
}

bool PreadAll(int fd, std::uint8_t* p, std::size_t n, off_t at) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;
            return false;
        }
        p += r;
        at += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool NobodyMayWrite(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The temporary file: its descriptor, and its name once it has one. Unless
// it has been renamed into place it goes when this object does.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { Drop(); }

    void Drop() {
        if (!name_.empty()) ::unlink(name_.c_str());
        name_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // A file without a name in `directory`; false when the file system has no such files.
    bool OpenAnonymous(const std::string& directory) {
        fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        return fd_ >= 0;
    }

    // A named file "prefix" + six letters, locked at once so that no other
    // run takes it for a stale one.
    bool OpenNamed(const std::string& prefix) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + RandomSuffix();
            fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                name_ = std::move(name);
                ::flock(fd_, LOCK_EX);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Gives the anonymous file a name "prefix" + six letters, locked first.
    bool Link(const std::string& prefix) {
        ::flock(fd_, LOCK_EX);
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + RandomSuffix();
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int Fd() const { return fd_; }
    const std::string& Name() const { return name_; }
    // After the rename: the name is the database's now. Closing drops the lock.
    void Keep() {
        name_.clear();
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string name_;
};

// Sets the permissions, writes, flushes and reads back; an empty result on success.
InstallResult Fill(int fd, mode_t mode, const std::uint8_t* image, std::size_t size) {
    if (::fchmod(fd, mode) != 0) return FromErrno(errno, "cannot set the permissions");
    if (!WriteAll(fd, image, size)) return FromErrno(errno, "writing");
    if (::fsync(fd) != 0) return FromErrno(errno, "flushing");

    // What the file holds must be the image that passed every check, byte for byte.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FromErrno(errno, "reading back");
    bool same = static_cast<std::size_t>(st.st_size) == size;
    std::vector<std::uint8_t> block(size < kReadBackBlock ? size : kReadBackBlock);
    for (std::size_t at = 0; same && at < size; at += block.size()) {
        std::size_t n = size - at < block.size() ? size - at : block.size();
        if (!PreadAll(fd, block.data(), n, static_cast<off_t>(at))) return FromErrno(errno, "reading back");
        same = std::memcmp(block.data(), image + at, n) == 0;
    }
    if (!same) {
        InstallResult r;
        r.Failure = InstallFailure::Verify;
        r.Detail = "the written file does not read back as the downloaded database";
        return r;
    }
    return {};
}

}  // namespace

std::string WriteTarget(const std::string& path) {
    std::string at = path;
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return at;
        target.resize(static_cast<std::size_t>(n));
        if (target[0] == '/') {
            at = target;
        } else {
            const std::string directory = DirectoryOf(at);
            at = (directory == "/" ? std::string() : directory) + "/" + target;
        }
    }
    return at;
}

int RemoveStaleInstallFiles(const std::string& requested) {
    const std::string path = WriteTarget(requested);
    const std::string directory = DirectoryOf(path);
    const std::string lead = "." + NameOf(path) + ".";
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return 0;
    const std::string base = directory == "/" ? std::string() : directory;
    int removed = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, lead.c_str(), lead.size()) != 0) continue;
        if (!IsTempSuffix(entry->d_name + lead.size())) continue;
        const std::string name = base + "/" + entry->d_name;
        int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {}, named {};
        // A running install holds its lock until its file has its final name.
        bool stale = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                     ::lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
        if (stale && ::unlink(name.c_str()) == 0) ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

namespace {

InstallResult CheckDirectoryOf(const std::string& path) {
    const std::string directory = DirectoryOf(path);
    struct stat dir {};
    if (::stat(directory.c_str(), &dir) != 0) return FromErrno(errno, "the directory");
    if (!S_ISDIR(dir.st_mode)) return FromErrno(ENOTDIR, "the directory");
    if (NobodyMayWrite(dir)) return FromErrno(EACCES, "the directory is read-only");
    // The new file is made in the directory and renamed there.
    if (::access(directory.c_str(), W_OK | X_OK) != 0) return FromErrno(errno, "the directory may not be written");
    return {};
}

InstallResult CheckFile(const std::string& path, struct stat& old, bool& exists) {
    exists = ::stat(path.c_str(), &old) == 0;
    if (exists && NobodyMayWrite(old)) return FromErrno(EACCES, "the file is read-only");
    if (exists && !S_ISREG(old.st_mode)) return FromErrno(EISDIR, "not a regular file");
    if (exists && ::access(path.c_str(), W_OK) != 0) return FromErrno(errno, "the file may not be written");
    return {};
}

}  // namespace

InstallResult CheckInstallDirectory(const std::string& requested) { return CheckDirectoryOf(WriteTarget(requested)); }

InstallResult CheckInstallTarget(const std::string& requested) {
    const std::string path = WriteTarget(requested);
    struct stat old {};
    bool exists = false;
    InstallResult file = CheckFile(path, old, exists);
    return file.Ok() ? CheckDirectoryOf(path) : file;
}

InstallResult InstallDatabaseFile(const std::string& requested, const std::uint8_t* image, std::size_t size,
                                  InstallTempFile kind) {
    const std::string path = WriteTarget(requested);
    const std::string directory = DirectoryOf(path);

    struct stat old {};
    bool exists = false;
    if (InstallResult file = CheckFile(path, old, exists); !file.Ok()) return file;
    if (InstallResult dir = CheckDirectoryOf(path); !dir.Ok()) return dir;

    RemoveStaleInstallFiles(path);

    // The new file keeps the old one's permissions; a new one gets the usual 0644 less the umask.
    mode_t mode = exists ? (old.st_mode & 07777) : 0644;
    if (!exists) {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    const std::string prefix = TempPrefix(path);
    TempFile temp;
    bool named = false;
    if (kind == InstallTempFile::Anonymous && temp.OpenAnonymous(directory)) {
        InstallResult filled = Fill(temp.Fd(), mode, image, size);
        if (!filled.Ok()) return filled;
        // Without /proc the anonymous file cannot be named: write a named one instead.
        named = temp.Link(prefix);
        if (!named && errno != ENOENT) return FromErrno(errno, "cannot create a file in the directory");
    }
    if (!named) {
        temp.Drop();
        if (!temp.OpenNamed(prefix)) return FromErrno(errno, "cannot create a file in the directory");
        InstallResult filled = Fill(temp.Fd(), mode, image, size);
        if (!filled.Ok()) return filled;
    }

    // Renamed while still locked, so that no other run takes it for a stale file.
    if (::rename(temp.Name().c_str(), path.c_str()) != 0) return FromErrno(errno, "renaming into place");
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
