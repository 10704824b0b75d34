#include "update/update_dialog_core.h"

#include <algorithm>
#include <cstring>

#include "database/file_limits.h"
#include "database/location.h"
#include "support/bytes.h"
#include "support/gbk.h"
#include "support/message_box.h"
#include "support/settings.h"
#include "update/civil_date.h"
#include "update/download_check.h"
#include "update/install_target.h"

namespace jorvip {
namespace {

// The answer below which a part is fetched once more.
constexpr std::size_t kShortPart = 4096;

// How often a run lets the window breathe while no data arrive.
constexpr auto kPumpInterval = std::chrono::milliseconds(100);

std::string Decimal(std::int64_t v) { return std::to_string(v); }

// Ends a run early; thrown from the progress events and between requests.
struct RunStopped {
    bool Cancelled;
};

// Enables both buttons, drops the download image and ends the run's bounds
// however a run ends.
class RunEnd {
public:
    RunEnd(UpdateView& view, std::unique_ptr<std::vector<std::uint8_t>>& image, bool& running, bool& gathering)
        : view_(view), image_(image), running_(running), gathering_(gathering) {}
    ~RunEnd() {
        image_.reset();
        running_ = false;
        gathering_ = false;
        view_.SetButtonsEnabled(true);
    }

private:
    UpdateView& view_;
    std::unique_ptr<std::vector<std::uint8_t>>& image_;
    bool& running_;
    bool& gathering_;
};

}  // namespace

UpdateOptions::UpdateOptions()
    : DescriptorUrl(settings::kUpdateDescriptorUrl),
      PartUrlFormat(settings::kUpdatePartUrlFormat),
      DownloadPageUrl(settings::kDownloadPageUrl),
      SiteUrl(settings::kSiteUrl) {}

UpdateDialogCore::UpdateDialogCore(UpdateView& view, MessageSink& boxes, UpdateOptions options)
    : IdHTTP(this, options.Timeouts, options.Transport), view_(view), boxes_(boxes), options_(std::move(options)) {}

bool IsWebAddress(std::string_view url) {
    std::size_t at = url.find("://");
    if (at == std::string_view::npos) return false;
    std::string scheme(url.substr(0, at));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme == "http" || scheme == "https";
}

std::optional<std::int32_t> VersionRecordDate(const IpRecord& record) {
    if (std::strcmp(record.Country, JORVIP_GBK("Jorv网络").c_str()) != 0) return std::nullopt;
    // ParseDecimal stops at the NUL, so the text after a marker at the very
    // end of Area reads as 0.
    auto after = [&](const char* marker) -> std::uint16_t {
        const char* at = FindSubstring(record.Area, marker);
        return at ? static_cast<std::uint16_t>(ParseDecimal(at + std::strlen(marker))) : 0;
    };
    auto year = static_cast<std::uint16_t>(ParseDecimal(record.Area));
    std::uint16_t month = after(JORVIP_GBK("年").c_str());
    std::uint16_t day = after(JORVIP_GBK("月").c_str());
    if (year == 0 || month == 0 || day == 0) return std::nullopt;
    return DayNumber(year, month, day);
}

std::string UpdateDialogCore::RecordCountCaption(std::uint32_t records) {
    return JORVIP_GBK("当前数据库记录：") + Decimal(records) + JORVIP_GBK("条");
}

std::string UpdateDialogCore::DownloadMessage() const {
    return JORVIP_GBK("下载数据库错误，请重新下载或者到主页 ") + Utf8ToGbk(options_.DownloadPageUrl) +
           JORVIP_GBK(" 下载更新！");
}

std::string UpdateDialogCore::InstallFailureMessage(const std::string& path, const InstallResult& result) {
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
    default:
        reason = JORVIP_GBK("写入失败。");
        break;
    }
    return JORVIP_GBK("保存IP数据库") + path + JORVIP_GBK("错误！\n\n") + reason + "\n(" + result.Detail + ")\n" +
           JORVIP_GBK("原数据库文件未改动。");
}

bool UpdateDialogCore::GetCopyWrite(UpdateDescriptor* buffer) {
    std::vector<std::uint8_t> image;
    lastFailure_.clear();
    BeforeRequest();
    try {
        IdHTTP.Get(options_.DescriptorUrl, image, kDescriptorBodyLimit);
    } catch (const RunStopped&) {
        throw;
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        image.clear();
    } catch (...) {
        image.clear();
    }
    if (!IsValidDescriptor(image.data(), image.size())) {
        if (lastFailure_.empty())
            lastFailure_ = options_.DescriptorUrl + ": no update descriptor (" + std::to_string(image.size()) +
                           " bytes)";
        return false;
    }
    *buffer = DecodeDescriptor(image.data());
    return true;
}

void UpdateDialogCore::ReadCurrentDatabase() {
    if (!CurrentDatabase) return;
    std::uint32_t n = RecordCount(*CurrentDatabase);
    if (n > 0) {
        IpRecord record;
        ReadRecord(*CurrentDatabase, n - 1, record);
        if (auto date = VersionRecordDate(record)) CurrentDate = *date;
    }
    view_.SetLabel1Caption(RecordCountCaption(n));
}

