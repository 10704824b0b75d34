#include "update/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <mutex>

namespace jorvip {
namespace {

// A body must stay countable in the dialog's signed 32-bit byte counts.
constexpr std::size_t kMaxBody = 0x7FFFFFFFu;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    HttpWorkEvents* events = nullptr;
    std::vector<std::uint8_t>* body = nullptr;
    long stallSeconds = 0;

    bool begun = false;     // WorkBegin raised
    bool rejected = false;  // a status outside 2xx
    bool tooLarge = false;
    bool stalled = false;
    long status = 0;
    std::exception_ptr error;
    curl_off_t lastReceived = -1;
    std::chrono::steady_clock::time_point lastProgress = std::chrono::steady_clock::now();

    // Called when the headers of a response are complete.
    bool OnHeadersDone() {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return true;  // an interim answer; the real one follows
        if (status < 200 || status > 299) {
            rejected = true;
            return false;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > static_cast<curl_off_t>(kMaxBody)) {
            tooLarge = true;
            return false;
        }
        if (length > 0) body->reserve(static_cast<std::size_t>(length));
        begun = true;
        if (events) events->WorkBegin(length > 0 ? static_cast<std::int64_t>(length) : 0);
        return true;
    }

    static std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t n = size * count;
        bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
        if (!blank || t->begun) return n;  // header lines, or trailers after a body
        try {
            return t->OnHeadersDone() ? n : 0;
        } catch (...) {
            t->error = std::current_exception();
            return 0;
        }
    }

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t n = size * count;
        if (!t->begun) return 0;  // a body without accepted headers
        try {
            if (t->body->size() + n > kMaxBody) {
                t->tooLarge = true;
                return 0;
            }
            t->body->insert(t->body->end(), data, data + n);
            t->lastProgress = std::chrono::steady_clock::now();
            if (t->events) t->events->Work(static_cast<std::int64_t>(t->body->size()));
            return n;
        } catch (...) {
            t->error = std::current_exception();
            return 0;
        }
    }

    // libcurl calls this about once a second even while nothing arrives.
    static int Progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(user);
        auto now = std::chrono::steady_clock::now();
        if (received != t->lastReceived) {
            t->lastReceived = received;
            t->lastProgress = now;
            return 0;
        }
        if (t->stallSeconds > 0 && now - t->lastProgress >= std::chrono::seconds(t->stallSeconds)) {
            t->stalled = true;
            return 1;
        }
        return 0;
    }
};

}  // namespace

HttpClient::HttpClient(HttpWorkEvents* events, HttpTimeouts timeouts) : events_(events), timeouts_(timeouts) {}

void HttpClient::Get(const std::string& url, std::vector<std::uint8_t>& body) {
    GlobalInit();
    body.clear();
    CURL* curl = curl_easy_init();
    if (!curl) throw HttpError("cannot start an HTTP request");
    curl_slist* headers = curl_slist_append(nullptr, (std::string("Accept: ") + kHttpAccept).c_str());

    Transfer t;
    t.curl = curl;
    t.events = events_;
    t.body = &body;
    t.stallSeconds = timeouts_.StallSeconds;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kHttpUserAgent);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts_.ConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::Header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (t.begun && events_) {
        // The end event comes on every path once the beginning has been raised.
        try {
            events_->WorkEnd();
        } catch (...) {
            if (!t.error) t.error = std::current_exception();
        }
    }
    if (t.error) std::rethrow_exception(t.error);

    std::string failure;
    if (t.stalled)
        failure = "no data for " + std::to_string(t.stallSeconds) + " s";
    else if (t.tooLarge)
        failure = "the response is too large";
    else if (t.rejected || (rc == CURLE_OK && (t.status < 200 || t.status > 299)))
        failure = "status " + std::to_string(t.status);
    else if (rc != CURLE_OK)
        failure = curl_easy_strerror(rc);
    else if (!t.begun)
        failure = "no response";
    if (!failure.empty()) {
        body.clear();
        throw HttpError(url + ": " + failure);
    }
}

}  // namespace jorvip
