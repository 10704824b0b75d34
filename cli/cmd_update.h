// jorvip-cli update, with the addresses of the run given (tests use a loopback server).
#pragma once

#include <cstdio>
#include <string>

#include "cli/command.h"
#include "update/update_messages.h"
#include "update/updater.h"

namespace jorvip::cli {

// Exit statuses of `update --check`, after dnf's convention.
inline constexpr int kExitUpToDate = 0;
inline constexpr int kExitUpdateOffered = 100;
// `update` stopped by Ctrl-C (128 + SIGINT, as a shell reports it).
inline constexpr int kExitInterrupted = 130;

// update, with `args` as they follow the command's name on the command line.
int RunUpdateWith(Context& context, const Arguments& args, UpdateOptions options);

// A run on a terminal: one progress bar for the whole download, redrawn in
// place, and the run's endings as the window's boxes, each on a line of its own.
class TerminalUpdate final : public UpdateBoxes {
public:
    TerminalUpdate(std::FILE* err, bool drawProgress, bool gbk, MessageSink& boxes, std::string downloadPageUrl)
        : UpdateBoxes(boxes, std::move(downloadPageUrl)), err_(err), draw_(drawProgress), gbk_(gbk) {}
    void DownloadProgressed(const DownloadProgress& progress) override;
    void UpToDate(const UpdateDescriptor& descriptor) override;
    void Installed(const InstalledUpdate& installed) override;
    void Failed(const UpdateFailure& failure) override;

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
