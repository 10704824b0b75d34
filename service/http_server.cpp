#include "service/http_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace jorvip::service {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

// Threads that wait on the name servers when host names are resolved.
constexpr int kBlockingThreads = 4;
// How long a closing connection reads what the client still sends: until it
// has been quiet this long, for this long at most.
constexpr std::chrono::milliseconds kLingerQuiet{200};
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::size_t kFirstReadBytes = 4096;

class Connection;

// One thread with its own event loop and its share of the connections.
// Members end in reverse: the thread is joined before the loop goes, and the
// loop's pending handlers still find the list of connections.
struct Worker {
    std::list<Connection*> Connections;  // only touched on this worker's thread
    Metrics::Counters* Counters = nullptr;  // only written on this worker's thread
    net::io_context Context{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> Guard;
    std::thread Thread;
};

// Whether an If-None-Match list names the entity tag `tag` (quoted), in
// the weak comparison that a GET asks for; "*" names any.
bool NamesTag(std::string_view list, std::string_view tag) {
    for (;;) {
        while (!list.empty() && (list.front() == ' ' || list.front() == '\t' || list.front() == ','))
            list.remove_prefix(1);
        if (list.empty()) return false;
        if (list.front() == '*') return true;
        if (list.substr(0, 2) == "W/") list.remove_prefix(2);
        if (list.empty() || list.front() != '"') return false;
        const std::size_t close = list.find('"', 1);
        if (close == std::string_view::npos) return false;
        if (list.substr(0, close + 1) == tag) return true;
        list.remove_prefix(close + 1);
    }
}

Method MethodOf(http::verb verb) {
    switch (verb) {
    case http::verb::get: return Method::Get;
    case http::verb::head: return Method::Head;
    case http::verb::post: return Method::Post;
    default: return Method::Other;
    }
}

}  // namespace

class HttpServer::Impl {
public:
    Impl(const Endpoints& endpoints, const ServiceOptions& options, Metrics& metrics);

    void Start();
    void Stop();
    void Wait();
    std::uint16_t Port() const { return port_; }

    const Endpoints& endpoints;
    const ServiceOptions options;
    Metrics& metrics;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> connections{0};
    std::optional<net::thread_pool> blocking;

private:
    void Accept();
    void Reject(tcp::socket& socket);

    std::vector<std::unique_ptr<Worker>> workers_;
    std::optional<tcp::acceptor> acceptor_;
    std::optional<net::steady_timer> acceptRetry_;
    std::uint16_t port_ = 0;
    std::size_t next_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopRequested_ = false;
    unsigned running_ = 0;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Server = HttpServer::Impl;

    Connection(Server& server, Worker& worker, tcp::socket socket)
        : server_(server), worker_(worker), stream_(std::move(socket)) {
        server_.connections.fetch_add(1);
        worker_.Counters->Accepted();
    }
    ~Connection() {
        if (registered_) worker_.Connections.erase(self_);
        server_.connections.fetch_sub(1);
        worker_.Counters->Closed();
    }

    // On the worker's thread.
    void Start() {
        worker_.Connections.push_front(this);
        self_ = worker_.Connections.begin();
        registered_ = true;
        WaitForRequest(true);
    }

    // On the worker's thread, when the server stops: a connection between
    // requests ends now; one inside a request ends after its answer.
    void CloseIfIdle() {
        if (state_ == State::Idle) Close();
    }
    void Close() {
        state_ = State::Closed;
        ErrorCode ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    enum class State { Idle, Reading, Answering, Closed };
    using Clock = std::chrono::steady_clock;

    // The body is read in pieces of at most this size; answers go out once
    // this much has gathered.
    static constexpr std::size_t kBodyPiece = 16 * 1024;
    static constexpr std::size_t kAnswerPiece = 64 * 1024;

    const ServiceLimits& Limits() const { return server_.options.Limits; }

    void WaitForRequest(bool fresh) {
        if (server_.stopping.load()) return Close();
        if (buffer_.size() > 0) return ReadHead();  // the next request came with the last
        state_ = State::Idle;
        stream_.expires_after(fresh ? Limits().RequestTimeout : Limits().IdleTimeout);
        stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                                [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                                    if (ec || self->state_ == State::Closed) return self->Close();
                                    self->buffer_.commit(n);
                                    self->ReadHead();
                                });
    }

