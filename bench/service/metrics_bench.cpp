// What the service's metrics cost a request, beside what answering it costs:
// the counts of one request on a thread's own block (alone, and with another
// thread counting at the same time), a scrape, and the answer to a lookup.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "bench/common/sample_database.h"
#include "database/reloadable_database.h"
#include "service/endpoints.h"
#include "service/metrics.h"

namespace {

using jorvip::service::Endpoint;
using jorvip::service::Method;
using jorvip::service::Metrics;

// As the server counts a lookup: its request, and the one write of its answer.
void BM_CountOneRequest(benchmark::State& state) {
    static Metrics metrics;
    static Metrics::Counters* blocks[2] = {&metrics.AddThread(), &metrics.AddThread()};
    Metrics::Counters& mine = *blocks[state.thread_index()];
    std::chrono::nanoseconds took{40'000};
    for (auto _ : state) {
        mine.Request(Endpoint::LookupOne, Method::Get, 200, took);
        mine.Sent(300);
        took += std::chrono::nanoseconds(1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CountOneRequest)->Threads(1)->Threads(2);

std::shared_ptr<const jorvip::LoadedDatabase> SampleDatabase() {
    static const auto database = [] {
        jorvip::LoadFailure failure;
        auto loaded = jorvip::LoadedDatabase::Open(jorvip::bench::SampleDatabasePath(), failure);
        if (!loaded) throw std::runtime_error(failure.Message);
        return loaded;
    }();
    return database;
}

// A scrape: the blocks of four threads that counted every endpoint.
void BM_Scrape(benchmark::State& state) {
    Metrics metrics;
    for (int t = 0; t < 4; ++t) {
        Metrics::Counters& block = metrics.AddThread();
        for (int e = 0; e <= static_cast<int>(Endpoint::Other); ++e)
            block.Request(static_cast<Endpoint>(e), Method::Get, 200, std::chrono::microseconds(50 * (e + 1)));
    }
    const auto database = SampleDatabase();
    for (auto _ : state) benchmark::DoNotOptimize(metrics.Render(*database));
}
BENCHMARK(BM_Scrape);

// For scale: the endpoints' answer to GET /v1/lookup/8.8.8.8, without HTTP.
void BM_LookupAnswer(benchmark::State& state) {
    static jorvip::ReloadableDatabase database(SampleDatabase());
    static const jorvip::service::Endpoints endpoints(database, jorvip::service::ServiceOptions{});
    for (auto _ : state) benchmark::DoNotOptimize(endpoints.Answer(Method::Get, "/v1/lookup/8.8.8.8"));
}
BENCHMARK(BM_LookupAnswer);

}  // namespace

BENCHMARK_MAIN();
