// A blocking HTTP GET on the calling thread, the update's only network
// access. Redirects are not followed; anything but a complete 2xx body within
// the time and size limits is an HttpError.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/settings.h"
#include "update/http_transport.h"

namespace jorvip {

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The body would pass the size the caller allows.
class HttpBodyTooLarge : public HttpError {
public:
    using HttpError::HttpError;
};

// The work events of a response body, raised on the calling thread from
// inside Get(): the expected length (0 when the response states none), the
// bytes of this body so far after every block, and the end. Waiting() comes
// several times a second for as long as a request runs, data or not.
class HttpWorkEvents {
public:
    virtual ~HttpWorkEvents() = default;
    virtual void WorkBegin(std::int64_t expected) = 0;
    virtual void Work(std::int64_t received) = 0;
    virtual void WorkEnd() = 0;
    virtual void Waiting() {}
};

using Milliseconds = std::chrono::milliseconds;

// Limits of one request. A server that trickles cannot hold a request
// longer than Request, nor below MinBytesPerSecond for longer than about two
// MinSpeedWindow spans. A zero or negative value switches a limit off.
struct HttpTimeouts {
    Milliseconds Connect{settings::kHttpConnectTimeoutSeconds * 1000};
    // Nothing received for this long.
    Milliseconds Stall{settings::kHttpStallTimeoutSeconds * 1000};
    // Fewer than MinBytesPerSecond * MinSpeedWindow bytes within one window.
    std::int64_t MinBytesPerSecond = settings::kHttpMinBytesPerSecond;
    Milliseconds MinSpeedWindow{settings::kHttpMinSpeedSeconds * 1000};
    // The whole request, connection included.
    Milliseconds Request{settings::kHttpRequestTimeoutSeconds * 1000};
};

inline constexpr const char kHttpAccept[] = "text/html, */*";
inline constexpr const char kHttpUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

// A body must stay countable in the dialog's signed 32-bit byte counts.
inline constexpr std::size_t kMaxHttpBody = 0x7FFFFFFFu;

class HttpClient {
public:
    // Without a transport the HTTP module is opened on the first request.
    explicit HttpClient(HttpWorkEvents* events = nullptr, HttpTimeouts timeouts = {},
                        HttpTransport* transport = nullptr);

    void SetEvents(HttpWorkEvents* events) { events_ = events; }
    void SetTimeouts(HttpTimeouts timeouts) { timeouts_ = timeouts; }
    const HttpTimeouts& Timeouts() const { return timeouts_; }

    // GETs `url` (http or https) into `body`, replacing its content. Throws
    // HttpError on a connection or name failure, a status outside 200-299
    // (redirects included), a body cut short, a time limit, and
    // HttpBodyTooLarge as soon as the body would pass `limit` bytes.
    // Exceptions thrown by the event handlers end the request and pass through.
    void Get(const std::string& url, std::vector<std::uint8_t>& body, std::size_t limit = kMaxHttpBody);

    // The same, appending the body to `body`; on any failure `body` is cut
    // back to what it held before. Its storage grows to at most its old size
    // plus `limit`.
    void Append(const std::string& url, std::vector<std::uint8_t>& body, std::size_t limit = kMaxHttpBody);

private:
    HttpTransport& Transport();

    HttpWorkEvents* events_;
    HttpTimeouts timeouts_;
    HttpTransport* transport_;
};

}  // namespace jorvip
