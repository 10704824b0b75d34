// info: the database's summary, as the window shows it at start, and its file.
#include <cstdio>

#include "cli/command.h"
#include "cli/options.h"
#include "database/version_record.h"
#include "query/json_output.h"
#include "support/gbk.h"

namespace jorvip::cli {
namespace {

void PrintJson(const Context& context, const IpDatabase& db) {
    const std::uint32_t n = RecordCount(db);
    IpRecord last;
    ReadRecord(db, n - 1, last);
    const std::optional<std::chrono::year_month_day> day = ParseVersionDate(last.Area);
    const std::string date = day ? IsoDateText(*day) : std::string();
    std::string out;
    AppendJsonInfo(out, context.DatabasePath(), n, date, VersionName(last.Country));
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
}

class InfoCommand final : public Command {
public:
    void Declare(CLI::App& app) override { AddArguments(app, none_, 0); }
    CommandHelp Help() const override {
        return {"info",
                "The record count, update date and version of the database, as the window shows\n"
                "them, and the file it was read from. With --json, one object: path, records,\n"
                "date (YYYY-MM-DD, or null without a sound version record) and version.",
                "jorvip-cli info\n"
                "jorvip-cli --json info\n"
                "jorvip-cli --db /srv/Ovelt.DAT info"};
    }
    bool TakesJson() const override { return true; }
    int Run(Context& context) override {
        if (!context.OpenDatabase()) return kExitError;
        if (context.Opts().Json) {
            PrintJson(context, *context.Window().Database);
            return kExitOk;
        }
        ShowDatabaseSummary(context.Window());
        // Which file: a stray candidate in the working directory wins over the
        // one beside the program. The path goes out as the system's bytes.
        std::fflush(stdout);
        const std::string line =
            ForTerminal(JORVIP_GBK("数据库文件："), context.Opts().Gbk) + context.DatabasePath() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        return context.Status();
    }

private:
    std::vector<std::string> none_;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand() { return std::make_unique<InfoCommand>(); }

}  // namespace jorvip::cli
