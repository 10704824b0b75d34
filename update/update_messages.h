// The texts that the update shows (GBK), the same in the dialog's boxes, on
// the terminal and in the service's log.
#pragma once

#include <cstdint>
#include <string>

#include "support/sinks.h"
#include "update/install.h"
#include "update/updater.h"

namespace jorvip {

std::string DescriptorFailureMessage();  // 读取升级数据错误！
std::string UpToDateMessage();           // 当前数据库是最新版，无需升级！
// `downloadPageUrl` is UTF-8.
std::string DownloadFailureMessage(const std::string& downloadPageUrl);
std::string InstallFailureMessage(const std::string& path, const InstallResult& result);
// The box of a failed run.
std::string FailureMessage(const UpdateFailure& failure, const std::string& downloadPageUrl);
// 成功更新IP数据库！ with the record count and the date of the new database.
std::string InstalledMessage(const InstalledUpdate& installed);

// The endings of a run as message boxes, as the dialog shows them: an
// information box when the database is current or was installed, an error
// box when the run failed. A cancelled run shows nothing.
class UpdateBoxes : public UpdateEvents {
public:
    UpdateBoxes(MessageSink& boxes, std::string downloadPageUrl)
        : boxes_(boxes), downloadPageUrl_(std::move(downloadPageUrl)) {}
    void UpToDate(const UpdateDescriptor& descriptor) override;
    void Installed(const InstalledUpdate& installed) override;
    void Failed(const UpdateFailure& failure) override;

protected:
    MessageSink& Boxes() { return boxes_; }

private:
    MessageSink& boxes_;
    std::string downloadPageUrl_;
};

}  // namespace jorvip
