/*
 * Starts a program with its output sent to files in a temporary directory, so a child that prints
 * a lot cannot block on a full pipe. The constructor either leaves a running process behind pid_
 * or throws. Wait polls until the process is reaped and then sets reaped_. Signal and the
 * destructor look at that flag first, because the system may give a reaped pid to another process.
 * Out and Err read what the files hold at that moment, so their text is complete only once the
 * child has ended.
 */
#include "tests/update/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace jorvip::test {

Child::Child(std::vector<std::string> argv, const std::filesystem::path& cwd) {
    const std::string out = (io_.Path() / "out").string();
    const std::string err = (io_.Path() / "err").string();
    std::vector<char*> cargv;
    // These pointers refer into the strings of argv, which must stay unchanged until the spawn has
    // returned.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts with the default reaction to every signal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A signal mask survives exec, so a signal blocked in the parent would stay pending in the
    // child unless the mask is emptied.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int rc = 0;
    {
        // The child inherits the directory in force at the moment of the spawn, so the call has to
        // stay inside this scope.
        ScopedCwd in(cwd);
        rc = posix_spawn(&pid_, cargv[0], &actions, &attributes, cargv.data(), environ);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

void Child::Signal(int signal) const {
    if (!reaped_) ::kill(pid_, signal);
}

int Child::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        // WNOHANG makes waitpid return at once, which lets the loop enforce the limit; a limit of
        // zero still polls once.
        pid_t r = ::waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) return -1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An exit with status 2 gives 2, and an end by SIGKILL gives -9. After the first reaping,
    // later calls return the same value from status_.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : WIFSIGNALED(status_) ? -WTERMSIG(status_) : -1;
}

std::string Child::Out() const { return ReadFile(io_.Path() / "out"); }
std::string Child::Err() const { return ReadFile(io_.Path() / "err"); }

}  // namespace jorvip::test
