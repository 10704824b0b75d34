#include "support/program_path.h"

#include <unistd.h>

#include <climits>

namespace jorvip {
namespace {

std::string& Override() {
    static std::string value;
    return value;
}

std::string RealProgramDirectory() {
    std::string path(PATH_MAX, '\0');
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0) return "./";
    path.resize(static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

}  // namespace

std::string ProgramDirectory() {
    if (!Override().empty()) return Override();
    static const std::string real = RealProgramDirectory();
    return real;
}

void OverrideProgramDirectory(const std::string& directory) { Override() = directory; }

}  // namespace jorvip
