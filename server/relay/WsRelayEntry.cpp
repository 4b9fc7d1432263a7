/*
 * Lets peers reach the relay over WebSocket. An accepted socket is counted against the caps, must
 * send an upgrade request and then one binary bind message, and from then on its binary messages
 * go to RelayServer as records. Frames the relay sends come back through Link, which posts them to
 * the io_context, so once the I/O thread runs it alone touches the connections, the live map and
 * the per-source counts. Start opens the listener before that thread exists; Stop posts the
 * shutdown to it and joins. Atomic counters and a mutex around the origin list serve callers on
 * other threads.
 */
#include "relay/WsRelayEntry.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/transport/SocketBind.h"

namespace tetrad::relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string TrimSlash(std::string text) {
    // All closing slashes go, so a configured origin written with one equals the browser's form
    // without it; text of slashes alone ends up empty.
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

std::uint64_t UnixNow() {
    // Whole seconds of the wall clock, the unit of a token's expiresAt; setting the machine's
    // clock shifts which tokens count as expired.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The address without its port, as raw bytes: what the relay keys a source by.
std::string SourceOf(const tcp::endpoint& endpoint) {
    net::ip::address address = endpoint.address();
    // A dual-stack listener reports an IPv4 peer as ::ffff:a.b.c.d. Unwrapping it gives that
    // client the same four-byte key as on an IPv4 listener; the four-byte and sixteen-byte keys
    // cannot collide.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    }
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    const auto bytes = address.to_v6().to_bytes();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

bool OriginAllowed(const std::string& origin, const std::string& host,
                   const std::vector<std::string>& allowed) {
    if (origin.empty()) {
        return true;
    }
    // Both sides are lower-cased and trimmed before comparing, so case and a closing slash do not
    // matter, but scheme and port do: a listed http origin does not admit its https twin.
    const std::string wanted = TrimSlash(Lower(origin));
    for (const std::string& a : allowed) {
        if (TrimSlash(Lower(a)) == wanted) {
            return true;
        }
    }
    // The same-host rule drops the scheme and compares the rest: an origin of http, "://" and
    // Box:7770 leaves box:7770, which equals the Host header Box:7770 once lower-cased. The Origin
    // "null" that browsers send for opaque pages has no "://" and passes only if listed.
    const auto scheme = wanted.find("://");
    return scheme != std::string::npos && !host.empty() && wanted.substr(scheme + 3) == Lower(host);
}

// Held by shared_ptr because each Link takes a share: the io_context a link posts to then exists
// for as long as the link does, whoever still holds it.
struct WsRelayEntry::Impl : std::enable_shared_from_this<WsRelayEntry::Impl> {
    struct Connection;

    // The relay's side of one bound socket: frames go to the connection on the entry's thread.
    struct Link : RelayPeerLink {
        std::shared_ptr<Impl> entry;
        // Weak, so a link does not keep a finished connection in memory; once it is gone, posted
        // frames fail the lock and are dropped.
        std::weak_ptr<Connection> connection;
        void Deliver(std::span<const std::uint8_t> frame) override {
            // The span is only borrowed, so the frame is copied before the post. The lambda is
            // mutable so that the copy can be moved on into the outbox.
            net::post(entry->io, [c = connection, bytes = std::vector<std::uint8_t>(
                                                      frame.begin(), frame.end())]() mutable {
                if (auto open = c.lock()) {
                    open->Queue(std::move(bytes));
                }
            });
        }
        void End() override {
            net::post(entry->io, [c = connection] {
                if (auto open = c.lock()) {
                    open->EndedByRelay();
                }
            });
        }
    };

    // Its pending handlers own a connection: each asynchronous step captures shared_from_this,
    // while the entry's map holds a weak pointer. It goes from unbound to bound to closing to
    // finished, and is destroyed when its last handler lets go.
    struct Connection : std::enable_shared_from_this<Connection> {
        Impl& entry;
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::empty_body>> parser;
        std::string source;
        net::steady_timer bindTimer;
        bool bound = false;
        bool finished = false;
        // Set when the relay closed the session itself, so that Finish does not detach the peer a
        // second time.
        bool relayEnded = false;
        // Doubles as the closing flag: once it is set, Queue takes nothing more.
        bool closeWhenWritten = false;
        std::uint64_t peer = 0;
        std::deque<std::vector<std::uint8_t>> outbox;
        // Bytes in the outbox, the message being written included, since that one is popped only
        // when its write completes.
        std::size_t queuedBytes = 0;
        // True while a write is in flight, so that writes on the stream never overlap; Close sets
        // it for good.
        bool writing = false;

        Connection(Impl& e, tcp::socket socket, std::string from)
            : entry(e), ws(std::move(socket)), source(std::move(from)), bindTimer(e.io) {}

        void Begin() {
            // One deadline covers the request, the handshake and the bind together, so a client
            // cannot gain time by finishing one stage slowly. Fractions count: 0.5 seconds becomes
            // 500 ms.
            bindTimer.expires_after(std::chrono::milliseconds(
                static_cast<std::int64_t>(entry.options.bindTimeoutSeconds * 1000)));
            bindTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
                // A cancelled timer arrives with an error, but one that had already expired when
                // Bind cancelled it arrives without, hence the second look at bound.
                if (!ec && !self->bound && !self->finished) {
                    self->entry.counters.timedOut++;
                    self->Finish();
                }
            });
            parser.emplace();
            // A longer header makes the read fail, and OnRequest then ends the connection without
            // an answer.
            parser->header_limit(8 * 1024);
            http::async_read(ws.next_layer(), buffer, *parser,
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 self->OnRequest(ec);
                             });
        }

        // The reason goes into the JSON unescaped, so it must be a literal without quotes or
        // backslashes. The handler holds the response because async_write reads from it until it
        // completes.
        void Refuse(http::status status, const char* why) {
            auto response = std::make_shared<http::response<http::string_body>>(
                status, parser->get().version());
            response->set(http::field::content_type, "application/json");
            response->keep_alive(false);
            response->body() = std::string("{\"error\":\"") + why + "\"}";
            response->prepare_payload();
            http::async_write(ws.next_layer(), *response,
                              [self = shared_from_this(), response](
                                  beast::error_code, std::size_t) { self->Finish(); });
        }

        void OnRequest(beast::error_code ec) {
            if (ec || finished) {
                Finish();
                return;
            }
            const auto& request = parser->get();
            const std::string target(request.target());
            // The query is cut off before the path is compared; without a '?' find gives npos and
            // substr keeps the whole target.
            const std::string path = target.substr(0, target.find('?'));
            if (!websocket::is_upgrade(request) || path != transport::kRelaySocketPath) {
                entry.counters.refusedRequest++;
                Refuse(http::status::not_found, "not a relay socket");
                return;
            }
            // Browsers do not apply the same-origin policy to WebSockets, so the check has to
            // happen here, before the upgrade is accepted.
            if (!OriginAllowed(std::string(request[http::field::origin]),
                               std::string(request[http::field::host]), entry.Origins())) {
                entry.counters.refusedOrigin++;
                Refuse(http::status::forbidden, "origin not allowed");
                return;
            }
            ws.read_message_max(entry.options.maxMessageBytes);
            ws.binary(true);
            websocket::stream_base::timeout timeouts{};
            timeouts.handshake_timeout = std::chrono::milliseconds(
                static_cast<std::int64_t>(entry.options.bindTimeoutSeconds * 1000));
            timeouts.idle_timeout = websocket::stream_base::none();  // the relay's idle timeout
            timeouts.keep_alive_pings = false;
            ws.set_option(timeouts);
            // The WebSocket stream keeps its own timeouts from here on, so the TCP stream's
            // deadline must be off or it could cut a healthy session.
            beast::get_lowest_layer(ws).expires_never();
            ws.async_accept(request, [self = shared_from_this()](beast::error_code e) {
                if (e) {
                    self->Finish();
                    return;
                }
                self->Read();
            });
        }

        void Read() {
            // Clearing discards the last message, so Read may run only after OnMessage has copied
            // it out. Each message asks for the next, which keeps a single read outstanding.
            buffer.clear();
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                self->OnMessage(ec);
            });
        }

        void OnMessage(beast::error_code ec) {
            if (ec || finished) {
                Finish();
                return;
            }
            if (!ws.got_binary()) {
                CloseWith(websocket::close_code::bad_payload);
                return;
            }
            const auto data = buffer.cdata();
            // A flat_buffer is one contiguous block, so a pointer and a size cover the whole
            // message.
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            std::vector<std::uint8_t> message(bytes, bytes + data.size());
            // The first message has to be the bind. If it is refused the socket closes and Read is
            // not called again, so there is one try per connection.
            if (!bound) {
                if (!Bind(message)) {
                    entry.counters.refusedBind++;
                    CloseWith(websocket::close_code::policy_error);
                    return;
                }
            } else if (!relayEnded) {
                // Messages that still arrive after the relay ended the session are read and
                // dropped instead of being passed on under its old peer number.
                entry.counters.messagesReceived++;
                entry.relay.PeerRecord(peer, std::move(message));
            }
            Read();
        }

        bool Bind(std::span<const std::uint8_t> message) {
            const auto bind = transport::SocketBind::Decode(message);
            if (!bind) {
                return false;
            }
            const auto token = RelayToken::Decode(bind->token);
            // Nodes may share one secret, so a key can verify on a node the token was not made
            // for; the node number rules that out. A token that expires at 1000 is accepted at 999
            // and refused at 1000.
            if (!token || token->relayNode != entry.options.nodeNumber ||
                token->expiresAt <= UnixNow()) {
                return false;
            }
            // The key is rebuilt from the token bytes as received, so changing any field of the
            // token calls for a different key.
            const Key key = DeriveKey(entry.options.secret, bind->token);
            if (!KeysEqual(key, bind->key)) {
                return false;
            }
            // Set before the unbound count is released: Forget looks at this flag and would
            // otherwise release it again.
            bound = true;
            bindTimer.cancel();
            entry.Unbound(source, -1);
            entry.counters.bound++;
            // Queued before the relay learns of the peer, so the acceptance goes out ahead of the
            // first relay frame.
            Queue({transport::kSocketBindAccepted});
            auto link = std::make_shared<Link>();
            link->entry = entry.shared_from_this();
            link->connection = weak_from_this();
            // The link only posts, so nothing the relay sends or ends is handled before this
            // handler returns and peer holds its number.
            peer = entry.relay.AttachPeer(*token, source, std::move(link));
            return true;
        }

        void Queue(std::vector<std::uint8_t> bytes) {
            if (finished || closeWhenWritten) {
                return;
            }
            // The new message is dropped whole and the older ones stay. With the default cap of
            // 262144 and 262100 bytes waiting, 44 more fit and 45 do not.
            if (queuedBytes + bytes.size() > entry.options.maxQueuedBytes) {
                entry.counters.messagesDropped++;
                return;
            }
            queuedBytes += bytes.size();
            // Growing a deque at its end leaves references to its elements valid, so the front
            // buffer of a write in flight stays put.
            outbox.push_back(std::move(bytes));
            if (!writing) {
                WriteNext();
            }
        }

        void WriteNext() {
            if (outbox.empty()) {
                writing = false;
                if (closeWhenWritten) {
                    Close(websocket::close_code::normal);
                }
                return;
            }
            writing = true;
            ws.async_write(net::buffer(outbox.front()),
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec || self->finished) {
                                   self->Finish();
                                   return;
                               }
                               self->entry.counters.messagesSent++;
                               // The size is taken off before the pop destroys the message it is
                               // read from.
                               self->queuedBytes -= self->outbox.front().size();
                               self->outbox.pop_front();
                               self->WriteNext();
                           });
        }

        // The relay ended the session: what it said last goes out, then the close.
        void EndedByRelay() {
            relayEnded = true;
            CloseWith(websocket::close_code::normal);
        }

        void CloseWith(websocket::close_code code) {
            if (finished) {
                return;
            }
            // While a write is in flight the close waits until the outbox is empty, so what was
            // queued still goes out. Close leaves writing set, so a later call ends here too and
            // no second close starts.
            if (writing) {
                closeWhenWritten = true;
                return;
            }
            Close(code);
        }

        void Close(websocket::close_code code) {
            closeWhenWritten = true;
            writing = true;  // nothing more is written
            // The deadline is for a peer that never answers the close frame.
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
            ws.async_close(code,
                           [self = shared_from_this()](beast::error_code) { self->Finish(); });
        }

        // Timer, read, write, close and shutdown handlers can all end up here; the flag lets the
        // first do the work. Closing the socket makes the pending operations complete with errors,
        // and their handlers then give up their shares of the connection.
        void Finish() {
            if (finished) {
                return;
            }
            finished = true;
            bindTimer.cancel();
            if (bound && !relayEnded) {
                entry.relay.DetachPeer(peer);
            }
            entry.Forget(*this);
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
            beast::get_lowest_layer(ws).socket().close(ignored);
        }
    };

    // allowedOrigins may change while the entry runs and is guarded by originsMutex; the other
    // options stay as constructed.
    SocketEntryOptions options;
    RelayServer& relay;
    net::io_context io{1};
    // Keeps run() from returning when no operation is pending.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
    // Neither atomic nor locked, so Start and Stop must not run at the same time.
    bool running = false;
    std::uint16_t port = 0;

    struct Counters {
        std::atomic<std::uint64_t> open{0}, bound{0}, refusedCap{0}, refusedOrigin{0},
            refusedRequest{0}, refusedBind{0}, timedOut{0}, messagesReceived{0}, messagesSent{0},
            messagesDropped{0};
    } counters;

    // The entry's thread only.
    std::map<Connection*, std::weak_ptr<Connection>> live;
    // Sources with open sockets only: Count erases an entry that reaches zero, so the map cannot
    // outgrow the open sockets.
    std::map<std::string, std::size_t> socketsBySource;
    std::map<std::string, std::size_t> unboundBySource;
    std::size_t unbound = 0;

    std::mutex originsMutex;

    Impl(SocketEntryOptions o, RelayServer& r) : options(std::move(o)), relay(r) {}

    std::vector<std::string> Origins() {
        std::lock_guard lock(originsMutex);
        // A copy, so the lock is not held while a request's origin is compared.
        return options.allowedOrigins;
    }

    static void Count(std::map<std::string, std::size_t>& counts, const std::string& source,
                      int by) {
        auto& n = counts[source];
        // The sum is made in signed arithmetic so that -1 works. Every decrement needs its earlier
        // increment, or the count would wrap to a huge number and hold the source at its cap.
        n = static_cast<std::size_t>(static_cast<long long>(n) + by);
        if (n == 0) {
            counts.erase(source);
        }
    }

    void Unbound(const std::string& source, int by) {
        // Each admitted socket adds one here and takes it off once: in Bind when it is accepted,
        // or in Forget if it never was.
        unbound = static_cast<std::size_t>(static_cast<long long>(unbound) + by);
        Count(unboundBySource, source, by);
    }

    void Forget(Connection& c) {
        if (live.erase(&c) == 0) {
            return;
        }
        Count(socketsBySource, c.source, -1);
        if (!c.bound) {
            Unbound(c.source, -1);
        } else {
            counters.bound--;
        }
        counters.open = live.size();
    }

    static std::size_t Held(const std::map<std::string, std::size_t>& counts,
                            const std::string& source) {
        // Uses find because operator[] would add a zero entry for each address merely asked about.
        const auto it = counts.find(source);
        return it == counts.end() ? 0 : it->second;
    }

    void Accept() {
        // `this`, not a share of it: the pending accept lives in the io_context that this owns.
        acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
            // Closing the acceptor completes the pending accept, and this test then ends the
            // chain; an error of a single accept does not.
            if (!acceptor || !acceptor->is_open()) {
                return;
            }
            if (!ec) {
                Admit(std::move(socket));
            }
            Accept();
        });
    }

    void Admit(tcp::socket socket) {
        beast::error_code ec;
        // Fails when the peer has already gone; the socket then closes as it goes out of scope,
        // before anything was counted.
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        if (ec) {
            return;
        }
        const std::string source = SourceOf(remote);
        // The caps are tested before the socket is counted: with 8 unbound sockets allowed per
        // address, the ninth is closed without an HTTP answer. All but maxSockets are raised to at
        // least one, so a zero there still admits one socket.
        if (live.size() >= options.maxSockets ||
            Held(socketsBySource, source) >=
                std::max<std::size_t>(1, options.maxSocketsPerAddress) ||
            unbound >= std::max<std::size_t>(1, options.maxUnbound) ||
            Held(unboundBySource, source) >=
                std::max<std::size_t>(1, options.maxUnboundPerAddress)) {
            counters.refusedCap++;
            socket.close(ec);
            return;
        }
        // Relay frames are small and urgent, and Nagle's algorithm would hold them back to merge
        // them.
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(*this, std::move(socket), source);
        live[connection.get()] = connection;
        Count(socketsBySource, source, 1);
        Unbound(source, 1);
        counters.open = live.size();
        connection->Begin();
    }

    void Open() {
        if (options.secret.empty()) {
            throw std::runtime_error("relay socket entry: no relay secret");
        }
        beast::error_code ec;
        const auto address = net::ip::make_address(options.listenHost, ec);
        if (ec) {
            throw std::runtime_error("relay socket entry: bad listen address \"" +
                                     options.listenHost + "\"");
        }
        const tcp::endpoint endpoint(address, options.port);
        // Also replaces the acceptor an earlier failed Open left behind, so Start can be tried
        // again after it threw.
        acceptor.emplace(io);
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) {
            acceptor->set_option(net::socket_base::reuse_address(true), ec);
            acceptor->bind(endpoint, ec);
        }
        if (!ec) {
            acceptor->listen(net::socket_base::max_listen_connections, ec);
        }
        if (ec) {
            throw std::runtime_error("relay socket entry: cannot listen on " + options.listenHost +
                                     ":" + std::to_string(options.port) + ": " + ec.message());
        }
        // Read back from the socket, because with port 0 the system chose the number.
        port = acceptor->local_endpoint().port();
    }

    void Shut() {
        beast::error_code ec;
        if (acceptor) {
            acceptor->close(ec);
        }
        // Finish erases the connection from live through Forget, so the connections are gathered
        // first; closing them inside the loop would invalidate its iterator.
        std::vector<std::shared_ptr<Connection>> all;
        for (auto& [raw, weak] : live) {
            if (auto c = weak.lock()) {
                all.push_back(c);
            }
        }
        for (auto& c : all) {
            c->Finish();
        }
        // Makes run() return although the work guard still stands.
        io.stop();
    }
};

