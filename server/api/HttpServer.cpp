#include "api/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/engine/base/Hex.h"
#include "platform/wire/Wire.h"

namespace tetrad::api {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string ErrorBody(const std::string& text) {
    return wire::Encode(wire::ErrorResponse{text});
}

namespace {

std::chrono::milliseconds Millis(double seconds) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000)));
}

// %XX escapes decoded; a '%' that starts no escape stays as it is.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexDigit(text[i + 1]);
            const int lo = HexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Segments are decoded one by one, so an escaped '/' stays inside its segment.
void SplitTarget(std::string_view target, HttpRequest& request) {
    const std::string_view path = target.substr(0, target.find('?'));
    request.path = PercentDecode(path);
    request.segments.clear();
    if (path.empty() || path.front() != '/') {
        return;
    }
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        request.segments.push_back(PercentDecode(path.substr(start, slash - start)));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
}

// Connections per client address, and in total.
class ConnectionLedger {
  public:
    ConnectionLedger(int total, int perAddress) : total_(total), perAddress_(perAddress) {}

    enum class Verdict { Admitted, TooManyFromAddress, TooManyInTotal };
    Verdict Admit(const std::string& address) {
        std::lock_guard lock(mutex_);
        if (open_ >= total_) {
            return Verdict::TooManyInTotal;
        }
        int& mine = byAddress_[address];
        if (mine >= perAddress_) {
            if (mine == 0) {
                byAddress_.erase(address);
            }
            return Verdict::TooManyFromAddress;
        }
        ++mine;
        ++open_;
        return Verdict::Admitted;
    }
    void Release(const std::string& address) {
        std::lock_guard lock(mutex_);
        auto it = byAddress_.find(address);
        if (it != byAddress_.end() && --it->second <= 0) {
            byAddress_.erase(it);
        }
        --open_;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, int> byAddress_;
    int open_ = 0;
    const int total_;
    const int perAddress_;
};

}  // namespace

// An event loop with a thread of its own. A connection lives on one loop for its life, so its
// steps need no strand and threads do not wake one another: sixteen threads sharing one loop
// made some 37 futex calls per new connection (5.6k connections a second; four threads: 40k).
struct EventLoop {
    net::io_context io{1};
    // A loop with no connection yet must not return from run().
    std::optional<net::executor_work_guard<net::io_context::executor_type>> keepRunning;
    std::thread thread;
    // Steps given on threads outside every loop (a store's commit thread), gathered so that such
    // a thread posts once per burst instead of once per answer: a commit thread telling a
    // hundred sign-ins one post at a time queued on the loop's lock behind the threads it woke.
    std::mutex fromOutsideMutex;
    std::vector<std::function<void()>> fromOutside;

    // Runs `step` on this loop: at once when called on it, else as soon as the loop is free.
    void Run(std::function<void()> step);
};

struct HttpServer::Impl {
    HttpLimits limits;
    Handler handler;
    AnswerHook onAnswer;
    FailureHook onFailure;
    HttpCounters counters;
    ConnectionLedger ledger;
    // The first loop only accepts: on a loop that also served connections, new ones waited in the
    // listen queue while it did (150 of them, 3.7 ms, at 40k connections a second).
    std::vector<std::unique_ptr<EventLoop>> loops;
    std::size_t nextLoop = 0;  // where the next connection goes; used on the accepting loop only
    std::optional<tcp::acceptor> acceptor;  // on the accepting loop
    std::atomic<bool> stopping{false};
    std::unique_ptr<net::steady_timer> retryTimer;
    // Answers owed by a `later` that has not let go of its AnswerLater yet: they post to the I/O
    // context, so Stop keeps it until they are given (or dropped).
    std::mutex owedMutex;
    std::condition_variable owedDone;
    int owed = 0;

    Impl(HttpLimits l, Handler h, AnswerHook a, FailureHook f)
        : limits(l),
          handler(std::move(h)),
          onAnswer(std::move(a)),
          onFailure(std::move(f)),
          ledger(l.maxConnections, l.maxConnectionsPerAddress) {
        MakeLoops();
    }

    void MakeLoops();
    EventLoop& AcceptingLoop() { return *loops.front(); }
    EventLoop& NextLoop() { return *loops[1 + nextLoop++ % (loops.size() - 1)]; }
    void Accept();
    void OnAccept(beast::error_code ec, tcp::socket socket, EventLoop& loop);
    void Admit(tcp::socket& socket, EventLoop& loop);
    void Refuse(tcp::socket& socket, int status, const std::string& text);
};

