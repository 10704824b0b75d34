/*
 * Finds the database file, reads it into memory and reports on it in the main window.
 * DatabaseDirectory and DatabaseFileName together name the file, and the loading functions join
 * them without adding a slash, so a directory that is not empty must end in one. LoadDatabase
 * changes the directory as it goes from place to place, which leaves it naming the last place
 * tried. UseDatabaseFile fixes both parts and thereby turns off the choice of a name and the
 * search. ShowDatabaseSummary needs an image with records, which CheckDatabaseOpen tests for.
 */
#include "database/location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "database/file_limits.h"
#include "database/version_record.h"
#include "support/bytes.h"
#include "support/gbk.h"
#include "support/message_box.h"
#include "support/program_path.h"

namespace jorvip {

std::string DatabaseFileName = kDefaultDatabaseFileName;
std::string DatabaseDirectory;

namespace {

// Set by UseDatabaseFile and cleared by ResetDatabaseLocation. While true, ChooseDatabaseFileName
// does nothing and LoadDatabase stops after its first attempt.
bool fixedFile = false;

// HOME counts only as an absolute path; otherwise the user's passwd entry is asked, under the same
// condition. Empty when neither gives one.
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A result of 0 with found still null means that the user has no entry. pw_dir points into
    // buffer, so it has to be copied into the returned string before buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

void ResetDatabaseLocation() {
    DatabaseFileName = kDefaultDatabaseFileName;
    DatabaseDirectory.clear();
    fixedFile = false;
}

std::string UserDataDirectory() {
    std::string base;
    // A relative XDG_DATA_HOME is to be ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        base = data;
    } else {
        const std::string home = HomeDirectory();
        if (home.empty()) return {};
        // Avoids a double slash when the home directory is the root: "/" gives "/.local/share",
        // "/u" gives "/u/.local/share".
        base = home + (home.back() == '/' ? "" : "/") + ".local/share";
    }
    if (base.back() != '/') base += '/';
    return base + "jorvip/";
}

// The slash stays with the directory: "/data/a.dat" becomes "/data/" and "a.dat". A bare "a.dat"
// leaves the directory empty, which means the working directory.
void UseDatabaseFile(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    DatabaseDirectory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    DatabaseFileName = slash == std::string::npos ? path : path.substr(slash + 1);
    fixedFile = true;
}

bool DatabaseFileFixed() { return fixedFile; }

const char* DatabaseFileFromEnvironment() {
    const char* named = std::getenv("JORVIP_DB");
    // A variable that is set but empty counts as not set. The pointer leads into the environment
    // and is not the caller's to free.
    return named && named[0] ? named : nullptr;
}

void ChooseDatabaseFileName() {
    if (fixedFile) return;
    // Relative names, so only the working directory is searched. The first regular file in this
    // order wins, a directory of that name is passed over, and without a match the name stays as
    // it was.
    for (const char* name : {"ip.dat", "ZuvOdav.dat", "Zelnor.dat"}) {
        struct stat st {};
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode)) {
            DatabaseFileName = name;
            return;
        }
    }
}

std::string DescribeDatabaseProblem(const DatabaseFileStatus& status) {
    switch (status.Problem) {
    case DatabaseFileProblem::None:
        return "a database of " + std::to_string(status.Size) + " bytes";
    case DatabaseFileProblem::Missing:
        return "no such file";
    case DatabaseFileProblem::Unreadable:
        return std::strerror(status.Error);
    case DatabaseFileProblem::Directory:
        return "it is a directory";
    case DatabaseFileProblem::NotRegular:
        return "not a regular file";
    case DatabaseFileProblem::TooLarge:
        return "larger than " + std::to_string(kMaxDatabaseFileSize >> 20) + " MiB (" + std::to_string(status.Size) +
               " bytes), more than the format can address";
    case DatabaseFileProblem::TooShort:
        return "too short to be a database (" + std::to_string(status.Size) + " bytes)";
    case DatabaseFileProblem::NoRecords:
        return "no records: its header points outside the file (" + std::to_string(status.Size) + " bytes)";
    }
    return {};
}

