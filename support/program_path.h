#pragma once

#include <string>
#include <vector>

namespace jorvip {

// Directory of the running program file, ending in '/'.
std::string ProgramDirectory();

// Where a file that comes with the program (the HTTP module, the full
// jorvip-cli) is looked for, in order: beside the program, then in the
// installed library directory's jorvip folder (relative to the program,
// then absolute).
std::vector<std::string> CompanionPaths(const std::string& fileName);

// Makes ProgramDirectory() answer `directory` (ending in '/') from now on;
// an empty text restores the real one. For tests.
void OverrideProgramDirectory(const std::string& directory);

}  // namespace jorvip
