/*
 * Runs one database update from start to end: read the descriptor, compare dates, pick the install
 * target, gather the parts into one buffer, check and inflate them, then install. The updater is
 * also the listener of its own HTTP client, so each block received comes back here as progress and
 * as a chance to stop. A stop is an exception that passes through the HTTP call and the steps up
 * to Run, which turns it into an outcome. Failures of single requests are only noted; what ends a
 * run is reported once through the events.
 */
#include "update/updater.h"

#include <algorithm>

#include "database/file_limits.h"
#include "database/ip_database.h"
#include "database/location.h"
#include "update/descrambler.h"
#include "update/download_check.h"
#include "update/install_target.h"

namespace jorvip {
namespace {

// The answer below which a part is fetched once more.
constexpr std::size_t kShortPart = 4096;

// How often a run says that it is still waiting while no data arrive.
constexpr auto kWaitInterval = std::chrono::milliseconds(100);

// Ends a run early; thrown from the work events and between requests.
struct RunStopped {
    // True ends the run as Cancelled without a Failed event; false means a limit was passed and is
    // reported as a failed download.
    bool Cancelled;
};

UpdateFailure Failure(UpdateRunOutcome outcome) {
    UpdateFailure failure;
    failure.Outcome = outcome;
    return failure;
}

UpdateFailure DownloadFailure(std::string checkReason = {}) {
    UpdateFailure failure = Failure(UpdateRunOutcome::DownloadFailed);
    failure.CheckReason = std::move(checkReason);
    return failure;
}

UpdateFailure FailedInstall(const std::string& path, const InstallResult& result) {
    UpdateFailure failure = Failure(UpdateRunOutcome::InstallFailed);
    failure.Path = path;
    failure.Install = result;
    return failure;
}

std::string FileNameOf(const std::string& url) {
    std::size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

}  // namespace

UpdateOptions::UpdateOptions()
    : DescriptorUrl(settings::kUpdateDescriptorUrl),
      PartUrlFormat(settings::kUpdatePartUrlFormat),
      DownloadPageUrl(settings::kDownloadPageUrl),
      SiteUrl(settings::kSiteUrl) {}

bool IsWebAddress(std::string_view url) {
    std::size_t at = url.find("://");
    if (at == std::string_view::npos) return false;
    std::string scheme(url.substr(0, at));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme == "http" || scheme == "https";
}

bool SiteAddresses(const std::string& site, UpdateOptions& options) {
    std::size_t scheme = site.find("://");
    if (!IsWebAddress(site) || scheme + 3 >= site.size() || site[scheme + 3] == '/') return false;
    std::string base = site;
    if (base.back() != '/') base += '/';
    // The part format is filled in by number: a percent sign of the address stays one.
    std::string escaped;
    for (char c : base) escaped += c == '%' ? std::string("%%") : std::string(1, c);
    options.DescriptorUrl = base + FileNameOf(settings::kUpdateDescriptorUrl);
    options.PartUrlFormat = escaped + FileNameOf(settings::kUpdatePartUrlFormat);
    return true;
}

Updater::Updater(UpdateEvents& events, UpdateOptions options)
    : events_(events), options_(std::move(options)), http_(this, options_.Timeouts, options_.Transport) {}

// Works outside a run too, where BeforeRequest does nothing. A failed request empties the body, so
// a partial answer cannot pass the validation below.
std::optional<UpdateDescriptor> Updater::FetchDescriptor() {
    std::vector<std::uint8_t> image;
    lastFailure_.clear();
    BeforeRequest();
    try {
        http_.Get(options_.DescriptorUrl, image, kDescriptorBodyLimit);
    } catch (const RunStopped&) {
        // RunStopped is no std::exception; without this handler the catch-all would swallow it and
        // the run would go on.
        throw;
    } catch (const std::exception& e) {
        NoteFailure(e.what());
        image.clear();
    } catch (...) {
        image.clear();
    }
    if (!IsValidDescriptor(image.data(), image.size())) {
        // A reason noted by the failed request is kept; this text serves an answer that arrived
        // but is no descriptor, or an exception without a message.
        if (lastFailure_.empty())
            NoteFailure(options_.DescriptorUrl + ": no update descriptor (" + std::to_string(image.size()) + " bytes)");
        return std::nullopt;
    }
    return DecodeDescriptor(image.data());
}

std::optional<UpdateDescriptor> Updater::ReadDescriptor() {
    failures_ = {};
    std::optional<UpdateDescriptor> descriptor = FetchDescriptor();
    return descriptor ? descriptor : FetchDescriptor();
}

// Cancelling is tested before the time limit, so a run that meets both ends as cancelled. Once
// seen, a cancel stays set until the next Run. A MaxRunTime of zero or less means no time limit.
void Updater::CheckRun() {
    if (!running_) return;
    if (options_.CancelRequested && options_.CancelRequested()) cancelRequested_ = true;
    if (cancelRequested_) throw RunStopped{true};
    if (options_.Limits.MaxRunTime.count() > 0 && Clock::now() - runStart_ >= options_.Limits.MaxRunTime)
        throw RunStopped{false};
}

void Updater::BeforeRequest() {
    if (!running_) return;
    CheckRun();
    // With a limit of 3, the third request still goes out and the fourth ends the run.
    if (++requests_ > options_.Limits.MaxRequests) throw RunStopped{false};
}

void Updater::RequestCancel() {
    if (running_) cancelRequested_ = true;
}

void Updater::WorkBegin(std::int64_t expected) {
    events_.TransferBegun(expected);
    if (gathering_) {
        progress_.PartBytes = 0;
        progress_.PartExpected = expected;
    }
    CheckRun();
}

void Updater::Work(std::int64_t received) {
    events_.TransferProgressed(received);
    lastData_ = Clock::now();
    if (gathering_) {
        // Finished parts plus the current answer: 10000 bytes taken and 2048 received show as
        // 12048.
        progress_.Bytes = static_cast<std::int64_t>(receivedBytes_) + received;
        progress_.PartBytes = received;
        events_.DownloadProgressed(progress_);
    }
    CheckRun();
}

void Updater::WorkEnd() { events_.TransferEnded(); }

void Updater::Waiting() {
    if (!running_) return;
    if (Clock::now() - lastData_ >= kWaitInterval) {
        events_.StillWaiting();
        // Restarting the clock here spaces the waiting events by the interval; otherwise each
        // later call would send one until data came.
        lastData_ = Clock::now();
    }
    CheckRun();
}

// Joins the parts in order in image_. A count of zero or less fetches nothing and leaves the
// download empty for the checks to judge.
void Updater::GatherParts(const UpdateDescriptor& descriptor) {
    // The run counts the whole download in 32 bits.
    const std::size_t cap = std::min<std::size_t>(options_.Limits.MaxBytes, kMaxHttpBody);
    // Every part takes a request at least: a count beyond what is left cannot be fetched.
    if (descriptor.PartCount > options_.Limits.MaxRequests - requests_) throw RunStopped{false};
    progress_ = {0, std::max<std::int32_t>(descriptor.PartCount, 0), 0, 0, 0};
    gathering_ = true;
    events_.DownloadProgressed(progress_);

    std::vector<std::uint8_t>& download = *image_;
    bool retry = true;
    // The index moves only once a part is done, so `continue` asks for the same part again.
    for (std::int32_t i = 0; i < descriptor.PartCount;) {
        // Each answer lands straight after the parts before it, and is cut away again when not taken.
        const std::size_t before = download.size();
        BeforeRequest();
        try {
            http_.Append(FormatPartUrl(options_.PartUrlFormat, i), download, cap - before);
        } catch (const HttpBodyTooLarge& e) {
            // Handled ahead of the general cases, which would merely skip the part: here the whole
            // download has outgrown its cap.
            NoteFailure(e.what());
            throw RunStopped{false};
        } catch (const RunStopped&) {
            throw;
        } catch (const std::exception& e) {
            // A part that fails is left out; the checks after the download say so.
            NoteFailure(e.what());
            download.resize(before);
        } catch (...) {
            download.resize(before);
        }
        const std::size_t got = download.size() - before;
        // An answer of 1 to 4095 bytes is dropped and fetched once more; the second answer counts
        // whatever its length, so a part that really is 1000 bytes long costs two requests. An
        // empty or failed part is not retried. The extra request counts against the limit.
        if (retry && got > 0 && got < kShortPart) {
            download.resize(before);
            retry = false;
            continue;
        }
        receivedBytes_ += static_cast<std::int32_t>(got);
        retry = true;
        ++i;
        progress_ = {i, progress_.PartCount, receivedBytes_, 0, 0};
        events_.DownloadProgressed(progress_);
    }
    // Not reached when a stop or an exception leaves the loop; RunEnd clears the flag then.
    gathering_ = false;
}

void Updater::NoteFailure(std::string why) {
    // The first reason is copied before `why` is moved from.
    if (failures_.Count++ == 0) failures_.First = why;
    lastFailure_ = std::move(why);
}

// A part that arrives does not clear lastFailure_, so a failed check can still name the part that
// was skipped earlier.
UpdateRunOutcome Updater::Fail(UpdateFailure failure) {
    failure.Request = lastFailure_;
    events_.Failed(failure);
    return failure.Outcome;
}

UpdateRunOutcome Updater::Run(std::int32_t currentDate) {
    // However the run ends: the download freed, the bounds lifted, and the last event.
    class RunEnd {
    public:
        explicit RunEnd(Updater& updater) : updater_(updater) {}
        // Runs on exceptions as well; one that Run does not catch reports the outcome None. The
        // flag is down before the last event, so Running() is already false there.
        ~RunEnd() {
            updater_.image_.reset();
            updater_.running_ = false;
            updater_.gathering_ = false;
            updater_.events_.RunEnded(Outcome);
        }
        UpdateRunOutcome Outcome = UpdateRunOutcome::None;

    private:
        Updater& updater_;
    };

    receivedBytes_ = 0;
    events_.RunBegun();
    // Built after RunBegun, so the two events come as a pair, and before running_ is set, so the
    // flag cannot stay up.
    RunEnd end(*this);
    running_ = true;
    cancelRequested_ = false;
    requests_ = 0;
    lastFailure_.clear();
    failures_ = {};
    runStart_ = lastData_ = Clock::now();
    // What a run killed during its install may have left.
    RemoveStaleInstallFiles(DatabaseDirectory + DatabaseFileName);
    try {
        end.Outcome = RunSteps(currentDate);
    } catch (const RunStopped& stop) {
        // A limit passed while the descriptor is being read also ends here, as DownloadFailed and
        // not as DescriptorFailed.
        end.Outcome = stop.Cancelled ? UpdateRunOutcome::Cancelled : Fail(DownloadFailure());
    }
    return end.Outcome;
}

UpdateRunOutcome Updater::RunSteps(std::int32_t currentDate) {
    const std::optional<UpdateDescriptor> read = ReadDescriptor();
    if (!read) return Fail(Failure(UpdateRunOutcome::DescriptorFailed));
    const UpdateDescriptor& descriptor = *read;
    events_.DescriptorRead(descriptor);
    // An equal date is not newer and ends the run as up to date.
    if (!Offers(descriptor, currentDate)) {
        events_.UpToDate(descriptor);
        return UpdateRunOutcome::UpToDate;
    }
    events_.Offered(descriptor);

    // Nothing is downloaded that could not be installed.
    const InstallTarget target = ChooseInstallTarget();
    if (!target.Problem.Ok()) return Fail(FailedInstall(target.Path, target.Problem));

    Descrambler descrambler;
    descrambler.Load(descriptor.DescrambleStart);
    try {
        image_ = std::make_unique<std::vector<std::uint8_t>>();
        GatherParts(descriptor);
    } catch (const RunStopped&) {
        // Passed on to Run, which tells a cancel from a limit; the handlers below would report
        // both as a failed download.
        throw;
    } catch (const std::exception& e) {
        NoteFailure(e.what());
        return Fail(DownloadFailure());
    } catch (...) {
        return Fail(DownloadFailure());
    }
    events_.Downloaded();

    DownloadVerdict verdict;
    {
        std::vector<std::uint8_t> inflated;
        try {
            // An image larger than any reader loads would be installed only to be refused.
            verdict = CheckDownload(*image_, descrambler, descriptor.Checksum, inflated,
                                    std::min<std::size_t>(options_.Limits.MaxBytes, kMaxDatabaseFileSize));
        } catch (...) {
            // An exception from the check, such as running out of memory while inflating, counts
            // as a failed inflate with no reason text.
            verdict = {DownloadCheck::InflateFailed, {}};
        }
        // The download goes as the database takes its place.
        *image_ = std::move(inflated);
    }
    if (verdict.Result != DownloadCheck::Ok) return Fail(DownloadFailure(verdict.Reason));
    const std::vector<std::uint8_t>& image = *image_;

    // The last moment at which a stop leaves the file as it was.
    CheckRun();
    InstallResult installed = InstallDatabaseFile(target.Path, image.data(), image.size());
    if (!installed.Ok()) return Fail(FailedInstall(target.Path, installed));
    // Every later load reads the new file first.
    DatabaseDirectory = target.Directory;

    InstalledUpdate done;
    done.Path = target.Path;
    done.Records = RecordCount(image.data(), image.size());
    IpRecord record;
    // The version record is the last one: with 100 records it is index 99.
    ReadRecord(image.data(), image.size(), done.Records - 1, record);
    done.Area = record.Area;
    done.Descriptor = descriptor;
    events_.Installed(done);
    return UpdateRunOutcome::Installed;
}

}  // namespace jorvip
