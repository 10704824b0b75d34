// The lookup service in process, on an ephemeral loopback port, against
// databases made by the writer; jorvip-cli's own JSON is the reference.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "database/writer.h"
#include "service/service.h"
#include "support/gbk.h"
#include "tests/cli/cli_runner.h"
#include "tests/common/fakes.h"
#include "tests/lib/lib_fixtures.h"
#include "tests/service/http_probe.h"

namespace jorvip::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Four ranges, a gap before the third, and the version record.
std::vector<std::uint8_t> ServiceDatabase() {
    return BuildDatabase({{0x01000000u, 0x010000FFu, Utf8ToGbk("中国"), Utf8ToGbk("北京"), {}},
                          {0x01000100u, 0x010003FFu, Utf8ToGbk("中国"), Utf8ToGbk("上海"), {}},
                          {0x01000800u, 0x01000FFFu, Utf8ToGbk("日本"), Utf8ToGbk("东京"), {}},
                          {0x02000000u, 0x02FFFFFFu, "Australia", "\"quoted\"\\", {}}},
                         VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, VersionDateText(2026, 6, 25, Utf8ToGbk(" 测试"))});
}

// Replaces `path` as an update does: a new file renamed over it.
void ReplaceFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The new file lies beside the old one, since rename replaces a file in one step only within a
    // file system; a reader gets the old bytes or the new ones, not a mixture.
    const fs::path next = path.string() + ".next";
    WriteFile(next, bytes);
    fs::rename(next, path);
}

std::string Lines(const std::vector<std::string>& objects, const char* separator) {
    std::string out;
    for (const std::string& o : objects) out += (out.empty() ? "" : separator) + o;
    return out;
}

// A line end closes a line and opens none: "a\nb\n" gives a and b, and a last line without its end
// counts too. Blank lines in between stay, as empty strings.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs the service in this process and jorvip-cli on the same file, so that their answers can be
// compared byte for byte. Start has to come before Port or any request. `service` is declared last
// and so is destroyed before the directory.
class ServiceTest : public ::testing::Test {
protected:
    void Start(std::vector<std::uint8_t> image, service::ServiceOptions options = {}) {
        WriteFile(Db(), image);
        LoadFailure failure;
        std::shared_ptr<const LoadedDatabase> db = LoadedDatabase::Open(Db().string(), failure);
        ASSERT_TRUE(db) << failure.Message;
        options.Port = 0;
        options.Threads = 2;
        service = std::make_unique<service::Service>(db, options);
        service->Start();
    }
    void StartDefault() { Start(ServiceDatabase(), Fast()); }
    // Times short enough for tests: a replaced file is looked for every 100 ms, well within the 2
    // to 3 s the tests wait for it, and slow requests and draining end after 2 s.
    static service::ServiceOptions Fast() {
        service::ServiceOptions o;
        o.WatchInterval = 100ms;
        o.Limits.RequestTimeout = 2s;
        o.Limits.DrainTimeout = 2s;
        return o;
    }

    fs::path Db() const { return dir.Path() / "Ovelt.DAT"; }
    std::uint16_t Port() const { return service->Port(); }
    // jorvip-cli's standard output for `args` on the same file.
    std::string Cli(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), {"--db", Db().string()});
        return RunCli(args, dir.Path(), input).out;
    }
    // jorvip-cli's JSON lines as the service's array.
    std::string CliArray(std::vector<std::string> args) const {
        std::vector<std::string> lines = SplitLines(Cli(std::move(args)));
        return "[" + Lines(lines, ",") + "]\n";
    }

    TempDir dir;
    std::unique_ptr<service::Service> service;
};

