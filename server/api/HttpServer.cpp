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
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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

// The network an address belongs to: IPv4 /24, IPv6 /64 (an IPv4-mapped address counts as IPv4).
std::string PrefixOf(const net::ip::address& address) {
    if (address.is_v4() || (address.is_v6() && address.to_v6().is_v4_mapped())) {
        const auto bytes =
            address.is_v4()
                ? address.to_v4().to_bytes()
                : net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_bytes();
        return std::string("4") + std::string(reinterpret_cast<const char*>(bytes.data()), 3);
    }
    const auto bytes = address.to_v6().to_bytes();
    return std::string("6") + std::string(reinterpret_cast<const char*>(bytes.data()), 8);
}

std::int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

}  // namespace

// What a connection tells the ledger without taking its lock: whether a request is under way,
// and since when it has been idle.
struct ConnectionActivity {
    std::atomic<bool> busy{false};
    std::atomic<std::int64_t> idleSince{NowMicros()};
};

namespace {

// Connections per client address, per network and in total. At the total cap the idlest
// connection of the network holding the most gives way: a few networks holding every place idle
// would otherwise lock everyone else out.
class ConnectionLedger {
  public:
    ConnectionLedger(int total, int perAddress, int perPrefix)
        : total_(total), perAddress_(perAddress), perPrefix_(perPrefix) {}

    enum class Verdict { Admitted, TooManyFromAddress, TooManyFromPrefix, TooManyInTotal };
    // Closes an idle connection that gives way; called under no lock of the ledger's.
    using Closer = std::function<void()>;
    struct Admission {
        Verdict verdict = Verdict::Admitted;
        std::uint64_t id = 0;
        Closer givesWay;  // set when an idle connection was taken out to make room
    };

    Admission Admit(const std::string& address, const std::string& prefix,
                    std::shared_ptr<ConnectionActivity> activity) {
        std::lock_guard lock(mutex_);
        Admission result;
        if (Count(byAddress_, address) >= perAddress_) {
            result.verdict = Verdict::TooManyFromAddress;
            return result;
        }
        if (Count(byPrefix_, prefix) >= perPrefix_) {
            result.verdict = Verdict::TooManyFromPrefix;
            return result;
        }
        if (open_ >= total_) {
            result.givesWay = TakeIdlest();
            if (!result.givesWay) {
                result.verdict = Verdict::TooManyInTotal;
                return result;
            }
        }
        result.id = nextId_++;
        Entry& entry = entries_[result.id];
        entry.address = address;
        entry.prefix = prefix;
        entry.activity = std::move(activity);
        prefixMembers_[prefix].insert(result.id);
        ++byAddress_[address];
        ++byPrefix_[prefix];
        ++open_;
        return result;
    }

    // The connection's closer, once it has one (it is made after the admission).
    void SetCloser(std::uint64_t id, Closer closer) {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(id); it != entries_.end()) {
            it->second.closer = std::move(closer);
        }
    }

    void Release(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) {
            return;  // taken out already to make room
        }
        Forget(it);
    }

  private:
    struct Entry {
        std::string address;
        std::string prefix;
        std::shared_ptr<ConnectionActivity> activity;
        Closer closer;
    };
    using Counts = std::unordered_map<std::string, int>;

    static int Count(const Counts& counts, const std::string& key) {
        const auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    }
    static void Decrement(Counts& counts, const std::string& key) {
        auto it = counts.find(key);
        if (it != counts.end() && --it->second <= 0) {
            counts.erase(it);
        }
    }

    void Forget(std::unordered_map<std::uint64_t, Entry>::iterator it) {
        const Entry& entry = it->second;
        Decrement(byAddress_, entry.address);
        Decrement(byPrefix_, entry.prefix);
        if (auto members = prefixMembers_.find(entry.prefix); members != prefixMembers_.end()) {
            members->second.erase(it->first);
            if (members->second.empty()) {
                prefixMembers_.erase(members);
            }
        }
        --open_;
        entries_.erase(it);
    }

    // The idlest connection without a request under way, of the network that holds the most
    // places; it leaves the ledger now and is closed by the caller. Nothing when none is idle.
    Closer TakeIdlest() {
        const std::string* biggest = nullptr;
        int most = 0;
        for (const auto& [prefix, count] : byPrefix_) {
            if (count > most) {
                most = count;
                biggest = &prefix;
            }
        }
        if (biggest == nullptr) {
            return {};
        }
        const auto members = prefixMembers_.find(*biggest);
        if (members == prefixMembers_.end()) {
            return {};
        }
        std::uint64_t idlest = 0;
        std::int64_t since = std::numeric_limits<std::int64_t>::max();
        for (const std::uint64_t id : members->second) {
            const Entry& entry = entries_.at(id);
            if (!entry.closer || entry.activity->busy.load(std::memory_order_relaxed)) {
                continue;
            }
            const std::int64_t idle = entry.activity->idleSince.load(std::memory_order_relaxed);
            if (idle < since) {
                since = idle;
                idlest = id;
            }
        }
        if (since == std::numeric_limits<std::int64_t>::max()) {
            return {};
        }
        auto it = entries_.find(idlest);
        Closer closer = std::move(it->second.closer);
        Forget(it);
        return closer;
    }

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    Counts byAddress_;
    Counts byPrefix_;
    std::unordered_map<std::string, std::unordered_set<std::uint64_t>> prefixMembers_;
    std::uint64_t nextId_ = 1;
    int open_ = 0;
    const int total_;
    const int perAddress_;
    const int perPrefix_;
};

}  // namespace