void UpdateDialogCore::FormShow() {
    if (options_.ChooseFileNameOnShow) ChooseDatabaseFileName();
    Updated = false;
    DialogLinkUrl = Utf8ToGbk(options_.SiteUrl);  // the link holds GBK, like the descriptor's
    view_.ShowRecordCountLine(true);
    ReadCurrentDatabase();

    UpdateDescriptor descriptor;
    if (!GetCopyWrite(&descriptor) && !GetCopyWrite(&descriptor)) {
        ShowErrorBox(boxes_, JORVIP_GBK("读取升级数据错误！"));
        return;
    }
    view_.SetLabel5Caption(descriptor.LinkCaptionText());
    DialogLinkUrl = std::string(descriptor.LinkUrlText());
    if (CurrentDate >= descriptor.DatabaseDate) ShowInfoBox(boxes_, JORVIP_GBK("当前数据库是最新版，无需升级！"));
}

void UpdateDialogCore::Button1Click() { outcome_ = Run(); }

bool UpdateDialogCore::FetchDescriptorTwice(UpdateDescriptor& descriptor) {
    return GetCopyWrite(&descriptor) || GetCopyWrite(&descriptor);
}

void UpdateDialogCore::CheckRun() {
    if (!running_) return;
    if (options_.CancelRequested && options_.CancelRequested()) cancelRequested_ = true;
    if (cancelRequested_) throw RunStopped{true};
    if (options_.Limits.MaxRunTime.count() > 0 && Clock::now() - runStart_ >= options_.Limits.MaxRunTime)
        throw RunStopped{false};
}

void UpdateDialogCore::BeforeRequest() {
    if (!running_) return;
    CheckRun();
    if (++requests_ > options_.Limits.MaxRequests) throw RunStopped{false};
}

void UpdateDialogCore::RequestCancel() {
    if (running_) cancelRequested_ = true;
}

void UpdateDialogCore::WorkBegin(std::int64_t expected) {
    IdHTTPWorkBegin(expected);
    if (gathering_) {
        progress_.PartBytes = 0;
        progress_.PartExpected = expected;
    }
    CheckRun();
}

void UpdateDialogCore::Work(std::int64_t received) {
    IdHTTPWork(received);
    lastPump_ = Clock::now();
    if (gathering_) {
        progress_.Bytes = static_cast<std::int64_t>(ReceivedBytes) + received;
        progress_.PartBytes = received;
        view_.ShowDownloadProgress(progress_);
    }
    CheckRun();
}

void UpdateDialogCore::Waiting() {
    if (!running_) return;
    // While a server sends nothing the window still answers, so that 退出 can stop the run.
    if (Clock::now() - lastPump_ >= kPumpInterval) {
        view_.ProcessEvents();
        lastPump_ = Clock::now();
    }
    CheckRun();
}

void UpdateDialogCore::GatherParts(const UpdateDescriptor& descriptor) {
    // ReceivedBytes counts the whole download in 32 bits.
    const std::size_t cap = std::min<std::size_t>(options_.Limits.MaxBytes, kMaxHttpBody);
    // Every part takes a request at least: a count beyond what is left cannot be fetched.
    if (descriptor.PartCount > options_.Limits.MaxRequests - requests_) throw RunStopped{false};
    progress_ = {0, std::max<std::int32_t>(descriptor.PartCount, 0), 0, 0, 0};
    gathering_ = true;
    view_.ShowDownloadProgress(progress_);

    std::vector<std::uint8_t>& download = *DownloadImage;
    bool retry = true;
    for (std::int32_t i = 0; i < descriptor.PartCount;) {
        // Each answer lands straight after the parts before it, and is cut away again when not taken.
        const std::size_t before = download.size();
        BeforeRequest();
        try {
            IdHTTP.Append(FormatPartUrl(options_.PartUrlFormat, i), download, cap - before);
        } catch (const HttpBodyTooLarge& e) {
            lastFailure_ = e.what();
            throw RunStopped{false};
        } catch (const RunStopped&) {
            throw;
        } catch (const std::exception& e) {
            // A part that fails is left out; the checks after the download say so.
            lastFailure_ = e.what();
            download.resize(before);
        } catch (...) {
            download.resize(before);
        }
        const std::size_t got = download.size() - before;
        if (retry && got > 0 && got < kShortPart) {
            download.resize(before);
            retry = false;
            continue;
        }
        ReceivedBytes += static_cast<std::int32_t>(got);
        retry = true;
        ++i;
        progress_ = {i, progress_.PartCount, ReceivedBytes, 0, 0};
        view_.ShowDownloadProgress(progress_);
    }
    gathering_ = false;
}

