/*
 * Starts a program with its three standard streams bound to files in a temporary directory, waits
 * for it to end, and returns its exit status, output and peak memory. RunCli puts the path of
 * jorvip-cli before the arguments and leaves the rest to RunProgram. With files instead of pipes,
 * a child that writes a lot before it reads cannot block against the test.
 */
#include "tests/cli/cli_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/common/fakes.h"

extern char** environ;

namespace jorvip::test {

CliRun RunCli(const std::vector<std::string>& args, const std::filesystem::path& cwd, const std::string& input) {
    std::vector<std::string> argv = {JORVIP_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, cwd, input);
}

CliRun RunProgram(const std::vector<std::string>& programArgv, const std::filesystem::path& cwd,
                  const std::string& input) {
    TempDir io;
    const std::string inPath = (io.Path() / "in").string();
    const std::string outPath = (io.Path() / "out").string();
    const std::string errPath = (io.Path() / "err").string();
    WriteFile(inPath, input);
    std::vector<std::string> argv = programArgv;
    std::vector<char*> cargv;
    // cargv points into the strings of argv, so argv must not change from here until the child has
    // started.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts in `cwd` without moving the test process.
    ScopedCwd in(cwd);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    int wstatus = 0;
    rusage usage{};
    // A signal can interrupt the wait, which is then taken up again; wait4 reports the usage of
    // this one child.
    while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    CliRun run;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    run.maxResidentKb = usage.ru_maxrss;
    return run;
}

}  // namespace jorvip::test
