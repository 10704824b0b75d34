#include "query/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "query/operations.h"
#include "support/gbk.h"
#include "support/message_box.h"

namespace jorvip {

bool CheckExportDatabase(MainWindowCore& window) {
    if (CheckDatabaseOpen(window)) return true;
    ShowErrorBox(window.Messages, JORVIP_GBK("打开Vemko IP数据库错误！"));
    return false;
}

std::string BuildExportText(const IpDatabase& db) {
    const std::uint8_t* image = db.Data();
    const std::size_t size = db.Size();
    const std::uint32_t n = RecordCount(image, size);
    std::string text;
    // Lines of the usual database run to about 50 bytes; one guess saves
    // most of the regrowth.
    text.reserve(std::size_t{n} * 56 + 64);
    RecordView record;
    for (std::uint32_t i = 0; i < n; ++i) {
        ReadRecordView(image, size, i, record);
        AppendRangeLine(text, record.StartIp, record.EndIp, record.Country, record.Area);
        text += "\r\n";
    }
    text += "\r\n\r\n";
    text += JORVIP_GBK("IP数据库共有数据 ： ");
    text += std::to_string(n);
    text += JORVIP_GBK(" 条");
    text += "\r\n";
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

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, p, left);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            throw ExportError("Cannot write file " + path + ": " + ErrnoText(written < 0 ? errno : ENOSPC));
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0) throw ExportError("Cannot write file " + path + ": " + ErrnoText(errno));
}

// A file the user may not write, or that has no write bit at all (which
// root would otherwise ignore), is read-only for the export.
bool ReadOnly(const std::filesystem::path& target, const struct stat& st) {
    return (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

// Truncates and writes the existing file itself: the way out when its
// directory takes no new files.
void WriteInPlace(const std::filesystem::path& target, std::string_view bytes, const std::string& path) {
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw ExportError("Cannot create file " + path);
    try {
        WriteAll(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw ExportError("Cannot write file " + path + ": " + ErrnoText(errno));
}

}  // namespace

void WriteFileReplacing(const std::string& path, std::string_view bytes) {
    if (path.empty()) throw ExportError("Cannot create file ");
    namespace fs = std::filesystem;
    // Through a symbolic link the file it names is replaced, not the link.
    fs::path target = path;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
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
        if (exists && (errno == EACCES || errno == EPERM)) return WriteInPlace(target, bytes, path);
        throw ExportError("Cannot create file " + path);
    }
    TempFile temp(fd, tempPath);

    // A replaced file keeps its permissions.
    if (exists) (void)::fchmod(fd, old.st_mode & 07777);

    WriteAll(fd, bytes, path);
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

void ExportDatabase(MainWindowCore& window, const std::string& path) {
    std::shared_ptr<const IpDatabase> db = window.Database;
    std::string text = db ? BuildExportText(*db) : BuildExportText(IpDatabase());
    WriteFileReplacing(path, text);
    ShowInfoBox(window.Messages, JORVIP_GBK("解压完成"));
}

}  // namespace jorvip
