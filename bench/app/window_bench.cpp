// The window on Qt's offscreen platform with the sample database: start-up to
// the summary, and whole-database listings in the real window while the event
// loop is watched for starvation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/application.h"
#include "app/memo_edit.h"
#include "app/unit1.h"
#include "bench/common/sample_database.h"
#include "database/location.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

using Clock = std::chrono::steady_clock;

double g_applicationStartMs = 0;
std::uint32_t g_records = 0;
QString g_firstAddress;  // start of the first record

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Records the longest time the event loop went without running a 1 ms timer.
class StarvationWatch {
public:
    StarvationWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        longest_ = {};
        last_ = Clock::now();
        timer_.start();
    }
    double StopMs() {
        Tick();
        timer_.stop();
        return Ms(longest_);
    }

private:
    void Tick() {
        const auto now = Clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    Clock::time_point last_;
    Clock::duration longest_{};
};

void BM_StartToSummaryShown(benchmark::State& state) {
    for (auto _ : state) {
        ResetDatabaseLocation();
        auto form = std::make_unique<TForm1>();
        form->show();
        QCoreApplication::processEvents();  // painted
        benchmark::DoNotOptimize(form->Memo1->LineCount());
        state.PauseTiming();
        if (form->Memo1->LineCount() != 5) state.SkipWithError("no summary: is the sample database built?");
        form.reset();
        state.ResumeTiming();
    }
    state.counters["app_start_ms"] = g_applicationStartMs;
}
BENCHMARK(BM_StartToSummaryShown)->Unit(benchmark::kMillisecond)->UseRealTime();

// One whole-database command in the real window; the memo must show every line.
void RunListing(benchmark::State& state, int mode, const QString& query, std::size_t expectedLines) {
    ResetDatabaseLocation();
    TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    QRadioButton* modes[] = {form.RadioButton1, form.RadioButton2, form.RadioButton3};
    modes[mode - 1]->click();
    form.Edit2->setText(query);
    StarvationWatch watch;
    double worst = 0;
    for (auto _ : state) {
        watch.Start();
        form.BitBtn3Click(nullptr);
        QCoreApplication::processEvents();  // the last lines painted
        worst = std::max(worst, watch.StopMs());
    }
    const std::size_t shown = static_cast<std::size_t>(form.Memo1->LineCount() - 1);
    if (expectedLines && shown != expectedLines) {
        std::fprintf(stderr, "%zu lines shown, %zu expected\n", shown, expectedLines);
        state.SkipWithError("not every line reached Memo1");
    }
    state.counters["lines"] = static_cast<double>(shown);
    state.counters["max_starved_ms"] = worst;
}

// From the first record's start (the sample database holds no range at 0.0.0.0,
// which would give the one-line range error) to 255.255.255.255: every record.
void BM_ListAllRangesInWindow(benchmark::State& state) {
    RunListing(state, 3, g_firstAddress + QStringLiteral("-255.255.255.255"), g_records + 3);
}
BENCHMARK(BM_ListAllRangesInWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SearchLocationInWindow(benchmark::State& state) {
    RunListing(state, 2, QStringLiteral("中国"), 0);
}
BENCHMARK(BM_SearchLocationInWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The window finds the database as it always does; an empty working directory
// keeps stray database files out, and JORVIP_BENCH_DB may name another file.
std::filesystem::path PrepareDatabase() {
    const std::filesystem::path db = std::filesystem::absolute(bench::SampleDatabasePath());
    std::string dir = (std::filesystem::temp_directory_path() / "jorvip-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return {};
    std::filesystem::create_symlink(db, std::filesystem::path(dir) / kDefaultDatabaseFileName);
    std::filesystem::current_path(dir);
    IpDatabase image;
    if (!LoadDatabaseFile(db.string(), image)) {
        std::fprintf(stderr, "no database at %s\n", db.c_str());
        return {};
    }
    g_records = RecordCount(image);
    IpRecord first;
    ReadRecord(image, 0, first);
    g_firstAddress = QString::fromStdString(AddressToText(HostToNetworkOrder(first.StartIp)));
    return dir;
}

}  // namespace
}  // namespace jorvip

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto start = jorvip::Clock::now();
    jorvip::Application app(argc, argv);
    jorvip::g_applicationStartMs = jorvip::Ms(jorvip::Clock::now() - start);
    const std::filesystem::path dir = jorvip::PrepareDatabase();
    if (dir.empty()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
