// Replacing the database file without ever leaving a damaged one behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jorvip {

enum class InstallFailure {
    None,
    ReadOnly,   // the file or its directory may not be written
    NoSpace,    // the disk or a size limit is full
    Verify,     // what was written does not read back as the checked image
    Other,
};

struct InstallResult {
    InstallFailure Failure = InstallFailure::None;
    std::string Detail;  // the system's own text for the failure (ASCII)
    bool Ok() const { return Failure == InstallFailure::None; }
};

// Writes `image` to a temporary file beside `path`, flushes it to disk, reads
// it back and checks its record count and checksum, then renames it over
// `path` and flushes the directory. On any failure `path` is untouched and
// the temporary file removed. A file or directory that nobody may write to
// counts as read-only even for a privileged user.
InstallResult InstallDatabaseFile(const std::string& path, const std::uint8_t* image, std::size_t size,
                                  std::uint32_t checksum);

}  // namespace jorvip
