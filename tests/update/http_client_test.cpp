// The HTTP client against a real loopback server.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "tests/update/update_fakes.h"
#include "update/curl_transport.h"
#include "update/http_client.h"

namespace jorvip {
namespace {

using test::Answer;
using test::TestHttpServer;

// Begin and end events go into `log` as text, so a test can compare the whole sequence at once.
// Work events are only counted, because how many arrive depends on how the body is split up on its
// way.
class RecordingEvents final : public HttpWorkEvents {
public:
    void WorkBegin(std::int64_t expected) override { log.push_back("begin " + std::to_string(expected)); }
    void Work(std::int64_t received) override {
        // The comparison is strict: a repeated count, or a first report of 0, also adds an entry.
        // Tests that compare the whole log therefore check rising progress too.
        if (received <= last) log.push_back("not growing");
        last = received;
        ++works;
    }
    // Writes the last count seen, so the log also tells how much of the body was reported, as in
    // "end 5000".
    void WorkEnd() override { log.push_back("end " + std::to_string(last)); }
    std::vector<std::string> log;
    std::int64_t last = 0;
    int works = 0;
};

// Limits for tests that must fail quickly: an answer that goes silent is given up after one
// second. Fields not set here keep the defaults of HttpTimeouts.
HttpTimeouts ShortStall() {
    HttpTimeouts t;
    t.Connect = Milliseconds(5000);
    t.Stall = Milliseconds(1000);
    return t;
}

TEST(HttpClientTest, SendsTheFixedHeadersAndRaisesTheWorkEvents) {
    TestHttpServer server;
    std::string body(200000, 'b');
    server.Serve("/f", Answer::Ok(body));
    RecordingEvents events;
    HttpClient client(&events, ShortStall(), &CurlHttpTransport());
    // Starts with two stale bytes to show that Get replaces the contents and does not append to
    // them.
    std::vector<std::uint8_t> got = {9, 9};
    client.Get(server.Url("/f"), got);
    EXPECT_EQ(std::string(got.begin(), got.end()), body);
    ASSERT_EQ(server.Seen().size(), 1u);
    EXPECT_EQ(server.Seen()[0].Accept, "text/html, */*");
    EXPECT_EQ(server.Seen()[0].UserAgent, "Mozilla/3.0 (compatible; Indy Library)");
    // Exactly one begin and one end, with no "not growing" between them. The number of work events
    // is left open; one is enough.
    EXPECT_EQ(events.log, (std::vector<std::string>{"begin 200000", "end 200000"}));
    EXPECT_GE(events.works, 1);
}

// Without a Content-Length the client cannot know the size in advance and reports 0 at the
// beginning. The total is known only from the end event, here 5000.
TEST(HttpClientTest, ChunkedBodyHasNoExpectedLength) {
    TestHttpServer server;
    Answer a = Answer::Ok(std::string(5000, 'c'));
    a.Chunked = true;
    server.Serve("/c", a);
    RecordingEvents events;
    HttpClient client(&events, ShortStall(), &CurlHttpTransport());
    std::vector<std::uint8_t> got;
    client.Get(server.Url("/c"), got);
    EXPECT_EQ(got.size(), 5000u);
    EXPECT_EQ(events.log, (std::vector<std::string>{"begin 0", "end 5000"}));
}

// A 200 answer with no body is a success, and the old byte in `got` must still go. Its log starts
// with "begin 0" just as a chunked answer's does, so a handler cannot tell an empty body from an
// unknown length at that point.
TEST(HttpClientTest, EmptyBodyIsAnAnswer) {
    TestHttpServer server;
    server.Serve("/e", Answer::Ok(""));
    RecordingEvents events;
    HttpClient client(&events, ShortStall(), &CurlHttpTransport());
    std::vector<std::uint8_t> got = {1};
    client.Get(server.Url("/e"), got);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(events.log, (std::vector<std::string>{"begin 0", "end 0"}));
}

// Each way a request can fail must come out as the same exception type with an emptied buffer:
// error statuses, an unfollowed redirect, bodies that end or stall early, connection and name
// failures, and schemes other than HTTP.
TEST(HttpClientTest, FailuresThrow) {
    TestHttpServer server;
    server.Serve("/ok", Answer::Ok("fine"));
    server.Serve("/404", Answer::Status404("a page"));
    Answer error500;
    error500.Status = 500;
    error500.Body = "oops";
    server.Serve("/500", error500);
    server.Serve("/redirect", Answer::Redirect("/ok"));
    // States 10000 bytes but closes after 4000. The client has to notice the short body instead of
    // returning what it got.
    Answer cut = Answer::Ok(std::string(10000, 'x'));
    cut.CutAfter = 4000;
    server.Serve("/cut", cut);
    Answer stall = Answer::Ok(std::string(10000, 'x'));
    // Stays silent after 4000 bytes with the connection still open, so only the stall limit of
    // ShortStall ends this request.
    stall.StallAfter = 4000;
    server.Serve("/stall", stall);

    // A port that nobody listens on: bind one, then close it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the zero initialisation, which makes bind choose a free one.
    // getsockname then writes the chosen port back into `addr`, from where the URL below takes it.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    // "/nothing-here" has no script and gets the server's 404. Names under .invalid are reserved
    // and never resolve, so that case needs no network.
    for (const std::string& url :
         {server.Url("/404"), server.Url("/500"), server.Url("/redirect"), server.Url("/cut"), server.Url("/stall"),
          server.Url("/nothing-here"), refused, std::string("http://name.invalid/"),
          std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1/")}) {
        SCOPED_TRACE(url);
        RecordingEvents events;
        HttpClient client(&events, ShortStall(), &CurlHttpTransport());
        // Filled beforehand, so that an empty vector afterwards proves the failure cleared it,
        // including the 4000 bytes that "/cut" and "/stall" deliver first.
        std::vector<std::uint8_t> got = {1, 2};
        EXPECT_THROW(client.Get(url, got), HttpError);
        EXPECT_TRUE(got.empty());
        // An end event follows every beginning.
        if (!events.log.empty()) {
            // A search with rfind from position 0 can only match at the start, so this tests that
            // the last entry begins with "end", whatever count follows.
            EXPECT_EQ(events.log.back().rfind("end", 0), 0u);
        }
    }
    EXPECT_EQ(server.Requests("/ok"), 0) << "the redirect was followed";
}

// An exception thrown by a handler must reach the caller of Get with its own type, not turned into
// HttpError. WorkEnd is still owed after WorkBegin, even when Work was what threw.
TEST(HttpClientTest, ExceptionFromAHandlerEndsTheRequest) {
    struct Throwing final : HttpWorkEvents {
        void WorkBegin(std::int64_t) override {}
        void Work(std::int64_t) override { throw std::logic_error("stop"); }
        void WorkEnd() override { ended = true; }
        bool ended = false;
    } events;
    TestHttpServer server;
    server.Serve("/f", Answer::Ok(std::string(100000, 'f')));
    HttpClient client(&events, ShortStall(), &CurlHttpTransport());
    std::vector<std::uint8_t> got;
    EXPECT_THROW(client.Get(server.Url("/f"), got), std::logic_error);
    EXPECT_TRUE(events.ended);
}

}  // namespace
}  // namespace jorvip

namespace jorvip {
namespace {

// A server cannot hold a request beyond its limits however it paces the body.
TEST(HttpClientTest, TimeLimitsEndASlowAnswer) {
    using std::chrono::steady_clock;
    // `reason` is a part of the expected message. It proves that the intended limit ended the
    // request and not another one.
    struct Case {
        const char* name;
        Answer answer;
        HttpTimeouts timeouts;
        const char* reason;
    };
    // One byte every 50 ms is about 20 bytes per second, far below the minimum of 1000, while each
    // gap stays well under the stall limit of 1000 ms. Only the speed check can stop it early; the
    // 2000 bytes would take some 100 seconds.
    HttpTimeouts trickle = ShortStall();  // 1 byte every 50 ms, never a stall
    trickle.MinBytesPerSecond = 1000;
    trickle.MinSpeedWindow = Milliseconds(300);
    // 200 bytes every 20 ms is up to 10000 bytes per second, so the speed check is satisfied. The
    // 200000 bytes need about 20 seconds, and the limit of 600 ms for the whole request has to end
    // it.
    HttpTimeouts steady = ShortStall();  // fast enough, but too long in all
    steady.MinBytesPerSecond = 1000;
    steady.MinSpeedWindow = Milliseconds(300);
    steady.Request = Milliseconds(600);
    // The server waits 3000 ms before it sends anything. The request limit of 300 ms runs out
    // before the stall limit of 1000 ms, so it must also cover the wait for the headers.
    HttpTimeouts late = ShortStall();  // the answer itself comes too late
    late.Request = Milliseconds(300);
    Answer delayed = Answer::Ok("late");
    delayed.DelayMs = 3000;
    const std::vector<Case> cases = {
        {"trickle below the minimum speed", Answer::Trickle(std::string(2000, 't'), 1, 50), trickle, "slower than 1000"},
        {"steady flow past the request limit", Answer::Trickle(std::string(200000, 's'), 200, 20), steady,
         "no complete answer within 600 ms"},
        {"headers past the request limit", delayed, late, "no complete answer within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.Serve("/slow", c.answer);
        RecordingEvents events;
        HttpClient client(&events, c.timeouts, &CurlHttpTransport());
        std::vector<std::uint8_t> got;
        const auto start = steady_clock::now();
        // Written out instead of EXPECT_THROW because the message is checked as well.
        try {
            client.Get(server.Url("/slow"), got);
            ADD_FAILURE() << "the request ended normally";
        } catch (const HttpError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // Below the 3000 ms delay of the last case, so a client that waited for the late answer
        // would fail here.
        EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(2500));
        EXPECT_TRUE(got.empty());
    }
}

// The limit is tried with a stated length and without one, since a chunked body shows its size
// only as it arrives.
TEST(HttpClientTest, ABodyPastItsLimitIsStoppedAsSoonAsItPassesIt) {
    TestHttpServer server;
    server.Serve("/stated", Answer::Ok(std::string(50000, 'b')));
    Answer chunked = Answer::Ok(std::string(50000, 'c'));
    chunked.Chunked = true;
    server.Serve("/chunked", chunked);
    server.Serve("/exact", Answer::Ok(std::string(4000, 'e')));
    for (const char* path : {"/stated", "/chunked"}) {
        SCOPED_TRACE(path);
        RecordingEvents events;
        HttpClient client(&events, ShortStall(), &CurlHttpTransport());
        // Append keeps what the vector already holds, so after a failure this one byte must remain
        // and nothing of the rejected body.
        std::vector<std::uint8_t> got = {7};
        EXPECT_THROW(client.Append(server.Url(path), got, 4000), HttpBodyTooLarge);
        EXPECT_EQ(got, std::vector<std::uint8_t>{7}) << "cut back to what it held";
        EXPECT_LE(events.last, 4000) << "never more than the limit taken in";
        // One byte held before plus the limit of 4000. A buffer reserved for the stated 50000
        // bytes would fail this.
        EXPECT_LE(got.capacity(), 4001u);
    }
    // A stated length beyond the limit ends the request before its body.
    RecordingEvents events;
    HttpClient client(&events, ShortStall(), &CurlHttpTransport());
    std::vector<std::uint8_t> got;
    EXPECT_THROW(client.Get(server.Url("/stated"), got, 4000), HttpBodyTooLarge);
    EXPECT_TRUE(events.log.empty());
    // The limit is inclusive: exactly 4000 bytes pass. The same client is used again after its
    // failed request, which must not affect this one.
    client.Get(server.Url("/exact"), got, 4000);
    EXPECT_EQ(got.size(), 4000u);
}

}  // namespace
}  // namespace jorvip
