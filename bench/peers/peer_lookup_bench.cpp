// In-process lookups with their location texts on random addresses: the
// lookup table, the window's binary search, and libmaxminddb (lookup and
// MMDB_get_value of the country code) on an mmdb of the same ranges. The
// three run in turn, round after round; medians, ranges and ratios per round.
//
// usage: jorvip-peer-lookup-bench FILE.mmdb [ROUNDS]
// (the database: the sample beside the program, or JORVIP_BENCH_DB)
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/common/sample_database.h"
#include "bench/common/spread.h"
#include "database/lookup.h"
#include "database/lookup_table.h"

namespace {

using namespace jorvip;

constexpr std::size_t kAddresses = 2000000;

using bench::Of;
using bench::Spread;

// Nanoseconds per address of one pass; `sink` keeps the work from being dropped.
double NsPerLookup(const std::vector<std::uint32_t>& addresses, const std::function<std::size_t(std::uint32_t)>& one,
                   std::size_t& sink) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint32_t a : addresses) sink += one(a);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return ns / static_cast<double>(addresses.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE.mmdb [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    std::shared_ptr<const IpDatabase> db = bench::RequireSampleDatabase();
    const LookupTable table(db);
    MMDB_s mmdb;
    if (int status = MMDB_open(argv[1], MMDB_MODE_MMAP, &mmdb); status != MMDB_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", argv[1], MMDB_strerror(status));
        return 1;
    }

    std::mt19937 random(20261216);
    std::vector<std::uint32_t> addresses(kAddresses);
    for (std::uint32_t& a : addresses) a = static_cast<std::uint32_t>(random());

    // Each returns the sizes of the texts it found, and reads their first bytes.
    auto ours = [&table](std::uint32_t a) -> std::size_t {
        std::uint32_t index = 0;
        if (!table.Find(a, index)) return 0;
        const LookupTable::Location& l = table.LocationAt(table.LocationOf(index));
        return l.Country.size() + l.Area.size() + (l.Country.empty() ? 0 : static_cast<unsigned char>(l.Country[0]));
    };
    auto window = [&db](std::uint32_t a) -> std::size_t {
        std::uint32_t index = a;
        if (!FindRecordIndex(*db, index)) return 0;
        IpRecord record;
        ReadRecord(*db, index, record);
        return static_cast<unsigned char>(record.Country[0]) + static_cast<unsigned char>(record.Area[0]);
    };
    auto peer = [&mmdb](std::uint32_t a) -> std::size_t {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(a);
        int error = 0;
        MMDB_lookup_result_s r = MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<const sockaddr*>(&address), &error);
        if (error != MMDB_SUCCESS || !r.found_entry) return 0;
        MMDB_entry_data_s data;
        if (MMDB_get_value(&r.entry, &data, "country", "iso_code", nullptr) != MMDB_SUCCESS || !data.has_data) return 0;
        return data.data_size + static_cast<unsigned char>(data.utf8_string[0]);
    };

    std::size_t sink = 0;
    std::vector<double> tOurs, tWindow, tPeer, rOurs, rWindow;
    NsPerLookup(addresses, ours, sink);  // warm-up
    NsPerLookup(addresses, peer, sink);
    for (int r = 0; r < rounds; ++r) {
        tOurs.push_back(NsPerLookup(addresses, ours, sink));
        tPeer.push_back(NsPerLookup(addresses, peer, sink));
        tWindow.push_back(NsPerLookup(addresses, window, sink));
        rOurs.push_back(tOurs.back() / tPeer.back());
        rWindow.push_back(tWindow.back() / tPeer.back());
    }
    MMDB_close(&mmdb);

    const Spread o = Of(tOurs), w = Of(tWindow), p = Of(tPeer), ro = Of(rOurs), rw = Of(rWindow);
    std::printf("in-process lookup with texts, %zu random addresses (%d rounds, in turn)\n", addresses.size(), rounds);
    std::printf("  lookup table:          %6.1f ns (%.1f-%.1f)  ratio to libmaxminddb %.2f (%.2f-%.2f)\n", o.Median,
                o.Min, o.Max, ro.Median, ro.Min, ro.Max);
    std::printf("  FindRecordIndex+Read:  %6.1f ns (%.1f-%.1f)  ratio to libmaxminddb %.2f (%.2f-%.2f)\n", w.Median,
                w.Min, w.Max, rw.Median, rw.Min, rw.Max);
    std::printf("  libmaxminddb:          %6.1f ns (%.1f-%.1f)\n", p.Median, p.Min, p.Max);
    std::printf("  table: %zu bytes beside the %zu-byte image (%u records, %u locations)%s\n", table.MemoryBytes(),
                db->Size(), table.Records(), table.Locations(), sink == 42 ? "" : "");
    return 0;
}
