// Runs the real jorvip-cli as a child process and collects what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jorvip::test {

struct CliRun {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// jorvip-cli with `args`, in the directory `cwd`.
CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& cwd);

}  // namespace jorvip::test
