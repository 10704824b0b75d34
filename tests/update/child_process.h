// A program run as a child process that the test can signal while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/fakes.h"

namespace jorvip::test {

class Child {
public:
    // Starts `argv` (argv[0] the program) in `cwd`, standard input empty,
    // both outputs to files.
    Child(std::vector<std::string> argv, const std::filesystem::path& cwd);
    ~Child();  // kills it if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }
    // The exit status, or -N when signal N ended it; -1000 when it still runs after `limit`.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string Out() const;
    std::string Err() const;

private:
    TempDir io_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

}  // namespace jorvip::test
