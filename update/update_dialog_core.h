// The update dialog's state and handlers, without any toolkit: the Qt dialog,
// jorvip-cli and the tests each supply an UpdateView and a MessageSink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/ip_database.h"
#include "support/sinks.h"
#include "update/descriptor.h"
#include "update/http_client.h"
#include "update/install.h"

namespace jorvip {

// Where the download of a run stands: the parts the descriptor names, those
// finished (taken or skipped), the bytes of this run's parts so far (the
// current one included), and the current answer's bytes and stated length
// (0 when it states none).
struct DownloadProgress {
    std::int32_t PartsDone = 0;
    std::int32_t PartCount = 0;
    std::int64_t Bytes = 0;
    std::int64_t PartBytes = 0;
    std::int64_t PartExpected = 0;
};

// The dialog's controls as the handlers use them. Texts are GBK.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void SetLabel1Caption(std::string_view text) = 0;  // record-count line
    virtual void SetLabel3Caption(std::string_view text) = 0;  // kilobytes received
    virtual void SetLabel4Caption(std::string_view text) = 0;  // "/" kilobytes expected "K"
    virtual void SetLabel5Caption(std::string_view text) = 0;  // the link
    // Label1 shown, Label2-4 hidden; `repaintNow` paints Label1 at once.
    virtual void ShowRecordCountLine(bool repaintNow) = 0;
    // Label1 hidden, Label2-4 shown and painted at once.
    virtual void ShowProgressLine() = 0;
    virtual void RepaintLabel3() = 0;
    virtual void SetBarMaximum(std::int64_t maximum) = 0;
    virtual void SetBarPosition(std::int64_t position) = 0;
    virtual void SetBarToMaximum() = 0;
    // Off while a run goes on. 升级 follows it; 退出 may stay enabled to stop the run.
    virtual void SetButtonsEnabled(bool enabled) = 0;
    virtual void OpenUrl(const std::string& url) = 0;  // the browser
    virtual void ProcessEvents() = 0;
    virtual void CloseDialog() = 0;
    // The whole download of a run, after every block and every part.
    virtual void ShowDownloadProgress(const DownloadProgress&) {}
};

// Bounds of one run of 升级, whatever the server sends. Past any of them the
// run ends with the download message and the file untouched.
struct UpdateLimits {
    // HTTP requests, the run's descriptor fetches included.
    std::int64_t MaxRequests = settings::kUpdateMaxRequests;
    Milliseconds MaxRunTime{settings::kUpdateMaxSeconds * 1000};
    // The joined download, and the database once inflated.
    std::size_t MaxBytes = settings::kUpdateMaxBytes;
};

// A descriptor is 280 bytes; a longer answer is not read beyond this.
inline constexpr std::size_t kDescriptorBodyLimit = 512;

// Where the run fetches from and what it names; the build's settings by default.
struct UpdateOptions {
    UpdateOptions();
    std::string DescriptorUrl;
    std::string PartUrlFormat;  // one "%02d"
    std::string DownloadPageUrl;
    std::string SiteUrl;
    HttpTimeouts Timeouts;
    UpdateLimits Limits;
    // None: the HTTP module, opened on the first request.
    HttpTransport* Transport = nullptr;
    // Asked during a run, at every progress event and between requests: true
    // ends the run as RequestCancel() does.
    std::function<bool()> CancelRequested;
    // The show step looks for the candidate file names first (off when the
    // database file was named explicitly).
    bool ChooseFileNameOnShow = true;
};

// How the last run of Button1Click ended.
enum class UpdateRunOutcome {
    None,
    DescriptorFailed,
    UpToDate,
    DownloadFailed,
    InstallFailed,
    Installed,
    Cancelled,  // stopped by the user; nothing shown, the file untouched
};

class UpdateDialogCore : private HttpWorkEvents {
public:
    UpdateDialogCore(UpdateView& view, MessageSink& boxes, UpdateOptions options = {});
    UpdateDialogCore(const UpdateDialogCore&) = delete;
    UpdateDialogCore& operator=(const UpdateDialogCore&) = delete;

    // Fields of the dialog.
    std::int32_t CurrentDate = 0;
    std::int32_t ReceivedBytes = 0;
    std::unique_ptr<std::vector<std::uint8_t>> DownloadImage;  // only during a run
    std::shared_ptr<const IpDatabase> CurrentDatabase;          // borrowed, only read
    bool Updated = false;
    std::string DialogLinkUrl;
    HttpClient IdHTTP;

    // Fetches and validates the descriptor; copies it into *buffer only when valid.
    bool GetCopyWrite(UpdateDescriptor* buffer);
    void FormShow();
    // The part of the show step that reads the current database: the
    // record-count caption and CurrentDate.
    void ReadCurrentDatabase();
    void Button1Click();
    void Button2Click();
    void Label5Click();
    void IdHTTPWorkBegin(std::int64_t expected);
    void IdHTTPWork(std::int64_t received);
    void IdHTTPWorkEnd();

    // Stops a running 升级 at its next progress event or request, before
    // anything is installed. No effect when no run goes on.
    void RequestCancel();
    bool Running() const { return running_; }

    UpdateRunOutcome LastOutcome() const { return outcome_; }
    // Why the last request that failed did (its address, then a connection
    // error, an HTTP status, or a body that is no descriptor); empty when the
    // last descriptor fetch or run had none. For faces that can say more
    // than the box.
    const std::string& LastFailure() const { return lastFailure_; }
    const UpdateOptions& Options() const { return options_; }

    // The texts the dialog shows (GBK).
    static std::string RecordCountCaption(std::uint32_t records);
    std::string DownloadMessage() const;
    static std::string InstallFailureMessage(const std::string& path, const InstallResult& result);

private:
    using Clock = std::chrono::steady_clock;

    void WorkBegin(std::int64_t expected) override;
    void Work(std::int64_t received) override;
    void WorkEnd() override { IdHTTPWorkEnd(); }
    void Waiting() override;

    UpdateRunOutcome Run();
    UpdateRunOutcome RunSteps();
    bool FetchDescriptorTwice(UpdateDescriptor& descriptor);
    void GatherParts(const UpdateDescriptor& descriptor);
    // During a run: ends it (by an exception) when it was cancelled or has run too long.
    void CheckRun();
    // During a run: CheckRun, and counts one more request against the limit.
    void BeforeRequest();

    UpdateView& view_;
    MessageSink& boxes_;
    UpdateOptions options_;
    UpdateRunOutcome outcome_ = UpdateRunOutcome::None;
    std::string lastFailure_;

    bool running_ = false;
    bool cancelRequested_ = false;
    bool gathering_ = false;  // the parts are being fetched
    Clock::time_point runStart_{};
    Clock::time_point lastPump_{};
    std::int64_t requests_ = 0;
    DownloadProgress progress_;
};

// True when the text before "://" is http or https in any letter case.
bool IsWebAddress(std::string_view url);

// The day number of a version record (Country "Jorv网络", Area "Y年M月D日...");
// nothing when a number is missing or 0 or the date does not exist.
std::optional<std::int32_t> VersionRecordDate(const IpRecord& record);

}  // namespace jorvip