// True means that every byte was read, not that the database is usable: a file too short or
// without records also returns true, keeps its bytes in image and has its problem in the status.
// False leaves image empty.
bool LoadDatabaseFile(const std::string& path, IpDatabase& image, DatabaseFileStatus* status) {
    DatabaseFileStatus local;
    DatabaseFileStatus& s = status ? *status : local;
    s = {path, DatabaseFileProblem::None, 0, 0};
    auto fail = [&](DatabaseFileProblem problem, int error = 0) {
        s.Problem = problem;
        s.Error = error;
        return false;
    };
    image.Clear();
    // O_NONBLOCK: a FIFO of that name must not hang the window; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errno == ENOENT ? DatabaseFileProblem::Missing : DatabaseFileProblem::Unreadable, errno);
    bool ok = false;
    struct stat st {};
    // Asks the open descriptor rather than the path, so type and size belong to the very file read
    // below, even if another is renamed over it meanwhile.
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISREG(st.st_mode)) s.Size = static_cast<std::uint64_t>(st.st_size);
    if (!known) {
        fail(DatabaseFileProblem::Unreadable, errno);
    } else if (S_ISDIR(st.st_mode)) {
        fail(DatabaseFileProblem::Directory);
    } else if (!S_ISREG(st.st_mode)) {
        fail(DatabaseFileProblem::NotRegular);
    } else if (s.Size > kMaxDatabaseFileSize) {
        fail(DatabaseFileProblem::TooLarge);
    } else {
        try {
            std::size_t size = static_cast<std::size_t>(st.st_size);
            // An empty file gives a null pointer here, but the loop then never runs and 0 == 0
            // counts as read; the header check at the end reports it as too short.
            std::uint8_t* p = image.Reset(size);
            std::size_t done = 0;
            int error = 0;
            // read may deliver less than asked for, so it goes on from done. A signal only repeats
            // the call; 0 means the file ended before the size fstat gave.
            while (done < size) {
                ssize_t n = ::read(fd, p + done, size - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) error = errno;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ok = done == size;
            // An early end of the file sets no errno, so EIO stands in for it.
            if (!ok) fail(DatabaseFileProblem::Unreadable, error ? error : EIO);
        } catch (const std::bad_alloc&) {
            fail(DatabaseFileProblem::Unreadable, ENOMEM);
        }
    }
    ::close(fd);
    // A partly read image is no database: empty it so that the retry runs.
    if (!ok) {
        image.Clear();
        return false;
    }
    if (image.Size() < kHeaderSize) s.Problem = DatabaseFileProblem::TooShort;
    else if (RecordCount(image) == 0) s.Problem = DatabaseFileProblem::NoRecords;
    return true;
}

// Tries the directory as currently set, then the user's data directory, then the program's, and
// stops at the first image with records. Each try adds one entry to attempts, so at most three.
void LoadDatabase(MainWindowCore& window, std::vector<DatabaseFileStatus>* attempts) {
    window.Database.reset();
    auto image = std::make_shared<IpDatabase>();
    // The window shares the object that load fills, so a success needs no further assignment.
    // After a failure it holds an image without records, which CheckDatabaseOpen recognises.
    window.Database = image;
    auto load = [&] {
        DatabaseFileStatus status;
        LoadDatabaseFile(DatabaseDirectory + DatabaseFileName, *image, &status);
        if (attempts) attempts->push_back(std::move(status));
        // Tests the image itself, because LoadDatabaseFile also returns true for a file without
        // records, and the search must go on past such a file.
        return image->Size() > 0 && RecordCount(*image) != 0;
    };
    if (load() || fixedFile) return;
    // A copy that an update installed for this user comes before the program's own.
    if (const std::string user = UserDataDirectory(); !user.empty()) {
        DatabaseDirectory = user;
        if (load()) return;
    }
    DatabaseDirectory = ProgramDirectory();
    load();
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
    // The last record is the version record. With n = 0 the index would wrap to 4294967295, hence
    // the need for a database with records.
    ReadRecord(db, n - 1, record);

    memo.Append(JORVIP_GBK("更新日期：") + std::string(ShownDate(record.Area)));

    std::string version = JORVIP_GBK("数据库版本：");
    version.append(VersionName(record.Country));
    memo.Append(version);
}

}  // namespace jorvip
