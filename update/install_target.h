// Where an update puts the new database, decided before anything is
// downloaded.
#pragma once

#include <string>

#include "update/install.h"

namespace jorvip {

struct InstallTarget {
    std::string Directory;  // what DatabaseDirectory becomes once installed
    std::string Path;       // Directory + DatabaseFileName
    InstallResult Problem;  // why nothing can be installed; Ok() when something can
};

// The file in use (DatabaseDirectory + DatabaseFileName) when it can be
// written. When its directory may not be written and the file was not named
// outright, the same name in the user's data directory, which is made (0700)
// when missing. Otherwise the file in use with the reason, which names the
// user's data directory as well when that was tried.
InstallTarget ChooseInstallTarget();

}  // namespace jorvip
