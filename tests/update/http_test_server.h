// A real HTTP server on 127.0.0.1 (ephemeral port) that serves scripted
// answers and records what it was asked. It stops when destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace jorvip::test {

struct Answer {
    static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

    int Status = 200;
    std::string Body;
    std::string Location;            // sent with a 3xx status
    bool Chunked = false;            // no Content-Length
    std::size_t StallAfter = kWhole;  // send this much of the body, then nothing more
    std::size_t CutAfter = kWhole;    // send this much of the body, then close
    int DelayMs = 0;                  // wait this long before answering
    // Send the body TrickleBytes at a time, TrickleMs apart (0: all at once).
    std::size_t TrickleBytes = 0;
    int TrickleMs = 0;

    static Answer Ok(std::string body) {
        Answer a;
        a.Body = std::move(body);
        return a;
    }
    static Answer Status404(std::string body = "not found") {
        Answer a;
        a.Status = 404;
        a.Body = std::move(body);
        return a;
    }
    static Answer Trickle(std::string body, std::size_t bytes, int everyMs) {
        Answer a;
        a.Body = std::move(body);
        a.TrickleBytes = bytes;
        a.TrickleMs = everyMs;
        return a;
    }
    static Answer Redirect(std::string location) {
        Answer a;
        a.Status = 302;
        a.Location = std::move(location);
        return a;
    }
};

struct RequestSeen {
    std::string Path;
    std::string Accept;
    std::string UserAgent;
};

class TestHttpServer {
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Answers for `path`, one per request in turn; the last one repeats.
    // Paths without answers get 404.
    void Script(const std::string& path, std::vector<Answer> answers);
    void Serve(const std::string& path, Answer answer) { Script(path, {std::move(answer)}); }
    void Serve(const std::string& path, const std::vector<std::uint8_t>& body) {
        Serve(path, Answer::Ok(std::string(body.begin(), body.end())));
    }

    std::string Url(const std::string& path) const;
    int Port() const { return port_; }
    int Requests(const std::string& path) const;
    std::vector<RequestSeen> Seen() const;

private:
    Answer Next(const std::string& path);
    bool WaitWhileStalled();
    // Waits `ms` unless the server stops first; false when it stops.
    bool Pause(int ms);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::map<std::string, std::vector<Answer>> scripts_;
    std::map<std::string, int> counts_;
    std::vector<RequestSeen> seen_;
};

}  // namespace jorvip::test
