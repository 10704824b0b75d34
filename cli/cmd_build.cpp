// build: a database from an export text file.
#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/options.h"
#include "cli/file_io.h"
#include "database/export_text.h"
#include "database/verify.h"
#include "database/writer.h"
#include "support/gbk.h"

namespace jorvip::cli {
namespace {

// Turns an export text file into a database file. Run reads the whole input, brings it to GBK or
// checks that it already is, parses it into records and builds the complete image in memory. Only
// when all that has worked is the output replaced, so bad input leaves an existing file alone. A
// missing version record at the end gives a warning, not a failure.
class BuildCommand final : public Command {
public:
    void Declare(CLI::App& app) override {
        AddFlag(app, "--utf8", utf8_, "INPUT is an export saved as UTF-8");
        AddArguments(app, files_, 2);
    }
    CommandHelp Help() const override {
        return {"build [OPTIONS] INPUT OUTPUT",
                "Builds a database from a text file in the export's format: START at byte 0, END\n"
                "at byte 16, then from byte 32 the Country and, behind one space, the Area; the\n"
                "empty lines and the count line at the end are allowed. Text that is not GBK is\n"
                "refused, naming the line; an export saved as UTF-8 is recognised as such and\n"
                "read with --utf8. Writes OUTPUT: N records, M bytes.",
                "jorvip-cli export ranges.txt && jorvip-cli build ranges.txt copy.DAT\n"
                "jorvip-cli build --utf8 ranges-utf8.txt copy.DAT",
                {{"INPUT", "a text file in the export's format: one range line per record, "
                                                "as the window's 解压 writes them (GBK)"},
                                     {"OUTPUT", "the database file to write; replaced only once complete"}}};
    }
    // The command works only on the two files it is given, so it needs no installed database.
    bool UsesDatabase() const override { return false; }
    int Run(Context& context) override;

private:
    bool utf8_ = false;
    std::vector<std::string> files_;
};

int BuildCommand::Run(Context& context) {
    const Arguments& args = files_;
    const bool utf8 = utf8_;
    if (args.size() != 2) return UsageError("build takes [--utf8] INPUT and OUTPUT");
    const std::string& input = args[0];
    const std::string& output = args[1];
    // `message` holds file names and ASCII; `gbk` is converted for the terminal.
    auto report = [&](const std::string& message, const std::string& gbk = {}) {
        Report(message + ForTerminal(gbk, context.Opts().Gbk));
        // Returning the status lets each failing path report and leave in one statement. The
        // version warning further down ignores the value on purpose.
        return kExitError;
    };

    std::string text, error;
    if (!ReadWholeFile(input, text, error)) return report("cannot read " + input + ": " + error);

    std::vector<WriterRecord> records;
    std::vector<std::uint8_t> image;
    try {
        if (utf8) {
            // Converted before parsing, so that the parser and the writer deal with GBK in both
            // cases.
            text = Utf8ExportToGbk(text);
        } else {
            try {
                CheckExportEncoding(text);
            } catch (const ExportTextError& e) {
                // Text that is not valid UTF-8 either is simply broken, and the rethrown error
                // goes to the outer handler. Valid UTF-8 was most likely saved in the wrong
                // encoding, so the message points to --utf8.
                if (!IsValidUtf8(text)) throw;
                return report(input + ": " + e.what() + "; give --utf8 to read it as UTF-8");
            }
        }
        records = ParseExportText(text);
        image = BuildDatabase(records);
    } catch (const ExportTextError& e) {
        return report(input + ": " + e.what());
    } catch (const DatabaseWriteError& e) {
        // Range lines are the first lines of the file: record i is line i + 1.
        return report("cannot build a database from " + input + " (record i is line i + 1): " + e.what());
    }

    // A view of the image, not a copy; image must stay unchanged until the file is written.
    std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    if (!ReplaceFileContents(output, bytes, error)) return report("cannot write " + output + ": " + error);

    const WriterRecord& last = records.back();
    // The last record has to carry the version country and an area that parses as a date. The file
    // is already in place here, so the command still ends with kExitOk.
    if (last.Country != VersionCountry() || !ParseVersionDate(last.Area))
        report("warning: " + output + ": the last line is no version record",
               JORVIP_GBK(" (Jorv网络 and a date YYYY年M月D日), so the summary shows no date"));
    // The record count includes the version record, if the input had one, since it is parsed like
    // the other lines.
    std::printf("%s: %zu records, %zu bytes\n", output.c_str(), records.size(), image.size());
    return kExitOk;
}

}  // namespace

std::unique_ptr<Command> MakeBuildCommand() { return std::make_unique<BuildCommand>(); }

}  // namespace jorvip::cli
