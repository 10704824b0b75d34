/*
 * Runs the updater on a thread of its own, first at once and then after each interval, until the
 * destructor asks it to stop. Loop paces the runs and RunOnce prepares and performs one, reporting
 * through the log callback. The flag stop_, guarded by mutex_, both ends the wait between runs and
 * cancels a run under way.
 */
#include "service/scheduled_update.h"

#include "database/version_record.h"
#include "support/gbk.h"
#include "support/sinks.h"
#include "update/http_module.h"
#include "update/update_messages.h"

namespace jorvip::service {
namespace {

// The update's boxes as log lines.
class LogBoxes final : public MessageSink {
public:
    // Keeps a reference, so the function must outlive this object; RunOnce passes the member log_.
    explicit LogBoxes(const std::function<void(std::string_view)>& log) : log_(log) {}
    void ShowError(std::string_view text) override { Write(text); }
    void ShowInfo(std::string_view text) override { Write(text); }

private:
    void Write(std::string_view gbk) {
        std::string text = GbkToUtf8(gbk);
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        if (log_) log_("update: " + text);
    }
    const std::function<void(std::string_view)>& log_;
};

}  // namespace

// The thread starts inside the initializer list and may call the callbacks before the constructor
// returns. thread_ is declared last so that the mutex, the flag and the callbacks exist by then.
ScheduledUpdate::ScheduledUpdate(std::chrono::milliseconds interval, UpdateOptions options,
                                 std::function<std::shared_ptr<const IpDatabase>()> current,
                                 std::function<void()> installed, std::function<void(std::string_view)> log)
    : interval_(interval),
      options_(std::move(options)),
      current_(std::move(current)),
      installed_(std::move(installed)),
      log_(std::move(log)),
      thread_([this] { Loop(); }) {}

ScheduledUpdate::~ScheduledUpdate() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between Loop's check of
        // stop_ and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ScheduledUpdate::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The lock is released for the run because Stopping takes the same mutex from within it;
        // holding it would deadlock.
        lock.unlock();
        RunOnce();
        lock.lock();
        // The interval counts from the end of a run, and the predicate ignores spurious wake-ups.
        wake_.wait_for(lock, interval_, [this] { return stop_; });
    }
}

bool ScheduledUpdate::Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void ScheduledUpdate::RunOnce() {
    // A copy, so the transport and cancel callback set below last for this run only.
    UpdateOptions options = options_;
    if (!options.Transport) {
        try {
            options.Transport = &LoadHttpModule();
        } catch (const HttpModuleError& e) {
            if (log_) log_(std::string("update: ") + e.what());
            // Only this run is given up; the next interval tries to open the module again.
            return;
        }
    }
    options.CancelRequested = [this] { return Stopping(); };
    LogBoxes boxes(log_);
    UpdateBoxes events(boxes, options.DownloadPageUrl);
    Updater updater(events, options);
    // Stays 0 when no database is served or its image yields no date.
    std::int32_t currentDate = 0;
    // The shared pointer keeps the image alive while its date is read, even if a reload replaces
    // it meanwhile.
    if (std::shared_ptr<const IpDatabase> db = current_ ? current_() : nullptr)
        if (auto date = ImageVersionDate(db->Data(), db->Size())) currentDate = *date;
    if (updater.Run(currentDate) == UpdateRunOutcome::Installed && installed_) installed_();
}

}  // namespace jorvip::service
