// What the HTTP client needs from a transport: one GET whose answer is handed
// on as it arrives. The libcurl transport lives in its own module so that
// only the programs that update need libcurl; this interface is all they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jorvip {

struct HttpRequest {
    std::string Url;
    std::string Accept;
    std::string UserAgent;
    long ConnectTimeoutMs = 0;  // 0: the transport's own
};

// Receives one answer. Each call returns false to end the transfer at once.
class HttpReceiver {
public:
    virtual ~HttpReceiver() = default;
    // The headers of the final answer (interim 1xx answers are not passed on);
    // `length` is -1 when the answer states none.
    virtual bool Headers(long status, std::int64_t length) = 0;
    virtual bool Body(const std::uint8_t* data, std::size_t size) = 0;
    // Called several times a second for as long as the request runs, whether
    // or not anything arrives.
    virtual bool Tick() = 0;
};

enum class HttpTransportStatus {
    Complete,  // the whole answer was passed on
    Stopped,   // a receiver call returned false
    Failed,    // the connection, the name or the protocol failed
};

struct HttpTransportResult {
    HttpTransportStatus Status = HttpTransportStatus::Failed;
    std::string Error;  // for Failed: the transport's own text
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Follows no redirect, uses no proxy, speaks http and https only.
    virtual HttpTransportResult Get(const HttpRequest& request, HttpReceiver& receiver) = 0;
};

// The HTTP module's one exported function, by this name: it returns the
// module's transport when it speaks interface `version`, else nullptr.
inline constexpr char kHttpModuleEntryName[] = "jorvip_http_transport";
inline constexpr int kHttpModuleInterfaceVersion = 1;
extern "C" {
using HttpModuleEntry = HttpTransport* (*)(int version);
}

}  // namespace jorvip
