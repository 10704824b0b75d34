// Lookup, loading, a full decoding pass and verification on the sample
// database (build/bin/Ovelt.DAT beside this program, or JORVIP_BENCH_DB).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/common/sample_database.h"
#include "database/ip_database.h"
#include "database/location.h"
#include "database/lookup.h"
#include "database/lookup_table.h"
#include "database/verify.h"

namespace jorvip {
namespace {

using bench::SampleDatabasePath;

// The sample, loaded once; null when there is none.
const IpDatabase* Sample() { return bench::SampleDatabase().get(); }

bool NeedSample(benchmark::State& state) {
    if (Sample()) return true;
    state.SkipWithError(("no usable database at " + SampleDatabasePath()).c_str());
    return false;
}

// Random addresses, the same in every run.
const std::vector<std::uint32_t>& RandomAddresses() {
    static const std::vector<std::uint32_t> addresses = [] {
        std::mt19937 random(20260625);
        std::vector<std::uint32_t> a(1 << 16);
        for (std::uint32_t& x : a) x = static_cast<std::uint32_t>(random());
        return a;
    }();
    return addresses;
}

// FindRecordIndex and, when found, ReadRecord of that record, for random addresses.
void BM_FindAndReadRecord(benchmark::State& state) {
    if (!NeedSample(state)) return;
    const IpDatabase& db = *Sample();
    const std::vector<std::uint32_t>& addresses = RandomAddresses();
    std::size_t i = 0, found = 0;
    IpRecord record;
    for (auto _ : state) {
        std::uint32_t value = addresses[i++ & (addresses.size() - 1)];
        if (FindRecordIndex(db, value)) {
            ReadRecord(db, value, record);
            ++found;
        }
        benchmark::DoNotOptimize(record);
    }
    state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FindAndReadRecord);

// FindRecordIndex alone.
void BM_FindRecordIndex(benchmark::State& state) {
    if (!NeedSample(state)) return;
    const IpDatabase& db = *Sample();
    const std::vector<std::uint32_t>& addresses = RandomAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        std::uint32_t value = addresses[i++ & (addresses.size() - 1)];
        benchmark::DoNotOptimize(FindRecordIndex(db, value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_FindRecordIndex);

// The lookup table: the record and its location texts, for random addresses.
void BM_LookupTableFindWithTexts(benchmark::State& state) {
    if (!NeedSample(state)) return;
    static const LookupTable table(bench::SampleDatabase());
    const std::vector<std::uint32_t>& addresses = RandomAddresses();
    std::size_t i = 0;
    for (auto _ : state) {
        std::uint32_t index = 0;
        if (table.Find(addresses[i++ & (addresses.size() - 1)], index)) {
            const LookupTable::Location& l = table.LocationAt(table.LocationOf(index));
            benchmark::DoNotOptimize(l.Country.data());
            benchmark::DoNotOptimize(l.Area.data());
        }
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_LookupTableFindWithTexts);

// Building the lookup table, as the batch lookup does at start.
void BM_LookupTableBuild(benchmark::State& state) {
    if (!NeedSample(state)) return;
    for (auto _ : state) {
        LookupTable table(bench::SampleDatabase());
        benchmark::DoNotOptimize(table.Records());
    }
}
BENCHMARK(BM_LookupTableBuild)->Unit(benchmark::kMillisecond);

// ReadRecord of random records.
void BM_ReadRandomRecord(benchmark::State& state) {
    if (!NeedSample(state)) return;
    const IpDatabase& db = *Sample();
    const std::vector<std::uint32_t>& addresses = RandomAddresses();
    std::uint32_t n = RecordCount(db);
    std::size_t i = 0;
    IpRecord record;
    for (auto _ : state) {
        ReadRecord(db, addresses[i++ & (addresses.size() - 1)] % n, record);
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_ReadRandomRecord);

// LoadDatabase as the window runs it at start-up. A fixed allocation
// threshold makes every load get fresh memory from the system, as the first
// load of a new process does, instead of reusing the heap of the last one.
void BM_LoadDatabase(benchmark::State& state) {
    if (!NeedSample(state)) return;
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::string path = SampleDatabasePath();
    std::size_t slash = path.rfind('/');
    struct NoLines final : LineSink {
        void Clear() override {}
        void Append(std::string_view) override {}
        std::size_t Count() const override { return 0; }
    } lines;
    struct NoBoxes final : MessageSink {
        void ShowError(std::string_view) override {}
        void ShowInfo(std::string_view) override {}
    } boxes;
    MainWindowCore window(lines, boxes);
    for (auto _ : state) {
        DatabaseDirectory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        DatabaseFileName = slash == std::string::npos ? path : path.substr(slash + 1);
        LoadDatabase(window);
        if (RecordCount(*window.Database) == 0) state.SkipWithError("the load failed");
        benchmark::DoNotOptimize(window.Database->Data());
    }
    ResetDatabaseLocation();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Sample()->Size()));
}
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond);

// ReadRecord of every record, in index order.
void BM_ReadEveryRecord(benchmark::State& state) {
    if (!NeedSample(state)) return;
    const IpDatabase& db = *Sample();
    std::uint32_t n = RecordCount(db);
    IpRecord record;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < n; ++i) {
            ReadRecord(db, i, record);
            benchmark::DoNotOptimize(record);
        }
    }
    state.counters["records"] = n;
}
BENCHMARK(BM_ReadEveryRecord)->Unit(benchmark::kMillisecond);

// The whole verification of jorvip-cli check.
void BM_VerifyDatabase(benchmark::State& state) {
    if (!NeedSample(state)) return;
    const IpDatabase& db = *Sample();
    for (auto _ : state) {
        VerifyResult result = VerifyDatabase(db.Data(), db.Size(), 20);
        if (!result.Ok()) state.SkipWithError("the sample database has problems");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_VerifyDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvip
