/*
 * Runs one GET through a transport and turns its outcome into either appended bytes or an
 * exception. A Transfer receives the answer: Headers must accept it before Body takes blocks,
 * while Tick enforces the time and speed limits. A refusal returns false, which tells the
 * transport to stop, and leaves its reason in the Transfer. Finish, called once the transport has
 * returned, cuts the body back on failure and throws that reason.
 */
#include "update/http_client.h"

#include <chrono>
#include <exception>

#include "update/bounded_growth.h"
#include "update/http_module.h"

namespace jorvip {
namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(Milliseconds ms) {
    // Whole seconds are shown as such: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

bool On(Milliseconds limit) { return limit.count() > 0; }

class Transfer final : public HttpReceiver {
public:
    Transfer(HttpWorkEvents* events, const HttpTimeouts& timeouts, std::vector<std::uint8_t>& body, std::size_t limit)
        : events_(events), timeouts_(timeouts), body_(body), start_(body.size()), limit_(limit) {
        windowStart_ = lastData_ = requestStart_ = Clock::now();
    }

    bool Headers(long status, std::int64_t length) override {
        if (status < 200 || status > 299) return Fail("status " + std::to_string(status));
        // A stated length beyond the limit ends the request before any body byte is stored; -1
        // skips this test and leaves the limit to Body().
        if (length >= 0 && static_cast<std::uint64_t>(length) > limit_) return TooLarge();
        if (length > 0) ReserveWithin(body_, start_ + static_cast<std::size_t>(length), start_ + limit_);
        begun_ = true;
        return Raise([&] { events_->WorkBegin(length > 0 ? length : 0); });
    }

    bool Body(const std::uint8_t* data, std::size_t size) override {
        if (!begun_) return Fail("no response");
        // Received() never exceeds limit_, so the subtraction cannot wrap, whereas adding size
        // first could. With a limit of 100 and 90 received, a block of 11 is refused whole.
        if (size > limit_ - Received()) return TooLarge();
        try {
            ReserveWithin(body_, body_.size() + size, start_ + limit_);
            body_.insert(body_.end(), data, data + size);
        } catch (...) {
            // Kept for Finish() to rethrow, so that it does not unwind through the transport's own
            // code.
            error_ = std::current_exception();
            return false;
        }
        lastData_ = Clock::now();
        return Raise([&] { events_->Work(static_cast<std::int64_t>(Received())); });
    }

    bool Tick() override {
        const Clock::time_point now = Clock::now();
        if (On(timeouts_.Request) && now - requestStart_ >= timeouts_.Request)
            return Fail("no complete answer within " + Seconds(timeouts_.Request));
        if (On(timeouts_.Stall) && now - lastData_ >= timeouts_.Stall)
            return Fail("no data for " + Seconds(timeouts_.Stall));
        if (On(timeouts_.MinSpeedWindow) && timeouts_.MinBytesPerSecond > 0 &&
            now - windowStart_ >= timeouts_.MinSpeedWindow) {
            // The division comes last to keep part seconds: 100 bytes/s over 2500 ms wants 250
            // bytes, where dividing first would give 200.
            const std::uint64_t wanted = static_cast<std::uint64_t>(timeouts_.MinBytesPerSecond) *
                                         static_cast<std::uint64_t>(timeouts_.MinSpeedWindow.count()) / 1000;
            if (Received() - windowReceived_ < wanted)
                return Fail("slower than " + std::to_string(timeouts_.MinBytesPerSecond) + " bytes/s for " +
                            Seconds(timeouts_.MinSpeedWindow));
            windowStart_ = now;
            windowReceived_ = Received();
        }
        return Raise([&] { events_->Waiting(); });
    }

    // After the transport has returned: the end event, then the outcome.
    void Finish(const std::string& url, const HttpTransportResult& result) {
        if (begun_ && events_) {
            // The end event comes on every path once the beginning has been raised.
            try {
                events_->WorkEnd();
            } catch (...) {
                if (!error_) error_ = std::current_exception();
            }
        }
        // Must come before the throws below, so that the caller gets back exactly the bytes held
        // before the request.
        if (error_ || tooLarge_ || !failure_.empty() || result.Status != HttpTransportStatus::Complete)
            body_.resize(start_);
        // The stored reasons are tested before the status, because a receiver call that returned
        // false also yields Stopped, whose text would hide them.
        if (error_) std::rethrow_exception(error_);
        if (tooLarge_) throw HttpBodyTooLarge(url + ": the answer is larger than " + std::to_string(limit_) + " bytes");
        if (!failure_.empty()) throw HttpError(url + ": " + failure_);
        if (result.Status == HttpTransportStatus::Stopped) throw HttpError(url + ": no response");
        if (result.Status == HttpTransportStatus::Failed) throw HttpError(url + ": " + result.Error);
        if (!begun_) throw HttpError(url + ": no response");
    }

private:
    std::size_t Received() const { return body_.size() - start_; }

    bool Fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
        return false;
    }

    bool TooLarge() {
        tooLarge_ = true;
        return false;
    }

    // Runs an event handler; an exception ends the request and is kept for the caller.
    template <typename F>
    bool Raise(F&& handler) {
        if (!events_) return true;
        try {
            handler();
            return true;
        } catch (...) {
            error_ = std::current_exception();
            return false;
        }
    }

    HttpWorkEvents* events_;
    // Refers to the client's own limits, so a handler that calls SetTimeouts() changes the running
    // request.
    const HttpTimeouts& timeouts_;
    std::vector<std::uint8_t>& body_;
    const std::size_t start_;
    const std::size_t limit_;
    bool begun_ = false;
    bool tooLarge_ = false;
    std::string failure_;
    std::exception_ptr error_;
    Clock::time_point requestStart_, lastData_, windowStart_;
    std::size_t windowReceived_ = 0;
};

}  // namespace

HttpClient::HttpClient(HttpWorkEvents* events, HttpTimeouts timeouts, HttpTransport* transport)
    : events_(events), timeouts_(timeouts), transport_(transport) {}

HttpTransport& HttpClient::Transport() {
    if (!transport_) {
        try {
            transport_ = &LoadHttpModule();
        } catch (const HttpModuleError& e) {
            // HttpModuleError is not an HttpError; the translation lets callers catch one type.
            // transport_ stays null, so the next request tries again.
            throw HttpError(e.what());
        }
    }
    return *transport_;
}

void HttpClient::Get(const std::string& url, std::vector<std::uint8_t>& body, std::size_t limit) {
    // Emptied first, so a failed request leaves it empty rather than with its old content.
    body.clear();
    Append(url, body, limit);
}

void HttpClient::Append(const std::string& url, std::vector<std::uint8_t>& body, std::size_t limit) {
    if (limit > kMaxHttpBody) limit = kMaxHttpBody;
    // Obtained before Transfer starts its clocks, so opening the module does not count against the
    // time limits.
    HttpTransport& transport = Transport();
    HttpRequest request;
    request.Url = url;
    request.Accept = kHttpAccept;
    request.UserAgent = kHttpUserAgent;
    request.ConnectTimeoutMs = static_cast<long>(timeouts_.Connect.count());
    Transfer transfer(events_, timeouts_, body, limit);
    HttpTransportResult result = transport.Get(request, transfer);
    transfer.Finish(url, result);
}

}  // namespace jorvip
