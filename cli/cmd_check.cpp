#include "cli/commands.h"

namespace jorvip::cli {

int RunCheck(Context&, const Arguments&) { return UsageError("check is not available yet"); }

}  // namespace jorvip::cli
