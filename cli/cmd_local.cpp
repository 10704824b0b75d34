// local: this machine's address and its location, as the 本机IP button shows them.
#include "cli/command.h"
#include "cli/options.h"
#include "cli/listing_output.h"
#include "query/operations.h"

namespace jorvip::cli {
namespace {

class LocalCommand final : public Command {
public:
    void Declare(CLI::App& app) override { AddArguments(app, none_, 0); }
    CommandHelp Help() const override {
        return {"local",
                "This machine's address (the first IPv4 address its host name resolves to) and\n"
                "the location the database gives for it, as the window's 本机IP button shows\n"
                "them.",
                "jorvip-cli local"};
    }
    int Run(Context& context) override {
        if (!context.OpenDatabase()) return kExitError;
        // The display clears Memo1 when the open check fails; only what stays is shown.
        MemoBuffer lines;
        MainWindowCore window(lines, context.Boxes());
        window.Database = context.Window().Database;
        BitBtn5Click(window);
        lines.PrintTo(context.Memo());
        return context.Status();
    }

private:
    std::vector<std::string> none_;
};

}  // namespace

std::unique_ptr<Command> MakeLocalCommand() { return std::make_unique<LocalCommand>(); }

}  // namespace jorvip::cli
