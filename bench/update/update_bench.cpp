// The update on the sample database (beside the program, or the file that
// JORVIP_BENCH_DB names): the checksum, and a whole update from a loopback
// server (descriptor, parts, inflation, checks, safe install).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/sample_database.h"
#include "bench/update/counting_events.h"
#include "database/location.h"
#include "support/download_checksum.h"
#include "update/curl_transport.h"
#include "update/package.h"
#include "update/updater.h"

namespace jorvip {
namespace {

// Times the download checksum, in its ordinary and bitwise forms, and complete updater runs
// against an HTTP server on loopback. SampleImage copies the sample database once and every
// benchmark works from that copy. Site packs the copy into a descriptor and parts held in memory
// and serves them from a thread of its own; BM_FullUpdate points an Updater at it and lets it
// install into a temporary directory. That benchmark changes the process-wide database location
// and resets it when it is done.
const std::vector<std::uint8_t>& SampleImage() {
    static const std::vector<std::uint8_t> image = [] {
        std::shared_ptr<IpDatabase> db = bench::RequireSampleDatabase();
        return std::vector<std::uint8_t>(db->Data(), db->Data() + db->Size());
    }();
    return image;
}

void BM_DownloadChecksum(benchmark::State& state) {
    const std::vector<std::uint8_t>& image = SampleImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(DownloadChecksum(image.data(), static_cast<std::int32_t>(image.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_DownloadChecksum)->Unit(benchmark::kMillisecond);

// The definition bit by bit, for comparison.
void BM_DownloadChecksumBitwise(benchmark::State& state) {
    const std::vector<std::uint8_t>& image = SampleImage();
    // Only the first 1,048,576 bytes go through, so the image must be at least that long. The byte
    // count below uses n as well, which keeps the two checksum throughputs comparable.
    const std::int32_t n = 1 << 20;
    for (auto _ : state) benchmark::DoNotOptimize(DownloadChecksumBitwise(image.data(), n));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_DownloadChecksumBitwise)->Unit(benchmark::kMillisecond);


// Serves the packed sample from memory on 127.0.0.1.
class Site {
public:
    explicit Site(std::size_t partSize) {
        PackOptions o;
        o.PartSize = partSize;
        o.DescrambleStart = 0x1234;
        UpdatePackage p = PackDatabase(SampleImage(), o);
        files_["/ip/copywrite.rar"] = std::string(p.DescriptorFile.begin(), p.DescriptorFile.end());
        for (std::size_t i = 0; i < p.Parts.size(); ++i) {
            char name[32];
            // Part 0 becomes /ip/ovelt.r00 and part 12 /ip/ovelt.r12. BM_FullUpdate's
            // PartUrlFormat must produce the same names, or the handler answers 404.
            std::snprintf(name, sizeof name, "/ip/ovelt.r%02zu", i);
            files_[name] = std::string(p.Parts[i].begin(), p.Parts[i].end());
        }
        // The handler runs on server threads without a lock. That works because files_ is complete
        // before listening starts and does not change afterwards.
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The port is bound before the thread starts, so Url has the real number as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Site() {
        // stop makes listen_after_bind return, and only then can the join finish. The join must
        // come before the members go, since the thread uses server_.
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    std::map<std::string, std::string> files_;
    std::thread thread_;
    int port_ = 0;
};

void BM_FullUpdate(benchmark::State& state) {
    Site site(static_cast<std::size_t>(state.range(0)));
    std::string pattern = (std::filesystem::temp_directory_path() / "jorvip-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable string.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    const std::string dir = pattern;
    // Installs now go to the temporary directory. Site has already read the sample by this point.
    DatabaseDirectory = dir + "/";
    DatabaseFileName = "Ovelt.DAT";

    UpdateOptions options;
    options.DescriptorUrl = site.Url("/ip/copywrite.rar");
    options.PartUrlFormat = site.Url("/ip/ovelt.r%02d");
    options.ChooseFileNameOnShow = false;
    options.Transport = &CurlHttpTransport();
    CountingEvents events;
    for (auto _ : state) {
        Updater updater(events, options);
        if (updater.Run(0) != UpdateRunOutcome::Installed) state.SkipWithError("not installed");  // always offered
    }
    // Counts the size of the unpacked database, not the bytes that were downloaded.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(SampleImage().size()));
    std::filesystem::remove_all(dir);
    ResetDatabaseLocation();
}
// The argument is the part size, 64 KiB or 1 MiB. Real time is used because the server works on
// other threads and waiting for it costs this one no CPU time.
BENCHMARK(BM_FullUpdate)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace jorvip

BENCHMARK_MAIN();
