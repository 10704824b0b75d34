// Which database file is used, loading it, the open check and the summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/ip_database.h"
#include "support/sinks.h"

namespace jorvip {

// Process-wide: the file name (GBK/locale bytes, no directory) and the
// directory prefix, either empty or ending in '/'. The path is their concatenation.
extern std::string DatabaseFileName;
extern std::string DatabaseDirectory;

inline constexpr const char kDefaultDatabaseFileName[] = "Ovelt.DAT";

// What the core needs of the main window: its image, Memo1 and its boxes.
// Running loops hold their own reference to the image, so a new load never
// pulls it from under them.
struct MainWindowCore {
    MainWindowCore(LineSink& memo, MessageSink& boxes) : Memo1(memo), Messages(boxes) {}
    std::shared_ptr<IpDatabase> Database;
    LineSink& Memo1;
    MessageSink& Messages;
};

// "ip.dat", "ZuvOdav.dat", "Zelnor.dat" in the current directory, first regular
// file wins; otherwise DatabaseFileName keeps its value. Nothing changes
// while the file is fixed.
void ChooseDatabaseFileName();

// The user's own place for the database, searched before the program's
// directory and written by an update when the found file's directory may not
// be: "$XDG_DATA_HOME/jorvip/", or "~/.local/share/jorvip/" when
// XDG_DATA_HOME is unset or not an absolute path. Empty when no home
// directory is known. It need not exist.
std::string UserDataDirectory();

// Names the database file outright (--db FILE, JORVIP_DB): DatabaseDirectory
// and DatabaseFileName become its directory and name, whose concatenation is
// `path` itself, and from now on neither the candidate names nor the retry
// apply, and an update installs only there.
void UseDatabaseFile(const std::string& path);
bool DatabaseFileFixed();

// JORVIP_DB from the environment, or null when it is unset or empty.
const char* DatabaseFileFromEnvironment();

// What became of one attempt to load a database file.
enum class DatabaseFileProblem {
    None,        // read whole, and it holds records
    Missing,     // no such file
    Unreadable,  // it could not be opened or read (Error holds errno)
    Directory,
    NotRegular,  // a FIFO, a device, a socket
    TooLarge,    // larger than kMaxDatabaseFileSize: not read at all
    TooShort,    // shorter than the 8-byte header
    NoRecords,   // the header's index lies outside the file
};

struct DatabaseFileStatus {
    std::string Path;
    DatabaseFileProblem Problem = DatabaseFileProblem::None;
    std::uint64_t Size = 0;  // of the file, when known
    int Error = 0;
};

// The reason in a few English words, e.g. "no such file".
std::string DescribeDatabaseProblem(const DatabaseFileStatus& status);

// How an image holds its file: read whole into memory, which no later write
// to the file can change, or mapped, for a program that asks one question
// (see mapped_image.h).
enum class ImageHolding { Read, Mapped };

// Reads the whole file at `path` into `image`; false (image empty) when it
// cannot be read or is larger than kMaxDatabaseFileSize. `status`, when
// given, also tells a file that was read but holds no records.
bool LoadDatabaseFile(const std::string& path, IpDatabase& image, DatabaseFileStatus* status = nullptr,
                      ImageHolding holding = ImageHolding::Read);

// Replaces window.Database by a new image of DatabaseDirectory + DatabaseFileName.
// Unless the file is fixed, when that holds no records it tries the user's
// data directory and then the program's directory, leaving DatabaseDirectory
// at the one that held records, else at the program's. Never reports
// anything; `attempts`, when given, receives what became of each file tried.
void LoadDatabase(MainWindowCore& window, std::vector<DatabaseFileStatus>* attempts = nullptr,
                  ImageHolding holding = ImageHolding::Read);

// True when the image holds records; otherwise the open error lines and box.
bool CheckDatabaseOpen(MainWindowCore& window);

// Record count, update date and version into Memo1.
void ShowDatabaseSummary(MainWindowCore& window);

// Restores the initial file name and directory, and the search (start of a
// run; tests).
void ResetDatabaseLocation();

}  // namespace jorvip
