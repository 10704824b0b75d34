// Runs the real jorvip-cli as a child process and collects what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace jorvip::test {

struct CliRun {
    int status = -1;        // exit status; -1 when the program did not exit normally
    std::string out;        // standard output
    std::string err;        // standard error
    long maxResidentKb = 0;  // peak resident memory of the child
};

// jorvip-cli with `args`, in the directory `cwd`, reading `input` (a file's
// worth of bytes) on standard input. A child's peak memory includes this
// process's at the child's start.
CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& cwd, const std::string& input = "");

// Any program, argv[0] being its path.
CliRun RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                  const std::string& input = "");

}  // namespace jorvip::test
