#include "cli/commands.h"

namespace jorvip::cli {

int RunInfo(Context& context, const Arguments& args) {
    if (!args.empty()) return UsageError("info takes no arguments");
    if (!context.OpenDatabase()) return kExitError;
    ShowDatabaseSummary(context.Window());
    return context.Status();
}

}  // namespace jorvip::cli
