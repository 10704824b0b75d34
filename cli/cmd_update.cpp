// jorvip-cli update: the update dialog's run from the terminal.
#include "cli/cmd_update.h"

#include <unistd.h>

#include <cstring>

#include "support/gbk.h"
#include "support/message_box.h"
#include "update/civil_date.h"

namespace jorvip::cli {
namespace {

std::string DateText(std::int32_t dayNumber) {
    std::optional<CivilDate> date = DateOfDayNumber(dayNumber);
    if (!date) return std::to_string(dayNumber);
    return std::to_string(date->Year) + JORVIP_GBK("年") + std::to_string(date->Month) + JORVIP_GBK("月") +
           std::to_string(date->Day) + JORVIP_GBK("日");
}

}  // namespace

void TerminalUpdateView::ShowProgressLine() {
    shown_ = true;
    Draw();
}

void TerminalUpdateView::ShowRecordCountLine(bool) {
    if (draw_ && shown_) {
        std::fputs("\r\x1b[K", err_);
        std::fflush(err_);
    }
    shown_ = false;
}

void TerminalUpdateView::Draw() {
    if (!draw_ || !shown_) return;
    constexpr int kWidth = 30;
    int filled = 0;
    if (maximum_ > 0) {
        std::int64_t p = position_ < 0 ? 0 : position_ > maximum_ ? maximum_ : position_;
        filled = static_cast<int>(p * kWidth / maximum_);
    }
    std::string line = "\r" + ForTerminal(JORVIP_GBK("正在下载：") + label3_ + label4_, gbk_) + " [";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kWidth - filled), '.');
    line += "]\x1b[K";
    std::fputs(line.c_str(), err_);
    std::fflush(err_);
}

int RunUpdateWith(Context& context, const Arguments& args, UpdateOptions options) {
    bool checkOnly = false;
    for (const std::string& a : args) {
        if (a == "--check")
            checkOnly = true;
        else
            return UsageError("update takes only --check");
    }
    // The database is looked for as the window does; without one the update
    // still runs and installs where the window would have loaded it.
    bool open = context.OpenDatabase();
    options.ChooseFileNameOnShow = false;
    TerminalUpdateView view(stderr, !checkOnly && ::isatty(STDERR_FILENO) == 1, context.Opts().Gbk);
    UpdateDialogCore dialog(view, context.Boxes(), options);
    if (open) dialog.CurrentDatabase = context.Window().Database;
    dialog.ReadCurrentDatabase();

    if (checkOnly) {
        UpdateDescriptor descriptor;
        if (!dialog.GetCopyWrite(&descriptor) && !dialog.GetCopyWrite(&descriptor)) {
            ShowErrorBox(context.Boxes(), JORVIP_GBK("读取升级数据错误！"));
            return kExitError;
        }
        LineSink& out = context.Memo();
        out.Append(JORVIP_GBK("当前数据库日期：") +
                   (dialog.CurrentDate != 0 ? DateText(dialog.CurrentDate) : JORVIP_GBK("无")));
        out.Append(JORVIP_GBK("升级数据库日期：") + DateText(descriptor.DatabaseDate));
        out.Append(dialog.CurrentDate >= descriptor.DatabaseDate ? JORVIP_GBK("当前数据库是最新版，无需升级！")
                                                                 : JORVIP_GBK("有更新的数据库，可以升级。"));
        return kExitOk;
    }

    dialog.Button1Click();
    switch (dialog.LastOutcome()) {
    case UpdateRunOutcome::Installed:
    case UpdateRunOutcome::UpToDate:
        return kExitOk;
    default:
        return kExitError;
    }
}

int RunUpdate(Context& context, const Arguments& args) { return RunUpdateWith(context, args, UpdateOptions()); }

}  // namespace jorvip::cli
