// Which database file is used, loading it, the open check and the summary.
#pragma once

#include <memory>
#include <string>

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
// file wins; otherwise DatabaseFileName keeps its value.
void ChooseDatabaseFileName();

// Reads the whole file at `path` into `image`; false (image empty) on any failure.
bool LoadDatabaseFile(const std::string& path, IpDatabase& image);

// Replaces window.Database by a new image of DatabaseDirectory + DatabaseFileName,
// retrying once from the program's directory. Never reports anything.
void LoadDatabase(MainWindowCore& window);

// True when the image holds records; otherwise the open error lines and box.
bool CheckDatabaseOpen(MainWindowCore& window);

// Record count, update date and version into Memo1.
void ShowDatabaseSummary(MainWindowCore& window);

// Restores the initial file name and directory (start of a run; tests).
void ResetDatabaseLocation();

}  // namespace jorvip
