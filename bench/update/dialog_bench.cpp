// The update dialog on Qt's offscreen platform: what its progress display
// costs per HTTP block, and a whole 升级 of the sample database (beside the
// program, or JORVIP_BENCH_DB) from a loopback server through the real window.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/sample_database.h"
#include "bench/update/counting_events.h"
#include "database/location.h"
#include "tests/update/update_fakes.h"
#include "update/package.h"
#include "update/unit2.h"

namespace jorvip {
namespace {

const std::vector<std::uint8_t>& SampleImage() {
    static const std::vector<std::uint8_t> image = [] {
        std::shared_ptr<IpDatabase> db = bench::RequireSampleDatabase();
        return std::vector<std::uint8_t>(db->Data(), db->Data() + db->Size());
    }();
    return image;
}

class CountingBoxes final : public MessageSink {
public:
    void ShowError(std::string_view) override { ++errors; }
    void ShowInfo(std::string_view) override { ++infos; }
    int errors = 0;
    int infos = 0;
};

// One progress event: the bar, Label3 painted at once, pending events processed.
void BM_ProgressEvent(benchmark::State& state) {
    test::TestHttpServer server;  // nothing served: the show step fails quietly
    UpdateOptions options = test::SiteOptions(server);
    QWidget owner;
    owner.resize(469, 411);
    owner.show();
    CountingBoxes boxes;
    TForm2 dialog(&owner, boxes, {}, options);
    dialog.show();
    QCoreApplication::processEvents();
    // Bodies of 1 MiB in blocks of 16 KiB, so that the bar moves at every block.
    constexpr std::int64_t kBody = 1 << 20, kBlock = 16 * 1024;
    dialog.IdHTTPWorkBegin(kBody);
    std::int64_t received = 0;
    for (auto _ : state) {
        if (received == kBody) {
            dialog.IdHTTPWorkEnd();
            dialog.IdHTTPWorkBegin(kBody);
            received = 0;
        }
        received += kBlock;
        dialog.IdHTTPWork(received);
    }
    dialog.IdHTTPWorkEnd();
}
BENCHMARK(BM_ProgressEvent)->Unit(benchmark::kMicrosecond);


// The sample database published on a loopback server, installed into a
// temporary directory.
class UpdateSite {
public:
    explicit UpdateSite(std::size_t partSize) {
        PackOptions pack;
        pack.PartSize = partSize;
        pack.DescrambleStart = 0x1234;
        test::Publish(server, PackDatabase(SampleImage(), pack));
        std::string pattern = (std::filesystem::temp_directory_path() / "jorvip-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        DatabaseDirectory = dir_ + "/";
        DatabaseFileName = "Ovelt.DAT";
    }
    ~UpdateSite() {
        std::filesystem::remove_all(dir_);
        ResetDatabaseLocation();
    }
    test::TestHttpServer server;

private:
    std::string dir_;
};

// 升级 in the dialog: descriptor, parts, inflation, checks, safe install,
// with the progress display running.
void BM_DialogUpdate(benchmark::State& state) {
    UpdateSite site(static_cast<std::size_t>(state.range(0)));
    QWidget owner;
    owner.resize(469, 411);
    owner.show();
    CountingBoxes boxes;
    TForm2 dialog(&owner, boxes, {}, test::SiteOptions(site.server));
    dialog.show();
    for (auto _ : state) {
        dialog.CurrentDate() = 0;  // so that the same offer is taken again
        dialog.Button1Click(nullptr);
        if (!dialog.Updated() || boxes.errors != 0) state.SkipWithError("not installed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(SampleImage().size()));
}
BENCHMARK(BM_DialogUpdate)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same run from the same server by the updater alone, for comparison;
// also counts the progress events of one run.
void BM_CoreUpdate(benchmark::State& state) {
    UpdateSite site(static_cast<std::size_t>(state.range(0)));
    CountingEvents events;
    Updater updater(events, test::SiteOptions(site.server));
    for (auto _ : state) {
        if (updater.Run(0) != UpdateRunOutcome::Installed) state.SkipWithError("not installed");
    }
    state.counters["events_per_run"] =
        benchmark::Counter(static_cast<double>(events.events) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(SampleImage().size()));
}
BENCHMARK(BM_CoreUpdate)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace jorvip

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
