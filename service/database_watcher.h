// Keeps a reloadable database on the file it was read from: checks the file
// every interval and switches when it was replaced or rewritten. A file that
// cannot be used leaves the database as it is, and is said once.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "database/reloadable_database.h"
#include "service/metrics.h"
#include "service/service_options.h"

namespace jorvip::service {

class DatabaseWatcher {
public:
    // Reloads and refusals are counted into `metrics` when given.
    DatabaseWatcher(ReloadableDatabase& database, Milliseconds interval, std::function<void(std::string_view)> log,
                    Metrics* metrics = nullptr);
    ~DatabaseWatcher();
    DatabaseWatcher(const DatabaseWatcher&) = delete;
    DatabaseWatcher& operator=(const DatabaseWatcher&) = delete;

    // Reads the file again now, changed or not. False when it cannot be used.
    bool ReloadNow();

private:
    void Loop();
    void Check();
    void Said(bool ok, bool reloaded, const LoadFailure& failure);

    ReloadableDatabase& database_;
    Milliseconds interval_;
    std::function<void(std::string_view)> log_;
    Metrics* metrics_;

    std::mutex checking_;                     // one check or reload at a time
    std::optional<FileIdentity> refused_;     // the file last found unusable for what it holds
    std::string lastProblem_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace jorvip::service
