// The online update as one engine: the descriptor, the parts, their checks
// and the install, with what happens told as plain events. The update
// dialog, jorvip-cli update and the service's scheduled update all run it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/settings.h"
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

// Bounds of one run, whatever the server sends. Past any of them the run
// ends as a failed download with the file untouched.
struct UpdateLimits {
    // HTTP requests, the run's descriptor fetches included.
    std::int64_t MaxRequests = settings::kUpdateMaxRequests;
    Milliseconds MaxRunTime{settings::kUpdateMaxSeconds * 1000};
    // The joined download, and the database once inflated.
    std::size_t MaxBytes = settings::kUpdateMaxBytes;
};

// A descriptor is 280 bytes; a longer answer is not read beyond this.
inline constexpr std::size_t kDescriptorBodyLimit = 512;

// Where a run fetches from and what it names; the build's settings by default.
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
    // The dialog's show step looks for the candidate file names first (off
    // when the database file was named explicitly).
    bool ChooseFileNameOnShow = true;
};

// The descriptor and part addresses under `site` (http or https), with the
// built-in file names. False, and `options` unchanged, when `site` is no web
// address.
bool SiteAddresses(const std::string& site, UpdateOptions& options);

// True when the text before "://" is http or https in any letter case.
bool IsWebAddress(std::string_view url);

// How a run ended.
enum class UpdateRunOutcome {
    None,
    DescriptorFailed,
    UpToDate,
    DownloadFailed,
    InstallFailed,
    Installed,
    Cancelled,  // stopped on request; nothing reported, the file untouched
};

// Why a run failed.
struct UpdateFailure {
    UpdateRunOutcome Outcome = UpdateRunOutcome::DescriptorFailed;  // or DownloadFailed, InstallFailed
    // DownloadFailed: what the checks of the download found (GBK); empty
    // when the parts never came together or the run passed its bounds.
    std::string CheckReason;
    // InstallFailed: the file, and why it cannot be or was not written.
    std::string Path;
    InstallResult Install;
    // The last request that failed and why: its address, then a connection
    // error, an HTTP status, or a body that is no descriptor. May be empty.
    std::string Request;
};

// A database that a run installed.
struct InstalledUpdate {
    std::string Path;
    std::uint32_t Records = 0;
    std::string Area;  // of its version record (GBK)
    UpdateDescriptor Descriptor;
};

// What a run reports, in the order it happens. Every event has a default
// that does nothing. An event may throw to end the request it comes from.
class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;

    // Every HTTP body, the descriptor's included: its stated length (0 when
    // it states none), the bytes of it so far after every block, its end.
    virtual void TransferBegun(std::int64_t /*expected*/) {}
    virtual void TransferProgressed(std::int64_t /*received*/) {}
    virtual void TransferEnded() {}
    // During a run, about ten times a second while no data arrive.
    virtual void StillWaiting() {}

    virtual void RunBegun() {}
    virtual void DescriptorRead(const UpdateDescriptor& /*descriptor*/) {}
    // The descriptor offers nothing newer than the current date; the run ends.
    virtual void UpToDate(const UpdateDescriptor& /*descriptor*/) {}
    virtual void Offered(const UpdateDescriptor& /*descriptor*/) {}
    // The whole download: before the first part, after every block and after every part.
    virtual void DownloadProgressed(const DownloadProgress& /*progress*/) {}
    // Every part is in; the checks follow.
    virtual void Downloaded() {}
    virtual void Installed(const InstalledUpdate& /*installed*/) {}
    virtual void Failed(const UpdateFailure& /*failure*/) {}
    // The last event of every run, however it ended; the download is freed.
    virtual void RunEnded(UpdateRunOutcome /*outcome*/) {}
};

// True when a descriptor offers a database newer than `currentDate`.
inline bool Offers(const UpdateDescriptor& descriptor, std::int32_t currentDate) {
    return currentDate < descriptor.DatabaseDate;
}

class Updater : private HttpWorkEvents {
public:
    Updater(UpdateEvents& events, UpdateOptions options = {});
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // One fetch of the descriptor, validated; nothing when it fails
    // (LastFailure() says why). No event but the transfer's.
    std::optional<UpdateDescriptor> FetchDescriptor();
    // The same, tried a second time at once when the first fails.
    std::optional<UpdateDescriptor> ReadDescriptor();

    // A whole run against a database of `currentDate`: the descriptor (two
    // tries); when it offers a newer database, the install target, the
    // parts, their checks and the install, after which every later load
    // reads the new file first.
    UpdateRunOutcome Run(std::int32_t currentDate);

    // Stops a run at its next event or request, before anything is
    // installed. No effect when no run goes on.
    void RequestCancel();
    bool Running() const { return running_; }

    const std::string& LastFailure() const { return lastFailure_; }
    // The requests that failed since the last Run() or ReadDescriptor()
    // began: how many, and why the first did.
    struct RequestFailures {
        std::int64_t Count = 0;
        std::string First;
    };
    const RequestFailures& Failures() const { return failures_; }
    const UpdateOptions& Options() const { return options_; }
    HttpClient& Http() { return http_; }
    // The joined download, then the new database; only during a run.
    const std::unique_ptr<std::vector<std::uint8_t>>& DownloadImage() const { return image_; }

private:
    using Clock = std::chrono::steady_clock;

    void WorkBegin(std::int64_t expected) override;
    void Work(std::int64_t received) override;
    void WorkEnd() override;
    void Waiting() override;

    UpdateRunOutcome RunSteps(std::int32_t currentDate);
    void GatherParts(const UpdateDescriptor& descriptor);
    UpdateRunOutcome Fail(UpdateFailure failure);
    // A request failed, for `why`.
    void NoteFailure(std::string why);
    // During a run: ends it (by an exception) when it was cancelled or has run too long.
    void CheckRun();
    // During a run: CheckRun, and counts one more request against the limit.
    void BeforeRequest();

    UpdateEvents& events_;
    UpdateOptions options_;
    HttpClient http_;
    std::string lastFailure_;
    RequestFailures failures_;
    std::unique_ptr<std::vector<std::uint8_t>> image_;

    bool running_ = false;
    bool cancelRequested_ = false;
    bool gathering_ = false;  // the parts are being fetched
    Clock::time_point runStart_{};
    Clock::time_point lastData_{};
    std::int64_t requests_ = 0;
    std::int32_t receivedBytes_ = 0;  // the parts taken so far, in 32 bits as the dialog counts them
    DownloadProgress progress_;
};

}  // namespace jorvip
