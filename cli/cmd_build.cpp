#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/file_io.h"
#include "database/export_text.h"
#include "database/verify.h"
#include "database/writer.h"
#include "support/gbk.h"

namespace jorvip::cli {

int RunBuild(Context& context, const Arguments& arguments) {
    // --utf8: the input is an export saved as UTF-8.
    Arguments args = arguments;
    bool utf8 = false;
    if (!args.empty() && args[0] == "--utf8") {
        utf8 = true;
        args.erase(args.begin());
    }
    if (args.size() != 2) return UsageError("build takes [--utf8] INPUT and OUTPUT");
    const std::string& input = args[0];
    const std::string& output = args[1];
    // `message` holds file names and ASCII; `gbk` is converted for the terminal.
    auto report = [&](const std::string& message, const std::string& gbk = {}) {
        std::string text = "jorvip-cli: " + message + ForTerminal(gbk, context.Opts().Gbk) + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return kExitError;
    };

    std::string text, error;
    if (!ReadWholeFile(input, text, error)) return report("cannot read " + input + ": " + error);

    std::vector<WriterRecord> records;
    std::vector<std::uint8_t> image;
    try {
        if (utf8) {
            text = Utf8ExportToGbk(text);
        } else {
            try {
                CheckExportEncoding(text);
            } catch (const ExportTextError& e) {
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

    std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    if (!ReplaceFileContents(output, bytes, error)) return report("cannot write " + output + ": " + error);

    const WriterRecord& last = records.back();
    if (last.Country != VersionCountry() || !ParseVersionDate(last.Area))
        report("warning: " + output + ": the last line is no version record",
               JORVIP_GBK(" (Jorv网络 and a date YYYY年M月D日), so the summary shows no date"));
    std::printf("%s: %zu records, %zu bytes\n", output.c_str(), records.size(), image.size());
    return kExitOk;
}

}  // namespace jorvip::cli
