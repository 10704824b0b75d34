#pragma once

#include <string>

namespace jorvip {

// Directory of the running program file, ending in '/'.
std::string ProgramDirectory();

// Makes ProgramDirectory() answer `directory` (ending in '/') from now on;
// an empty text restores the real one. For tests.
void OverrideProgramDirectory(const std::string& directory);

}  // namespace jorvip
