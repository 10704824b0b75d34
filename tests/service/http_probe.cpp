/*
 * Sends requests to a server on the loopback address and gathers what comes back, either through
 * libcurl or over a bare socket. The libcurl side reuses one handle and sets it up afresh for each
 * request. The socket side reads against a fixed deadline, and bytes met while waiting for a close
 * are kept in pending_ for the next read.
 */
#include "tests/service/http_probe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace jorvip::test {
namespace {

// Serves both body and headers; libcurl may call it many times per answer, so it appends.
// Returning any other count than it was given would make libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

HttpClient::HttpClient(std::uint16_t port)
    : base_("http://127.0.0.1:" + std::to_string(port)), curl_(curl_easy_init()) {}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpAnswer HttpClient::Send(const std::string& method, const std::string& target, const std::string* body) {
    CURL* curl = static_cast<CURL*>(curl_);
    HttpAnswer answer;
    // Clears the options of the previous request but keeps the open connection. Without it a GET
    // after a HEAD would still ask for no body.
    curl_easy_reset(curl);
    const std::string url = base_ + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    // Sends a path such as /a/../b unchanged; libcurl would otherwise shorten it to /b.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.Body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.Headers);
    // HEAD has to go through NOBODY, or libcurl would wait for a body that does not come.
    // CUSTOMREQUEST changes just the method word, and POST follows from setting POSTFIELDS below.
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    else if (method != "GET" && method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
        // libcurl keeps this pointer without copying, so the body must live until the transfer
        // ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    // Status stays 0 here, while headers and body keep whatever arrived before the failure.
    if (code != CURLE_OK) {
        answer.Error = curl_easy_strerror(code);
        return answer;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.Status);
    return answer;
}

std::string UrlEscape(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that byte 0xE6 gives the indexes 14 and 6 and becomes %E6; a negative char
    // would index outside kHex. A slash is escaped too, so this suits single values, not whole
    // paths.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        // Marks the object as not connected and keeps the destructor from closing the descriptor
        // again.
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the server into a false result instead of a SIGPIPE that ends the
        // process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string RawConnection::ReadUntil(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got = std::move(pending_);
    pending_.clear();
    // An empty text means reading until the close; find("") returns 0, so without that test the
    // loop would end at once. Searching all of got finds a text split over two reads, and bytes
    // after it are returned as well.
    while (fd_ >= 0 && (text.empty() || got.find(text) == std::string::npos)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // again from the same deadline.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

bool RawConnection::ReadEach(const std::function<void(std::string_view)>& onPiece, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The view points into pending_, so it is handed over before the clear. Pieces are valid only
    // during the call.
    if (!pending_.empty()) onPiece(pending_);
    pending_.clear();
    while (fd_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        onPiece(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return true;
}

std::string RawConnection::ReadToClose(std::chrono::milliseconds limit) { return ReadUntil("", limit); }

bool RawConnection::ClosedWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Zero still polls once: with a limit of 0 the tiny negative remainder rounds to 0 ms, so
        // a close that has already arrived is seen.
        if (left.count() < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        // The close shows up only after the data ahead of it has been read, so that data is saved
        // for the next read.
        if (n > 0) pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace jorvip::test