UpdateRunOutcome UpdateDialogCore::Run() {
    ReceivedBytes = 0;
    view_.SetButtonsEnabled(false);
    RunEnd end(view_, DownloadImage, running_, gathering_);
    running_ = true;
    cancelRequested_ = false;
    requests_ = 0;
    lastFailure_.clear();
    runStart_ = lastPump_ = Clock::now();
    // What a run killed during its install may have left.
    RemoveStaleInstallFiles(DatabaseDirectory + DatabaseFileName);
    try {
        return RunSteps();
    } catch (const RunStopped& stop) {
        if (stop.Cancelled) return UpdateRunOutcome::Cancelled;
        ShowErrorBox(boxes_, DownloadMessage());
        return UpdateRunOutcome::DownloadFailed;
    }
}

UpdateRunOutcome UpdateDialogCore::RunSteps() {
    UpdateDescriptor descriptor;
    if (!FetchDescriptorTwice(descriptor)) {
        ShowErrorBox(boxes_, JORVIP_GBK("读取升级数据错误！"));
        return UpdateRunOutcome::DescriptorFailed;
    }
    if (CurrentDate >= descriptor.DatabaseDate) {
        ShowInfoBox(boxes_, JORVIP_GBK("当前数据库是最新版，无需升级！"));
        return UpdateRunOutcome::UpToDate;
    }

    // Nothing is downloaded that could not be installed.
    const InstallTarget target = ChooseInstallTarget();
    if (!target.Problem.Ok()) {
        ShowErrorBox(boxes_, InstallFailureMessage(target.Path, target.Problem));
        return UpdateRunOutcome::InstallFailed;
    }

    Descrambler descrambler;
    descrambler.Load(descriptor.DescrambleStart);
    try {
        DownloadImage = std::make_unique<std::vector<std::uint8_t>>();
        GatherParts(descriptor);
    } catch (const RunStopped&) {
        throw;
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        ShowErrorBox(boxes_, DownloadMessage());
        return UpdateRunOutcome::DownloadFailed;
    } catch (...) {
        ShowErrorBox(boxes_, DownloadMessage());
        return UpdateRunOutcome::DownloadFailed;
    }
    view_.SetBarToMaximum();

    DownloadVerdict verdict;
    {
        std::vector<std::uint8_t> inflated;
        try {
            // An image larger than any reader loads would be installed only to be refused.
            verdict = CheckDownload(*DownloadImage, descrambler, descriptor.Checksum, inflated,
                                    std::min<std::size_t>(options_.Limits.MaxBytes, kMaxDatabaseFileSize));
        } catch (...) {
            verdict = {DownloadCheck::InflateFailed, {}};
        }
        // The download goes as the database takes its place.
        *DownloadImage = std::move(inflated);
    }
    if (verdict.Result != DownloadCheck::Ok) {
        ShowErrorBox(boxes_, verdict.Reason.empty() ? DownloadMessage() : DownloadMessage() + "\n" + verdict.Reason);
        return UpdateRunOutcome::DownloadFailed;
    }
    const std::vector<std::uint8_t>& image = *DownloadImage;

    // The last moment at which a stop leaves the file as it was.
    CheckRun();
    InstallResult installed = InstallDatabaseFile(target.Path, image.data(), image.size());
    if (!installed.Ok()) {
        ShowErrorBox(boxes_, InstallFailureMessage(target.Path, installed));
        return UpdateRunOutcome::InstallFailed;
    }
    // Every later load reads the new file first.
    DatabaseDirectory = target.Directory;

    std::uint32_t n = RecordCount(image.data(), image.size());
    view_.SetLabel1Caption(RecordCountCaption(n));
    IpRecord record;
    ReadRecord(image.data(), image.size(), n - 1, record);
    if (char* ri = FindSubstring(record.Area, JORVIP_GBK("日").c_str())) ri[JORVIP_GBK("日").size()] = '\0';
    ShowInfoBox(boxes_, JORVIP_GBK("成功更新IP数据库！\n\n记录总数：") + Decimal(n) + JORVIP_GBK("条\n更新日期：") +
                            record.Area + JORVIP_GBK("\n数据库版本：Jorv"));
    // The installed database is current from now on, so the same offer is not taken twice.
    CurrentDate = descriptor.DatabaseDate;
    Updated = true;
    return UpdateRunOutcome::Installed;
}

void UpdateDialogCore::Button2Click() { view_.CloseDialog(); }

void UpdateDialogCore::Label5Click() {
    if (IsWebAddress(DialogLinkUrl)) view_.OpenUrl(DialogLinkUrl);
}

void UpdateDialogCore::IdHTTPWorkBegin(std::int64_t expected) {
    view_.SetBarMaximum(expected);
    view_.SetLabel4Caption("/" + Decimal((expected + 1023) / 1024) + "K");
    view_.SetLabel3Caption(Decimal(static_cast<std::uint32_t>(ReceivedBytes / 1024)));
    view_.ShowProgressLine();
}

void UpdateDialogCore::IdHTTPWork(std::int64_t received) {
    view_.SetBarPosition(received);
    view_.SetLabel3Caption(Decimal((received + 1023) / 1024));
    view_.RepaintLabel3();
    view_.ProcessEvents();
}

void UpdateDialogCore::IdHTTPWorkEnd() { view_.ShowRecordCountLine(false); }

}  // namespace jorvip
