// jorvip-cli serve as a real process: its signals and its own updates.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <atomic>
#include <optional>
#include <thread>

#include "tests/common/fakes.h"
#include "tests/common/process_memory.h"
#include "tests/service/http_probe.h"
#include "tests/update/child_process.h"
#include "tests/update/update_fakes.h"
#include "update/package.h"

namespace jorvip::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test site registers its files under this prefix, and the child is sent to the same one
// through --update-site, so the two must agree.
constexpr char kSitePath[] = "/site/ip";

// Runs the built program as a child over a database in a directory of its own. Serve fills `child`
// and `port`, so it has to come before signals and requests. Members are destroyed in reverse
// order: the child goes before the directory its files lie in.
class ServeProcessTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFile(Db(), DatedDatabase(2011, 5, 5, 30)); }

    // Starts the service on a free port and waits until it listens.
    void Serve(std::vector<std::string> extra = {}) {
        // Port 0 lets the system pick a free port, so the number has to be read from what the
        // child prints.
        std::vector<std::string> argv = {JORVIP_CLI_PATH, "--db", Db().string(), "serve", "--listen", "127.0.0.1:0",
                                         "--threads", "1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child.emplace(argv, dir.Path());
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        const std::string mark = "listening on 127.0.0.1:";
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string err = child->Err();
            const std::size_t at = err.find(mark);
            if (at != std::string::npos && err.find(',', at) != std::string::npos) {
                port = static_cast<std::uint16_t>(std::stoi(err.substr(at + mark.size())));
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "serve did not start: " << child->Err();
    }

    // Waits until /v1/info names `date`.
    bool InfoShowsWithin(const std::string& date, std::chrono::milliseconds limit) {
        // One client asks again and again. The limit is checked after each request, so there is at
        // least one try even with a limit of zero, and a slow answer can take longer than the
        // limit.
        HttpClient client(port);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (client.Get("/v1/info").Body.find("\"date\":\"" + date + "\"") != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    fs::path Db() const { return dir.Path() / "Ovelt.DAT"; }

    TempDir dir;
    std::optional<Child> child;
    std::uint16_t port = 0;
};

TEST_F(ServeProcessTest, SigtermFinishesTheRequestsInFlight) {
    Serve();
    // A request half sent, and an idle kept-alive connection.
    RawConnection busy(port);
    // Content-Length promises 16 bytes and 8 are sent, so the service is still waiting for the
    // second line when the signal comes.
    ASSERT_TRUE(busy.Send("POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n1.0.0.7\n"));
    RawConnection idle(port);
    idle.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    // Once its answer has been read this connection has no request under way, so the signal may
    // close it at once.
    ASSERT_NE(idle.ReadUntil("{\"status\":\"ok\"}").find("200 OK"), std::string::npos);

    child->Signal(SIGTERM);
    EXPECT_TRUE(idle.ClosedWithin(3s));
    // No new connections are taken.
    bool refused = false;
    // A connection may still get through between the signal and the closing of the listener, so
    // the attempt is repeated until one fails or 3 s have passed.
    for (auto deadline = std::chrono::steady_clock::now() + 3s; !refused && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms))
        refused = !RawConnection(port).Connected();
    EXPECT_TRUE(refused);

    ASSERT_TRUE(busy.Send("1.0.0.9\n"));
    const std::string answer = busy.ReadToClose();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_NE(answer.find("\"query\":\"1.0.0.7\""), std::string::npos);
    EXPECT_NE(answer.find("\"query\":\"1.0.0.9\""), std::string::npos);
    EXPECT_EQ(child->Wait(5s), 0) << child->Err();
    EXPECT_NE(child->Err().find("stopped"), std::string::npos);
}

// A batch lookup streams: 100 MB of body, answered whole, take no more
// memory than a short one.
TEST_F(ServeProcessTest, LargeBatchesInBoundedMemory) {
    if (kSanitizedMemory) GTEST_SKIP() << "the sanitizer keeps freed memory";
    Serve({"--max-body", std::to_string(200u << 20), "--request-timeout", "300"});
    // Blocks of a line too long to be a query, then short queries.
    std::string block = std::string(70000, ' ') + "\n";
    for (int i = 0; i < 100; ++i) block += "1.0.0." + std::to_string(i) + "\n";
    // The long line has 70001 bytes and the 100 queries 890, so a block has 70891; 104857600 /
    // 70891 is 1479, and one more makes 1480 blocks, just over 100 MiB.
    const std::size_t blocks = (100u << 20) / block.size() + 1;
    const std::string head =
        "POST /v1/lookup HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
        std::to_string(blocks * block.size()) + "\r\n\r\n";
    {
        // A first batch lets the service allocate its working buffers before the measurement, so
        // that they count in `before` and not as growth.
        HttpClient warm(port);
        ASSERT_EQ(warm.Post("/v1/lookup", block + block).Status, 200);
    }
    const std::int64_t before = StatusKiB(child->Pid(), "VmRSS");
    // VmHWM is the highest resident size so far; without the reset it could still show a peak from
    // the start of the process.
    ASSERT_TRUE(ResetPeakMemory(child->Pid()));

    RawConnection post(port);
    // Sending needs its own thread because answers arrive while the body is still going out. If
    // nobody read them until the end, the socket buffers could fill in both directions and stop
    // both sides.
    std::thread sender([&] {
        post.Send(head);
        for (std::size_t i = 0; i < blocks; ++i)
            if (!post.Send(block)) break;
    });
    std::string answer;
    const bool closed = post.ReadEach([&](std::string_view piece) { answer += piece; });
    sender.join();
    EXPECT_TRUE(closed);
    // The chunks put together: every query answered, each too long line as invalid.
    std::size_t at = answer.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    at += 4;
    std::string body;
    for (;;) {
        const std::size_t end = answer.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        // Each chunk is a size in hex, a line end, the data and a line end: 1a means 26 bytes, and
        // the next size line begins 26 + 2 bytes after the data starts.
        const std::size_t size = std::stoul(answer.substr(at, end - at), nullptr, 16);
        if (size == 0) break;
        body.append(answer, end + 2, size);
        at = end + 2 + size + 2;
    }
    std::size_t lines = 0, invalid = 0;
    for (std::size_t p = 0; (p = body.find('\n', p)) != std::string::npos; ++p) ++lines;
    for (std::size_t p = 0; (p = body.find("\"status\":\"invalid\"", p)) != std::string::npos; ++p) ++invalid;
    // A block gives one invalid line and 100 lookups, so 1480 blocks give 149480 lines.
    EXPECT_EQ(lines, blocks * 101);
    EXPECT_EQ(invalid, blocks);
    const std::int64_t peak = StatusKiB(child->Pid(), "VmHWM");
    EXPECT_LT(peak - before, 16 * 1024) << "KiB before " << before << ", peak " << peak;
}

// Chunk size lines, extensions and trailers that never end are cut off at
// the head's limit, however many connections send them.
TEST_F(ServeProcessTest, EndlessChunkFramingInBoundedMemory) {
    if (kSanitizedMemory) GTEST_SKIP() << "the sanitizer keeps freed memory";
    Serve({"--max-body", std::to_string(64u << 20), "--request-timeout", "30"});
    const std::string head = "POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Three kinds of framing with no end: a chunk extension, a size line of zeros and a trailer.
    // Each goes with the fill character at the same index.
    const std::string starts[] = {"1;", "0", "8\r\n1.0.0.7\n\r\n0\r\nX-Trailer: "};
    const char fill[] = {'a', '0', 'a'};
    std::vector<std::thread> attackers;
    std::atomic<int> refused{0};
    for (int i = 0; i < 16; ++i)
        attackers.emplace_back([&, i] {
            RawConnection c(port);
            c.Send(head + starts[i % 3]);
            const std::string piece(64 * 1024, fill[i % 3]);
            // At most 64 pieces of 64 KiB make 4 MiB a connection, far below the body limit of 64
            // MiB, so the 400 must come from the framing. Sixteen such connections kept whole
            // would take 64 MiB, the bound checked at the end.
            for (int k = 0; k < 64 && c.Send(piece); ++k) {
            }
            if (c.ReadToClose(5s).rfind("HTTP/1.1 400 ", 0) == 0) ++refused;
        });
    for (std::thread& t : attackers) t.join();
    EXPECT_EQ(refused.load(), 16);
    const std::int64_t peak = StatusKiB(child->Pid(), "VmHWM");
    EXPECT_LT(peak, 64 * 1024) << "KiB at the peak";
}

// The memory of a database goes back to the system when the next one
// replaces it, reload after reload.
TEST_F(ServeProcessTest, ReloadsGiveTheirMemoryBack) {
    if (kSanitizedMemory) GTEST_SKIP() << "the sanitizer keeps freed memory";
    const std::vector<std::uint8_t> first = DatedDatabase(2011, 5, 5, 20000);
    WriteFile(Db(), first);
    Serve();
    ASSERT_TRUE(InfoShowsWithin("2011-05-05", 1s));
    const std::int64_t fresh = StatusKiB(child->Pid(), "VmRSS");
    // Counts the messages since the child started, so after round i the number must be exactly i.
    auto reloads = [&] {
        const std::string err = child->Err();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = err.find("reloaded ", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const std::vector<std::uint8_t> second = DatedDatabase(2012, 6, 7, 20000);
    constexpr int kReloads = 100;
    for (int i = 1; i <= kReloads; ++i) {
        WriteFile(dir.Path() / "new.DAT", i % 2 ? second : first);
        fs::rename(dir.Path() / "new.DAT", Db());
        child->Signal(SIGHUP);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Waiting for the message before the next round matters: a second SIGHUP sent while one is
        // pending is merged with it, and the count would fall short.
        while (reloads() < static_cast<std::size_t>(i) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(reloads(), static_cast<std::size_t>(i)) << child->Err();
    }
    const std::int64_t after = StatusKiB(child->Pid(), "VmRSS");
    const std::int64_t image = static_cast<std::int64_t>(first.size() / 1024);
    EXPECT_LE(after, fresh * 3 / 2 + image) << "KiB fresh " << fresh << ", after " << after << ", image " << image;
}

TEST_F(ServeProcessTest, SighupReadsTheFileAtOnce) {
    Serve();
    ASSERT_TRUE(InfoShowsWithin("2011-05-05", 1s));
    WriteFile(dir.Path() / "new.DAT", DatedDatabase(2012, 6, 7, 30));
    fs::rename(dir.Path() / "new.DAT", Db());
    child->Signal(SIGHUP);
    EXPECT_TRUE(InfoShowsWithin("2012-06-07", 2s));
    // A file that is no database is refused; the last one stays.
    WriteFile(dir.Path() / "new.DAT", std::string("not a database"));
    fs::rename(dir.Path() / "new.DAT", Db());
    child->Signal(SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (child->Err().find("cannot reload") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(child->Err().find("cannot reload"), std::string::npos) << child->Err();
    EXPECT_TRUE(InfoShowsWithin("2012-06-07", 100ms));
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(5s), 0);
}

TEST_F(ServeProcessTest, UpdateEveryInstallsAndServesTheNewDatabase) {
    TestHttpServer site;
    PackOptions pack;
    pack.PartSize = 16 * 1024;
    pack.Level = 1;
    const UpdatePackage package = PackDatabase(DatedDatabase(2013, 8, 9, 30), pack);
    DescriptorBytes descriptor = EncodeDescriptor(package.Descriptor);
    site.Serve(std::string(kSitePath) + "/copywrite.rar", Answer::Ok(std::string(descriptor.begin(), descriptor.end())));
    for (std::size_t i = 0; i < package.Parts.size(); ++i) {
        char name[8];
        // Part 3 is named 03, so its path ends in /ovelt.r03.
        std::snprintf(name, sizeof name, "%02d", static_cast<int>(i));
        site.Serve(std::string(kSitePath) + "/ovelt.r" + name, package.Parts[i]);
    }
    // The descriptor and the parts are registered first, as the child may ask for them as soon as
    // it starts and has 5 s to serve the new date.
    Serve({"--update-every", "24", "--update-site", site.Url(kSitePath)});
    EXPECT_TRUE(InfoShowsWithin("2013-08-09", 5s)) << child->Err();
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(5s), 0) << child->Err();
}

}  // namespace
}  // namespace jorvip::test
