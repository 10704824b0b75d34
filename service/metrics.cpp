/*
 * Counts what the server does and writes the totals out as Prometheus text. Request files each
 * finished answer into the calling thread's own block, by endpoint, method, status and duration,
 * and Render adds the blocks up at scrape time. Reload counts and the load time are atomics shared
 * by the whole object, outside those blocks. Tables and counters are tied by index: a slot number
 * in an array is also the position of its label, and the status and duration arrays have one extra
 * slot at the end for whatever fits no listed value.
 */
#include "service/metrics.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "database/version_record.h"

namespace jorvip::service {
namespace {

// The position of a reason here is its slot in refused_, so both need the same length and order.
// ReloadRefused finds the slot by comparing text, so a spelling that differs from
// ReloadFailureKind's would be counted nowhere.
constexpr const char* kReasons[] = {"damaged",   "too_large",  "too_short",  "no_records",
                                    "missing",   "not_a_file", "unreadable", "system"};
// The bounds as the text says them.
constexpr const char* kBoundTexts[] = {"0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005",
                                       "0.01",   "0.025",   "0.05",   "0.1",   "0.25",   "0.5",
                                       "1",      "2.5",     "5",      "10"};
// This checks only the number of texts. That each text is its bound in seconds, as 0.00025 is for
// 250'000 ns, has to be kept by hand.
static_assert(std::size(kBoundTexts) == Metrics::kBounds.size());

const char* MethodLabel(std::size_t method) {
    switch (static_cast<Method>(method)) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Other: break;
    }
    return "other";
}

std::uint64_t Load(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

void Append(std::string& out, std::uint64_t n) { out += std::to_string(n); }

void Append(std::string& out, double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, error == std::errc() ? end : text);
}

// HELP and TYPE go once before all samples of a family, so callers that loop over labels call this
// ahead of the loop.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// The date of the database's version record, as Unix time (midnight UTC).
bool VersionDateSeconds(const LoadedDatabase& database, std::int64_t& seconds) {
    // The date is text in the database and may not parse; then seconds is left untouched and the
    // caller writes no sample.
    const std::optional<std::chrono::year_month_day> date = ParseIsoDate(database.Date());
    if (!date) return false;
    // sys_days counts whole days since the Unix epoch, so the result is a multiple of 86400: the
    // day after the epoch gives 86400.
    seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::sys_days(*date).time_since_epoch()).count();
    return true;
}

}  // namespace

const char* ReloadFailureKind(const LoadFailure& failure) {
    // Asked before the switch, so a passing failure is reported as system whatever its Problem
    // says.
    if (failure.Passing()) return "system";
    switch (failure.Problem) {
    case LoadProblem::Damaged: return "damaged";
    case LoadProblem::TooLarge: return "too_large";
    case LoadProblem::TooShort: return "too_short";
    case LoadProblem::NoRecords: return "no_records";
    case LoadProblem::Directory:
    case LoadProblem::NotRegular: return "not_a_file";
    case LoadProblem::Unreadable: return "unreadable";
    case LoadProblem::OutOfMemory: return "system";
    // These three leave the switch and share the label missing. With no default case, a compiler
    // can warn when a new LoadProblem is not handled.
    case LoadProblem::None:
    case LoadProblem::Missing:
    case LoadProblem::NoFile: break;
    }
    return "missing";
}

void Metrics::Counters::Request(Endpoint endpoint, Method method, unsigned status, std::chrono::nanoseconds took) {
    const auto e = static_cast<std::size_t>(endpoint);
    // A status that is not listed makes find return the end, so code becomes 11, the extra slot
    // that Render labels other.
    const std::size_t code = static_cast<std::size_t>(std::find(kCodes.begin(), kCodes.end(), status) - kCodes.begin());
    Add(requests_[e][static_cast<std::size_t>(method)][code], 1);
    // A negative duration would turn into a huge unsigned number, so it counts as zero.
    const std::uint64_t ns = took.count() > 0 ? static_cast<std::uint64_t>(took.count()) : 0;
    // lower_bound finds the first bound not below ns, which makes bounds inclusive as le demands:
    // 250'000 ns goes to bucket 1 (0.00025), 250'001 ns to bucket 2 (0.0005). Above ten seconds
    // the index is 16, the +Inf slot. kBounds must stay sorted for this.
    const auto bound = std::lower_bound(kBounds.begin(), kBounds.end(), ns);
    const std::size_t bucket = static_cast<std::size_t>(bound - kBounds.begin());
    Add(buckets_[e][bucket], 1);
    Add(nanoseconds_[e], ns);
}

// Stamps a load time at once, so the gauge never shows the epoch before the first reload.
Metrics::Metrics() { Loaded(); }

Metrics::Counters& Metrics::AddThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A deque does not move its elements when it grows at the end, so references handed out
    // earlier stay valid; a vector would break them.
    return threads_.emplace_back();
}

void Metrics::Loaded() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    loadedAt_.store(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), std::memory_order_relaxed);
}

void Metrics::Reloaded() {
    reloads_.fetch_add(1, std::memory_order_relaxed);
    Loaded();
}

