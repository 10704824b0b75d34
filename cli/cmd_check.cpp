// check: the complete verification of a database file.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/file_io.h"
#include "query/json_output.h"
#include "database/verify.h"
#include "database/version_record.h"

namespace jorvip::cli {
namespace {

// Verifies a database file and prints the result as text or as one JSON object. Run picks the
// database in use or a named file, hands its bytes to VerifyDatabase with a limit on how many
// problems to keep, and then prints from the VerifyResult alone. This constant is the limit for
// text and the next one for JSON. Both forms end with an error status when there is any problem.
constexpr std::size_t kShownProblems = 20;
constexpr std::size_t kJsonProblems = 1000;

// `raw` (a file name) goes out as it is, `gbk` converted for the terminal.
void PrintLine(const Context& context, const std::string& raw, const std::string& gbk) {
    // Only the GBK part is converted. A file name is already in the system's own bytes, and
    // converting it could garble it.
    std::string line = raw + ForTerminal(gbk, context.Opts().Gbk);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Adds the plural s for every number but one: "0 records", "1 record", "2 records".
std::string Counted(std::uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

const char* KindName(VerifyProblemKind kind) {
    switch (kind) {
    case VerifyProblemKind::Structure: return "structure";
    case VerifyProblemKind::Order: return "order";
    case VerifyProblemKind::Version: return "version";
    case VerifyProblemKind::Text: return "text";
    }
    // Reached only by a value outside the enumeration; the caller appends the result to a string,
    // so it must not be null.
    return "structure";
}

// Puts the object together by hand. Text from outside goes through the AppendJson functions, which
// write it as JSON strings, while numbers and fixed names are appended directly.
void PrintJson(const std::string& path, const VerifyResult& result) {
    std::string out = "{\"path\":";
    AppendJsonString(out, path);
    out += ",\"ok\":";
    out += result.Ok() ? "true" : "false";
    out += ",\"records\":" + std::to_string(result.Records) + ",\"bytes\":" + std::to_string(result.Size) +
           ",\"date\":";
    // The date is written in ISO form, or as null when the version text does not parse as a date.
    if (const auto day = ParseVersionDate(result.VersionDate)) {
        out += "\"" + IsoDateText(*day) + "\"";
    } else {
        out += "null";
    }
    // problem_count is the full total and may exceed the length of the list: 1500 problems give
    // 1500 here and 1000 entries in problems.
    out += ",\"problem_count\":" + std::to_string(result.ProblemCount) + ",\"problems\":[";
    for (std::size_t i = 0; i < result.Problems.size(); ++i) {
        const VerifyProblem& p = result.Problems[i];
        out += i ? ",{\"record\":" : "{\"record\":";
        // A problem without a record number belongs to no single record. It becomes null here and
        // "header" in the text output.
        out += p.Record ? std::to_string(*p.Record) : "null";
        out += ",\"kind\":\"";
        out += KindName(p.Kind);
        out += "\",\"message\":";
        AppendJsonGbk(out, p.Message);
        out += '}';
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

class CheckCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddArguments(app, files_, 1);
    }
    CommandHelp Help() const override {
        return {"check [OPTIONS] [FILE]",
                "Verifies a database file completely: the header, every index entry, record,\n"
                "redirect and text (inside the file, ended within 255 bytes, valid GBK), that\n"
                "every record lies where records can be, the order of the ranges and the version\n"
                "record. Writes FILE: OK and the record count, or the first 20 problems and how\n"
                "many there are; the exit status is then 1. With --json, one object: path, ok,\n"
                "records, bytes, date, problem_count and problems (the first 1000, each with\n"
                "record, kind and message).",
                "jorvip-cli check Ovelt.DAT\n"
                "jorvip-cli check\n"
                "jorvip-cli check --json new.DAT",
                {{"FILE", "the database file to verify; without it, the database in use "
                                              "(--db, or the one the search finds)"}}};
    }
    bool TakesJson() const override { return true; }
    int Run(Context& context) override;

private:
    std::vector<std::string> files_;
};

int CheckCommand::Run(Context& context) {
    const bool json = context.Opts().Json;
    // Limits only the problems that are kept. ProblemCount goes on counting past it, which the
    // "more problems" line relies on.
    const std::size_t keep = json ? kJsonProblems : kShownProblems;
    VerifyResult result;
    std::string path;
    if (files_.empty()) {
        if (!context.OpenDatabase()) return kExitError;
        path = context.DatabasePath();
        // Refers to the database the window holds, so nothing is copied for the check.
        const IpDatabase& db = *context.Window().Database;
        result = VerifyDatabase(db.Data(), db.Size(), keep);
    } else {
        // Both would name the database to verify, so giving the two together is refused rather
        // than letting one win silently.
        if (context.Opts().DatabasePath) return UsageError("check takes FILE or --db, not both");
        path = files_[0];
        IpDatabase image;
        std::string error;
        // The file is read as plain bytes, and judging them is left to VerifyDatabase.
        if (!ReadWholeFile(path, image, error)) {
            Report("cannot read " + path + ": " + error);
            return kExitError;
        }
        // The image is gone at the end of this block, while result is used below. The result must
        // therefore hold its own text and not point into the image.
        result = VerifyDatabase(image.Data(), image.Size(), keep);
    }

    if (json) {
        PrintJson(path, result);
        // Problems give the same exit status as in text mode, so a script need not parse the
        // object to learn the outcome.
        return result.Ok() ? kExitOk : kExitError;
    }
    if (result.Ok()) {
        PrintLine(context, path, ": OK, " + Counted(result.Records, "record") + " in " +
                                     std::to_string(result.Size) + " bytes, dated " + result.VersionDate);
        return kExitOk;
    }
    for (const VerifyProblem& p : result.Problems)
        PrintLine(context, {},
                  (p.Record ? "record " + std::to_string(*p.Record) : std::string("header")) + ": " + p.Message);
    // With 25 problems, 20 are listed above and this line says "... and 5 more problems".
    if (result.ProblemCount > result.Problems.size())
        PrintLine(context, {},
                  "... and " + std::to_string(result.ProblemCount - result.Problems.size()) + " more problems");
    // The closing line gives the full total, not the number of lines shown.
    PrintLine(context, path,
              ": " + Counted(result.ProblemCount, "problem") + " in " + Counted(result.Records, "record"));
    return kExitError;
}

}  // namespace

std::unique_ptr<Command> MakeCheckCommand() { return std::make_unique<CheckCommand>(); }

}  // namespace jorvip::cli