    void ReadHead() {
        state_ = State::Reading;
        endpoint_ = Endpoint::Other;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(Limits().MaxHeaderBytes));
        parser_->body_limit(Limits().MaxBodyBytes);
        // The parser takes a header only once it is whole, and counts its limit
        // only while it is not: a header that arrives in one read would pass
        // whatever its size. The buffer holds no more than the limit instead
        // (or what came already, behind the last request).
        buffer_.max_size(std::max(Limits().MaxHeaderBytes, buffer_.size()));
        // One deadline for the whole request, however its bytes trickle in.
        requestStart_ = Clock::now();
        requestDeadline_ = requestStart_ + Limits().RequestTimeout;
        stream_.expires_at(requestDeadline_);
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, std::size_t n) {
            if (ec) return self->FailRead(ec);
            if (n > self->Limits().MaxHeaderBytes) return self->HeadTooLarge();
            self->OnHead();
        });
    }

    // The request line and headers together hold more than the limit: 414 when
    // the line alone does.
    void HeadTooLarge() {
        const auto& request = parser_->get();
        const std::size_t line = request.method_string().size() + 1 + request.target().size() + 1 + 8 + 2;
        Respond(line > Limits().MaxHeaderBytes ? ErrorReply(414, "request line too long")
                                               : ErrorReply(431, "request headers too large"),
                false);
    }

    // Only the chunked transfer coding is understood; a body in any other
    // would be read as what it is not.
    static bool UnknownTransferCoding(const http::request_parser<http::buffer_body>::value_type& request) {
        const auto it = request.find(http::field::transfer_encoding);
        if (it == request.end()) return false;
        std::string_view value(it->value().data(), it->value().size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        return !beast::iequals(value, "chunked") || request.count(http::field::transfer_encoding) > 1;
    }

    void OnHead() {
        const auto& request = parser_->get();
        method_ = MethodOf(request.method());
        version_ = request.version();
        keepAlive_ = request.keep_alive();
        // Behind the head, the chunks' size lines and trailers are held to
        // the head's limit, besides a piece of body.
        buffer_.max_size(std::max(Limits().MaxHeaderBytes, buffer_.size()) + kBodyPiece);
        if (UnknownTransferCoding(request)) return Respond(ErrorReply(501, "transfer coding not supported"), false);
        target_ = std::string(request.target());
        blocking_ = server_.blocking && server_.endpoints.MayBlock(target_);
        if (blocking_ && method_ != Method::Post) {
            // Host names to resolve: answered off this thread, which serves others meanwhile.
            // The connection goes back whole: its last owner must be this worker's thread.
            auto answer = [self = shared_from_this()]() mutable {
                auto reply = std::make_shared<Reply>(self->server_.endpoints.Answer(self->method_, self->target_));
                Worker& worker = self->worker_;
                net::post(worker.Context, [self = std::move(self), reply] { self->OnAnswer(std::move(*reply)); });
            };
            net::post(*server_.blocking, std::move(answer));
            return;
        }
        OnAnswer(server_.endpoints.Answer(method_, target_));
    }

    void OnAnswer(Reply reply) {
        if (state_ == State::Closed) return;
        endpoint_ = reply.Route;
        NotModified(reply);
        if (!parser_->is_done() && !reply.FromBody && reply.Status >= 400) {
            // No endpoint takes the body: refused unread.
            return Respond(std::move(reply), false);
        }
        answer_ = std::move(reply);
        bodyBytes_ = 0;
        headSent_ = false;
        if (!parser_->is_done() && beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_after(Limits().WriteTimeout);
            net::async_write(stream_, net::buffer(kContinue), [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                self->worker_.Counters->Sent(n);
                if (ec) return self->Close();
                self->ReadBodyPiece();
            });
            return;
        }
        ReadBodyPiece();
    }

    // A page whose entity tag the client holds: 304, without the body.
    void NotModified(Reply& reply) {
        if (reply.Status != 200 || reply.FromBody || (method_ != Method::Get && method_ != Method::Head)) return;
        // Only the page's files have tags: the request's headers are not
        // searched for a lookup's answer.
        const auto tag = std::find_if(reply.Headers.begin(), reply.Headers.end(),
                                      [](const auto& header) { return header.first == "ETag"; });
        if (tag == reply.Headers.end()) return;
        const auto& request = parser_->get();
        const auto condition = request.find(http::field::if_none_match);
        if (condition == request.end()) return;
        if (!NamesTag(std::string_view(condition->value().data(), condition->value().size()), tag->second)) return;
        reply.Status = 304;
        reply.Body.clear();
    }

    // The body, piece by piece, into the answer that takes it (or dropped).
    void ReadBodyPiece() {
        if (parser_->is_done()) return FinishBody();
        if (!answer_.FromBody && dropped_.empty()) dropped_.resize(kBodyPiece);
        const std::span<char> space = answer_.FromBody ? answer_.FromBody->Space() : std::span<char>(dropped_);
        auto& body = parser_->get().body();
        body.data = space.data();
        body.size = std::min(space.size(), kBodyPiece);
        body.more = true;
        const std::size_t asked = body.size;
        stream_.expires_at(requestDeadline_);
        http::async_read_some(stream_, buffer_, *parser_,
                              [self = shared_from_this(), asked](ErrorCode ec, std::size_t consumed) {
                                  if (ec == http::error::need_buffer) ec = {};
                                  // The framing of a chunked body counts with it.
                                  self->bodyBytes_ += consumed;
                                  if (!ec && self->bodyBytes_ > self->Limits().MaxBodyBytes) ec = http::error::body_limit;
                                  if (ec) return self->FailBody(ec);
                                  self->CommitPiece(asked - self->parser_->get().body().size);
                              });
    }

    void CommitPiece(std::size_t bytes) {
        if (!answer_.FromBody || bytes == 0) return ReadBodyPiece();
        OffThread([self = shared_from_this(), bytes] { self->answer_.FromBody->Commit(bytes); },
                  [self = shared_from_this()] {
                      if (self->answer_.FromBody->Output().size() < kAnswerPiece) return self->ReadBodyPiece();
                      self->WriteAnswer(false);
                  });
    }

    void FinishBody() {
        if (!answer_.FromBody) return Respond(std::move(answer_), true);
        OffThread([self = shared_from_this()] { self->answer_.FromBody->End(); },
                  [self = shared_from_this()] { self->WriteAnswer(true); });
    }

    // Runs `work` where it may wait on the name servers, then `then` here.
    template <typename Work, typename Then>
    void OffThread(Work work, Then then) {
        if (!blocking_) {
            work();
            return then();
        }
        auto job = [self = shared_from_this(), work = std::optional<Work>(std::move(work)),
                    then = std::move(then)]() mutable {
            // Nothing that owns the connection stays behind on this thread:
            // were it the last owner, the connection would end here, off its
            // worker's thread.
            (*work)();
            work.reset();
            Worker& worker = self->worker_;
            net::post(worker.Context, [self = std::move(self), then = std::move(then)]() mutable {
                if (self->state_ != State::Closed) then();
            });
        };
        net::post(*server_.blocking, std::move(job));
    }

    // What the answer has gathered, behind its head when that has not gone
    // yet; with `last` the end of it. HTTP/1.0 has no chunks: its answer
    // ends where the connection does.
    void WriteAnswer(bool last) {
        state_ = State::Answering;
        std::swap(writing_, answer_.FromBody->Output());
        answer_.FromBody->Output().clear();
        if (!headSent_) {
            headSent_ = true;
            if (version_ < 11) keepAlive_ = false;
            if (server_.stopping.load()) keepAlive_ = false;
            head_.emplace();
            head_->version(version_);
            head_->result(answer_.Status);
            head_->set(http::field::content_type, answer_.ContentType);
            for (const auto& [name, value] : answer_.Headers) head_->set(name, value);
            head_->keep_alive(keepAlive_);
            if (version_ >= 11) head_->chunked(true);
            headSerializer_.emplace(*head_);
            Timed(stream_);
            http::async_write_header(stream_, *headSerializer_,
                                     [self = shared_from_this(), last](ErrorCode ec, std::size_t n) {
                                         self->worker_.Counters->Sent(n);
                                         self->Untimed();
                                         if (ec) return self->Close();
                                         self->WritePiece(last);
                                     });
            return;
        }
        WritePiece(last);
    }

    void WritePiece(bool last) {
        auto then = [self = shared_from_this(), last](ErrorCode ec, std::size_t n) {
            self->worker_.Counters->Sent(n);
            self->Untimed();
            if (ec) return self->Close();
            self->writing_.clear();
            if (last) return self->AfterResponse();
            self->state_ = State::Reading;
            self->ReadBodyPiece();
        };
        Timed(stream_);
        if (version_ < 11) return net::async_write(stream_, net::buffer(writing_), std::move(then));
        if (!last) return net::async_write(stream_, http::make_chunk(net::buffer(writing_)), std::move(then));
        if (writing_.empty()) return net::async_write(stream_, http::make_chunk_last(), std::move(then));
        // The last piece and the end of the chunks in one write.
        net::async_write(stream_, beast::buffers_cat(http::make_chunk(net::buffer(writing_)), http::make_chunk_last()),
                         std::move(then));
    }

    // A write of the answer inside a request: its time does not count
    // against the request's own deadline, which waits on the client only.
    void Timed(beast::tcp_stream& stream) {
        writeStart_ = Clock::now();
        stream.expires_after(Limits().WriteTimeout);
    }
    void Untimed() { requestDeadline_ += Clock::now() - writeStart_; }

    void FailRead(const ErrorCode& ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            // The parser takes the request line (and consumes it) once it is
            // whole; a line that is whole but not yet taken ends in the buffer.
            const auto data = buffer_.cdata();
            const std::string_view held(static_cast<const char*>(data.data()),
                                        std::min(data.size(), Limits().MaxHeaderBytes));
            const bool lineWhole = !parser_->get().target().empty() || held.find("\r\n") != std::string_view::npos;
            return Respond(lineWhole ? ErrorReply(431, "request headers too large")
                                     : ErrorReply(414, "request line too long"),
                           false);
        }
        if (ec == http::error::body_limit) return BodyTooLarge();
        if (IsMalformed(ec)) return Respond(ErrorReply(400, "malformed request"), false);
        // The client went away, or took too long: nothing to answer.
        Close();
    }

    void FailBody(const ErrorCode& ec) {
        // Once the answer has begun, all that is left is to cut it short.
        if (headSent_) return Close();
        if (ec == http::error::body_limit) return BodyTooLarge();
        if (ec == http::error::buffer_overflow)
            return Respond(ErrorReply(400, "chunk size line or trailer longer than " +
                                               std::to_string(Limits().MaxHeaderBytes) + " bytes"),
                           false);
        if (IsMalformed(ec)) return Respond(ErrorReply(400, "malformed request body"), false);
        Close();
    }

    void BodyTooLarge() {
        Respond(ErrorReply(413, "request body larger than " + std::to_string(Limits().MaxBodyBytes) + " bytes"),
                false);
    }

    static bool IsMalformed(const ErrorCode& ec) {
        return ec.category() == http::make_error_code(http::error::bad_method).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message;
    }

    // `requestRead`: the whole request was read, so the connection may serve another.
    void Respond(Reply reply, bool requestRead) {
        state_ = State::Answering;
        if (!requestRead) {
            keepAlive_ = false;
            version_ = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
            method_ = parser_ && parser_->is_header_done() ? MethodOf(parser_->get().method()) : Method::Get;
        }
        if (server_.stopping.load()) keepAlive_ = false;
        // Refused before it was answered: what it was for, when its line was read.
        if (endpoint_ == Endpoint::Other && parser_ && !parser_->get().target().empty())
            endpoint_ = Endpoints::EndpointOf(parser_->get().target());
        response_.emplace();
        response_->version(version_);
        response_->result(reply.Status);
        // A 304 has no body, so no type either.
        if (reply.Status != 304) response_->set(http::field::content_type, reply.ContentType);
        for (const auto& [name, value] : reply.Headers) response_->set(name, value);
        response_->body() = std::move(reply.Body);
        response_->keep_alive(keepAlive_);
        response_->prepare_payload();
        if (reply.Status == 304) response_->erase(http::field::content_length);
        serializer_.emplace(*response_);
        stream_.expires_after(Limits().WriteTimeout);
        auto done = [self = shared_from_this()](ErrorCode ec, std::size_t n) {
            self->worker_.Counters->Sent(n);
            if (ec) return self->Close();
            self->AfterResponse();
        };
        if (method_ == Method::Head) {
            serializer_->split(true);
            http::async_write_header(stream_, *serializer_, std::move(done));
        } else {
            http::async_write(stream_, *serializer_, std::move(done));
        }
    }

    void AfterResponse() {
        // A request whose line could not be read has no method to count.
        const bool lineRead = parser_ && !parser_->get().target().empty();
        const Method method = lineRead ? MethodOf(parser_->get().method()) : Method::Other;
        const unsigned status = response_ ? response_->result_int() : head_ ? head_->result_int() : 0;
        worker_.Counters->Request(endpoint_, method, status, Clock::now() - requestStart_);
        serializer_.reset();
        response_.reset();
        headSerializer_.reset();
        head_.reset();
        answer_ = Reply{};
        writing_.clear();
        writing_.shrink_to_fit();
        parser_.reset();
        buffer_.max_size(std::numeric_limits<std::size_t>::max());
        if (keepAlive_ && !server_.stopping.load()) return WaitForRequest(false);
        Linger();
    }

    // Closes gracefully: our side first, then whatever the client still
    // sends is read and dropped until it has been quiet for a moment, so that
    // a close with unread bytes does not reset the connection before the
    // client has read the answer.
    void Linger() {
        state_ = State::Closed;
        ErrorCode ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        lingerEnd_ = Clock::now() + kLingerTime;
        DrainInput();
    }
    void DrainInput() {
        const auto now = Clock::now();
        if (now >= lingerEnd_ || lingered_ > kLingerBytes) return Close();
        buffer_.clear();
        stream_.expires_after(std::min<Clock::duration>(kLingerQuiet, lingerEnd_ - now));
        stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                                [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                                    self->lingered_ += n;
                                    if (ec) return self->Close();
                                    self->DrainInput();
                                });
    }

    Server& server_;
    Worker& worker_;
    std::list<Connection*>::iterator self_;
    bool registered_ = false;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    State state_ = State::Idle;

    std::optional<http::request_parser<http::buffer_body>> parser_;
    Method method_ = Method::Get;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    std::string target_;
    bool blocking_ = false;  // answering may wait on the name servers
    Endpoint endpoint_ = Endpoint::Other;
    Clock::time_point requestStart_{};
    Clock::time_point requestDeadline_{};
    Clock::time_point writeStart_{};

    // The answer under way, and what of it is being written.
    Reply answer_;
    std::size_t bodyBytes_ = 0;
    bool headSent_ = false;
    std::string writing_;
    std::vector<char> dropped_;  // the body of a request whose endpoint takes none

    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
    std::optional<http::response<http::empty_body>> head_;
    std::optional<http::response_serializer<http::empty_body>> headSerializer_;
    Clock::time_point lingerEnd_{};
    std::size_t lingered_ = 0;
};

}  // namespace

