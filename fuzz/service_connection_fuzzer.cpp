// Whole requests, as bytes on a connection, through the lookup service's
// own HTTP code on loopback: heads, chunked bodies with their size lines,
// extensions and trailers, several requests in one write. Every answer is
// an HTTP response with a known status, and the connection always ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/writer.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;

jorvip::service::Service& Server() {
    static const std::unique_ptr<jorvip::service::Service> service = [] {
        const std::vector<std::uint8_t> image =
            jorvip::BuildDatabase({{0x01000000u, 0x010000FFu, "\xD6\xD0\xB9\xFA", "\xB1\xB1\xBE\xA9", {}},
                                   {0x02000000u, 0x02FFFFFFu, "B", "\"\\\n", {}}},
                                  jorvip::VersionRecord{0xFFFFFF00u, 0xFFFFFFFFu, jorvip::VersionDateText(2026, 6, 25)});
        jorvip::LoadFailure failure;
        auto loaded = jorvip::LoadedDatabase::FromBytes(image.data(), image.size(), failure);
        if (!loaded) __builtin_trap();
        jorvip::service::ServiceOptions options;
        options.Port = 0;
        options.Threads = 1;
        options.Limits.MaxHeaderBytes = 1024;
        options.Limits.MaxBodyBytes = 4096;
        options.Limits.RequestTimeout = 200ms;
        options.Limits.IdleTimeout = 200ms;
        options.Limits.WriteTimeout = 1s;
        auto s = std::make_unique<jorvip::service::Service>(loaded, options);
        s->Start();
        return s;
    }();
    return *service;
}

// Every response in `answer` begins with a status line of a status the
// service gives.
void CheckResponses(const std::string& answer) {
    static const char* const kStatuses[] = {"100", "200", "304", "400", "404", "405",
                                            "413", "414", "431", "501", "503"};
    for (std::size_t at = answer.find("HTTP/1."); at != std::string::npos; at = answer.find("\r\nHTTP/1.", at + 1)) {
        const std::size_t line = answer[at] == '\r' ? at + 2 : at;
        if (answer.size() < line + 12) __builtin_trap();
        const std::string status = answer.substr(line + 9, 3);
        bool known = false;
        for (const char* s : kStatuses) known = known || status == s;
        if (!known) __builtin_trap();
    }
    if (!answer.empty() && answer.rfind("HTTP/1.", 0) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t port = Server().Port();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    // Sent and read in turns, so that neither side waits on the other.
    std::string answer;
    std::size_t sent = 0;
    bool shut = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) __builtin_trap();  // the connection never ended
        if (sent == size && !shut) {
            ::shutdown(fd, SHUT_WR);
            shut = true;
        }
        pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (p.revents & POLLIN) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        } else if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) sent = size;
        } else if (p.revents & (POLLERR | POLLHUP)) {
            break;
        }
    }
    ::close(fd);
    CheckResponses(answer);
    return 0;
}
