// jorvip-cli: the command-line companion of the JorvIP window. Built twice:
// as jorvip-cli, lean for the lookups of every day, and as jorvip-cli-full
// (JORVIP_FULL_PROGRAM) with the service, import and regular expressions,
// which jorvip-cli hands those to.
#include <cstdio>
#include <exception>

#include "cli/command.h"
#ifdef JORVIP_FULL_PROGRAM
#include "cli/line_regex.h"
#define JORVIP_IN_FULL_PROGRAM(make) make
#else
#define JORVIP_IN_FULL_PROGRAM(make) nullptr
#endif

namespace {

using namespace jorvip::cli;

// In the order `jorvip-cli --help` lists them.
const CommandEntry kCommands[] = {
    {"info", "record count, update date, version and file of the database", MakeInfoCommand},
    {"check", "verify a database file completely", MakeCheckCommand},
    {"build", "build a database from an export text file", MakeBuildCommand},
    {"lookup", "address and location of dotted addresses or host names; - reads them from standard input", MakeLookupCommand},
    {"search", "every range whose location texts hold a text", MakeSearchCommand},
    {"range", "every range between two addresses, or in a CIDR block", MakeRangeCommand},
    {"local", "this machine's address and its location", MakeLocalCommand},
    {"export", "the whole database as text, CSV or JSON", MakeExportCommand},
    {"annotate", "each line of a log with the location of its address, or a count per country", MakeAnnotateCommand},
    {"update", "download and install a newer database", MakeUpdateCommand},
    {"pack", "write the update files of a database for an update site", MakePackCommand},
#ifdef JORVIP_WITH_IMPORT
    {"import", "build a database from MaxMind DB, CSV and export text files and lists",
     JORVIP_IN_FULL_PROGRAM(MakeImportCommand)},
#endif
    {"diff", "the address spans whose location differs between two databases", MakeDiffCommand},
#ifdef JORVIP_WITH_SERVICE
    {"serve", "answer lookups over HTTP in JSON, for programs and pipelines", JORVIP_IN_FULL_PROGRAM(MakeServeCommand)},
#endif
};

ProgramParts Parts() {
    ProgramParts parts;
#ifdef JORVIP_FULL_PROGRAM
    parts.CompilePattern = CompileLineRegex;
#endif
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Main(argc, argv, kCommands, Parts());
    } catch (const std::exception& e) {
        Report(e.what());
        return kExitError;
    }
}