HttpServer::Impl::Impl(const Endpoints& endpoints, const ServiceOptions& options, Metrics& metrics)
    : endpoints(endpoints), options(options), metrics(metrics) {
    const unsigned threads = std::max(1u, options.Threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.push_back(std::make_unique<Worker>());
        workers_.back()->Counters = &metrics.AddThread();
        // A loop takes the descriptors it waits with when it first waits:
        // taken now, so that a connection given to it later cannot fail for
        // want of them (and throw where nothing catches).
        net::steady_timer first(workers_.back()->Context);
    }
    if (options.Resolve) blocking.emplace(kBlockingThreads);
    net::io_context& first = workers_[0]->Context;
    ErrorCode ec;
    const net::ip::address address = net::ip::make_address(options.Address, ec);
    if (ec) throw std::system_error(ec.value(), std::generic_category(), "listen address " + options.Address);
    const tcp::endpoint endpoint(address, options.Port);
    acceptor_.emplace(first);
    acceptRetry_.emplace(first);
    auto check = [&](const char* what) {
        if (ec) throw std::system_error(ec.value(), std::generic_category(), what);
    };
    acceptor_->open(endpoint.protocol(), ec);
    check("socket");
    acceptor_->set_option(tcp::acceptor::reuse_address(true), ec);
    check("SO_REUSEADDR");
    acceptor_->bind(endpoint, ec);
    check("bind");
    acceptor_->listen(net::socket_base::max_listen_connections, ec);
    check("listen");
    port_ = acceptor_->local_endpoint().port();
}