namespace {

// One client connection: reads a request, answers it, and reads the next, until either side
// closes or a deadline passes. Owned by the handlers in flight (shared_from_this).
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::string address, HttpServer::Impl& server, EventLoop& loop)
        : stream_(std::move(socket)),
          address_(std::move(address)),
          server_(server),
          loop_(loop),
          buffer_(server.limits.maxHeaderBytes + std::size_t{64} * 1024) {
        server_.counters.open++;
    }
    ~Session() {
        server_.counters.open--;
        server_.ledger.Release(address_);
    }

    void Start() {
        // Started on the accepting loop, it goes on on its own.
        net::post(stream_.get_executor(),
                  beast::bind_front_handler(&Session::ReadHeader, shared_from_this()));
    }

  private:
    const HttpLimits& Limits() const { return server_.limits; }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(Limits().maxHeaderBytes));
        parser_->body_limit(Limits().maxBodyBytes);
        stream_.expires_after(Millis(Limits().headerTimeoutSeconds));
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
    }

    void OnHeader(beast::error_code ec, std::size_t bytes) {
        server_.counters.bytesIn += static_cast<std::int64_t>(bytes);
        started_ = Clock::now();
        if (ec) {
            return Failed(ec);
        }
        const auto& header = parser_->get();
        if (!parser_->is_done() && beast::iequals(header[http::field::expect], "100-continue")) {
            // The client waits for this before it sends the body.
            continue_.emplace(http::status::continue_, header.version());
            stream_.expires_after(Millis(Limits().writeTimeoutSeconds));
            http::async_write(stream_, *continue_,
                              beast::bind_front_handler(&Session::OnContinue, shared_from_this()));
            return;
        }
        ReadBody();
    }

    void OnContinue(beast::error_code ec, std::size_t bytes) {
        server_.counters.bytesOut += static_cast<std::int64_t>(bytes);
        if (ec) {
            return Close();
        }
        ReadBody();
    }

    void ReadBody() {
        if (parser_->is_done()) {
            return Answer();
        }
        stream_.expires_after(Millis(Limits().bodyTimeoutSeconds));
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::OnBody, shared_from_this()));
    }

    void OnBody(beast::error_code ec, std::size_t bytes) {
        server_.counters.bytesIn += static_cast<std::int64_t>(bytes);
        if (ec) {
            return Failed(ec);
        }
        Answer();
    }

    // A request that could not be read whole: some deserve an answer, the rest just a close.
    void Failed(beast::error_code ec) {
        if (ec == beast::error::timeout) {
            server_.counters.timedOut++;
            return Close();
        }
        if (ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted) {
            return Close();
        }
        if (ec == http::error::body_limit) {
            return Refuse(413, "request body too large");
        }
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return Refuse(431, "request header too large");
        }
        return Refuse(400, "malformed request");
    }

    HttpRequest Request() {
        HttpRequest request;
        request.remoteAddress = address_;
        if (parser_ && parser_->is_header_done()) {
            auto& message = parser_->get();
            request.method = std::string(message.method_string());
            const auto target = message.target();
            SplitTarget(std::string_view(target.data(), target.size()), request);
            request.authorization = std::string(message[http::field::authorization]);
            request.origin = std::string(message[http::field::origin]);
            request.preflight =
                message.find(http::field::access_control_request_method) != message.end();
            request.acceptEncoding = std::string(message[http::field::accept_encoding]);
            request.ifNoneMatch = std::string(message[http::field::if_none_match]);
            request.body = std::move(message.body());
        }
        return request;
    }

    void Answer() {
        keepAlive_ = parser_->get().keep_alive();
        const unsigned version = parser_->get().version();
        HttpRequest request = Request();
        // HEAD is GET without the body: the same status and headers, Content-Length included.
        head_ = request.method == "HEAD";
        HttpResponse response;
        if (head_) {
            HttpRequest get = request;
            get.method = "GET";
            response = server_.handler(get);
        } else {
            response = server_.handler(request);
        }
        if (response.later) {
            {
                std::lock_guard lock(server_.owedMutex);
                ++server_.owed;
            }
            HttpServer::Impl* server = &server_;
            std::shared_ptr<void> owed(nullptr, [server](void*) {
                // Told under the lock: once Stop sees none owed it may destroy the server, and a
                // notify after the unlock could reach a destroyed condition variable.
                std::lock_guard lock(server->owedMutex);
                --server->owed;
                server->owedDone.notify_all();
            });
            AnswerLater answerLater = [self = shared_from_this(), request = std::move(request),
                                       route = std::move(response.route), version,
                                       owed = std::move(owed)](HttpResponse answer) mutable {
                if (answer.route.empty()) {
                    answer.route = std::move(route);
                }
                EventLoop& loop = self->loop_;
                loop.Run([self = std::move(self), request = std::move(request),
                          answer = std::move(answer), version]() mutable {
                    self->Write(std::move(request), std::move(answer), version);
                });
            };
            // Posted, so that this connection's state is settled before `later` can answer.
            net::post(loop_.io, [later = std::move(response.later),
                                 answerLater = std::move(answerLater)]() mutable {
                later(std::move(answerLater));
            });
            return;
        }
        Write(std::move(request), std::move(response), version);
    }

    void Refuse(int status, const std::string& text) {
        keepAlive_ = false;  // what follows in the stream cannot be trusted to start a request
        HttpRequest request = Request();
        Write(std::move(request), HttpResponse{status, ErrorBody(text), {}, {}, {}}, 11);
    }

    void Write(HttpRequest request, HttpResponse response, unsigned version) {
        auto& res = response_.emplace(static_cast<http::status>(response.status), version);
        for (auto& [name, value] : response.headers) {
            res.set(name, value);
        }
        if (!response.body.empty() && res.find(http::field::content_type) == res.end()) {
            res.set(http::field::content_type, "application/json");
        }
        res.body() = std::move(response.body);
        res.keep_alive(keepAlive_);
        res.prepare_payload();
        if (head_) {
            res.body().clear();
            head_ = false;
        }
        if (server_.onAnswer) {
            server_.onAnswer(request, response,
                             std::chrono::duration<double>(Clock::now() - started_).count());
        }
        stream_.expires_after(Millis(Limits().writeTimeoutSeconds));
        http::async_write(stream_, res,
                          beast::bind_front_handler(&Session::OnWrite, shared_from_this()));
    }

    void OnWrite(beast::error_code ec, std::size_t bytes) {
        server_.counters.bytesOut += static_cast<std::int64_t>(bytes);
        response_.reset();
        if (ec || !keepAlive_ || server_.stopping) {
            return Close();
        }
        ReadHeader();
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::string address_;
    HttpServer::Impl& server_;
    EventLoop& loop_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response<http::empty_body>> continue_;
    bool keepAlive_ = false;
    bool head_ = false;
    Clock::time_point started_ = Clock::now();
};

}  // namespace

