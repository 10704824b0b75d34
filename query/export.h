// The export of the whole database to a text file (the 解压 button).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database/ip_database.h"
#include "database/location.h"

namespace jorvip {

// The open check of the export: on failure also the box "打开Vemko IP数据库错误！".
bool CheckExportDatabase(MainWindowCore& window);

// Takes a file's bytes piece by piece, in order.
using ByteOutput = std::function<void(std::string_view)>;

// The file's bytes: every range line, two empty lines, the count line; CR LF
// after every line; GBK, no byte-order mark. Handed to `write` in blocks of
// a few hundred KiB, so that memory stays small whatever the database holds.
void WriteExportText(const IpDatabase& db, const ByteOutput& write);
// The same bytes in one string.
std::string BuildExportText(const IpDatabase& db);

// A failed export, with a message that names the file (UTF-8).
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes a file's content, calling its ByteOutput with the pieces in order.
using FileContent = std::function<void(const ByteOutput&)>;

// Writes the content to `path` through a temporary file in the same directory
// and a rename, so that a failure leaves any existing file as it was. Through
// a symbolic link the file it names is written (and created when missing);
// the link stays. Throws ExportError, and lets what `content` throws pass.
void WriteFileReplacing(const std::string& path, const FileContent& content);
void WriteFileReplacing(const std::string& path, std::string_view bytes);

// Writes the text of window.Database to `path` and shows "解压完成".
// Call after CheckExportDatabase and the save dialog. Throws ExportError.
void ExportDatabase(MainWindowCore& window, const std::string& path);

}  // namespace jorvip
