#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/file_io.h"
#include "database/verify.h"

namespace jorvip::cli {
namespace {

constexpr std::size_t kShownProblems = 20;

// `raw` (a file name) goes out as it is, `gbk` converted for the terminal.
void PrintLine(const Context& context, const std::string& raw, const std::string& gbk) {
    std::string line = raw + ForTerminal(gbk, context.Opts().Gbk);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

std::string Counted(std::uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

int RunCheck(Context& context, const Arguments& args) {
    if (args.size() != 1) return UsageError("check takes one FILE");
    const std::string& path = args[0];
    IpDatabase image;
    std::string error;
    if (!ReadWholeFile(path, image, error)) {
        std::fprintf(stderr, "jorvip-cli: cannot read %s: %s\n", path.c_str(), error.c_str());
        return kExitError;
    }

    VerifyResult result = VerifyDatabase(image.Data(), image.Size(), kShownProblems);
    if (result.Ok()) {
        PrintLine(context, path, ": OK, " + Counted(result.Records, "record") + " in " +
                               std::to_string(result.Size) + " bytes, dated " + result.VersionDate);
        return kExitOk;
    }
    for (const VerifyProblem& p : result.Problems)
        PrintLine(context, {}, (p.Record ? "record " + std::to_string(*p.Record) : std::string("header")) + ": " + p.Message);
    if (result.ProblemCount > result.Problems.size())
        PrintLine(context, {}, "... and " + std::to_string(result.ProblemCount - result.Problems.size()) + " more problems");
    PrintLine(context, path, ": " + Counted(result.ProblemCount, "problem") + " in " + Counted(result.Records, "record"));
    return kExitError;
}

}  // namespace jorvip::cli
