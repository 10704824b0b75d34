/*
 * Sets up what one command works with and loads its database, turning a failed load into one line
 * on standard error and a failed state that the exit status reflects. The loader lists its tries;
 * the last one decides the outcome, and the whole list becomes the message.
 */
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"

namespace jorvip::cli {

Context::Context(const Options& options, const ProgramParts& parts)
    : options_(options),
      parts_(parts),
      memo_(stdout, options.Gbk),
      boxes_(stderr, options.Gbk),
      window_(memo_, boxes_) {}

bool Context::OpenDatabase() {
    std::vector<DatabaseFileStatus> attempts;
    // --db, else JORVIP_DB, names the file: no search, no retry.
    if (options_.DatabasePath) UseDatabaseFile(*options_.DatabasePath);
    else if (const char* named = DatabaseFileFromEnvironment()) UseDatabaseFile(named);
    ChooseDatabaseFileName();
    LoadDatabase(window_, &attempts);
    const DatabaseFileStatus& last = attempts.back();
    if (last.Problem == DatabaseFileProblem::None) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(last.Path, error);
        path_ = error ? last.Path : absolute.lexically_normal().string();
        return true;
    }
    // File names are the system's bytes: written as they are.
    std::string message = "cannot open the database";
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        // A file tried twice in a row is named once, with its first problem: tries of A, A and B
        // read "A: ...; nor B: ...".
        if (i > 0 && attempts[i].Path == attempts[i - 1].Path) continue;
        message += i == 0 ? " " : "; nor ";
        message += attempts[i].Path + ": " + DescribeDatabaseProblem(attempts[i]);
    }
    Report(message);
    failed_ = true;
    return false;
}

void Context::LoadOnly() {
    if (OpenDatabase()) return;
    memo_.Mute();
    boxes_.Mute();
}

}  // namespace jorvip::cli
