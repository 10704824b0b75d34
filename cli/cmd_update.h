// jorvip-cli update, with the addresses of the run given (tests use a loopback server).
#pragma once

#include <cstdio>
#include <string>

#include "cli/command.h"
#include "cli/progress_line.h"
#include "update/update_messages.h"
#include "update/updater.h"

namespace jorvip::cli {

// Exit statuses of `update --check`, after dnf's convention.
inline constexpr int kExitUpToDate = 0;
inline constexpr int kExitUpdateOffered = 100;
// `update` stopped by Ctrl-C (128 + SIGINT, as a shell reports it).
inline constexpr int kExitInterrupted = 130;

// update, its runs going to the addresses of `options` (tests give a
// loopback server).
std::unique_ptr<Command> MakeUpdateCommand(UpdateOptions options);

// A run on a terminal: one progress bar for the whole download, redrawn in
// place, and the run's endings as the window's boxes, each on a line of its own.
class TerminalUpdate final : public UpdateBoxes {
public:
    TerminalUpdate(std::FILE* err, bool drawProgress, bool gbk, MessageSink& boxes, std::string downloadPageUrl)
        : UpdateBoxes(boxes, std::move(downloadPageUrl)), line_(err, drawProgress), gbk_(gbk) {}
    void DescriptorRead(const UpdateDescriptor& descriptor) override;
    void DownloadProgressed(const DownloadProgress& progress) override;
    void UpToDate(const UpdateDescriptor& descriptor) override;
    void Installed(const InstalledUpdate& installed) override;
    void Failed(const UpdateFailure& failure) override;

    // Ends the progress line, so that a message starts on a line of its own.
    void EndLine() { line_.End(true); }

    // The link that the descriptor read last names (empty: none).
    const std::string& SiteLink() const { return siteLink_; }

private:
    ProgressLine line_;
    bool gbk_;
    std::string siteLink_;
};

}  // namespace jorvip::cli