// An event loop with a thread of its own. A connection lives on one loop for its life, so its
// steps need no strand and threads do not wake one another: sixteen threads sharing one loop
// made some 37 futex calls per new connection (5.6k connections a second; four threads: 40k).
struct EventLoop : std::enable_shared_from_this<EventLoop> {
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

// What connections share with the server and may need after it has gone: an answer owed by a
// store can come at any time, and the connection it holds must be able to end then.
struct ServerShared {
    explicit ServerShared(const HttpLimits& l)
        : limits(l),
          ledger(l.maxConnections, l.maxConnectionsPerAddress, l.maxConnectionsPerPrefix) {}
    const HttpLimits limits;
    HttpCounters counters;
    ConnectionLedger ledger;
    // Requests read and not yet answered: Stop waits for them to reach zero.
    std::atomic<int> inFlight{0};
    // Answers from outside the loops pass here; once Stop has closed it they are dropped.
    std::mutex gateMutex;
    bool gateOpen = true;
};

struct HttpServer::Impl {
    HttpLimits limits;
    Handler handler;
    AnswerHook onAnswer;
    FailureHook onFailure;
    std::shared_ptr<ServerShared> shared;
    // The first loop only accepts: on a loop that also served connections, new ones waited in the
    // listen queue while it did (150 of them, 3.7 ms, at 40k connections a second).
    std::vector<std::shared_ptr<EventLoop>> loops;
    std::size_t nextLoop = 0;  // where the next connection goes; used on the accepting loop only
    std::optional<tcp::acceptor> acceptor;  // on the accepting loop
    std::atomic<bool> stopping{false};
    std::unique_ptr<net::steady_timer> retryTimer;

    Impl(HttpLimits l, Handler h, AnswerHook a, FailureHook f)
        : limits(l),
          handler(std::move(h)),
          onAnswer(std::move(a)),
          onFailure(std::move(f)),
          shared(std::make_shared<ServerShared>(l)) {
        MakeLoops();
    }

    void MakeLoops();
    EventLoop& AcceptingLoop() { return *loops.front(); }
    std::shared_ptr<EventLoop>& NextLoop() { return loops[1 + nextLoop++ % (loops.size() - 1)]; }
    void Accept();
    void OnAccept(beast::error_code ec, tcp::socket socket, const std::shared_ptr<EventLoop>& loop);
    void Admit(tcp::socket& socket, const std::shared_ptr<EventLoop>& loop);
    void Refuse(tcp::socket& socket, int status, const std::string& text);
};

namespace {

// Whether a request's Transfer-Encoding is the one this server reads: chunked alone. Any other
// coding (identity, gzip, "chunked, identity", chunked twice) is refused, not guessed at: a proxy
// in front may frame the same bytes another way.
bool TransferEncodingAccepted(const http::request_parser<http::string_body>::value_type& header) {
    std::vector<std::string> codings;
    const auto [first, last] = header.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        const auto value = field->value();
        std::size_t start = 0;
        const std::string_view text(value.data(), value.size());
        while (start <= text.size()) {
            std::size_t comma = text.find(',', start);
            if (comma == std::string_view::npos) {
                comma = text.size();
            }
            std::string_view coding = text.substr(start, comma - start);
            while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
                coding.remove_prefix(1);
            }
            while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
                coding.remove_suffix(1);
            }
            codings.emplace_back(coding);
            start = comma + 1;
        }
    }
    return codings.empty() || (codings.size() == 1 && beast::iequals(codings.front(), "chunked"));
}

