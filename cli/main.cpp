// jorvip-cli: the command-line companion of the JorvIP window.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/commands.h"
#include "support/sockets.h"

namespace jorvip::cli {
namespace {

constexpr const char kUsage[] =
    "usage: jorvip-cli [--db FILE] [--gbk] [--json] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  info                 record count, update date, version and file of the database\n"
    "  check FILE           verify a database file completely\n"
    "  build [--utf8] INPUT OUTPUT\n"
    "                       build a database from an export text file (GBK, or\n"
    "                       UTF-8 with --utf8)\n"
    "  lookup TEXT...       address and location of each dotted address or host name\n"
    "  lookup -             one query per line of standard input; writes\n"
    "                       QUERY<TAB>ADDRESS<TAB>LOCATION per query, or\n"
    "                       QUERY<TAB>-<TAB>REASON when it is no address\n"
    "  search TEXT          every range whose location texts hold TEXT\n"
    "  range START-END      every range from the one holding START to the one holding END\n"
    "  local                this machine's address and its location\n"
    "  export FILE          the whole database as a text file (- for standard output)\n"
    "  update [--check] [--site URL]\n"
    "                       download and install a newer database; Ctrl-C stops it\n"
    "                       and leaves the file as it was (exit 130); --check only\n"
    "                       says whether one is offered: exit 0 up to date, 100 a\n"
    "                       newer one is offered, 1 failed; --site URL fetches the\n"
    "                       update files under URL instead of the built-in site\n"
    "  pack [OPTIONS] DATABASE OUTDIR\n"
    "                       write the update files of DATABASE into OUTDIR; options:\n"
    "                       --date YYYY-MM-DD, --part-size BYTES, --start N,\n"
    "                       --caption TEXT, --link URL, --level 0-9\n"
    "  import [OPTIONS] OUTPUT SOURCE...\n"
    "                       build a database from MaxMind DB, CSV or export text\n"
    "                       files and --overlay lists (import --help for more)\n"
    "  diff [--json] [--by-location] OLD NEW\n"
    "                       the address spans whose location differs; exit 0 same,\n"
    "                       3 different, 1 error\n"
    "  serve [--listen ADDR:PORT] [OPTIONS]\n"
    "                       answer lookups over HTTP in JSON (serve --help for more)\n"
    "\n"
    "options:\n"
    "  --db FILE   use FILE as the database (no search, no retry)\n"
    "  --gbk       write texts as GBK bytes instead of UTF-8\n"
    "  --json      one JSON object per result, for scripts (lookup, search, range, info)\n";

struct Command {
    const char* Name;
    int (*Run)(Context&, const Arguments&);
};

constexpr Command kCommands[] = {
    {"info", RunInfo},
    {"check", RunCheck},
    {"build", RunBuild},
    {"lookup", RunLookup},
    {"search", RunSearch},
    {"range", RunRange},
    {"local", RunLocal},
    {"export", RunExport},
    {"update", RunUpdate},
    {"pack", RunPack},
    {"import", RunImport},
    {"diff", RunDiff},
    {"serve", RunServe},
};

}  // namespace

int UsageError(const std::string& message) {
    if (!message.empty()) std::fprintf(stderr, "jorvip-cli: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

int Main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--db") == 0) {
            if (i + 1 >= argc) return UsageError("--db needs a file name");
            options.DatabasePath = argv[++i];
        } else if (std::strcmp(a, "--gbk") == 0) {
            options.Gbk = true;
        } else if (std::strcmp(a, "--json") == 0) {
            options.Json = true;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a[0] == '-' && a[1] == '-') {
            return UsageError(std::string("unknown option ") + a);
        } else {
            break;
        }
    }
    if (i >= argc) return UsageError("no command given");
    std::string name = argv[i++];
    Arguments args(argv + i, argv + argc);
    for (const Command& c : kCommands) {
        if (name != c.Name) continue;
        Context context(options);
        StartSockets();
        int status = c.Run(context, args);
        StopSockets();
        std::fflush(stdout);
        return status;
    }
    return UsageError("unknown command " + name);
}

}  // namespace jorvip::cli

int main(int argc, char** argv) {
    try {
        return jorvip::cli::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "jorvip-cli: %s\n", e.what());
        return jorvip::cli::kExitError;
    }
}
