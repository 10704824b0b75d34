// What the lookup service listens on and the bounds it keeps, whatever
// clients send.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace jorvip::service {

using Milliseconds = std::chrono::milliseconds;

struct ServiceLimits {
    // The request line and the headers together. A longer request line is
    // answered 414, longer headers 431.
    std::size_t MaxHeaderBytes = 8 * 1024;
    // A request body (the queries of POST /v1/lookup); longer is 413.
    std::size_t MaxBodyBytes = 1024 * 1024;
    // Open connections; one more is answered 503 and closed.
    std::size_t MaxConnections = 512;
    // Objects in one page of /v1/search and /v1/range.
    std::uint32_t DefaultPageSize = 100;
    std::uint32_t MaxPageSize = 10000;
    // From the first byte of a request to its last, head and body; a new
    // connection also has this long to send its first byte. However slowly
    // the bytes come, a request that takes longer is dropped.
    Milliseconds RequestTimeout{10000};
    // Between the requests of a kept-alive connection.
    Milliseconds IdleTimeout{60000};
    // For each piece of an answer to be taken by the client.
    Milliseconds WriteTimeout{10000};
    // After a stop, for the requests in flight to be finished.
    Milliseconds DrainTimeout{10000};
};

struct ServiceOptions {
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 8470;  // 0: any free port (see Service::Port)
    // Threads that serve connections, each with its own share of them.
    unsigned Threads = 1;
    // Host names in queries are resolved (else answered as invalid): any
    // client can then make the service ask the name servers.
    bool Resolve = false;
    ServiceLimits Limits;
    // How often the database file is checked for a replacement.
    Milliseconds WatchInterval{1000};
    // One line for the operator (reloads, failures); none when empty.
    std::function<void(std::string_view)> Log;
};

}  // namespace jorvip::service
