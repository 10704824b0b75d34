#include "database/location.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "support/bytes.h"
#include "support/gbk.h"
#include "support/message_box.h"
#include "support/program_path.h"

namespace jorvip {

std::string DatabaseFileName = kDefaultDatabaseFileName;
std::string DatabaseDirectory;

void ResetDatabaseLocation() {
    DatabaseFileName = kDefaultDatabaseFileName;
    DatabaseDirectory.clear();
}

void ChooseDatabaseFileName() {
    for (const char* name : {"ip.dat", "ZuvOdav.dat", "Zelnor.dat"}) {
        struct stat st {};
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
            DatabaseFileName = name;
            return;
        }
    }
}

bool LoadDatabaseFile(const std::string& path, IpDatabase& image) {
    image.Clear();
    // O_NONBLOCK: a FIFO of that name must not hang the window; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = false;
    struct stat st {};
    // Readers may share the file; an updater writing it waits for us.
    ::flock(fd, LOCK_SH | LOCK_NB);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        try {
            std::size_t size = static_cast<std::size_t>(st.st_size);
            std::uint8_t* p = image.Reset(size);
            std::size_t done = 0;
            while (done < size) {
                ssize_t n = ::read(fd, p + done, size - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ok = done == size;
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ::close(fd);
    // A partly read image is no database: empty it so that the retry runs.
    if (!ok) image.Clear();
    return ok;
}

void LoadDatabase(MainWindowCore& window) {
    window.Database.reset();
    auto image = std::make_shared<IpDatabase>();
    window.Database = image;
    LoadDatabaseFile(DatabaseDirectory + DatabaseFileName, *image);
    if (image->Size() == 0 || RecordCount(*image) == 0) {
        DatabaseDirectory = ProgramDirectory();
        LoadDatabaseFile(DatabaseDirectory + DatabaseFileName, *image);
    }
}

bool CheckDatabaseOpen(MainWindowCore& window) {
    const IpDatabase* db = window.Database.get();
    if (db && db->Size() > 0 && RecordCount(*db) != 0) return true;
    const std::string first = JORVIP_GBK("打开IP数据库") + DatabaseFileName + JORVIP_GBK("错误！");
    window.Memo1.Clear();
    window.Memo1.Append("");
    window.Memo1.Append(first);
    window.Memo1.Append(JORVIP_GBK("请把本程序和IP数据库") + DatabaseFileName + JORVIP_GBK("放置在同一个目录下。"));
    ShowErrorBox(window.Messages, first);
    return false;
}

void ShowDatabaseSummary(MainWindowCore& window) {
    const IpDatabase& db = *window.Database;
    LineSink& memo = window.Memo1;
    memo.Clear();
    memo.Append("");
    std::uint32_t n = RecordCount(db);
    memo.Append(JORVIP_GBK("记录总数：") + std::to_string(n) + JORVIP_GBK("条"));

    IpRecord record;
    ReadRecord(db, n - 1, record);

    std::string date = JORVIP_GBK("更新日期：");
    const std::string& ri = JORVIP_GBK("日");
    if (const char* at = FindSubstring(record.Area, ri.c_str()))
        date.append(record.Area, static_cast<std::size_t>(at - record.Area) + ri.size());
    memo.Append(date);

    std::string version = JORVIP_GBK("数据库版本：");
    if (ComparePrefix(record.Country, "Jorv", 4) == 0) version.append(record.Country, 4);
    memo.Append(version);
}

}  // namespace jorvip
