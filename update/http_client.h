// A blocking HTTP GET on the calling thread (libcurl), the update's only
// network access. Redirects are not followed; anything but a complete 2xx
// body is an HttpError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/settings.h"

namespace jorvip {

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The three work events of a response body, raised on the calling thread
// from inside Get(): the expected length (0 when the response states none),
// the bytes of this body so far after every block, and the end.
class HttpWorkEvents {
public:
    virtual ~HttpWorkEvents() = default;
    virtual void WorkBegin(std::int64_t expected) = 0;
    virtual void Work(std::int64_t received) = 0;
    virtual void WorkEnd() = 0;
};

struct HttpTimeouts {
    long ConnectSeconds = settings::kHttpConnectTimeoutSeconds;
    // A transfer that receives nothing for this long is abandoned.
    long StallSeconds = settings::kHttpStallTimeoutSeconds;
};

inline constexpr const char kHttpAccept[] = "text/html, */*";
inline constexpr const char kHttpUserAgent[] = "Mozilla/3.0 (compatible; Indy Library)";

class HttpClient {
public:
    explicit HttpClient(HttpWorkEvents* events = nullptr, HttpTimeouts timeouts = {});

    void SetEvents(HttpWorkEvents* events) { events_ = events; }
    void SetTimeouts(HttpTimeouts timeouts) { timeouts_ = timeouts; }
    const HttpTimeouts& Timeouts() const { return timeouts_; }

    // GETs `url` (http or https) into `body`, replacing its content. Throws
    // HttpError on a connection or name failure, a status outside 200-299
    // (redirects included), a body cut short, a stall or a body beyond 2 GiB.
    // Exceptions thrown by the event handlers end the request and pass through.
    void Get(const std::string& url, std::vector<std::uint8_t>& body);

private:
    HttpWorkEvents* events_;
    HttpTimeouts timeouts_;
};

}  // namespace jorvip
