// The listings, the export and the batch lookup on the sample database
// (beside the program, or the file that JORVIP_BENCH_DB names).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/sample_database.h"
#include "database/location.h"
#include "database/lookup_table.h"
#include "query/batch_lookup.h"
#include "query/export.h"
#include "query/listing_writer.h"
#include "query/operations.h"
#include "support/gbk.h"
#include "support/sockets.h"

namespace jorvip {
namespace {

// Times location search, address listing, text export and batch lookup with no screen output, so
// that the query code itself is measured. The window operations run on a MainWindowCore whose line
// sink counts lines or hands blocks to a callback, and whose message sink drops everything; the
// export text and the batch lookup are called directly. Query strings and random addresses are
// made before the timed loops. The address generators have fixed seeds, so each run of the program
// works on the same input.
std::shared_ptr<IpDatabase> SampleDatabase() { return bench::RequireSampleDatabase(); }

// Memo1 that only counts.
class CountingLines final : public LineSink {
public:
    void Clear() override { count_ = 0; }
    void Append(std::string_view line) override {
        ++count_;
        bytes_ += line.size();
    }
    std::size_t Count() const override { return count_; }
    std::size_t Bytes() const { return bytes_; }

private:
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

// An error that an operation reports goes unseen here; where a "lines" counter is set, it is the
// sign that a listing did real work.
class NoBoxes final : public MessageSink {
public:
    void ShowError(std::string_view) override {}
    void ShowInfo(std::string_view) override {}
};

void Search(benchmark::State& state, const std::string& utf8Query) {
    CountingLines memo;
    NoBoxes boxes;
    MainWindowCore window(memo, boxes);
    window.Database = SampleDatabase();
    NullPump pump;
    const std::string query = Utf8ToGbk(utf8Query);
    for (auto _ : state) {
        // Emptied at each pass, so that the count read after the loop is one listing's lines and
        // not the sum of all passes.
        memo.Clear();
        SearchLocation(window, query, pump);
        benchmark::DoNotOptimize(memo.Count());
    }
    state.counters["lines"] = static_cast<double>(memo.Count());
    state.counters["records"] = RecordCount(*window.Database);
}

// A text that no record holds leaves the scan alone to be timed; a frequent one adds the cost of
// the matching lines.
void BM_SearchLocationNoMatch(benchmark::State& state) { Search(state, "火星"); }
void BM_SearchLocationManyMatches(benchmark::State& state) { Search(state, "国"); }
BENCHMARK(BM_SearchLocationNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchLocationManyMatches)->Unit(benchmark::kMillisecond);

// From the first record's start (the sample holds no range at 0.0.0.0, where
// the listing would stop at once with its error line) to 255.255.255.255.
void BM_ListAddressRangeAll(benchmark::State& state) {
    CountingLines memo;
    NoBoxes boxes;
    MainWindowCore window(memo, boxes);
    window.Database = SampleDatabase();
    NullPump pump;
    IpRecord first;
    ReadRecord(*window.Database, 0, first);
    char start[16];
    const std::string query = std::string(start, FormatDottedHost(first.StartIp, start)) + "-255.255.255.255";
    for (auto _ : state) {
        memo.Clear();
        ListAddressRange(window, query, pump);
        benchmark::DoNotOptimize(memo.Count());
    }
    state.counters["lines"] = static_cast<double>(memo.Count());
}
BENCHMARK(BM_ListAddressRangeAll)->Unit(benchmark::kMillisecond);

// The same two listings as jorvip-cli writes them: record lines gathered
// into blocks, each location converted to UTF-8 once; the blocks dropped.
void ListingWriterBench(benchmark::State& state, const ModeButtons& modes, const std::string& query) {
    NoBoxes boxes;
    // Adds up over all passes, since SetBytesProcessed wants the total and divides by the time
    // itself.
    std::size_t bytes = 0;
    for (auto _ : state) {
        ListingWriter lines(true, [&bytes](std::string_view block) { bytes += block.size(); });
        MainWindowCore window(lines, boxes);
        window.Database = SampleDatabase();
        NullPump pump;
        BitBtn3Click(window, modes, query, pump);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
void BM_ListingWriterRangeAll(benchmark::State& state) {
    ListingWriterBench(state, ModeButtons{false, false, true}, "1.0.0.0-255.255.255.255");
}
void BM_ListingWriterSearchManyMatches(benchmark::State& state) {
    ListingWriterBench(state, ModeButtons{false, true, false}, Utf8ToGbk("国"));
}
BENCHMARK(BM_ListingWriterRangeAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWriterSearchManyMatches)->Unit(benchmark::kMillisecond);

// The export's text in blocks, dropped: formatting alone.
void BM_WriteExportText(benchmark::State& state) {
    std::shared_ptr<IpDatabase> db = SampleDatabase();
    std::size_t bytes = 0;
    for (auto _ : state) WriteExportText(*db, [&bytes](std::string_view block) { bytes += block.size(); });
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteExportText)->Unit(benchmark::kMillisecond);

// Unlike the block version, this holds the whole text in one string, so the cost of that memory is
// included. size is overwritten at each pass, so the counter shows the length of one text.
void BM_BuildExportText(benchmark::State& state) {
    std::shared_ptr<IpDatabase> db = SampleDatabase();
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = BuildExportText(*db);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildExportText)->Unit(benchmark::kMillisecond);

// The whole export as the window runs it: text, temporary file, fsync, rename.
void BM_ExportToFile(benchmark::State& state) {
    CountingLines memo;
    NoBoxes boxes;
    MainWindowCore window(memo, boxes);
    window.Database = SampleDatabase();
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // directory's name.
    char pattern[] = "/tmp/jorvip-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    const std::string path = std::string(pattern) + "/export.txt";
    // Every pass writes to the same path, so from the second one on the export meets the file of
    // the pass before.
    for (auto _ : state) ExportDatabase(window, path);
    // The file has to go first: rmdir removes only an empty directory.
    std::remove(path.c_str());
    ::rmdir(pattern);
}
BENCHMARK(BM_ExportToFile)->Unit(benchmark::kMillisecond);

// The batch lookup's work per line, on random dotted addresses.
void BatchLookupBench(benchmark::State& state, bool json) {
    std::mt19937 random(42);
    std::vector<std::string> queries;
    for (int i = 0; i < 1000000; ++i) {
        std::uint32_t a = random();
        queries.push_back(std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
                          std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255));
    }
    std::string input;
    for (const std::string& q : queries) input += q + "\n";
    const LookupTable table(SampleDatabase());
    const RecordSearch search(table);
    BatchOptions options;
    options.Json = json;
    constexpr std::size_t kPiece = 1u << 20;
    for (auto _ : state) {
        BatchLookup batch(search, options, kPiece);
        // Copies the input into the batch's own space, as reads from a file would fill it; a piece
        // may end in the middle of a line. n is bounded by the space, by kPiece and by what is
        // left. The output is dropped after each piece so that answers do not pile up. With an
        // empty space n would be 0 and the loop would not advance.
        for (std::size_t at = 0; at < input.size();) {
            const std::span<char> space = batch.Space();
            const std::size_t n = std::min({space.size(), kPiece, input.size() - at});
            std::memcpy(space.data(), input.data() + at, n);
            batch.Commit(n);
            at += n;
            batch.Output().clear();
        }
        batch.End();
        benchmark::DoNotOptimize(batch.Output().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
}
void BM_BatchLookupText(benchmark::State& state) { BatchLookupBench(state, false); }
void BM_BatchLookupJson(benchmark::State& state) { BatchLookupBench(state, true); }
BENCHMARK(BM_BatchLookupText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchLookupJson)->Unit(benchmark::kMillisecond);

// End to end but for the process start: 1,000,000 random dotted addresses
// read from a file, answers written to /dev/null.
void BM_BatchLookupFromFile(benchmark::State& state) {
    char path[] = "/tmp/jorvip-bench-addresses-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    std::mt19937 random(7);
    std::string text;
    const int count = 1000000;
    for (int i = 0; i < count; ++i) {
        std::uint32_t a = random();
        text += std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) +
                "." + std::to_string(a & 255) + "\n";
    }
    // One write must take the whole text; a short write counts as a failure too, or the benchmark
    // would run on fewer addresses than it reports.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write the address file");
    ::close(fd);
    int devNull = ::open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        // As lookup - does it: the table made for the run.
        const LookupTable table(SampleDatabase());
        const RecordSearch search(table);
        BatchLookup batch(search, BatchOptions{}, 1u << 20);
        // Opened again at each pass, so that reading starts at the beginning of the file;
        // /dev/null can stay open throughout.
        int in = ::open(path, O_RDONLY);
        if (!batch.Run(in, devNull)) throw std::runtime_error("batch lookup failed");
        ::close(in);
    }
    ::close(devNull);
    std::remove(path);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BatchLookupFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace jorvip

// Defines main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