TEST_F(ServiceTest, LookupsAreTheCliJsonObjects) {
    StartDefault();
    HttpClient client(Port());
    // Found, in a gap, blanks around, not an address, IPv6, GBK text, a host name (not resolved).
    const std::vector<std::string> queries = {"1.0.0.7", "1.0.5.1", " 2.0.0.1 ", "1.2.3", "::1", "中国", "a.b.com"};
    std::vector<std::string> expected;
    // `many` gathers the same queries into one request, and its answer must be the single answers
    // in order; the & left at its end has to be accepted.
    std::string many = "/v1/lookup?";
    for (const std::string& q : queries) {
        const std::string cli = Cli({"--json", "lookup", q});
        HttpAnswer one = client.Get("/v1/lookup/" + UrlEscape(q));
        EXPECT_EQ(one.Status, 200) << q;
        // The CLI does look host names up, so its object is no reference for this one query, and
        // the service's own goes into the expected array.
        if (q == "a.b.com") {
            // Not resolved by default: invalid, as any other non-address.
            EXPECT_NE(one.Body.find("\"status\":\"invalid\""), std::string::npos) << one.Body;
            expected.push_back(one.Body.substr(0, one.Body.size() - 1));
        } else {
            EXPECT_EQ(one.Body, cli) << q;
            expected.push_back(cli.substr(0, cli.size() - 1));
        }
        EXPECT_NE(one.Headers.find("Content-Type: application/json"), std::string::npos);
        many += "q=" + UrlEscape(q) + "&";
    }
    HttpAnswer array = client.Get(many);
    EXPECT_EQ(array.Status, 200);
    EXPECT_EQ(array.Body, "[" + Lines(expected, ",") + "]\n");

    // One query per line, streamed: the lines of `lookup -`, blank lines skipped.
    const std::string input = "1.0.0.7\r\n\n1.0.5.1\n1.2.3\n2.255.255.255";
    HttpAnswer lines = client.Post("/v1/lookup", input);
    EXPECT_EQ(lines.Status, 200);
    EXPECT_EQ(lines.Body, Cli({"--json", "lookup", "-"}, input));
    EXPECT_NE(lines.Headers.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(client.Post("/v1/lookup", "").Body, "");

    // A body larger than one piece comes whole and in order.
    std::string big, bigExpected;
    // These 3000 lines make 28680 bytes. A line can be cut where one piece ends and the next
    // begins, and its halves must still be read as one query.
    for (int i = 0; i < 3000; ++i) big += "1.0.0." + std::to_string(i % 256) + "\n";
    HttpAnswer bigAnswer = client.Post("/v1/lookup", big);
    EXPECT_EQ(bigAnswer.Body, Cli({"--json", "lookup", "-"}, big));
}

// An HTTP/1.0 POST of `body` to the batch lookup.
std::string Http10Post(const std::string& body) {
    // HTTP/1.0 closes after one answer unless asked otherwise, so callers can read to the end of
    // the connection. Without a right Content-Length the service could not tell where the body
    // ends.
    return "POST /v1/lookup HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `lines` queries, found and not.
std::string ManyQueries(int lines) {
    std::string body;
    for (int i = 0; i < lines; ++i) body += "1.0." + std::to_string(i / 256 % 16) + "." + std::to_string(i % 256) + "\n";
    return body;
}

// An HTTP/1.0 answer has no chunks: it ends where the connection does,
// whatever its size, and the worker goes on serving others meanwhile.
TEST_F(ServiceTest, BatchAnswersOfAnySizeOverHttp10) {
    service::ServiceOptions o = Fast();
    o.Threads = 1;
    o.Limits.MaxBodyBytes = 4u << 20;
    Start(ServiceDatabase(), o);
    const std::string body = ManyQueries(100000);
    const std::string expected = Cli({"--json", "lookup", "-"}, body);

    RawConnection whole(Port());
    ASSERT_TRUE(whole.Send(Http10Post(body)));
    std::string answer;
    ASSERT_TRUE(whole.ReadEach([&](std::string_view piece) { answer += piece; }));
    const std::size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(answer.find("Transfer-Encoding"), std::string::npos);
    // Compared inside EXPECT_TRUE, so that a difference prints two sizes and not megabytes of
    // JSON.
    EXPECT_TRUE(answer.substr(head + 4) == expected) << answer.size() << " bytes, " << expected.size() << " expected";

    // A reader that takes its answer slowly holds its own connection only.
    RawConnection slow(Port());
    ASSERT_TRUE(slow.Send(Http10Post(ManyQueries(20000))));
    std::size_t slowBytes = 0;
    bool askedOthers = false;
    // The first piece to arrive triggers one request on another connection, while the rest of this
    // answer is still to be taken; the pause of 2 ms for each piece keeps the reader slow.
    ASSERT_TRUE(slow.ReadEach([&](std::string_view piece) {
        slowBytes += piece.size();
        if (!askedOthers) {
            askedOthers = true;
            HttpClient other(Port());
            EXPECT_EQ(other.Get("/healthz").Status, 200);
        }
        std::this_thread::sleep_for(2ms);
    }));
    EXPECT_GT(slowBytes, 20000u * 100);
}

// Requests whose answers nobody takes do not keep the service from stopping.
TEST_F(ServiceTest, StopsWithinTheDrainTimeWhenAnswersAreNotTaken) {
    service::ServiceOptions o = Fast();
    o.Limits.MaxBodyBytes = 4u << 20;
    o.Limits.DrainTimeout = 500ms;
    // At 60 s the write timeout cannot be what ends these connections; with 3 s allowed below, the
    // drain timeout of 500 ms has to.
    o.Limits.WriteTimeout = 60s;
    Start(ServiceDatabase(), o);
    std::vector<std::unique_ptr<RawConnection>> stuck;
    for (int i = 0; i < 3; ++i) {
        stuck.push_back(std::make_unique<RawConnection>(Port()));
        // Sends the queries and never reads. The answers, at over 100 bytes a query, come to more
        // than 10 MB each, far more than socket buffers usually hold, so they stay unfinished.
        ASSERT_TRUE(stuck.back()->Send(Http10Post(ManyQueries(100000))));
    }
    std::this_thread::sleep_for(200ms);
    HttpClient other(Port());
    EXPECT_EQ(other.Get("/healthz").Status, 200);
    const auto start = std::chrono::steady_clock::now();
    service->Stop();
    service->Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// A reload that fails for want of descriptors is no verdict on the file:
// it is tried again, and served once descriptors are free.
TEST_F(ServiceTest, AReloadThatFailedForWantOfDescriptorsIsTriedAgain) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour checks open a pipe to probe memory they have
    // not seen before; with no descriptor free they take sound objects for
    // broken ones.
    GTEST_SKIP() << "the sanitizers need free descriptors of their own";
#endif
    std::mutex logged;
    std::string log;
    service::ServiceOptions o = Fast();
    o.Log = [&](std::string_view line) {
        std::lock_guard<std::mutex> lock(logged);
        log += std::string(line) + "\n";
    };
    auto logHolds = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(logged);
        return log.find(text) != std::string::npos;
    };
    Start(SmallDatabase(), o);
    const fs::path next = Db().string() + ".next";
    // Written now because creating a file needs a descriptor; the rename made later, when none is
    // free, does not.
    WriteFile(next, OtherDatabase());

    // Every descriptor taken, under a limit lowered to what is open now.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open;
    rlimit low = old;
    // Just the soft limit goes down, which can be raised again without privileges. It bounds
    // descriptor numbers, so setting it close to what is open leaves few to take.
    low.rlim_cur = open + 4;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    // Duplicates standard input until the system refuses. dup is the last call before errno is
    // read, so EMFILE there proves that the limit stopped the loop and not some other error.
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    fs::rename(next, Db());
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!logHolds("Too many open files") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Descriptors and limit are restored before the log is asserted: a failed ASSERT leaves the
    // test at once, and the tests after it would run short of descriptors. The client below needs
    // one as well.
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(logHolds("Too many open files")) << log;

    HttpClient client(Port());
    const auto served = std::chrono::steady_clock::now() + 3s;
    // The file has not been touched since the failed attempt, so the new date can appear only if
    // the service tries the same file again.
    while (client.Get("/v1/info").Body.find("2026-06-26") == std::string::npos &&
           std::chrono::steady_clock::now() < served)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(client.Get("/v1/info").Body.find("2026-06-26"), std::string::npos) << log;
}

TEST_F(ServiceTest, HostNamesAreResolvedOnlyWhenAskedFor) {
    service::ServiceOptions o = Fast();
    o.Resolve = true;
    Start(ServiceDatabase(), o);
    HttpClient client(Port());
    HttpAnswer answer = client.Get("/v1/lookup/nothing.invalid.com");
    EXPECT_EQ(answer.Body, Cli({"--json", "lookup", "nothing.invalid.com"}));
    EXPECT_NE(answer.Body.find("\"status\":\"unresolved\""), std::string::npos);
    EXPECT_EQ(client.Post("/v1/lookup", "nothing.invalid.com\n1.0.0.7\n").Body,
              Cli({"--json", "lookup", "-"}, "nothing.invalid.com\n1.0.0.7\n"));
}

TEST_F(ServiceTest, InfoSearchAndRangeArePagedCliObjects) {
    StartDefault();
    HttpClient client(Port());
    EXPECT_EQ(client.Get("/v1/info").Body, Cli({"--json", "info"}));
    HttpAnswer health = client.Get("/healthz");
    EXPECT_EQ(health.Status, 200);
    EXPECT_EQ(health.Body, "{\"status\":\"ok\"}\n");

    const std::vector<std::string> search = SplitLines(Cli({"--json", "search", "中国"}));
    ASSERT_EQ(search.size(), 2u);
    HttpAnswer all = client.Get("/v1/search?q=" + UrlEscape("中国"));
    EXPECT_EQ(all.Body, "[" + Lines(search, ",") + "]\n");
    EXPECT_NE(all.Headers.find("X-Total-Count: 2"), std::string::npos);
    // Offset 1 skips the first of the two matches; a limit of 5, more than is left, gives the one
    // that remains.
    EXPECT_EQ(client.Get("/v1/search?q=" + UrlEscape("中国") + "&offset=1&limit=5").Body, "[" + search[1] + "]\n");
    EXPECT_EQ(client.Get("/v1/search?q=%E4%B8%AD%E5%9B%BD&limit=0").Body, "[]\n");
    EXPECT_EQ(client.Get("/v1/search?q=nowhere").Body, "[]\n");
    EXPECT_EQ(client.Get("/v1/search?q=%F0%9F%98%80").Body, "[]\n");  // no GBK form

    // Both ends in ranges: the CLI's listing, page by page.
    const std::vector<std::string> range = SplitLines(Cli({"--json", "range", "1.0.0.0-2.0.0.0"}));
    ASSERT_EQ(range.size(), 4u);
    EXPECT_EQ(client.Get("/v1/range?from=1.0.0.0&to=2.0.0.0").Body, "[" + Lines(range, ",") + "]\n");
    HttpAnswer page = client.Get("/v1/range?from=1.0.0.0&to=2.0.0.0&offset=1&limit=2");
    EXPECT_EQ(page.Body, "[" + range[1] + "," + range[2] + "]\n");
    // The page holds two ranges, the second and the third, while the header still counts the 4
    // found before paging.
    EXPECT_NE(page.Headers.find("X-Total-Count: 4"), std::string::npos);
    EXPECT_EQ(client.Get("/v1/range?from=1.0.0.0&to=2.0.0.0&offset=9").Body, "[]\n");
    // An end in a gap: the ranges that reach into the span.
    HttpAnswer gap = client.Get("/v1/range?from=1.0.4.0&to=1.0.9.0");
    EXPECT_EQ(gap.Status, 200);
    EXPECT_EQ(gap.Body,
              "[{\"query\":\"1.0.4.0-1.0.9.0\",\"address\":null,\"start\":\"1.0.8.0\",\"end\":\"1.0.15.255\","
              "\"country\":\"日本\",\"area\":\"东京\",\"found\":true,\"status\":\"found\"}]\n");
}

TEST_F(ServiceTest, BadRequestsGetTheirStatus) {
    StartDefault();
    HttpClient client(Port());
    struct Case {
        const char* method;
        const char* target;
        long status;
    };
    // Why some of these fail: %zz is no percent escape, qq is no known parameter, 4294967296 is
    // 2^32 and one more than 32 bits hold, 1.0.0 is no whole address, and a range may not run
    // backwards. A trailing slash makes a different path, and a limit of 10001 is refused.
    const Case cases[] = {
        {"GET", "/nothing", 404},
        {"GET", "/v1/lookup/x/../../etc/passwd", 200},  // a query like any other, never a path
        {"GET", "/v1/info/", 404},
        {"DELETE", "/v1/info", 405},
        {"PUT", "/v1/lookup", 405},
        {"GET", "/v1/lookup", 400},
        {"GET", "/v1/lookup/", 400},
        {"GET", "/v1/lookup/1.2.3.4?x=1", 400},
        {"GET", "/v1/lookup?q=%zz", 400},
        {"GET", "/v1/lookup?q=1.2.3.4&qq=1", 400},
        {"GET", "/v1/search", 400},
        {"GET", "/v1/search?q=", 400},
        {"GET", "/v1/search?q=a&q=b", 400},
        {"GET", "/v1/search?q=a&limit=-1", 400},
        {"GET", "/v1/search?q=a&limit=10001", 400},
        {"GET", "/v1/search?q=a&offset=4294967296", 400},
        {"GET", "/v1/range?from=1.0.0.0", 400},
        {"GET", "/v1/range?from=1.0.0&to=2.0.0.0", 400},
        {"GET", "/v1/range?from=2.0.0.0&to=1.0.0.0", 400},
        {"HEAD", "/v1/info", 200},
    };
    for (const Case& c : cases) {
        HttpAnswer a = client.Send(c.method, c.target, nullptr);
        EXPECT_EQ(a.Status, c.status) << c.method << " " << c.target << " " << a.Error;
        if (c.status >= 400) {
            EXPECT_EQ(a.Body.rfind("{\"error\":", 0), 0u) << c.target;
        }
    }
    HttpAnswer refused = client.Send("DELETE", "/v1/lookup", nullptr);
    // A 405 names the methods the path does take. POST is among them because the batch lookup
    // shares this path with ?q=.
    EXPECT_NE(refused.Headers.find("Allow: GET, HEAD, POST"), std::string::npos);
    EXPECT_EQ(client.Get("/v1/lookup?=&q=1.2.3.4").Body, "{\"error\":\"a parameter without a name\"}\n");
}

// A log through POST /v1/annotate: the lines of `annotate --json`, and with
// count=true those of `annotate --count --json`.
TEST_F(ServiceTest, AnnotateIsTheCliAnnotateJson) {
    StartDefault();
    HttpClient client(Port());
    // Line by line: an address first with CR LF after it, none, a blank line, two addresses, one
    // in brackets with a port, numbers that resemble addresses, bytes that are not UTF-8, an
    // address behind 70000 characters, characters JSON must escape, and a last line without its
    // end.
    const std::string log = "1.0.0.7 - - [10/Oct/2023:13:55:36 +0000] \"GET / HTTP/1.1\" 200\r\n"
                            "no address\n\n2.0.0.1 then 1.0.0.1\n[1.0.5.1]:80\nversion 1.2.3.4.5 and 10.0.0.256\n"
                            "\xff\xfe 1.0.8.8 is no UTF-8\n" +
                            std::string(70000, 'a') + " 1.0.0.9\n\"quoted\" \\ 255.255.255.255\nlast 2.255.255.255";
    HttpAnswer lines = client.Post("/v1/annotate", log);
    EXPECT_EQ(lines.Status, 200);
    EXPECT_EQ(lines.Body, Cli({"--json", "annotate"}, log));
    EXPECT_NE(lines.Headers.find("Content-Type: application/x-ndjson"), std::string::npos);
    EXPECT_EQ(client.Post("/v1/annotate?count=false", log).Body, lines.Body);
    EXPECT_EQ(client.Post("/v1/annotate?count=true", log).Body, Cli({"--json", "annotate", "--count"}, log));
    EXPECT_EQ(client.Post("/v1/annotate", "").Body, "");
    EXPECT_EQ(client.Post("/v1/annotate?count=true", "").Body, "");
    // Larger than a piece of the body.
    const std::string many = ManyQueries(5000);
    EXPECT_EQ(client.Post("/v1/annotate", many).Body, Cli({"--json", "annotate"}, many));
    // The queries repeat after 4096 lines, so among these 5000 the first 904 addresses come twice,
    // and the counts have to be added up over the whole body, not piece by piece.
    EXPECT_EQ(client.Post("/v1/annotate?count=true", many).Body, Cli({"--json", "annotate", "--count"}, many));

    struct Case {
        const char* method;
        const char* target;
        long status;
    };
    // HEAD is refused like GET, as the path takes POST alone. count must be true or false and come
    // once, and a parameter of another name is an error and not ignored.
    const Case refused[] = {
        {"GET", "/v1/annotate", 405},
        {"HEAD", "/v1/annotate", 405},
        {"POST", "/v1/annotate?count=yes", 400},
        {"POST", "/v1/annotate?count=true&count=false", 400},
        {"POST", "/v1/annotate?field=1", 400},
    };
    const std::string body = "1.0.0.7\n";
    for (const Case& c : refused) {
        HttpAnswer a = client.Send(c.method, c.target, std::string(c.method) == "POST" ? &body : nullptr);
        EXPECT_EQ(a.Status, c.status) << c.method << " " << c.target;
    }
    EXPECT_NE(client.Get("/v1/annotate").Headers.find("Allow: POST\r\n"), std::string::npos);
}

// The page's files: built into the program, byte for byte those of
// service/web/, under a policy that allows the page its own script, style
// and requests alone, and revalidated by their entity tags.
TEST_F(ServiceTest, ThePageComesFromTheProgram) {
    StartDefault();
    HttpClient client(Port());
    struct File {
        const char* path;
        const char* source;
        const char* type;
    };
    const File files[] = {{"/", "index.html", "text/html; charset=utf-8"},
                          {"/page.js", "page.js", "text/javascript; charset=utf-8"},
                          {"/page.css", "page.css", "text/css; charset=utf-8"}};
    for (const File& f : files) {
        HttpAnswer a = client.Get(f.path);
        EXPECT_EQ(a.Status, 200) << f.path;
        // The files are read from the source tree at run time, so a page edited there without a
        // new build of the program fails here.
        EXPECT_TRUE(a.Body == ReadFile(fs::path(JORVIP_SOURCE_DIR) / "service" / "web" / f.source)) << f.path;
        for (const std::string& header :
             {std::string("Content-Type: ") + f.type,
              std::string("Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
                          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
                          "require-trusted-types-for 'script'; trusted-types 'none'"),
              std::string("X-Content-Type-Options: nosniff"), std::string("Cache-Control: no-cache")})
            EXPECT_NE(a.Headers.find(header + "\r\n"), std::string::npos) << f.path << ": " << header;
        const std::size_t at = a.Headers.find("ETag: \"");
        ASSERT_NE(at, std::string::npos) << f.path;
        // The offset 6 skips the header's name and keeps the opening quote. With the header at 40
        // and its line end at 52 the length is 52 - 40 - 6 = 6, the tag "ab12" with both quotes.
        const std::string tag = a.Headers.substr(at + 6, a.Headers.find("\r\n", at) - at - 6);

        // Asked again with the tag: 304 and no body, on a connection that goes on.
        struct Condition {
            std::string method;
            std::string value;
            bool holds;
        };
        // If-None-Match compares tags weakly, so W/ before the tag changes nothing; one match in a
        // list is enough, and * fits whatever is there. The last value lacks its closing quote and
        // must not match by its beginning.
        const Condition conditions[] = {{"GET", tag, true},
                                        {"GET", "W/" + tag, true},
                                        {"GET", "\"other\", " + tag, true},
                                        {"HEAD", tag, true},
                                        {"GET", "*", true},
                                        {"GET", "\"other\"", false},
                                        {"GET", tag.substr(0, tag.size() - 1), false}};
        for (const Condition& c : conditions) {
            RawConnection raw(Port());
            // A second request goes out in the same write. Its answer marks where the first one
            // ends and shows that the connection lives on after a 304.
            raw.Send(c.method + " " + f.path + " HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + c.value +
                     "\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
            const std::string got = raw.ReadUntil("{\"status\":\"ok\"}\n");
            const std::string second = "HTTP/1.1 200 OK";
            if (c.holds) {
                EXPECT_EQ(got.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u) << f.path << " " << c.value << ": " << got;
                // The + 2 keeps the line end of the last header, so the search for the tag works
                // even if ETag comes last.
                const std::string head = got.substr(0, got.find("\r\n\r\n") + 2);
                EXPECT_NE(head.find("ETag: " + tag + "\r\n"), std::string::npos);
                // No type and no length: those of a body that is not sent.
                EXPECT_EQ(head.find("\r\nContent-Type:"), std::string::npos) << head;
                EXPECT_EQ(head.find("\r\nContent-Length:"), std::string::npos) << head;
                // The next answer follows the head at once: no body came between.
                EXPECT_EQ(got.find(second), got.find("\r\n\r\n") + 4) << got;
            } else {
                EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << f.path << " " << c.value;
            }
        }
    }
    EXPECT_EQ(client.Send("HEAD", "/", nullptr).Body, "");
    const std::string body = "x";
    EXPECT_EQ(client.Send("POST", "/", &body).Status, 405);
    EXPECT_EQ(client.Get("/?lang=en").Status, 400);
    EXPECT_EQ(client.Get("/index.html").Status, 404);
    // JSON answers have no tag to revalidate.
    RawConnection raw(Port());
    raw.Send("GET /v1/info HTTP/1.1\r\nHost: x\r\nIf-None-Match: *\r\n\r\n");
    EXPECT_EQ(raw.ReadUntil("}\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// What /metrics counts that a client cannot easily provoke from outside:
// requests refused before they were read, and connections over the limit.
TEST_F(ServiceTest, MetricsCountRefusedRequestsAndConnections) {
    service::ServiceOptions o = Fast();
    o.Limits.MaxConnections = 2;
    o.Limits.MaxBodyBytes = 1000;
    Start(ServiceDatabase(), o);
    // Each request gets a connection of its own and reads it to its close, so it no longer counts
    // against the limit of two when the next one opens.
    auto raw = [&](const std::string& request) {
        RawConnection c(Port());
        c.Send(request);
        return c.ReadToClose(3s);
    };
    EXPECT_EQ(raw("GARBAGE\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0u);
    EXPECT_EQ(raw("POST /v1/annotate HTTP/1.1\r\nContent-Length: 1001\r\n\r\n").rfind("HTTP/1.1 413 ", 0), 0u);
    EXPECT_EQ(raw("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 414 ", 0), 0u);

    HttpClient client(Port());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get("/v1/lookup/1.0.0.7").Status, 200);
    EXPECT_EQ(client.Get("/nothing").Status, 404);
    // The client's connection and one more are open; a third is refused.
    RawConnection second(Port());
    second.Send("GET /healthz HTTP/1.1\r\n\r\n");
    // Reading the answer proves that the second connection has been accepted before the third one
    // comes; the client's own, kept alive, is the other of the two.
    EXPECT_NE(second.ReadUntil("{\"status\":\"ok\"}").find("200 OK"), std::string::npos);
    RawConnection third(Port());
    EXPECT_EQ(third.ReadToClose().rfind("HTTP/1.1 503 ", 0), 0u);

    // Asked over the client's open connection, as a new one would be refused.
    const std::string text = client.Get("/metrics").Body;
    // The garbage and the overlong line are refused before method and path are known, hence
    // "other". Lookups are counted under one pattern, not by address, which gives 3 in one line.
    // The open connections are the client's and `second`; the 5 records are four ranges and the
    // version record.
    for (const char* line : {
             "jorvip_http_requests_total{endpoint=\"other\",method=\"other\",code=\"400\"} 1\n",
             "jorvip_http_requests_total{endpoint=\"/v1/annotate\",method=\"POST\",code=\"413\"} 1\n",
             "jorvip_http_requests_total{endpoint=\"other\",method=\"other\",code=\"414\"} 1\n",
             "jorvip_http_requests_total{endpoint=\"/v1/lookup/{query}\",method=\"GET\",code=\"200\"} 3\n",
             "jorvip_http_requests_total{endpoint=\"other\",method=\"GET\",code=\"404\"} 1\n",
             "jorvip_http_requests_total{endpoint=\"/healthz\",method=\"GET\",code=\"200\"} 1\n",
             "jorvip_http_request_duration_seconds_count{endpoint=\"/v1/lookup/{query}\"} 3\n",
             "jorvip_http_connections_refused_total 1\n",
             "jorvip_http_connections_open 2\n",
             "jorvip_database_records 5\n",
             "jorvip_database_date_seconds 1782345600\n",  // 2026-06-25
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

const std::string kChunked = "POST /v1/lookup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST_F(ServiceTest, MalformedAndOversizedRequests) {
    service::ServiceOptions o = Fast();
    o.Limits.MaxBodyBytes = 1000;
    Start(ServiceDatabase(), o);
    // `closes` says whether the answer must announce the end of the connection. A request that was
    // read whole, such as the target without a slash, leaves the connection in step and may keep
    // it; after one that was not, nobody can tell where the next request begins.
    struct Case {
        std::string request;
        const char* status;
        bool closes = true;  // the request could not be read whole
    };
    const std::vector<Case> cases = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /healthz HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 "},
        {"GET /healthz HTTP/1.1\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 "},
        {"GET healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", false},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 "},
        {"GET /healthz HTTP/1.1\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        // The line and the headers count together, however the bytes arrive.
        {"GET /healthz HTTP/1.1\r\nX-Big: " + std::string(8170, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"GET /healthz?" + std::string(6000, 'a') + " HTTP/1.1\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"GET /healthz HTTP/1.1\r\n" + [] {
             std::string many;
             // 600 small headers of 15 to 17 bytes make 10090 bytes: it is their sum that is too
             // much.
             for (int i = 0; i < 600; ++i) many += "X-" + std::to_string(i) + ": abcdefgh\r\n";
             return many;
         }() + "\r\n",
         "HTTP/1.1 431 "},
        {"POST /v1/lookup HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 "},
        {"POST /v1/lookup HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, '1') + "\r\n",
         "HTTP/1.1 413 "},
        {"POST /v1/info HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 405 "},
        {"POST /v1/annotate HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 "},
        // Chunked framing counts against the limits: a chunk's size line (with
        // its extensions) and the trailers within the head's, the whole body,
        // framing included, within the body's.
        {kChunked + "1;" + std::string(512 * 1024, 'a'), "HTTP/1.1 400 "},
        {kChunked + std::string(512 * 1024, '0') + "1\r\na\r\n0\r\n\r\n", "HTTP/1.1 400 "},
        {kChunked + "8\r\n1.0.0.7\n\r\n0\r\nX-Trailer: " + std::string(512 * 1024, 'a'), "HTTP/1.1 400 "},
        {kChunked + [] {
             std::string many;
             // A chunk of 6 bytes carries one byte of body. 400 of them hold 400 bytes, under the
             // limit of 1000, but 2400 with the framing, and that total is refused.
             for (int i = 0; i < 400; ++i) many += "1\r\n\n\r\n";
             return many + "0\r\n\r\n";
         }(),
         "HTTP/1.1 413 "},
        // A body in a coding the service cannot undo is not read as lines.
        {"POST /v1/lookup HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n8\r\n1.0.0.7\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 "},
        {"POST /v1/lookup HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 "},
    };
    for (const Case& c : cases) {
        RawConnection raw(Port());
        ASSERT_TRUE(raw.Send(c.request));
        const std::string got = raw.ReadUntil("\"}\n");
        EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.request.substr(0, 60) << " -> " << got.substr(0, 80);
        EXPECT_EQ(got.find("Connection: close") != std::string::npos, c.closes) << got;
    }
    // And the connection is closed after such an answer.
    RawConnection closing(Port());
    closing.Send("GARBAGE\r\n\r\n");
    EXPECT_NE(closing.ReadToClose(3s).find("\"}\n"), std::string::npos);

    // Two requests in one write: both answered on the kept-alive connection.
    RawConnection raw(Port());
    raw.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/lookup/1.0.0.7 HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string both = raw.ReadUntil("\"status\":\"found\"}\n");
    EXPECT_EQ(both.rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(both.find("HTTP/1.1 200 OK", 10), std::string::npos);
    // Expect: 100-continue is answered before the body is sent.
    RawConnection expect(Port());
    expect.Send("POST /v1/lookup HTTP/1.1\r\nContent-Length: 8\r\nExpect: 100-continue\r\n\r\n");
    // An exact comparison: until the body is sent, nothing but the interim answer may come.
    EXPECT_EQ(expect.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    expect.Send("1.0.0.7\n");
    EXPECT_NE(expect.ReadUntil("0\r\n\r\n").find("\"country\":\"中国\""), std::string::npos);
}

TEST_F(ServiceTest, SlowAndSurplusClientsAreDropped) {
    service::ServiceOptions o = Fast();
    o.Limits.RequestTimeout = 300ms;
    o.Limits.MaxConnections = 3;
    Start(ServiceDatabase(), o);

    // One byte every 100 ms never finishes a request before its deadline.
    RawConnection trickle(Port());
    // The request has 44 bytes, so at this pace it would take over 4 s; the deadline is 300 ms for
    // the request as a whole, and a byte that arrives must not extend it.
    const std::string request = "GET /v1/lookup/1.0.0.7 HTTP/1.1\r\nHost: x\r\n\r\n";
    bool dropped = false;
    for (std::size_t i = 0; i < request.size() && !dropped; ++i) {
        trickle.Send(request.substr(i, 1));
        dropped = trickle.ClosedWithin(100ms);
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(trickle.ReadToClose(100ms), "");
    // A connection that sends nothing goes the same way.
    RawConnection silent(Port());
    EXPECT_TRUE(silent.ClosedWithin(3s));

    // Connections beyond the limit are told so and closed.
    std::vector<std::unique_ptr<RawConnection>> open;
    // `trickle` and `silent` are closed by now, so these three fill the limit. Each answer is read
    // before the next one connects, which makes sure that the surplus one comes fourth.
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<RawConnection>(Port()));
        open.back()->Send("GET /healthz HTTP/1.1\r\n\r\n");
        EXPECT_NE(open.back()->ReadUntil("{\"status\":\"ok\"}").find("200 OK"), std::string::npos);
    }
    RawConnection surplus(Port());
    EXPECT_EQ(surplus.ReadToClose().rfind("HTTP/1.1 503 ", 0), 0u);
}

TEST_F(ServiceTest, ReplacedFileIsServedWithoutAFailedRequest) {
    Start(SmallDatabase(), Fast());
    const std::string kProbe = "/v1/lookup/2.0.0.1";
    const std::string small = "{\"query\":\"2.0.0.1\",\"address\":\"2.0.0.1\",\"start\":\"2.0.0.0\",\"end\":"
                              "\"2.255.255.255\",\"country\":\"Australia\",\"area\":\"\",\"found\":true,"
                              "\"status\":\"found\"}\n";
    const std::string other = "{\"query\":\"2.0.0.1\",\"address\":\"2.0.0.1\",\"start\":\"2.0.0.0\",\"end\":"
                              "\"2.255.255.255\",\"country\":\"日本\",\"area\":\"东京\",\"found\":true,"
                              "\"status\":\"found\"}\n";
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 3; ++t)
        clients.emplace_back([&] {
            HttpClient client(Port());
            while (!stop.load()) {
                HttpAnswer a = client.Get(kProbe);
                // Either database is right at any moment of a swap; an error or a body that is
                // neither of the two counts as a failure.
                if (a.Status != 200 || (a.Body != small && a.Body != other)) ++failed;
                ++answered;
            }
        });
    HttpClient probe(Port());
    for (int round = 0; round < 5; ++round) {
        // Rounds 0, 2 and 4 put in the other database, 1 and 3 the small one. The loop ends on the
        // other, so the small one written below is again a change.
        const bool toOther = round % 2 == 0;
        ReplaceFile(Db(), toOther ? OtherDatabase() : SmallDatabase());
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        std::string body;
        while ((body = probe.Get(kProbe).Body) != (toOther ? other : small) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_EQ(body, toOther ? other : small) << "round " << round;
    }
    stop = true;
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(failed.load(), 0);
    // Without this a test whose clients hardly ran would pass with no failures.
    EXPECT_GT(answered.load(), 10);

    // Asked at once: the new file, before the next look at it.
    ReplaceFile(Db(), SmallDatabase());
    EXPECT_TRUE(service->ReloadNow());
    EXPECT_EQ(probe.Get(kProbe).Body, small);
    // A damaged file is refused and the last good database kept.
    std::vector<std::uint8_t> damaged = OtherDatabase();
    damaged.resize(damaged.size() - 9);
    ReplaceFile(Db(), damaged);
    EXPECT_FALSE(service->ReloadNow());
    // 250 ms give the regular look at the file, every 100 ms, time to come round twice; it must
    // refuse the damaged file too.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(probe.Get(kProbe).Body, small);
}

}  // namespace
}  // namespace jorvip::test
