// The HTTP/1.1 side of the lookup service (Boost.Beast): connections kept
// alive, the limits and time-outs of ServiceLimits, conditional requests on
// entity tags, and a stop that finishes the requests in flight. Boost stays
// inside http_server.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "service/endpoints.h"
#include "service/metrics.h"
#include "service/service_options.h"

namespace jorvip::service {

class HttpServer {
public:
    // Binds the listening socket; throws std::system_error when it cannot.
    // Connections, requests and bytes are counted into `metrics`.
    HttpServer(const Endpoints& endpoints, const ServiceOptions& options, Metrics& metrics);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port bound (the one asked for, or the one given for port 0).
    std::uint16_t Port() const;

    // Starts serving on options.Threads threads of its own.
    void Start();
    // From any thread: no new connections; idle ones are closed, and each
    // request already begun is answered before its connection closes.
    void Stop();
    // After Start: returns once stopped and every connection is closed (at
    // the latest DrainTimeout after the stop, when the rest are cut off).
    void Wait();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace jorvip::service