void EventLoop::Run(std::function<void()> step) {
    if (io.get_executor().running_in_this_thread()) {
        step();
        return;
    }
    bool first = false;
    {
        std::lock_guard lock(fromOutsideMutex);
        first = fromOutside.empty();
        fromOutside.push_back(std::move(step));
    }
    if (first) {
        net::post(io, [this] {
            std::vector<std::function<void()>> steps;
            {
                std::lock_guard lock(fromOutsideMutex);
                steps.swap(fromOutside);
            }
            for (auto& queued : steps) {
                queued();
            }
        });
    }
}

void HttpServer::Impl::MakeLoops() {
    loops.clear();
    for (int i = 0; i < 1 + std::max(1, limits.threads); ++i) {
        loops.push_back(std::make_unique<EventLoop>());
    }
}

void HttpServer::Impl::Accept() {
    EventLoop& loop = NextLoop();
    acceptor->async_accept(loop.io, [this, &loop](beast::error_code ec, tcp::socket socket) {
        OnAccept(ec, std::move(socket), loop);
    });
}

// A refusal before any request is read: one small write that never waits, then the close.
void HttpServer::Impl::Refuse(tcp::socket& socket, int status, const std::string& text) {
    const std::string body = ErrorBody(text);
    const std::string reason = status == 429 ? "Too Many Requests" : "Service Unavailable";
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    beast::error_code ec;
    socket.non_blocking(true, ec);
    socket.send(net::buffer(answer), 0, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

void HttpServer::Impl::OnAccept(beast::error_code ec, tcp::socket socket, EventLoop& loop) {
    if (stopping) {
        return;
    }
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory) {
        // Out of file descriptors or memory: accept again a little later instead of spinning.
        retryTimer->expires_after(std::chrono::milliseconds(50));
        retryTimer->async_wait([this](beast::error_code) {
            if (!stopping) {
                Accept();
            }
        });
        return;
    }
    // A connection that broke off before it was accepted is its own loss, not the listener's.
    const bool onlyThatConnection =
        ec == net::error::connection_aborted || ec == net::error::connection_reset ||
        ec == net::error::try_again || ec == net::error::interrupted ||
        ec == net::error::network_down || ec == net::error::network_unreachable ||
        ec == net::error::host_unreachable || ec.value() == EPROTO || ec.value() == EPERM;
    if (ec && !onlyThatConnection) {
        if (onFailure) {
            onFailure("the listening socket failed: " + ec.message());
        }
        return;
    }
    if (!ec) {
        Admit(socket, loop);
        // Take every connection already waiting, not one per pass through the loop: a burst of
        // connections would otherwise wait one wake-up each.
        constexpr int kAcceptBurst = 1024;
        for (int i = 0; i < kAcceptBurst && !stopping; ++i) {
            EventLoop& itsLoop = NextLoop();
            tcp::socket next(itsLoop.io);
            beast::error_code nextError;
            acceptor->accept(next, nextError);
            if (nextError) {
                break;  // none waiting; any other failure the asynchronous accept reports
            }
            Admit(next, itsLoop);
        }
    }
    Accept();
}

void HttpServer::Impl::Admit(tcp::socket& socket, EventLoop& loop) {
    counters.accepted++;
    beast::error_code endpointError;
    const auto remote = socket.remote_endpoint(endpointError);
    const std::string address = endpointError ? "" : remote.address().to_string();
    switch (ledger.Admit(address)) {
        case ConnectionLedger::Verdict::Admitted:
            std::make_shared<Session>(std::move(socket), address, *this, loop)->Start();
            break;
        case ConnectionLedger::Verdict::TooManyFromAddress:
            counters.refusedPerAddress++;
            Refuse(socket, 429, "too many connections from this address");
            break;
        case ConnectionLedger::Verdict::TooManyInTotal:
            counters.refusedTotal++;
            Refuse(socket, 503, "too many connections; try again");
            break;
    }
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, AnswerHook onAnswer,
                       FailureHook onFailure)
    : impl_(std::make_unique<Impl>(limits, std::move(handler), std::move(onAnswer),
                                   std::move(onFailure))) {}

HttpServer::~HttpServer() {
    Stop();
}

std::uint16_t HttpServer::Bind(const std::string& host, std::uint16_t port) {
    const std::string where = host + ":" + std::to_string(port);
    beast::error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec) {
        throw std::runtime_error("cannot listen on " + where + ": not an IP address");
    }
    const tcp::endpoint endpoint(address, port);
    tcp::acceptor& acceptor = impl_->acceptor.emplace(impl_->AcceptingLoop().io);
    const auto fail = [&](const char* step) {
        impl_->acceptor.reset();
        throw std::runtime_error("cannot listen on " + where + ": " + step + ": " + ec.message());
    };
    if (acceptor.open(endpoint.protocol(), ec)) {
        fail("socket");
    }
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec)) {
        fail("bind");
    }
    if (acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        fail("listen");
    }
    // The accepts after the first of a burst must not wait for a connection.
    if (acceptor.non_blocking(true, ec)) {
        fail("non-blocking");
    }
    return acceptor.local_endpoint().port();
}

