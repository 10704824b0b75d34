#include "cli/commands.h"

namespace jorvip::cli {

Context::Context(const Options& options)
    : options_(options),
      memo_(stdout, options.Gbk),
      boxes_(stderr, options.Gbk),
      window_(memo_, boxes_) {}

bool Context::OpenDatabase() {
    LoadOnly();
    return CheckDatabaseOpen(window_);
}

void Context::LoadOnly() {
    if (options_.DatabasePath) {
        DatabaseDirectory.clear();
        DatabaseFileName = *options_.DatabasePath;
        window_.Database = std::make_shared<IpDatabase>();
        LoadDatabaseFile(DatabaseFileName, *window_.Database);
    } else {
        ChooseDatabaseFileName();
        LoadDatabase(window_);
    }
}

}  // namespace jorvip::cli
