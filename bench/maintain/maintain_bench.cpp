// diff of the sample database against a copy with 1 % of its ranges changed,
// and import of a City-layout MaxMind DB file (JORVIP_BENCH_MMDB; the
// benchmark is skipped without one: bench/maintain/import_bench.sh makes it).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "bench/common/sample_database.h"
#include "database/writer.h"
#include "maintain/diff.h"
#include "maintain/import.h"

namespace jorvip {
namespace {

// The sample with every hundredth range given another Area, and one range
// in two hundred split in two.
const IpDatabase& ChangedSample() {
    static const IpDatabase changed = [] {
        std::shared_ptr<IpDatabase> sample = bench::RequireSampleDatabase();
        std::uint32_t n = RecordCount(*sample);
        std::vector<WriterRecord> records;
        std::mt19937 random(1);
        for (std::uint32_t i = 0; i + 1 < n; ++i) {
            RecordView r;
            ReadRecordView(sample->Data(), sample->Size(), i, r);
            WriterRecord w{r.StartIp, r.EndIp, std::string(r.Country), std::string(r.Area), std::nullopt};
            if (random() % 100 == 0) w.Area += " (changed)";
            if (random() % 200 == 0 && r.EndIp > r.StartIp) {
                WriterRecord first = w;
                first.EndIp = r.StartIp + (r.EndIp - r.StartIp) / 2;
                w.StartIp = first.EndIp + 1;
                w.Country += "*";
                records.push_back(first);
            }
            records.push_back(std::move(w));
        }
        VersionRecord version;
        version.Area = VersionDateText(2030, 1, 1);
        std::vector<std::uint8_t> image = BuildDatabase(records, version);
        return IpDatabase(image.data(), image.size());
    }();
    return changed;
}

void BM_DiffSampleSized(benchmark::State& state) {
    std::shared_ptr<IpDatabase> sample = bench::RequireSampleDatabase();
    const IpDatabase& changed = ChangedSample();
    maintain::DiffSummary summary;
    for (auto _ : state) {
        std::uint64_t seen = 0;
        summary = maintain::DiffDatabases(*sample, changed, [&](const maintain::DiffSpan& s) { seen += s.End - s.Start; });
        benchmark::DoNotOptimize(seen);
    }
    state.counters["ranges"] = static_cast<double>(summary.OldRanges);
    state.counters["spans"] = static_cast<double>(summary.Spans);
}
BENCHMARK(BM_DiffSampleSized)->Unit(benchmark::kMillisecond);

double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The whole import: read, name, join, check the size, write, verify, save.
void BM_ImportCityMmdb(benchmark::State& state) {
    const char* path = std::getenv("JORVIP_BENCH_MMDB");
    if (!path) {
        state.SkipWithError("JORVIP_BENCH_MMDB names no file (bench/maintain/import_bench.sh makes one)");
        return;
    }
    maintain::ImportResult result;
    for (auto _ : state) {
        maintain::Importer importer({});
        importer.AddSource(path);
        result = importer.Finish();
        std::ofstream out("/dev/null", std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.Image.data()), static_cast<std::streamsize>(result.Image.size()));
    }
    state.counters["networks"] = static_cast<double>(result.Sources.at(0).RangesRead);
    state.counters["ranges"] = static_cast<double>(result.RangesWritten);
    state.counters["peak_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_ImportCityMmdb)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace jorvip
