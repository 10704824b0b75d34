// The export of the whole database to a text file (the 解压 button).
#pragma once

#include <stdexcept>
#include <string>

#include "database/ip_database.h"
#include "database/location.h"

namespace jorvip {

// The open check of the export: on failure also the box "打开Vemko IP数据库错误！".
bool CheckExportDatabase(MainWindowCore& window);

// The file's bytes: every range line, two empty lines, the count line; CR LF
// after every line; GBK, no byte-order mark.
std::string BuildExportText(const IpDatabase& db);

// A failed export, with a message that names the file (UTF-8).
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `bytes` to `path` through a temporary file in the same directory and
// a rename, so that a failure leaves any existing file as it was. Throws ExportError.
void WriteFileReplacing(const std::string& path, std::string_view bytes);

// Builds the text of window.Database, writes it to `path` and shows "解压完成".
// Call after CheckExportDatabase and the save dialog. Throws ExportError.
void ExportDatabase(MainWindowCore& window, const std::string& path);

}  // namespace jorvip
