// The online update of a running service: now, then every interval, in a
// thread of its own. A database that a run installs is taken up at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "database/ip_database.h"
#include "update/updater.h"

namespace jorvip::service {

class ScheduledUpdate {
public:
    // `current` gives the database being served (may be null), whose date the
    // offer is measured against; `installed` is called after a run installed a
    // new file; `log` takes one line for every message of a run ("update: "
    // and the text, UTF-8, on one line). Without a transport in `options` the
    // HTTP module is opened for each run.
    ScheduledUpdate(std::chrono::milliseconds interval, UpdateOptions options,
                    std::function<std::shared_ptr<const IpDatabase>()> current, std::function<void()> installed,
                    std::function<void(std::string_view)> log);
    // Stops a run under way (nothing installed) and waits for the thread.
    ~ScheduledUpdate();
    ScheduledUpdate(const ScheduledUpdate&) = delete;
    ScheduledUpdate& operator=(const ScheduledUpdate&) = delete;

private:
    void Loop();
    bool Stopping();
    void RunOnce();

    std::chrono::milliseconds interval_;
    UpdateOptions options_;
    std::function<std::shared_ptr<const IpDatabase>()> current_;
    std::function<void()> installed_;
    std::function<void(std::string_view)> log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace jorvip::service
