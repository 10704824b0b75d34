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
    net::io_context Context{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> Guard;
    std::thread Thread;
};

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
    Impl(const Endpoints& endpoints, const ServiceOptions& options);

    void Start();
    void Stop();
    void Wait();
    std::uint16_t Port() const { return port_; }

    const Endpoints& endpoints;
    const ServiceOptions options;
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
    }
    ~Connection() {
        if (registered_) worker_.Connections.erase(self_);
        server_.connections.fetch_sub(1);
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
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(Limits().MaxHeaderBytes));
        parser_->body_limit(Limits().MaxBodyBytes);
        // The parser takes a header only once it is whole, and counts its limit
        // only while it is not: a header that arrives in one read would pass
        // whatever its size. The buffer holds no more than the limit instead
        // (or what came already, behind the last request).
        buffer_.max_size(std::max(Limits().MaxHeaderBytes, buffer_.size()));
        // One deadline for the whole request, however its bytes trickle in.
        stream_.expires_after(Limits().RequestTimeout);
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, std::size_t n) {
            self->buffer_.max_size(std::numeric_limits<std::size_t>::max());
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

    void OnHead() {
        const auto& request = parser_->get();
        if (!parser_->is_done()) {
            // A body follows: refuse it unread when no endpoint takes it.
            if (std::optional<Reply> refused =
                    server_.endpoints.Refuse(MethodOf(request.method()), request.target())) {
                return Respond(std::move(*refused), false);
            }
            if (beast::iequals(request[http::field::expect], "100-continue")) {
                static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                net::async_write(stream_, net::buffer(kContinue),
                                 [self = shared_from_this()](ErrorCode ec, std::size_t) {
                                     if (ec) return self->Close();
                                     self->ReadBody();
                                 });
                return;
            }
        }
        ReadBody();
    }

    void ReadBody() {
        if (parser_->is_done()) return OnRequest();
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec) return self->FailRead(ec);
            self->OnRequest();
        });
    }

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
        if (ec == http::error::body_limit)
            return Respond(ErrorReply(413, "request body larger than " + std::to_string(Limits().MaxBodyBytes) +
                                               " bytes"),
                           false);
        if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return Respond(ErrorReply(400, "malformed request"), false);
        // The client went away, or took too long: nothing to answer.
        Close();
    }

    void OnRequest() {
        state_ = State::Answering;
        auto& request = parser_->get();
        method_ = MethodOf(request.method());
        version_ = request.version();
        keepAlive_ = request.keep_alive();
        const std::string_view target = request.target();
        if (server_.blocking && server_.endpoints.MayBlock(target)) {
            // Host names to resolve: answered off this thread, which serves others meanwhile.
            auto answer = [self = shared_from_this(), target = std::string(target),
                           body = std::move(request.body())]() mutable {
                auto reply = std::make_shared<Reply>(
                    self->server_.endpoints.Answer(self->method_, target, std::move(body)));
                net::post(self->worker_.Context, [self, reply] { self->Respond(std::move(*reply), true); });
            };
            net::post(*server_.blocking, std::move(answer));
            return;
        }
        Respond(server_.endpoints.Answer(method_, target, std::move(request.body())), true);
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
        if (reply.Stream && (version_ < 11 || method_ == Method::Head)) {
            // No chunks for HTTP/1.0: the pieces go out as one body.
            while (reply.Stream->Next(reply.Body)) {
            }
            reply.Stream.reset();
        }
        if (reply.Stream) return StartStream(std::move(reply));

        response_.emplace();
        response_->version(version_);
        response_->result(reply.Status);
        response_->set(http::field::content_type, reply.ContentType);
        for (const auto& [name, value] : reply.Headers) response_->set(name, value);
        response_->body() = std::move(reply.Body);
        response_->keep_alive(keepAlive_);
        response_->prepare_payload();
        serializer_.emplace(*response_);
        stream_.expires_after(Limits().WriteTimeout);
        auto done = [self = shared_from_this()](ErrorCode ec, std::size_t) {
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

    void StartStream(Reply reply) {
        pieces_ = std::move(reply.Stream);
        head_.emplace();
        head_->version(version_);
        head_->result(reply.Status);
        head_->set(http::field::content_type, reply.ContentType);
        for (const auto& [name, value] : reply.Headers) head_->set(name, value);
        head_->keep_alive(keepAlive_);
        head_->chunked(true);
        headSerializer_.emplace(*head_);
        stream_.expires_after(Limits().WriteTimeout);
        http::async_write_header(stream_, *headSerializer_, [self = shared_from_this()](ErrorCode ec, std::size_t) {
            if (ec) return self->Close();
            self->NextPiece();
        });
    }

    void NextPiece() {
        if (!server_.blocking) {
            piece_.clear();
            return WritePiece(pieces_->Next(piece_));
        }
        net::post(*server_.blocking, [self = shared_from_this()] {
            self->piece_.clear();
            const bool more = self->pieces_->Next(self->piece_);
            net::post(self->worker_.Context, [self, more] { self->WritePiece(more); });
        });
    }

    void WritePiece(bool more) {
        if (more && piece_.empty()) return NextPiece();
        stream_.expires_after(Limits().WriteTimeout);
        auto then = [self = shared_from_this(), more](ErrorCode ec, std::size_t) {
            if (ec) return self->Close();
            if (more) return self->NextPiece();
            self->AfterResponse();
        };
        if (more) return net::async_write(stream_, http::make_chunk(net::buffer(piece_)), std::move(then));
        if (piece_.empty()) return net::async_write(stream_, http::make_chunk_last(), std::move(then));
        // The last piece and the end of the chunks in one write.
        net::async_write(stream_, beast::buffers_cat(http::make_chunk(net::buffer(piece_)), http::make_chunk_last()),
                         std::move(then));
    }

    void AfterResponse() {
        serializer_.reset();
        response_.reset();
        headSerializer_.reset();
        head_.reset();
        pieces_.reset();
        parser_.reset();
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
        lingerEnd_ = std::chrono::steady_clock::now() + kLingerTime;
        DrainInput();
    }
    void DrainInput() {
        const auto now = std::chrono::steady_clock::now();
        if (now >= lingerEnd_ || lingered_ > kLingerBytes) return Close();
        buffer_.clear();
        stream_.expires_after(std::min<std::chrono::steady_clock::duration>(kLingerQuiet, lingerEnd_ - now));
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

    std::optional<http::request_parser<http::string_body>> parser_;
    Method method_ = Method::Get;
    unsigned version_ = 11;
    bool keepAlive_ = false;

    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
    std::optional<http::response<http::empty_body>> head_;
    std::optional<http::response_serializer<http::empty_body>> headSerializer_;
    std::unique_ptr<ReplyStream> pieces_;
    std::string piece_;
    std::chrono::steady_clock::time_point lingerEnd_{};
    std::size_t lingered_ = 0;
};

}  // namespace

HttpServer::Impl::Impl(const Endpoints& endpoints, const ServiceOptions& options)
    : endpoints(endpoints), options(options) {
    const unsigned threads = std::max(1u, options.Threads);
    for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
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

HttpServer::HttpServer(const Endpoints& endpoints, const ServiceOptions& options)
    : impl_(std::make_unique<Impl>(endpoints, options)) {}

HttpServer::~HttpServer() {
    impl_->Stop();
    impl_->Wait();
}

std::uint16_t HttpServer::Port() const { return impl_->Port(); }
void HttpServer::Start() { impl_->Start(); }
void HttpServer::Stop() { impl_->Stop(); }
void HttpServer::Wait() { impl_->Wait(); }

}  // namespace jorvip::service