void HttpServer::Impl::Start() {
    for (auto& worker : workers_) worker->Guard.emplace(net::make_work_guard(worker->Context));
    net::post(workers_[0]->Context, [this] { Accept(); });
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& worker : workers_) {
        Worker* w = worker.get();
        ++running_;
        w->Thread = std::thread([this, w] {
            w->Context.run();
            std::lock_guard<std::mutex> done(mutex_);
            --running_;
            changed_.notify_all();
        });
    }
}

void HttpServer::Impl::Accept() {
    Worker& worker = *workers_[next_++ % workers_.size()];
    acceptor_->async_accept(worker.Context, [this, &worker](ErrorCode ec, tcp::socket socket) {
        if (stopping.load() || ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or memory: try again shortly rather than spin.
            acceptRetry_->expires_after(std::chrono::milliseconds(100));
            acceptRetry_->async_wait([this](ErrorCode e) {
                if (!e && !stopping.load()) Accept();
            });
            return;
        }
        if (connections.load() >= options.Limits.MaxConnections) {
            worker.Counters->Refused();
            Reject(socket);
        } else {
            ErrorCode ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto connection = std::make_shared<Connection>(*this, worker, std::move(socket));
            net::post(worker.Context, [connection] { connection->Start(); });
        }
        Accept();
    });
}