void Metrics::ReloadRefused(const LoadFailure& failure) {
    const std::string_view kind = ReloadFailureKind(failure);
    for (std::size_t i = 0; i < refused_.size(); ++i)
        if (kind == kReasons[i]) refused_[i].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::Render(const LoadedDatabase& database) const {
    // The sums of every thread's counts.
    std::uint64_t requests[kEndpoints][kMethods][kCodes.size() + 1] = {};
    std::uint64_t buckets[kEndpoints][kBounds.size() + 1] = {};
    std::uint64_t nanoseconds[kEndpoints] = {};
    std::uint64_t sent = 0, accepted = 0, refused = 0, closed = 0;
    {
        // Holds off AddThread while the deque is walked. It does not stop the counting: blocks
        // keep changing, so the sums are not one exact instant.
        std::lock_guard<std::mutex> lock(mutex_);
        // Closed before accepted: a connection that closes meanwhile was
        // accepted before, so that open never comes out below zero.
        for (const Counters& c : threads_) closed += c.closed_.load(std::memory_order_acquire);
        for (const Counters& c : threads_) {
            for (std::size_t e = 0; e < kEndpoints; ++e) {
                for (std::size_t m = 0; m < kMethods; ++m)
                    for (std::size_t s = 0; s <= kCodes.size(); ++s) requests[e][m][s] += Load(c.requests_[e][m][s]);
                for (std::size_t b = 0; b <= kBounds.size(); ++b) buckets[e][b] += Load(c.buckets_[e][b]);
                nanoseconds[e] += Load(c.nanoseconds_[e]);
            }
            sent += Load(c.sentBytes_);
            accepted += Load(c.accepted_);
            refused += Load(c.refused_);
        }
    }

    std::string out;
    Family(out, "jorvip_http_requests_total", "counter", "Requests answered, by endpoint, method and status code.");
    for (std::size_t e = 0; e < kEndpoints; ++e)
        for (std::size_t m = 0; m < kMethods; ++m)
            for (std::size_t s = 0; s <= kCodes.size(); ++s) {
                // Combinations never seen are left out, since nearly all of the possible label
                // sets stay at zero.
                if (requests[e][m][s] == 0) continue;
                out += "jorvip_http_requests_total{endpoint=\"";
                out += EndpointLabel(static_cast<Endpoint>(e));
                out += "\",method=\"";
                out += MethodLabel(m);
                out += "\",code=\"";
                out += s < kCodes.size() ? std::to_string(kCodes[s]) : std::string("other");
                out += "\"} ";
                Append(out, requests[e][m][s]);
                out += '\n';
            }

    Family(out, "jorvip_http_request_duration_seconds", "histogram",
           "Time from a request's first byte to its answer's last, by endpoint.");
    for (std::size_t e = 0; e < kEndpoints; ++e) {
        std::uint64_t count = 0;
        // The count is summed from the same copied buckets, so it always equals the +Inf line even
        // when requests finish during the scrape.
        for (std::uint64_t b : buckets[e]) count += b;
        if (count == 0) continue;
        const std::string label = std::string("endpoint=\"") + EndpointLabel(static_cast<Endpoint>(e)) + "\"";
        // Buckets are stored separately but the format wants running totals: stored 3, 2, 0 come
        // out as 3, 5, 5.
        std::uint64_t below = 0;
        for (std::size_t b = 0; b <= kBounds.size(); ++b) {
            below += buckets[e][b];
            out += "jorvip_http_request_duration_seconds_bucket{" + label + ",le=\"";
            out += b < kBounds.size() ? kBoundTexts[b] : "+Inf";
            out += "\"} ";
            Append(out, below);
            out += '\n';
        }
        out += "jorvip_http_request_duration_seconds_sum{" + label + "} ";
        Append(out, static_cast<double>(nanoseconds[e]) / 1e9);
        out += "\njorvip_http_request_duration_seconds_count{" + label + "} ";
        Append(out, count);
        out += '\n';
    }

    // Writes a family with a single sample and no labels. The type of value picks the Append
    // overload: std::uint64_t for whole numbers, double for fractions.
    auto one = [&out](const char* name, const char* type, const char* help, auto value) {
        Family(out, name, type, help);
        out += name;
        out += ' ';
        Append(out, value);
        out += '\n';
    };
    one("jorvip_http_sent_bytes_total", "counter", "Bytes written to clients, heads and bodies.", sent);
    // The subtraction is unsigned, so the comparison keeps it from wrapping round to a huge
    // number.
    one("jorvip_http_connections_open", "gauge", "Connections open now.", accepted > closed ? accepted - closed : 0);
    one("jorvip_http_connections_accepted_total", "counter", "Connections taken.", accepted);
    one("jorvip_http_connections_refused_total", "counter",
        "Connections answered 503 and closed, over the limit of open connections.", refused);
    one("jorvip_database_reloads_total", "counter",
        "Reloads done: the database file read again and put in service.", reloads_.load(std::memory_order_relaxed));

    Family(out, "jorvip_database_reload_failures_total", "counter",
           "Reloads that refused a file and kept the database in service, by the kind of reason.");
    // Unlike the request counts, every reason is written even at zero, so a first failure shows as
    // a rise from 0 to 1.
    for (std::size_t i = 0; i < refused_.size(); ++i) {
        out += "jorvip_database_reload_failures_total{reason=\"";
        out += kReasons[i];
        out += "\"} ";
        Append(out, refused_[i].load(std::memory_order_relaxed));
        out += '\n';
    }

    // Widened to exactly std::uint64_t, because a narrower integer would be ambiguous between the
    // two Append overloads.
    one("jorvip_database_records", "gauge", "Records of the database in service, the version record included.",
        std::uint64_t{database.Records()});
    Family(out, "jorvip_database_date_seconds", "gauge",
           "Date of the database in service (its version record's), as Unix time at midnight UTC.");
    std::int64_t date = 0;
    if (VersionDateSeconds(database, date)) out += "jorvip_database_date_seconds " + std::to_string(date) + "\n";
    // Stored in milliseconds and divided as a double, so 1500 is written as 1.5 seconds.
    one("jorvip_database_loaded_timestamp_seconds", "gauge",
        "Unix time at which the database in service was read, at the start or by the last reload.",
        static_cast<double>(loadedAt_.load(std::memory_order_relaxed)) / 1000.0);
    return out;
}

}  // namespace jorvip::service
