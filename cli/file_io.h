// Whole-file reading and replacing for the commands that take file names.
#pragma once

#include <string>
#include <string_view>

#include "database/ip_database.h"

namespace jorvip::cli {

// Reads the regular file at `path` whole. On failure `error` says why. A
// database image larger than kMaxDatabaseFileSize is refused unread.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);
bool ReadWholeFile(const std::string& path, IpDatabase& image, std::string& error);

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so that a failure leaves any existing file as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace jorvip::cli
