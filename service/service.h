// The lookup service as a whole: the database handle, the endpoints, the
// HTTP server, the watcher that reloads the file when it is replaced, and
// the counts of all of them that /metrics shows.
// Signals are the caller's: it calls ReloadNow() and Stop().
#pragma once

#include <cstdint>
#include <memory>

#include "database/reloadable_database.h"
#include "service/database_watcher.h"
#include "service/endpoints.h"
#include "service/http_server.h"
#include "service/metrics.h"
#include "service/service_options.h"

namespace jorvip::service {

class Service {
public:
    // Binds the listening socket (throws std::system_error when it cannot).
    // `database` must come from a file, which is then watched.
    Service(std::shared_ptr<const LoadedDatabase> database, ServiceOptions options);
    ~Service();

    std::uint16_t Port() const { return server_.Port(); }
    // Serves and watches the file until Stop().
    void Start();
    // Reads the database file again at once; false when it cannot be used.
    bool ReloadNow() { return watcher_ ? watcher_->ReloadNow() : false; }
    void Stop() { server_.Stop(); }
    // Returns when stopped and every request in flight is answered.
    void Wait();

    ReloadableDatabase& Database() { return database_; }

private:
    ServiceOptions options_;
    ReloadableDatabase database_;
    Metrics metrics_;
    Endpoints endpoints_;
    HttpServer server_;
    std::unique_ptr<DatabaseWatcher> watcher_;
};

}  // namespace jorvip::service