void HttpServer::Start() {
    Impl& impl = *impl_;
    if (!impl.acceptor || impl.loops.front()->thread.joinable()) {
        return;
    }
    impl.stopping = false;
    impl.retryTimer = std::make_unique<net::steady_timer>(impl.AcceptingLoop().io);
    impl.Accept();
    for (auto& loop : impl.loops) {
        loop->keepRunning.emplace(loop->io.get_executor());
        loop->thread = std::thread([&impl, &io = loop->io] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (...) {
                    // A handler let an exception out: its connection is gone, the rest go on.
                    if (impl.stopping) {
                        return;
                    }
                }
            }
        });
    }
}

void HttpServer::Stop() {
    Impl& impl = *impl_;
    if (impl.stopping.exchange(true)) {
        return;
    }
    net::post(impl.AcceptingLoop().io, [&impl] {
        beast::error_code ec;
        if (impl.acceptor) {
            impl.acceptor->close(ec);
        }
    });
    for (auto& loop : impl.loops) {
        loop->io.stop();
    }
    for (auto& loop : impl.loops) {
        if (loop->thread.joinable()) {
            loop->thread.join();
        }
    }
    {
        std::unique_lock lock(impl.owedMutex);
        impl.owedDone.wait_for(lock, Millis(impl.limits.writeTimeoutSeconds),
                               [&impl] { return impl.owed == 0; });
    }
    // Connections still open go with the handlers that hold them, and with the loops.
    impl.retryTimer.reset();
    impl.acceptor.reset();
    impl.MakeLoops();
}

const HttpCounters& HttpServer::Counters() const {
    return impl_->counters;
}

}  // namespace tetrad::api
