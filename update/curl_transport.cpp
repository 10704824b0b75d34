/*
 * Runs one blocking GET at a time per call on a libcurl multi handle and passes the answer to an
 * HttpReceiver as it arrives. The loop in Get drives libcurl, which calls Header and Write back on
 * the same thread; these share a Call with the loop. Header reports status and length once, before
 * Write hands over body bytes. The receiver can end the transfer from Headers, Body or Tick, and
 * the stopped flag keeps that apart from a network error when the result is chosen.
 */
#include "update/curl_transport.h"

#include <curl/curl.h>

namespace jorvip {
namespace {

// How long one wait for data may last: the receiver's Tick comes at least this often.
constexpr int kTickMs = 100;

struct Call {
    CURL* curl = nullptr;
    HttpReceiver* receiver = nullptr;
    bool headersDone = false;
    bool stopped = false;

    static std::size_t Header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* c = static_cast<Call*>(user);
        std::size_t n = size * count;
        bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
        // libcurl hands over one header line per call, so the blank line is what marks the headers
        // as complete.
        if (!blank || c->headersDone) return n;  // header lines, or trailers after a body
        long status = 0;
        curl_easy_getinfo(c->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
        c->headersDone = true;
        // The length stays -1 when the server does not give one.
        curl_off_t length = -1;
        curl_easy_getinfo(c->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (c->receiver->Headers(status, static_cast<std::int64_t>(length))) return n;
        c->stopped = true;
        // Returning fewer bytes than were offered makes libcurl abort the transfer, so stopped
        // must be set first to tell the reason.
        return 0;
    }

    static std::size_t Write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* c = static_cast<Call*>(user);
        std::size_t n = size * count;
        if (!c->headersDone) {  // a body without headers that ended
            c->stopped = true;
            return 0;
        }
        if (c->receiver->Body(reinterpret_cast<const std::uint8_t*>(data), n)) return n;
        c->stopped = true;
        return 0;
    }
};

class CurlTransport final : public HttpTransport {
public:
    CurlTransport() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    HttpTransportResult Get(const HttpRequest& request, HttpReceiver& receiver) override {
        HttpTransportResult result;
        CURL* curl = curl_easy_init();
        CURLM* multi = curl_multi_init();
        // Either handle may have failed alone, so the one that exists is released here.
        if (!curl || !multi) {
            if (curl) curl_easy_cleanup(curl);
            if (multi) curl_multi_cleanup(multi);
            result.Error = "cannot start an HTTP request";
            return result;
        }
        curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + request.Accept).c_str());
        Call call;
        call.curl = curl;
        call.receiver = &receiver;

        curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.UserAgent.c_str());
        // Redirects are not followed, so the receiver sees a 3xx status like any other.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
        // Keeps libcurl from using signals for timeouts, which matters in a program with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        if (request.ConnectTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.ConnectTimeoutMs);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Call::Header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &call);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Call::Write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);

        curl_multi_add_handle(multi, curl);
        CURLcode done = CURLE_OK;
        bool finished = false;
        for (;;) {
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc != CURLM_OK) {
                result.Error = curl_multi_strerror(mc);
                break;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    finished = true;
                    done = msg->data.result;
                }
            }
            // The end is checked before Tick, so a transfer that has just finished cannot be
            // turned into a stopped one.
            if (finished || call.stopped) break;
            // Timed here rather than by libcurl, so that the caller decides
            // when a transfer has gone on too long.
            if (!receiver.Tick()) {
                call.stopped = true;
                break;
            }
            // Returns as soon as there is activity; the timeout bounds the wait on a silent
            // connection.
            mc = curl_multi_poll(multi, nullptr, 0, kTickMs, nullptr);
            if (mc != CURLM_OK) {
                result.Error = curl_multi_strerror(mc);
                break;
            }
        }
        // The easy handle leaves the multi handle before either is cleaned up, and the header list
        // is freed once the transfer can no longer use it.
        curl_multi_remove_handle(multi, curl);
        curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);

        // Tested first because an abort from a callback also shows up as a libcurl error, which
        // would otherwise be reported as a failure.
        if (call.stopped) {
            result.Status = HttpTransportStatus::Stopped;
        } else if (finished && done == CURLE_OK && call.headersDone) {
            result.Status = HttpTransportStatus::Complete;
        } else if (finished) {
            result.Error = done == CURLE_OK ? "no response" : curl_easy_strerror(done);
        }
        return result;
    }
};

}  // namespace

// The static is built on the first call, which also runs libcurl's global initialisation once.
HttpTransport& CurlHttpTransport() {
    static CurlTransport transport;
    return transport;
}

}  // namespace jorvip