void HttpServer::Impl::Reject(tcp::socket& socket) {
    static const std::string k503 =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 33\r\n"
        "Connection: close\r\n\r\n{\"error\":\"too many connections\"}\n";
    ErrorCode ignored;
    socket.non_blocking(true, ignored);
    socket.send(net::buffer(k503), 0, ignored);
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void HttpServer::Impl::Stop() {
    if (stopping.exchange(true)) return;
    net::post(workers_[0]->Context, [this] {
        ErrorCode ignored;
        acceptor_->close(ignored);
        acceptRetry_->cancel();
    });
    for (auto& worker : workers_) {
        Worker* w = worker.get();
        net::post(w->Context, [w] {
            const std::vector<Connection*> open(w->Connections.begin(), w->Connections.end());
            for (Connection* c : open) c->CloseIfIdle();
            w->Guard.reset();
        });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    changed_.notify_all();
}

void HttpServer::Impl::Wait() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return stopRequested_ || running_ == 0; });
        if (!changed_.wait_for(lock, options.Limits.DrainTimeout, [this] { return running_ == 0; })) {
            // Requests still in flight after the drain time are cut off.
            for (auto& worker : workers_) {
                Worker* w = worker.get();
                net::post(w->Context, [w] {
                    const std::vector<Connection*> open(w->Connections.begin(), w->Connections.end());
                    for (Connection* c : open) c->Close();
                });
            }
            if (!changed_.wait_for(lock, std::chrono::seconds(1), [this] { return running_ == 0; }))
                for (auto& worker : workers_) worker->Context.stop();
        }
    }
    for (auto& worker : workers_)
        if (worker->Thread.joinable()) worker->Thread.join();
    if (blocking) blocking->join();
}

HttpServer::HttpServer(const Endpoints& endpoints, const ServiceOptions& options, Metrics& metrics)
    : impl_(std::make_unique<Impl>(endpoints, options, metrics)) {}

HttpServer::~HttpServer() {
    impl_->Stop();
    impl_->Wait();
}

std::uint16_t HttpServer::Port() const { return impl_->Port(); }
void HttpServer::Start() { impl_->Start(); }
void HttpServer::Stop() { impl_->Stop(); }
void HttpServer::Wait() { impl_->Wait(); }

}  // namespace jorvip::service
