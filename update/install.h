// Replacing the database file without ever leaving a damaged one, or a
// temporary file, behind.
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

// How the new file is made before it takes the database's name.
enum class InstallTempFile {
    Anonymous,  // a nameless file where the file system allows, else a named one
    Named,      // always a named temporary file beside the database
};

// Writes `image` to a temporary file beside `path`, flushes it to disk,
// reads it back in blocks and compares it with `image`, then renames it over
// `path` and flushes the directory. The temporary file has no name while it
// is written (where the file system allows), so a run killed then leaves
// nothing; it is named only for the rename. On any failure `path` is
// untouched and the temporary file removed. A file or directory that nobody
// may write to counts as read-only even for a privileged user. Through a
// symbolic link the file that the link names is written (created when it
// does not exist yet) and the link stays.
InstallResult InstallDatabaseFile(const std::string& path, const std::uint8_t* image, std::size_t size,
                                  InstallTempFile temp = InstallTempFile::Anonymous);

// Whether an install into `path` can take place: the checks that
// InstallDatabaseFile makes before it writes anything (the file, when it
// exists, and its directory may be written), without writing.
InstallResult CheckInstallTarget(const std::string& path);
// The same for the directory alone.
InstallResult CheckInstallDirectory(const std::string& path);

// Removes the temporary files that an install into `path` left behind when it
// was killed ("." + file name + "." + six letters or digits, beside the file),
// except those that a running install still holds. Returns how many it removed.
int RemoveStaleInstallFiles(const std::string& path);

// The file that writing to `path` reaches: symbolic links followed to their
// end, which need not exist. `path` itself when it is no link.
std::string WriteTarget(const std::string& path);

}  // namespace jorvip