// One client connection: reads a request, answers it, and reads the next, until either side
// closes or a deadline passes. Owned by the handlers in flight (shared_from_this), and by an
// answer owed from outside.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, std::string address, std::uint64_t ledgerId,
            std::shared_ptr<ConnectionActivity> activity, HttpServer::Impl& server, EventLoop& loop)
        : stream_(std::move(socket)),
          address_(std::move(address)),
          ledgerId_(ledgerId),
          activity_(std::move(activity)),
          server_(server),
          shared_(server.shared),
          loop_(loop),
          buffer_(server.limits.maxHeaderBytes + std::size_t{64} * 1024) {
        shared_->counters.open++;
    }
    ~Session() {
        if (counted_) {
            shared_->inFlight--;
        }
        shared_->counters.open--;
        shared_->ledger.Release(ledgerId_);
    }

    void Start() {
        // Started on the accepting loop, it goes on on its own.
        net::post(stream_.get_executor(),
                  beast::bind_front_handler(&Session::ReadHeader, shared_from_this()));
    }

    // Closed to make room for a new connection: only while it waits for a request, on its loop.
    void CloseIfIdle() {
        if (!activity_->busy) {
            Close();
        }
    }

  private:
    const HttpLimits& Limits() const { return shared_->limits; }

    void ReadHeader() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(Limits().maxHeaderBytes));
        parser_->body_limit(Limits().maxBodyBytes);
        stream_.expires_after(Millis(Limits().headerTimeoutSeconds));
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
    }

    void OnHeader(beast::error_code ec, std::size_t bytes) {
        shared_->counters.bytesIn += static_cast<std::int64_t>(bytes);
        started_ = Clock::now();
        if (ec) {
            return Failed(ec);
        }
        Busy(true);
        const auto& header = parser_->get();
        if (!TransferEncodingAccepted(header)) {
            return Refuse(400, "unsupported Transfer-Encoding: only chunked alone is read");
        }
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

    // A request is under way from its whole header to its answer's last byte.
    void Busy(bool busy) {
        if (busy == counted_) {
            return;
        }
        counted_ = busy;
        if (busy) {
            shared_->inFlight++;
        } else {
            shared_->inFlight--;
            activity_->idleSince.store(NowMicros(), std::memory_order_relaxed);
        }
        activity_->busy.store(busy, std::memory_order_relaxed);
    }

    void OnContinue(beast::error_code ec, std::size_t bytes) {
        shared_->counters.bytesOut += static_cast<std::int64_t>(bytes);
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
        shared_->counters.bytesIn += static_cast<std::int64_t>(bytes);
        if (ec) {
            return Failed(ec);
        }
        Answer();
    }

    // A request that could not be read whole: some deserve an answer, the rest just a close.
    void Failed(beast::error_code ec) {
        if (ec == beast::error::timeout) {
            shared_->counters.timedOut++;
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
            AnswerLater answerLater =
                [owed = Owed{shared_, loop_.shared_from_this(), shared_from_this()},
                 request = std::move(request), route = std::move(response.route),
                 version](HttpResponse answer) mutable {
                    if (answer.route.empty()) {
                        answer.route = std::move(route);
                    }
                    // Under the gate: a stopped server takes nothing more onto its loops.
                    std::lock_guard lock(owed.shared->gateMutex);
                    if (!owed.shared->gateOpen || !owed.session) {
                        return;
                    }
                    owed.loop->Run([self = std::move(owed.session), request = std::move(request),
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

    // An answer owed from outside holds the connection and the loop it lives on, the loop last:
    // the connection may end there, after the server has gone, and its socket needs the loop.
    struct Owed {
        std::shared_ptr<ServerShared> shared;
        std::shared_ptr<EventLoop> loop;
        std::shared_ptr<Session> session;
    };

    void Refuse(int status, const std::string& text) {
        keepAlive_ = false;  // what follows in the stream cannot be trusted to start a request
        HttpRequest request = Request();
        Write(std::move(request), HttpResponse{status, ErrorBody(text), {}, {}, {}}, 11);
    }

    void Write(HttpRequest request, HttpResponse response, unsigned version) {
        if (server_.stopping) {
            keepAlive_ = false;  // draining: the client learns to go elsewhere for the next one
        }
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
        shared_->counters.bytesOut += static_cast<std::int64_t>(bytes);
        response_.reset();
        Busy(false);
        // An answer that promised keep-alive before the stop began is read on from: the client
        // may have sent its next request already, and that one is answered with a close.
        if (ec || !keepAlive_) {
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
    std::uint64_t ledgerId_;
    std::shared_ptr<ConnectionActivity> activity_;
    // Used only on the loop, which runs only while the server does.
    HttpServer::Impl& server_;
    std::shared_ptr<ServerShared> shared_;
    // Not owned: a session that outlives its loop's server is held by an Owed, which keeps it.
    EventLoop& loop_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response<http::empty_body>> continue_;
    bool keepAlive_ = false;
    bool head_ = false;
    bool counted_ = false;  // in shared_->inFlight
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
        loops.push_back(std::make_shared<EventLoop>());
    }
}

void HttpServer::Impl::Accept() {
    std::shared_ptr<EventLoop> loop = NextLoop();
    acceptor->async_accept(loop->io, [this, loop](beast::error_code ec, tcp::socket socket) {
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

void HttpServer::Impl::OnAccept(beast::error_code ec, tcp::socket socket,
                                const std::shared_ptr<EventLoop>& loop) {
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
            const std::shared_ptr<EventLoop>& itsLoop = NextLoop();
            tcp::socket next(itsLoop->io);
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

void HttpServer::Impl::Admit(tcp::socket& socket, const std::shared_ptr<EventLoop>& loop) {
    HttpCounters& counters = shared->counters;
    counters.accepted++;
    beast::error_code endpointError;
    const auto remote = socket.remote_endpoint(endpointError);
    const std::string address = endpointError ? "" : remote.address().to_string();
    const std::string prefix = endpointError ? "" : PrefixOf(remote.address());
    auto activity = std::make_shared<ConnectionActivity>();
    auto admission = shared->ledger.Admit(address, prefix, activity);
    switch (admission.verdict) {
        case ConnectionLedger::Verdict::Admitted: {
            if (admission.givesWay) {
                counters.idleClosedForNew++;
                admission.givesWay();
            }
            auto session = std::make_shared<Session>(std::move(socket), address, admission.id,
                                                     std::move(activity), *this, *loop);
            // Closed on its own loop, and only if it is still idle when that runs.
            shared->ledger.SetCloser(admission.id,
                                     [weak = std::weak_ptr<Session>(session), loop = loop.get()] {
                                         loop->Run([weak] {
                                             if (auto s = weak.lock()) {
                                                 s->CloseIfIdle();
                                             }
                                         });
                                     });
            session->Start();
            break;
        }
        case ConnectionLedger::Verdict::TooManyFromAddress:
            counters.refusedPerAddress++;
            Refuse(socket, 429, "too many connections from this address");
            break;
        case ConnectionLedger::Verdict::TooManyFromPrefix:
            counters.refusedPerPrefix++;
            Refuse(socket, 429, "too many connections from this network");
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
    {
        std::lock_guard lock(impl.shared->gateMutex);
        impl.shared->gateOpen = true;
    }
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
    const bool running = impl.loops.front()->thread.joinable();
    net::post(impl.AcceptingLoop().io, [&impl] {
        beast::error_code ec;
        if (impl.acceptor) {
            impl.acceptor->close(ec);
        }
    });
    // Requests already read are answered (each closing its connection) while the loops still
    // run; the wait ends when none has been under way for a moment, or at the bound.
    if (running) {
        const auto end = Clock::now() + Millis(impl.limits.drainSeconds);
        auto quietSince = Clock::now();
        while (Clock::now() < end) {
            if (impl.shared->inFlight.load() > 0) {
                quietSince = Clock::now();
            } else if (Clock::now() - quietSince >= std::chrono::milliseconds(100)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    {
        // From here on an answer owed from outside is dropped where it is given.
        std::lock_guard lock(impl.shared->gateMutex);
        impl.shared->gateOpen = false;
    }
    for (auto& loop : impl.loops) {
        loop->io.stop();
    }
    for (auto& loop : impl.loops) {
        if (loop->thread.joinable()) {
            loop->thread.join();
        }
    }
    // Connections still open go with the handlers that hold them, and with the loops; one held
    // by an answer still owed keeps its loop until that answer is given or dropped.
    impl.retryTimer.reset();
    impl.acceptor.reset();
    impl.MakeLoops();
}

const HttpCounters& HttpServer::Counters() const {
    return impl_->shared->counters;
}

}  // namespace tetrad::api
