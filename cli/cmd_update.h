// jorvip-cli update, with the addresses of the run given (tests use a loopback server).
#pragma once

#include "cli/command.h"
#include "update/update_dialog_core.h"

namespace jorvip::cli {

// Exit statuses of `update --check`, after dnf's convention.
inline constexpr int kExitUpToDate = 0;
inline constexpr int kExitUpdateOffered = 100;
// `update` stopped by Ctrl-C (128 + SIGINT, as a shell reports it).
inline constexpr int kExitInterrupted = 130;

// update, with `args` as they follow the command's name on the command line.
int RunUpdateWith(Context& context, const Arguments& args, UpdateOptions options);

// The descriptor and part addresses under `site` (http or https), with the
// built-in file names. False when `site` is no web address.
bool SiteAddresses(const std::string& site, UpdateOptions& options);

// Progress on a terminal: one bar for the whole download, redrawn in place.
class TerminalUpdateView final : public UpdateView {
public:
    TerminalUpdateView(std::FILE* err, bool drawProgress, bool gbk) : err_(err), draw_(drawProgress), gbk_(gbk) {}
    void SetLabel1Caption(std::string_view) override {}
    void SetLabel3Caption(std::string_view) override {}
    void SetLabel4Caption(std::string_view) override {}
    void SetLabel5Caption(std::string_view) override {}
    void ShowRecordCountLine(bool) override {}
    void ShowProgressLine() override {}
    void RepaintLabel3() override {}
    void SetBarMaximum(std::int64_t) override {}
    void SetBarPosition(std::int64_t) override {}
    void SetBarToMaximum() override {}
    void SetButtonsEnabled(bool) override {}
    void OpenUrl(const std::string&) override {}
    void ProcessEvents() override {}
    void CloseDialog() override {}
    void ShowDownloadProgress(const DownloadProgress& progress) override;

    // Ends the progress line, so that a message starts on a line of its own.
    void EndLine();

private:
    std::FILE* err_;
    bool draw_;
    bool gbk_;
    bool shown_ = false;
    std::string last_;
};

}  // namespace jorvip::cli
