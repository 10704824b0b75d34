// What the lookup service counts about itself, written out for Prometheus
// (GET /metrics, text format 0.0.4). The HTTP side counts in blocks of its
// own, one per thread, that no other thread writes: a count is a plain load
// and store, no locked instruction and no shared cache line, and a scrape
// adds the blocks up.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "database/loaded_database.h"
#include "service/endpoints.h"

namespace jorvip::service {

class Metrics {
public:
    // The status codes the service answers with; any other counts as the last.
    static constexpr std::array<unsigned, 11> kCodes = {200, 304, 400, 404, 405, 413, 414, 431, 500, 501, 503};
    // Upper bounds of the latency histogram's buckets, in nanoseconds.
    static constexpr std::array<std::uint64_t, 16> kBounds = {
        100'000,     250'000,     500'000,       1'000'000,     2'500'000,     5'000'000,
        10'000'000,  25'000'000,  50'000'000,    100'000'000,   250'000'000,   500'000'000,
        1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};

    static constexpr std::size_t kEndpoints = static_cast<std::size_t>(Endpoint::Other) + 1;
    static constexpr std::size_t kMethods = static_cast<std::size_t>(Method::Other) + 1;

    // The counts of one thread of the server.
    class alignas(64) Counters {
    public:
        // An answer sent whole: from the request's first byte to the answer's last.
        void Request(Endpoint endpoint, Method method, unsigned status, std::chrono::nanoseconds took);
        void Sent(std::size_t bytes) { Add(sentBytes_, bytes); }
        // Once per connection, from whichever thread takes, refuses or ends
        // it: locked additions. A close is counted after its connection's
        // acceptance, and read before: open connections are never below zero.
        void Accepted() { accepted_.fetch_add(1, std::memory_order_relaxed); }
        void Refused() { refused_.fetch_add(1, std::memory_order_relaxed); }
        void Closed() { closed_.fetch_add(1, std::memory_order_release); }

    private:
        friend class Metrics;
        // Only the owning thread writes: no read-modify-write needed.
        static void Add(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
            counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
        }
        std::atomic<std::uint64_t> requests_[kEndpoints][kMethods][kCodes.size() + 1];
        std::atomic<std::uint64_t> buckets_[kEndpoints][kBounds.size() + 1];  // not cumulative
        std::atomic<std::uint64_t> nanoseconds_[kEndpoints];
        std::atomic<std::uint64_t> sentBytes_{0};
        std::atomic<std::uint64_t> accepted_{0};
        std::atomic<std::uint64_t> refused_{0};
        std::atomic<std::uint64_t> closed_{0};
    };

    Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // A block for one more thread; it lives as long as this.
    Counters& AddThread();

    // A database read and switched to (also the first one).
    void Loaded();
    // A reload done (the file read again and put in service), or one that
    // refused the file.
    void Reloaded();
    void ReloadRefused(const LoadFailure& failure);

    // The whole text of /metrics; `database` is the one in service.
    std::string Render(const LoadedDatabase& database) const;

private:
    mutable std::mutex mutex_;  // over threads_' growth and reading
    std::deque<Counters> threads_;

    std::atomic<std::uint64_t> reloads_{0};
    std::array<std::atomic<std::uint64_t>, 8> refused_;  // by kind, as kReasons lists them
    std::atomic<std::int64_t> loadedAt_{0};                   // Unix time in milliseconds
};

// The kind of a reload's failure, as the label "reason" of /metrics says it:
// damaged, too_large, too_short, no_records, missing, not_a_file,
// unreadable, or system (out of descriptors or memory, an input error).
const char* ReloadFailureKind(const LoadFailure& failure);

}  // namespace jorvip::service
