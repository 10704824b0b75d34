/*
 * Finds the running program's directory and the places to look for its companion files. An
 * override that is not empty replaces the real directory, for CompanionPaths too.
 */
#include "support/program_path.h"

#include <unistd.h>

#include <climits>

#ifndef JORVIP_COMPANION_INSTALL_DIR
#error "the build names where the program's companions are installed"
#endif

namespace jorvip {
namespace {

// A local static, so it is built on first use, whatever the order of initialisation.
std::string& Override() {
    static std::string value;
    return value;
}

std::string RealProgramDirectory() {
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return "./";
    // readlink adds no NUL; its count is the only mark of where the path ends.
    path.resize(static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

}  // namespace

std::string ProgramDirectory() {
    if (!Override().empty()) return Override();
    // Read once and kept. The override is tested first, so it still works after this.
    static const std::string real = RealProgramDirectory();
    return real;
}

std::vector<std::string> CompanionPaths(const std::string& fileName) {
    const std::string program = ProgramDirectory();
    std::vector<std::string> places = {
        program + fileName,
        program + JORVIP_COMPANION_RELATIVE_DIR "/" + fileName,
        std::string(JORVIP_COMPANION_INSTALL_DIR "/") + fileName,
    };
    // Drops repeated places but keeps the first of each, so the order of search holds.
    std::vector<std::string> unique;
    for (std::string& p : places) {
        bool seen = false;
        for (const std::string& u : unique) seen = seen || u == p;
        if (!seen) unique.push_back(std::move(p));
    }
    return unique;
}

void OverrideProgramDirectory(const std::string& directory) { Override() = directory; }

}  // namespace jorvip
