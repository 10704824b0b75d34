/*
 * Turns scripted answers into real HTTP traffic, including slow, stalled and cut-off bodies. The
 * constructor binds a port and starts a listening thread; each GET is then recorded and counted,
 * its answer chosen by that count, and the body sent in the manner the answer asks for. Handlers
 * run on the server's threads while the test calls the public methods, so scripts, counts and the
 * request log share one mutex. Waiting handlers sleep on a condition variable that the destructor
 * signals before it stops the server and joins the thread.
 */
#include "tests/update/http_test_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace jorvip::test {

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) {
    // The pattern matches every path, so paths without a script also come here and are counted
    // before they get their 404.
    server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        {
            // The count must rise before Next reads it. This lock has its own block because Next
            // takes the same mutex, which is not recursive.
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
            ++counts_[req.path];
        }
        Answer a = Next(req.path);
        if (a.DelayMs > 0 && !Pause(a.DelayMs)) return;
        res.status = a.Status;
        if (!a.Location.empty()) res.set_header("Location", a.Location);
        // The content providers below run after this handler has returned, when `a` is gone.
        // Shared ownership keeps the body alive for them.
        auto body = std::make_shared<std::string>(std::move(a.Body));
        // Checked first, so a chunked answer ignores the trickle, stall and cut settings.
        if (a.Chunked) {
            res.set_chunked_content_provider("application/octet-stream",
                                              [body](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset < body->size()) {
                                                      // At most 1000 bytes per call: a body of 5000 takes
                                                      // five calls, and the sixth, at offset 5000, ends
                                                      // it.
                                                      std::size_t n = std::min<std::size_t>(1000, body->size() - offset);
                                                      sink.write(body->data() + offset, n);
                                                  } else {
                                                      sink.done();
                                                  }
                                                  return true;
                                              });
            return;
        }
        if (a.TrickleBytes > 0) {
            const std::size_t step = a.TrickleBytes;
            const int every = a.TrickleMs;
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [this, body, step, every](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // The first piece goes out at once; the wait comes before
                                         // each later one. Returning false on shutdown abandons
                                         // the rest of the body.
                                         if (offset > 0 && !Pause(every)) return false;
                                         return sink.write(body->data() + offset, std::min(step, body->size() - offset));
                                     });
            return;
        }
        // kWhole is the largest size_t, so the minimum equals it only when neither limit is set.
        std::size_t limit = std::min(a.StallAfter, a.CutAfter);
        if (limit == Answer::kWhole) {
            res.set_content(*body, "application/octet-stream");
            return;
        }
        bool stall = a.StallAfter != Answer::kWhole;
        // The full size is announced although only `limit` bytes follow, which lets the client see
        // that the body is short.
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body, limit, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < limit) {
                                         sink.write(body->data() + offset, limit - offset);
                                         return true;
                                     }
                                     if (stall) WaitWhileStalled();
                                     return false;  // closes the connection with the body short
                                 });
    });
    // Binding before the thread starts means that the port is known, and Url usable, once the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that has started listening.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
    {
        // Setting the flag under the mutex keeps a handler from missing it between its check and
        // its sleep. It comes before stop() so that a stalled handler need not sit out its 20
        // seconds.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    server_->stop();
    thread_.join();
}

bool TestHttpServer::WaitWhileStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting releases the mutex, so other requests and the test's own calls go on meanwhile.
    return stopping_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
}

bool TestHttpServer::Pause(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate's value, true when stopping; the negation makes a full wait
    // true.
    return !stopping_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Replaces the answers but not the request count: after two requests, a new list continues at its
// third answer, or its last if shorter.
void TestHttpServer::Script(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[path] = std::move(answers);
}

Answer TestHttpServer::Next(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scripts_.find(path);
    if (it == scripts_.end() || it->second.empty()) return Answer::Status404();
    std::vector<Answer>& answers = it->second;
    // With two answers, request 1 takes index 0, request 2 index 1, and request 3 onwards repeats
    // the last.
    int n = counts_[path];  // this request's number, from 1
    std::size_t index = static_cast<std::size_t>(n - 1);
    return index < answers.size() ? answers[index] : answers.back();
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int TestHttpServer::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

std::vector<RequestSeen> TestHttpServer::Seen() const {
    // Returns a copy made under the lock, since handlers may still be adding entries.
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

}  // namespace jorvip::test
