#include "cli/commands.h"

namespace jorvip::cli {

int RunBuild(Context&, const Arguments&) { return UsageError("build is not available yet"); }

}  // namespace jorvip::cli
