/*
 * Builds the texts of the update's message boxes and shows them. UpdateBoxes receives the
 * updater's events: UpToDate and Installed become information boxes, Failed an error box whose
 * text FailureMessage picks by outcome. The pieces are joined as GBK, so the download page's UTF-8
 * address is converted first.
 */
#include "update/update_messages.h"

#include "database/version_record.h"
#include "support/gbk.h"
#include "support/message_box.h"

namespace jorvip {

std::string DescriptorFailureMessage() { return JORVIP_GBK("读取升级数据错误！"); }

std::string UpToDateMessage() { return JORVIP_GBK("当前数据库是最新版，无需升级！"); }

std::string DownloadFailureMessage(const std::string& downloadPageUrl) {
    return JORVIP_GBK("下载数据库错误，请重新下载或者到主页 ") + Utf8ToGbk(downloadPageUrl) + JORVIP_GBK(" 下载更新！");
}

std::string InstallFailureMessage(const std::string& path, const InstallResult& result) {
    std::string reason;
    switch (result.Failure) {
    case InstallFailure::ReadOnly:
        reason = JORVIP_GBK("文件或目录只读，或没有写入权限。");
        break;
    case InstallFailure::NoSpace:
        reason = JORVIP_GBK("磁盘空间不足。");
        break;
    case InstallFailure::Verify:
        reason = JORVIP_GBK("写入后读回的数据与下载的数据库不符。");
        break;
    // Covers Other, and keeps the reason from being empty for a value without a case of its own.
    default:
        reason = JORVIP_GBK("写入失败。");
        break;
    }
    // Detail is ASCII and so reads the same in GBK. The closing line tells the user that the old
    // file is unchanged, which rests on InstallDatabaseFile leaving `path` alone on failure.
    return JORVIP_GBK("保存IP数据库") + path + JORVIP_GBK("错误！\n\n") + reason + "\n(" + result.Detail + ")\n" +
           JORVIP_GBK("原数据库文件未改动。");
}

std::string FailureMessage(const UpdateFailure& failure, const std::string& downloadPageUrl) {
    switch (failure.Outcome) {
    case UpdateRunOutcome::DescriptorFailed:
        return DescriptorFailureMessage();
    case UpdateRunOutcome::InstallFailed:
        return InstallFailureMessage(failure.Path, failure.Install);
    // Outcomes without a case above share the download text; CheckReason adds a line only when
    // there is one.
    default: {
        std::string message = DownloadFailureMessage(downloadPageUrl);
        if (!failure.CheckReason.empty()) message += "\n" + failure.CheckReason;
        return message;
    }
    }
}

std::string InstalledMessage(const InstalledUpdate& installed) {
    // An Area without "日" is shown whole.
    const std::string_view date = ShownDate(installed.Area);
    return JORVIP_GBK("成功更新IP数据库！\n\n记录总数：") + std::to_string(installed.Records) +
           JORVIP_GBK("条\n更新日期：") + std::string(date.empty() ? std::string_view(installed.Area) : date) +
           JORVIP_GBK("\n数据库版本：Jorv");
}

void UpdateBoxes::UpToDate(const UpdateDescriptor&) { ShowInfoBox(boxes_, UpToDateMessage()); }

void UpdateBoxes::Installed(const InstalledUpdate& installed) { ShowInfoBox(boxes_, InstalledMessage(installed)); }

void UpdateBoxes::Failed(const UpdateFailure& failure) {
    ShowErrorBox(boxes_, FailureMessage(failure, downloadPageUrl_));
}

}  // namespace jorvip