WsRelayEntry::WsRelayEntry(SocketEntryOptions options, RelayServer& relay)
    : impl_(std::make_shared<Impl>(std::move(options), relay)) {}

WsRelayEntry::~WsRelayEntry() {
    Stop();
}

void WsRelayEntry::Start() {
    if (impl_->running) {
        return;
    }
    // Open is the step that reports a bad address or a taken port, and it comes first so that a
    // throw leaves the entry not running.
    impl_->Open();
    impl_->work.emplace(impl_->io.get_executor());
    impl_->Accept();
    impl_->running = true;
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

void WsRelayEntry::Stop() {
    if (!impl_->running) {
        return;
    }
    impl_->running = false;
    // The raw pointer is enough because the join below waits until Shut has run. For the same
    // reason Stop must not be called on the entry's own thread.
    net::post(impl_->io, [impl = impl_.get()] { impl->Shut(); });
    impl_->thread.join();
}

std::uint16_t WsRelayEntry::Port() const {
    return impl_->port;
}

void WsRelayEntry::SetAllowedOrigins(std::vector<std::string> origins) {
    std::lock_guard lock(impl_->originsMutex);
    // Takes effect with the next upgrade request; sockets already open stay open.
    impl_->options.allowedOrigins = std::move(origins);
}

SocketEntryStats WsRelayEntry::stats() const {
    // Each counter is loaded on its own, so the numbers may differ by an event that happened
    // between two loads.
    const Impl::Counters& c = impl_->counters;
    SocketEntryStats s;
    s.open = c.open;
    s.bound = c.bound;
    s.refusedCap = c.refusedCap;
    s.refusedOrigin = c.refusedOrigin;
    s.refusedRequest = c.refusedRequest;
    s.refusedBind = c.refusedBind;
    s.timedOut = c.timedOut;
    s.messagesReceived = c.messagesReceived;
    s.messagesSent = c.messagesSent;
    s.messagesDropped = c.messagesDropped;
    return s;
}

}  // namespace tetrad::relay
