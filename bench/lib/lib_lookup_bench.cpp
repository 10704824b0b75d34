// Lookups per second through libjorvip's C functions, on one thread and on
// two threads sharing one handle: the copying calls, and the lookups in a
// snapshot, which hand the texts out in place (one snapshot per thread for
// the whole run), against libmaxminddb on an mmdb of the
// same ranges (MMDB_lookup_sockaddr and MMDB_get_value of the country code
// for numbers; MMDB_lookup_string for texts; one MMDB_s shared by the
// threads). Each case runs in turn, round after round; medians, ranges and
// the ratio of the times per round.
//
// usage: jorvip-lib-lookup-bench DATABASE [FILE.mmdb [ROUNDS]]
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/spread.h"
#include "jorvip.h"

namespace {

// Each thread goes through the whole list, so a case with two threads makes 4,000,000 lookups per
// round.
constexpr std::size_t kAddresses = 2000000;

using jorvip::bench::Of;
using jorvip::bench::Spread;

// Millions of lookups per second of `threads` threads, each over all of
// `count` items; `one(i)` looks up item i and returns something to keep.
double MillionsPerSecond(unsigned threads, std::size_t count, const std::function<std::size_t(std::size_t)>& one) {
    std::atomic<std::size_t> sink{0};
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    auto work = [&] {
        // Workers report in and then wait for go, so creating the threads stays outside the timing
        // and they start together.
        ++ready;
        while (!go.load()) std::this_thread::yield();
        // The sum is local and reaches the shared atomic once at the end; adding to sink for each
        // item would make the threads contend and distort the figure.
        std::size_t s = 0;
        for (std::size_t i = 0; i < count; ++i) s += one(i);
        sink += s;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    while (ready.load() < threads) std::this_thread::yield();
    // The clock is read before go is set, so no lookup runs untimed. The joins are inside the
    // timing, so the slowest thread sets the result.
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Letting the return value depend on sink keeps the lookups' results in use, so the compiler
    // cannot drop the work. Two threads over 2,000,000 items in 0.5 s give 8.0.
    return sink.load() == 42 ? 0 : static_cast<double>(threads * count) / seconds / 1e6;
}

}  // namespace

// Returns 2 when no database is named, and 1 when a file cannot be opened or the snapshot cannot
// be taken. Figures are printed only after the last round.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATABASE [FILE.mmdb [ROUNDS]]\n", argv[0]);
        return 2;
    }
    // With 7 rounds the median is the fourth sorted figure, a measured one; an even count averages
    // the middle two.
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;
    jorvip_db* db = nullptr;
    if (int rc = jorvip_open(argv[1], &db); rc != JORVIP_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[1], jorvip_strerror(rc));
        return 1;
    }
    // Filled in only when peer is true, so each call that reaches it must be guarded by that flag.
    MMDB_s mmdb;
    const bool peer = argc > 2;
    if (peer) {
        if (int status = MMDB_open(argv[2], MMDB_MODE_MMAP, &mmdb); status != MMDB_SUCCESS) {
            std::fprintf(stderr, "%s: %s\n", argv[2], MMDB_strerror(status));
            return 1;
        }
    }

    // The fixed seed gives the same addresses in every run, which keeps runs comparable.
    std::mt19937 random(20261216);
    std::vector<std::uint32_t> addresses(kAddresses);
    for (std::uint32_t& a : addresses) a = static_cast<std::uint32_t>(random());
    std::vector<std::string> texts;
    texts.reserve(kAddresses);
    char dotted[JORVIP_ADDRESS_SIZE];
    // Formatting is done ahead of the timing, and texts[i] is the same address as addresses[i], so
    // number and text cases look up the same items.
    for (std::uint32_t a : addresses) texts.emplace_back(jorvip_format_address(a, dotted));

    // The result is local to each call, so threads share only the handle and the read-only inputs.
    auto ours = [&](std::size_t i) -> std::size_t {
        jorvip_result r;
        jorvip_lookup(db, addresses[i], &r);
        return static_cast<unsigned char>(r.country[0]) + static_cast<unsigned char>(r.area_gbk[0]);
    };
    auto oursText = [&](std::size_t i) -> std::size_t {
        jorvip_result r;
        jorvip_lookup_text_n(db, texts[i].data(), texts[i].size(), &r);
        return static_cast<unsigned char>(r.country[0]) + static_cast<unsigned char>(r.area_gbk[0]);
    };
    // The texts are read as the copying calls' callers read them: a byte of each.
    auto refSum = [](const jorvip_ref& r) -> std::size_t {
        return static_cast<unsigned char>(r.country[0]) + static_cast<unsigned char>(r.area_gbk[0]) + r.area_size;
    };
    // Taken once before any timing and shared by all threads of the snapshot cases, so acquiring
    // it is not part of their figures. It must stay held until the last lookup through it is done.
    jorvip_snapshot* snapshot = nullptr;
    if (int rc = jorvip_acquire(db, &snapshot); rc != JORVIP_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[1], jorvip_strerror(rc));
        return 1;
    }
    auto oursRef = [&](std::size_t i) -> std::size_t {
        jorvip_ref r;
        jorvip_snapshot_lookup(snapshot, addresses[i], &r);
        return refSum(r);
    };
    auto oursRefText = [&](std::size_t i) -> std::size_t {
        jorvip_ref r;
        jorvip_snapshot_lookup_text_n(snapshot, texts[i].data(), texts[i].size(), &r);
        return refSum(r);
    };
    // Gives 0 when the address has no entry or the entry has no country code; otherwise it reads
    // the first byte of the code, so that the peer's text is touched as ours is.
    auto countryCode = [](MMDB_lookup_result_s& r) -> std::size_t {
        MMDB_entry_data_s data;
        if (!r.found_entry || MMDB_get_value(&r.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS ||
            !data.has_data)
            return 0;
        return data.data_size + static_cast<unsigned char>(data.utf8_string[0]);
    };
    auto theirs = [&](std::size_t i) -> std::size_t {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The socket address needs network byte order, while addresses holds host-order numbers:
        // 0x01020304 must be stored as the bytes 1, 2, 3, 4.
        address.sin_addr.s_addr = htonl(addresses[i]);
        int error = 0;
        MMDB_lookup_result_s r = MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<const sockaddr*>(&address), &error);
        return error == MMDB_SUCCESS ? countryCode(r) : 0;
    };
    auto theirsText = [&](std::size_t i) -> std::size_t {
        int gaiError = 0, error = 0;
        // This call takes zero-terminated text and no length, hence c_str(). It reports parsing
        // errors and lookup errors separately, so both must be clear before the result is used.
        MMDB_lookup_result_s r = MMDB_lookup_string(&mmdb, texts[i].c_str(), &gaiError, &error);
        return gaiError == 0 && error == MMDB_SUCCESS ? countryCode(r) : 0;
    };

    // The vectors gain one figure per round: a for libjorvip, b for libmaxminddb, ratio for the
    // two together. Without a peer file, b and ratio stay empty.
    struct Case {
        const char* name;
        unsigned threads;
        std::function<std::size_t(std::size_t)> ours, theirs;
        std::vector<double> a, b, ratio;
    };
    // The snapshot cases are set against the same peer functions as the copying cases.
    std::vector<Case> cases = {
        {"jorvip_lookup (number), 1 thread", 1, ours, theirs, {}, {}, {}},
        {"jorvip_lookup (number), 2 threads", 2, ours, theirs, {}, {}, {}},
        {"jorvip_lookup_text (dotted), 1 thread", 1, oursText, theirsText, {}, {}, {}},
        {"jorvip_lookup_text (dotted), 2 threads", 2, oursText, theirsText, {}, {}, {}},
        {"jorvip_snapshot_lookup (number), 1 thread", 1, oursRef, theirs, {}, {}, {}},
        {"jorvip_snapshot_lookup (number), 2 threads", 2, oursRef, theirs, {}, {}, {}},
        {"jorvip_snapshot_lookup_text (dotted), 1 thread", 1, oursRefText, theirsText, {}, {}, {}},
        {"jorvip_snapshot_lookup_text (dotted), 2 threads", 2, oursRefText, theirsText, {}, {}, {}},
    };
    for (Case& c : cases) {  // warm-up
        // A quarter of the items, 500,000 per thread, with the speed discarded, so that
        // first-touch costs such as paging in the mapped file fall largely outside the measured
        // rounds.
        MillionsPerSecond(c.threads, kAddresses / 4, c.ours);
        if (peer) MillionsPerSecond(c.threads, kAddresses / 4, c.theirs);
    }
    for (int round = 0; round < rounds; ++round) {
        // Running every case once per round spreads a slow spell of the machine over the cases
        // instead of loading it onto one.
        for (Case& c : cases) {
            c.a.push_back(MillionsPerSecond(c.threads, kAddresses, c.ours));
            if (!peer) continue;
            c.b.push_back(MillionsPerSecond(c.threads, kAddresses, c.theirs));
            // Speeds are inverse to times, so theirs over ours is our time over theirs: 20 against
            // 5 million per second gives 0.25, and below 1 libjorvip is faster.
            c.ratio.push_back(c.b.back() / c.a.back());  // time ours / time theirs
        }
    }
    std::printf("libjorvip lookups with their texts (copied, or in place in a snapshot), %zu random addresses per thread, %d rounds in turn\n",
                kAddresses, rounds);
    std::printf("(millions of lookups per second: median (min-max); time ratio libjorvip/libmaxminddb)\n");
    for (const Case& c : cases) {
        const Spread a = Of(c.a);
        std::printf("  %-48s %6.2f (%.2f-%.2f)", c.name, a.Median, a.Min, a.Max);
        if (peer) {
            // The ratio shown is the median of the per-round ratios, which can differ from the
            // quotient of the two medians.
            const Spread b = Of(c.b), r = Of(c.ratio);
            std::printf("   libmaxminddb %6.2f (%.2f-%.2f)   ratio %.2f (%.2f-%.2f)", b.Median, b.Min, b.Max, r.Median,
                        r.Min, r.Max);
        }
        std::printf("\n");
    }
    if (peer) MMDB_close(&mmdb);
    // The snapshot goes back before the handle it came from is closed; all workers have been
    // joined by now.
    jorvip_release(snapshot);
    jorvip_close(db);
    return 0;
}
