/*
 * Checks the database file on a thread of its own and reloads it when it has changed. Loop sleeps
 * on wake_ and calls Check after each interval, while ReloadNow reads the file on the caller's
 * thread. Both hold checking_ while they use refused_ and lastProblem_, and both pass the outcome
 * to Said for counting and logging. mutex_ guards only stop_.
 */
#include "service/database_watcher.h"

namespace jorvip::service {

DatabaseWatcher::DatabaseWatcher(ReloadableDatabase& database, Milliseconds interval,
                                 std::function<void(std::string_view)> log, Metrics* metrics)
    : database_(database), interval_(interval), log_(std::move(log)), metrics_(metrics) {
    thread_ = std::thread([this] { Loop(); });
}

DatabaseWatcher::~DatabaseWatcher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under mutex_, so that Loop cannot miss the wake between testing stop_ and going to
        // sleep.
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DatabaseWatcher::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for gives false when the interval ran out, which means a check, and true once stop_ is
    // set.
    while (!wake_.wait_for(lock, interval_, [this] { return stop_; })) {
        lock.unlock();
        Check();
        lock.lock();
    }
}

void DatabaseWatcher::Check() {
    std::lock_guard<std::mutex> lock(checking_);
    const std::string path = database_.Snapshot()->Path();
    // The same unusable file is not read again each time.
    const std::optional<FileIdentity> now = IdentifyFile(path);
    if (refused_ && now && *refused_ == *now) return;
    bool reloaded = false;
    LoadFailure failure;
    const bool ok = database_.ReloadIfChanged(reloaded, failure);
    // A file is refused for what it holds; a failure of the system may pass.
    refused_ = ok || failure.Passing() ? std::nullopt : now;
    Said(ok, reloaded, failure);
}

bool DatabaseWatcher::ReloadNow() {
    std::lock_guard<std::mutex> lock(checking_);
    const std::string path = database_.Snapshot()->Path();
    // Taken before the read: a file put in place meanwhile has another identity, so the next check
    // does not skip it.
    const std::optional<FileIdentity> now = IdentifyFile(path);
    LoadFailure failure;
    const bool ok = database_.Reload({}, failure);
    refused_ = ok || failure.Passing() ? std::nullopt : now;
    lastProblem_.clear();  // asked for: the answer is said, also when it is the same
    Said(ok, ok, failure);
    return ok;
}

void DatabaseWatcher::Said(bool ok, bool reloaded, const LoadFailure& failure) {
    if (metrics_ && !ok) metrics_->ReloadRefused(failure);
    if (metrics_ && ok && reloaded) metrics_->Reloaded();
    if (!log_) return;
    if (!ok) {
        // A message that repeats is logged once, though ReloadRefused has counted it again.
        if (failure.Message == lastProblem_) return;
        lastProblem_ = failure.Message;
        log_("cannot reload " + failure.Message + "; still serving the database read before");
        return;
    }
    lastProblem_.clear();
    if (!reloaded) return;
    std::shared_ptr<const LoadedDatabase> db = database_.Snapshot();
    log_("reloaded " + db->Path() + ": " + std::to_string(db->Records()) + " records" +
         (db->Date().empty() ? std::string() : ", dated " + db->Date()));
}

}  // namespace jorvip::service
