// Clients for the service tests: libcurl for well-formed requests, a raw
// socket for what no real client would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace jorvip::test {

struct HttpAnswer {
    long Status = 0;      // 0: no answer (Error says why)
    std::string Headers;  // as received, every line
    std::string Body;
    std::string Error;
};

// One libcurl handle: requests through it reuse the kept-alive connection.
class HttpClient {
public:
    explicit HttpClient(std::uint16_t port);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpAnswer Get(const std::string& target) { return Send("GET", target, nullptr); }
    HttpAnswer Post(const std::string& target, const std::string& body) { return Send("POST", target, &body); }
    HttpAnswer Send(const std::string& method, const std::string& target, const std::string* body);

private:
    std::string base_;
    void* curl_;
};

// %XX for every byte but unreserved ones.
std::string UrlEscape(const std::string& text);

// A plain TCP connection to 127.0.0.1.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(const std::string& bytes);
    // What arrives until the server closes the connection or `limit` passes.
    std::string ReadToClose(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // What arrives until `text` has been seen (or the connection closes, or `limit` passes).
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Hands every piece that arrives to `onPiece` until the server closes the
    // connection or `limit` passes; false on the time limit.
    bool ReadEach(const std::function<void(std::string_view)>& onPiece,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
    // True once the server has closed the connection (waits up to `limit`).
    bool ClosedWithin(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace jorvip::test
