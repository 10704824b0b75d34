#include "query/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "database/large_buffer.h"
#include "query/location_texts.h"
#include "query/operations.h"
#include "support/gbk.h"
#include "support/message_box.h"

namespace jorvip {

bool CheckExportDatabase(MainWindowCore& window) {
    if (CheckDatabaseOpen(window)) return true;
    ShowErrorBox(window.Messages, JORVIP_GBK("打开Vemko IP数据库错误！"));
    return false;
}

namespace {
constexpr std::size_t kExportBlock = 256 * 1024;
constexpr std::uint32_t kPrefetchDistance = 16;
}  // namespace

void WriteExportText(const IpDatabase& db, const ByteOutput& write) {
    const std::uint8_t* image = db.Data();
    const std::size_t size = db.Size();
    const std::uint32_t n = RecordCount(image, size);
    // One block, reused: the text of the usual database is 19 MB, and fresh
    // memory for all of it costs more than formatting it.
    // Room for the longest line: 255-byte texts, a space and CR LF.
    constexpr std::size_t kLongestLine = kRangeHeadRoom + LocationTexts::kSpare + 2 * 255 + 1 + 2;
    // Lines of the usual database run to about 50 bytes: a small one needs
    // no large block.
    const std::size_t blockSize = std::min<std::size_t>(kExportBlock, std::size_t{n} * 64 + 2 * kLongestLine);
    LargeBuffer<char> block = MakeLargeBuffer<char>(blockSize);
    char* const begin = block.get();
    char* const limit = begin + blockSize - kLongestLine;
    char* p = begin;
    LocationTexts texts(image, size, false, "\r\n");
    for (std::uint32_t i = 0; i < n; ++i) {
        PrefetchRecord(image, size, i + kPrefetchDistance);
        std::uint32_t start = 0, end = 0;
        const LocationTexts::Text text = texts.At(ReadRangeAndLocation(image, size, i, start, end));
        p = WriteLine(p, start, end, text);
        if (p > limit) {
            write(std::string_view(begin, static_cast<std::size_t>(p - begin)));
            p = begin;
        }
    }
    std::string tail(begin, static_cast<std::size_t>(p - begin));
    tail += "\r\n\r\n";
    tail += JORVIP_GBK("IP数据库共有数据 ： ");
    tail += std::to_string(n);
    tail += JORVIP_GBK(" 条");
    tail += "\r\n";
    write(tail);
}

std::string BuildExportText(const IpDatabase& db) {
    std::string text;
    // Lines of the usual database run to about 50 bytes.
    text.reserve(std::size_t{RecordCount(db.Data(), db.Size())} * 56 + 64);
    WriteExportText(db, [&text](std::string_view bytes) { text.append(bytes); });
    return text;
}

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Closes a descriptor and removes the temporary file unless released.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    int Close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void Keep() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

// A name beside the target that no other writer picks.
std::string TempName(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path name = target.filename();
    std::string stem = "." + name.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
    return (target.parent_path() / stem).string();
}

}  // namespace

namespace {

// The content's pieces into a descriptor. Every few megabytes the system is
// asked to start writing back what it holds, so that the closing fsync finds
// most of the file on disk already instead of all of it still to write.
class DescriptorOutput {
public:
    DescriptorOutput(int fd, const std::string& path) : fd_(fd), path_(path) {}

    void Write(std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t written = ::write(fd_, p, left);
            if (written <= 0) {
                if (written < 0 && errno == EINTR) continue;
                throw ExportError("Cannot write file " + path_ + ": " + ErrnoText(written < 0 ? errno : ENOSPC));
            }
            p += written;
            left -= static_cast<std::size_t>(written);
        }
        written_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
        if (written_ - started_ >= kWriteBehind) {
            (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                                    SYNC_FILE_RANGE_WRITE);
            started_ = written_;
        }
#endif
    }

    void Sync() {
        if (::fsync(fd_) != 0) throw ExportError("Cannot write file " + path_ + ": " + ErrnoText(errno));
    }

private:
    static constexpr std::uint64_t kWriteBehind = 4u << 20;
    int fd_;
    const std::string& path_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

void WriteContent(int fd, const FileContent& content, const std::string& path) {
    DescriptorOutput out(fd, path);
    content([&out](std::string_view bytes) { out.Write(bytes); });
    out.Sync();
}

// A file the user may not write, or that has no write bit at all (which
// root would otherwise ignore), is read-only for the export.
bool ReadOnly(const std::filesystem::path& target, const struct stat& st) {
    return (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

// Truncates and writes the existing file itself: the way out when its
// directory takes no new files.
void WriteInPlace(const std::filesystem::path& target, const FileContent& content, const std::string& path) {
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw ExportError("Cannot create file " + path);
    try {
        WriteContent(fd, content, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw ExportError("Cannot write file " + path + ": " + ErrnoText(errno));
}

// The file that writing to `path` means: through symbolic links (which stay)
// to the file they name, whether or not it exists yet. Empty when the links
// go round in a loop or cannot be read.
std::filesystem::path LinkTarget(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::error_code ec;
        fs::path next = fs::read_symlink(target, ec);
        if (ec) return {};
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return {};
}

}  // namespace

void WriteFileReplacing(const std::string& path, const FileContent& content) {
    if (path.empty()) throw ExportError("Cannot create file ");
    namespace fs = std::filesystem;
    const fs::path target = LinkTarget(path);
    if (target.empty()) throw ExportError("Cannot create file " + path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (S_ISDIR(old.st_mode) || ReadOnly(target, old))) throw ExportError("Cannot create file " + path);

    int fd = -1;
    std::string tempPath;
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempPath = TempName(target, attempt);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(target, content, path);
        throw ExportError("Cannot create file " + path);
    }
    TempFile temp(fd, tempPath);

    // A replaced file keeps its permissions.
    if (exists) (void)::fchmod(fd, old.st_mode & 07777);

    WriteContent(fd, content, path);
    if (temp.Close() != 0) throw ExportError("Cannot write file " + path + ": " + ErrnoText(errno));
    if (::rename(temp.Path().c_str(), target.c_str()) != 0) throw ExportError("Cannot create file " + path);
    temp.Keep();

    // Make the rename itself durable; a failure here loses nothing that was asked for.
    fs::path directory = target.parent_path();
    int dirFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
}

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
    WriteFileReplacing(path, [bytes](const ByteOutput& write) {
        if (!bytes.empty()) write(bytes);
    });
}

void ExportDatabase(MainWindowCore& window, const std::string& path) {
    std::shared_ptr<const IpDatabase> db = window.Database;
    const IpDatabase empty;
    const IpDatabase& image = db ? *db : empty;
    WriteFileReplacing(path, [&image](const ByteOutput& write) { WriteExportText(image, write); });
    ShowInfoBox(window.Messages, JORVIP_GBK("解压完成"));
}

}  // namespace jorvip
