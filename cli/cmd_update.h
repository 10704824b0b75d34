// jorvip-cli update, with the addresses of the run given (tests use a loopback server).
#pragma once

#include "cli/commands.h"
#include "update/update_dialog_core.h"

namespace jorvip::cli {

int RunUpdateWith(Context& context, const Arguments& args, UpdateOptions options);

// Progress on a terminal: the dialog's progress line and bar, redrawn in place.
class TerminalUpdateView final : public UpdateView {
public:
    TerminalUpdateView(std::FILE* err, bool drawProgress, bool gbk) : err_(err), draw_(drawProgress), gbk_(gbk) {}
    void SetLabel1Caption(std::string_view) override {}
    void SetLabel3Caption(std::string_view text) override { label3_ = text; }
    void SetLabel4Caption(std::string_view text) override { label4_ = text; }
    void SetLabel5Caption(std::string_view) override {}
    void ShowRecordCountLine(bool) override;
    void ShowProgressLine() override;
    void RepaintLabel3() override { Draw(); }
    void SetBarMaximum(std::int64_t maximum) override { maximum_ = maximum; }
    void SetBarPosition(std::int64_t position) override { position_ = position; }
    void SetBarToMaximum() override { position_ = maximum_; }
    void SetButtonsEnabled(bool) override {}
    void OpenUrl(const std::string&) override {}
    void ProcessEvents() override {}
    void CloseDialog() override {}

private:
    void Draw();
    std::FILE* err_;
    bool draw_;
    bool gbk_;
    bool shown_ = false;
    std::string label3_ = "0";
    std::string label4_ = "/0K";
    std::int64_t maximum_ = 100;
    std::int64_t position_ = 0;
};

}  // namespace jorvip::cli
