// jorvip-cli update: the update dialog's run from the terminal.
#include "cli/cmd_update.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cli/options.h"
#include "database/version_record.h"
#include "support/gbk.h"
#include "support/message_box.h"
#include "update/http_module.h"

namespace jorvip::cli {
namespace {

// Runs the database update from the terminal, or with --check only compares dates.
// UpdateCommand::Run prepares the options and the HTTP module, reads the date of the database in
// use and hands both to an Updater, which reports back through TerminalUpdate: progress goes to a
// redrawn line, endings to message boxes. Ctrl-C reaches the updater through the flag
// "interrupted", which the signal handler sets and the CancelRequested callback reads. The outcome
// is finally turned into an exit status.
std::string DateText(std::int32_t dayNumber) {
    const std::optional<std::chrono::year_month_day> date = DateOfDayNumber(dayNumber);
    // A day number that makes no valid date is shown as the bare number.
    return date ? VersionDateText(*date) : std::to_string(dayNumber);
}

// volatile sig_atomic_t is a type that a signal handler may write while the program reads it.
volatile sig_atomic_t interrupted = 0;

// Only sets the flag, since little else is allowed inside a signal handler; the run stops when the
// updater next asks CancelRequested.
extern "C" void OnInterrupt(int) { interrupted = 1; }

// The first Ctrl-C asks the run to stop; a second one ends the program at once.
class InterruptCatcher {
public:
    InterruptCatcher() {
        // Cleared before the handler is installed, so that a Ctrl-C from an earlier run in this
        // process does not cancel this one, and none pressed from now on is lost.
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        // SA_RESETHAND puts the default action back as the first signal is delivered, which is why
        // the second one ends the program.
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &old_);
    }
    ~InterruptCatcher() { ::sigaction(SIGINT, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

}  // namespace

void TerminalUpdate::DescriptorRead(const UpdateDescriptor& descriptor) {
    // A copy is kept because SayFailure needs the link after the run has ended.
    siteLink_ = std::string(descriptor.LinkUrlText());
}

void TerminalUpdate::DownloadProgressed(const DownloadProgress& p) {
    // Without a part count there is no share to draw, and the division below would be by zero.
    if (!line_.Enabled() || p.PartCount <= 0) return;
    // The parts done, and the share of the current one that has arrived.
    double done = p.PartsDone;
    // With 2 of 4 parts done and 50 of 100 bytes of the third, done is 2.5 and the bar stands at
    // 0.625. The smaller of the two sizes is taken so that a part longer than expected counts as
    // one part at most.
    if (p.PartsDone < p.PartCount && p.PartExpected > 0)
        done += static_cast<double>(std::min(p.PartBytes, p.PartExpected)) / static_cast<double>(p.PartExpected);
    // Bytes are rounded up to whole K, so 1 byte shows as 1K and 1025 bytes as 2K.
    line_.Show(ForTerminal(JORVIP_GBK("正在下载：") + std::to_string(p.PartsDone) + "/" + std::to_string(p.PartCount) +
                               "  " + std::to_string((p.Bytes + 1023) / 1024) + "K",
                           gbk_) +
               " " + ProgressBar(done / p.PartCount, 30));
}

void TerminalUpdate::UpToDate(const UpdateDescriptor& descriptor) {
    // The bar is redrawn in place, so its line has to be closed before the base class writes the
    // box; the two endings below do the same.
    EndLine();
    UpdateBoxes::UpToDate(descriptor);
}

void TerminalUpdate::Installed(const InstalledUpdate& installed) {
    EndLine();
    UpdateBoxes::Installed(installed);
}

void TerminalUpdate::Failed(const UpdateFailure& failure) {
    EndLine();
    UpdateBoxes::Failed(failure);
}

namespace {

class UpdateCommand final : public Command {
public:
    explicit UpdateCommand(UpdateOptions options) : options_(std::move(options)) {}
    void Declare(CLI::App& app) override {
        AddFlag(app, "--check", check_,
                    "only say whether a newer database is offered: exit status 0 up "
                    "to date, 100 a newer one is offered, 1 failed");
        AddOption(app, "--site", "URL", site_,
                  "fetch the update files under URL (http or https) instead of "
                  "the built-in site, with the built-in file names")
            ->check(checks::WebAddress("needs an http or https address"));
        AddArguments(app, none_, 0);
    }
    CommandHelp Help() const override {
        return {"update [OPTIONS]",
                "Downloads and installs a newer database when the update site offers one,\n"
                "in place of the database in use (or --db FILE): the descriptor, then the\n"
                "parts, undone, joined, inflated, checked and verified, written beside the old\n"
                "file and renamed over it, so that a failure at any step leaves the old file as\n"
                "it was. One progress bar for the whole download on standard error; Ctrl-C\n"
                "stops it, leaves the file as it was and exits with 130. The HTTP module\n"
                "jorvip-http.so is looked for beside the program, then in the library\n"
                "directory's jorvip folder.",
                "jorvip-cli update --check; echo $?\n"
                "jorvip-cli update\n"
                "jorvip-cli update --site http://127.0.0.1:8000/ip"};
    }
    int Run(Context& context) override;

private:
    // The starting point for a run. Run works on a copy, so the addresses, transport and callback
    // it sets do not carry over into a later run.
    UpdateOptions options_;
    bool check_ = false;
    std::optional<std::string> site_;
    std::vector<std::string> none_;
};

// The box says that the download failed; this says which request first
// failed and why, how many did, and where a site given by --site offers the
// database by hand.
void SayFailure(const Updater& updater, const TerminalUpdate& terminal, const std::optional<std::string>& site) {
    const Updater::RequestFailures& failures = updater.Failures();
    // The failure did not come from a request, so there is nothing to add to the box.
    if (failures.Count == 0) return;
    std::string line = "update: " + failures.First;
    if (failures.Count > 1) line += " (the first of " + std::to_string(failures.Count) + " requests that failed)";
    // A link that is no web address, or is empty because no descriptor was read, gives way to the
    // address passed with --site.
    if (site) line += "; the site's download page: " + (IsWebAddress(terminal.SiteLink()) ? terminal.SiteLink() : *site);
    Report(line);
}

int UpdateCommand::Run(Context& context) {
    UpdateOptions options = options_;
    const bool checkOnly = check_;
    if (site_) SiteAddresses(*site_, options);
    // A transport supplied by the caller is used as it is, and the HTTP module is then not loaded
    // at all.
    if (!options.Transport) {
        try {
            options.Transport = &LoadHttpModule();
        } catch (const HttpModuleError& e) {
            Report(e.what());
            return kExitError;
        }
    }

    // The database is looked for as the window does; without one the update
    // still runs and installs where the window would have loaded it.
    std::int32_t currentDate = 0;
    if (context.OpenDatabase()) {
        const IpDatabase& db = *context.Window().Database;
        // currentDate stays 0 both without a database and when the image has no version date;
        // --check shows either as having none.
        if (auto date = ImageVersionDate(db.Data(), db.Size())) currentDate = *date;
    }
    // The bar is drawn only for a real run with standard error on a terminal, so redirected output
    // is not filled with redraws.
    TerminalUpdate terminal(stderr, !checkOnly && ::isatty(STDERR_FILENO) == 1, context.Opts().Gbk, context.Boxes(),
                            options.DownloadPageUrl);
    // The caller's callback is copied out before the member is replaced, and the new one asks
    // both. It may be empty, hence the test before the call. All this has to happen before the
    // Updater is given the options.
    std::function<bool()> outside = options.CancelRequested;
    options.CancelRequested = [outside] { return interrupted != 0 || (outside && outside()); };
    Updater updater(terminal, options);

    if (checkOnly) {
        // A check installs nothing, so no InterruptCatcher is set up and Ctrl-C keeps its usual
        // effect.
        const std::optional<UpdateDescriptor> descriptor = updater.ReadDescriptor();
        if (!descriptor) {
            ShowErrorBox(context.Boxes(), DescriptorFailureMessage());
            SayFailure(updater, terminal, site_);
            return kExitError;
        }
        LineSink& out = context.Memo();
        const bool offered = Offers(*descriptor, currentDate);
        out.Append(JORVIP_GBK("当前数据库日期：") + (currentDate != 0 ? DateText(currentDate) : JORVIP_GBK("无")));
        out.Append(JORVIP_GBK("升级数据库日期：") + DateText(descriptor->DatabaseDate));
        out.Append(offered ? JORVIP_GBK("有更新的数据库，可以升级。") : UpToDateMessage());
        return offered ? kExitUpdateOffered : kExitUpToDate;
    }

    UpdateRunOutcome outcome;
    {
        // The catcher lives only as long as the run; the previous SIGINT action is back before the
        // outcome is reported.
        InterruptCatcher catcher;
        outcome = updater.Run(currentDate);
    }
    // Endings that came through a callback above have closed the line already; this covers a run
    // that ends without one.
    terminal.EndLine();
    switch (outcome) {
    case UpdateRunOutcome::Installed:
    case UpdateRunOutcome::UpToDate:
        return kExitOk;
    case UpdateRunOutcome::Cancelled:
        Report("update stopped; the database file is unchanged");
        return kExitInterrupted;
    case UpdateRunOutcome::DescriptorFailed:
    case UpdateRunOutcome::DownloadFailed:
        // Adds which request failed, for the two outcomes where fetching may be the cause; other
        // failures return the error status alone.
        SayFailure(updater, terminal, site_);
        return kExitError;
    default:
        return kExitError;
    }
}

}  // namespace

std::unique_ptr<Command> MakeUpdateCommand(UpdateOptions options) {
    return std::make_unique<UpdateCommand>(std::move(options));
}

// Default options stand for the built-in site and leave the transport to be loaded by Run.
std::unique_ptr<Command> MakeUpdateCommand() { return MakeUpdateCommand(UpdateOptions()); }

}  // namespace jorvip::cli
