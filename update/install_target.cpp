/*
 * Checks the database file in use first and turns to the user's data directory only when the first
 * directory itself refuses writing. Both places pass through CheckInstallTarget, and a failed
 * second try adds its reason to the first one's Detail.
 */
#include "update/install_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "database/location.h"

namespace jorvip {
namespace {

// Makes `directory` (ending in '/') and its missing parents, private to the user.
bool MakeDirectories(const std::string& directory, std::string& error) {
    // Starting at 1 skips the root slash: "/a/b/" makes "/a", then "/a/b". Text after the last
    // slash is not made.
    for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
         slash = directory.find('/', slash + 1)) {
        const std::string part = directory.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        error = part + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

InstallTarget ChooseInstallTarget() {
    InstallTarget here{DatabaseDirectory, DatabaseDirectory + DatabaseFileName, {}};
    here.Problem = CheckInstallTarget(here.Path);
    // A writable directory means the file itself is the obstacle, so that problem is reported and
    // no second copy is made elsewhere.
    if (here.Problem.Ok() || DatabaseFileFixed() || CheckInstallDirectory(here.Path).Ok()) return here;

    const std::string user = UserDataDirectory();
    if (user.empty()) {
        here.Problem.Detail += "; no home directory to install into instead";
        return here;
    }
    std::string error;
    if (!MakeDirectories(user, error)) {
        here.Problem.Detail += "; " + error;
        return here;
    }
    InstallTarget there{user, user + DatabaseFileName, {}};
    there.Problem = CheckInstallTarget(there.Path);
    if (there.Problem.Ok()) return there;
    here.Problem.Detail += "; " + there.Path + ": " + there.Problem.Detail;
    return here;
}

}  // namespace jorvip
