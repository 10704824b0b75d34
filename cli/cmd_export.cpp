// export: the text file of the window's 解压 button.
#include <cstdio>

#include "cli/commands.h"
#include "query/export.h"

namespace jorvip::cli {

int RunExport(Context& context, const Arguments& args) {
    if (args.size() != 1) return UsageError("export needs a file name, or - for standard output");
    if (context.Opts().Json) return UsageError("export has no --json form");
    context.LoadOnly();
    MainWindowCore& window = context.Window();
    if (!CheckExportDatabase(window)) return kExitError;
    try {
        if (args[0] == "-") {
            std::fflush(stdout);
            WriteExportText(*window.Database, [](std::string_view bytes) {
                if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
                    throw ExportError("cannot write to standard output");
            });
            if (std::fflush(stdout) != 0) throw ExportError("cannot write to standard output");
        } else {
            ExportDatabase(window, args[0]);
        }
    } catch (const ExportError& e) {
        std::fprintf(stderr, "jorvip-cli: %s\n", e.what());
        return kExitError;
    }
    return context.Status();
}

}  // namespace jorvip::cli
