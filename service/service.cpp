/*
 * Builds the endpoints and server on one set of options, database handle and counts, adds the
 * watcher at Start, and drops it only after the server has been waited for.
 */
#include "service/service.h"

namespace jorvip::service {

Service::Service(std::shared_ptr<const LoadedDatabase> database, ServiceOptions options)
    : options_(std::move(options)),
      database_(std::move(database)),
      endpoints_(database_, options_, &metrics_),
      server_(endpoints_, options_, metrics_) {}

Service::~Service() {
    server_.Stop();
    server_.Wait();
    watcher_.reset();
}

void Service::Start() {
    watcher_ = std::make_unique<DatabaseWatcher>(database_, options_.WatchInterval, options_.Log, &metrics_);
    server_.Start();
}

void Service::Wait() {
    server_.Wait();
    watcher_.reset();
}

}  // namespace jorvip::service
