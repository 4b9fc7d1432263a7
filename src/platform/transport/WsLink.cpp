// The desktop's WsLink: Boost.Beast on an I/O thread of its own. The page's is web/WsLink.cpp.
#ifndef __EMSCRIPTEN__
#include "platform/transport/WsLink.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tetrad::transport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// The state shared by the owner's thread and the I/O thread. Handlers run on the one I/O thread,
// so `open`, `writing`, `ended` and the outbox need no lock; only `events` crosses between the
// threads, under the mutex. Handlers hold a shared_ptr to this, so it stays alive while one is
// outstanding.
struct WsLink::Impl : std::enable_shared_from_this<WsLink::Impl> {
    WsLinkOptions options;
    WsUrl url;
    net::io_context io{1};
    tcp::resolver resolver{io};
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
    std::deque<std::vector<std::uint8_t>> outbox;  // the I/O thread's
    bool open = false;
    bool writing = false;
    bool ended = false;
    std::thread thread;

    std::mutex mutex;
    std::vector<SocketEvent> events;

    void Push(SocketEvent event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }

    // Only the first reason is reported. `ended` is set before the socket is closed because
    // closing aborts the pending read or write, whose handler then calls End() again and must not
    // push a second Closed.
    void End(const std::string& reason) {
        if (ended) {
            return;
        }
        ended = true;
        open = false;
        Push({SocketEvent::Type::Closed, {}, reason});
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().close(ignored);
    }

    // Starts the chain of resolve, connect, handshake and read, in which each handler begins the
    // next step. It can't run in Impl's constructor, as shared_from_this() needs a shared_ptr that
    // already owns the object.
    void Begin() {
        resolver.async_resolve(
            url.host, std::to_string(url.port),
            [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                if (ec) {
                    self->End("cannot resolve " + self->url.host + ": " + ec.message());
                    return;
                }
                // These ten seconds cover the connect, not the resolve, which is over by now.
                beast::get_lowest_layer(self->ws).expires_after(std::chrono::seconds(10));
                beast::get_lowest_layer(self->ws).async_connect(
                    found,
                    [self](beast::error_code e, const tcp::endpoint&) { self->OnConnect(e); });
            });
    }

    void OnConnect(beast::error_code ec) {
        if (ec) {
            End("cannot connect: " + ec.message());
            return;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
        // The websocket layer keeps its own timeouts from here on. The connect's expiry, left in
        // place, would cut off a later read or write.
        beast::get_lowest_layer(ws).expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = std::chrono::seconds(10);
        // With no idle limit and no pings, a quiet socket stays open until the relay closes it or
        // an operation fails.
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option(timeouts);
        // A larger incoming message fails the read, and that ends the link. The default is 65536
        // bytes.
        ws.read_message_max(options.maxMessageBytes);
        ws.binary(true);
        const std::string origin = options.origin;
        ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) {
                req.set(beast::http::field::origin, origin);
            }
        }));
        // ParseWsUrl() takes the brackets off an IPv6 host, as the resolver wants it, but the Host
        // header needs them: ::1 with port 8080 becomes [::1]:8080.
        const bool v6 = url.host.find(':') != std::string::npos;
        const std::string host =
            (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
        ws.async_handshake(host, url.target, [self = shared_from_this()](beast::error_code e) {
            if (e) {
                self->End("the socket was refused: " + e.message());
                return;
            }
            self->open = true;
            // Pushed before the first read starts, so Open comes ahead of any Message.
            self->Push({SocketEvent::Type::Open, {}, {}});
            self->Read();
            // Messages posted before the handshake finished are waiting in the outbox; this starts
            // them.
            self->WriteNext();
        });
    }

    void Read() {
        // async_read appends to the buffer, so without this each message would begin with the
        // bytes of the one before.
        buffer.clear();
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                const auto& why = self->ws.reason();
                // error::closed means a close frame was exchanged, so the relay's code is there to
                // report. Other failures, such as a dropped connection, have only the error's
                // text.
                self->End(ec == websocket::error::closed
                              ? "the relay closed the socket (" + std::to_string(why.code) + ")"
                              : "the socket failed: " + ec.message());
                return;
            }
            const auto data = self->buffer.cdata();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            self->Push({SocketEvent::Type::Message, {bytes, bytes + data.size()}, {}});
            self->Read();
        });
    }

    void WriteNext() {
        // Beast allows one async_write at a time. With three messages queued, the first call
        // writes one, and each completion pops it and starts the next.
        if (writing || !open || outbox.empty()) {
            return;
        }
        writing = true;
        // net::buffer refers to the message without copying it, so it stays at the front until the
        // write completes. Adding to the back of a deque does not move it.
        ws.async_write(net::buffer(outbox.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                           self->writing = false;
                           if (ec) {
                               self->End("the socket failed: " + ec.message());
                               return;
                           }
                           self->outbox.pop_front();
                           self->WriteNext();
                       });
    }
};

WsLink::WsLink(WsLinkOptions options) : impl_(std::make_shared<Impl>()) {
    const auto url = ParseWsUrl(options.url);
    if (!url) {
        throw std::invalid_argument("socket link: not a ws:// address: " + options.url);
    }
    if (url->secure) {
        throw std::invalid_argument("socket link: wss:// is the page's; the desktop speaks ws://");
    }
    impl_->options = std::move(options);
    impl_->url = *url;
    // Begun before the thread starts, because io.run() returns at once when it has no work.
    impl_->Begin();
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

WsLink::~WsLink() {
    Close();
}

void WsLink::Send(std::span<const std::uint8_t> message) {
    // The bytes are copied, as the caller's span need not last until the I/O thread gets to them.
    // A failed write shows up later as a Closed event.
    net::post(impl_->io, [impl = impl_, bytes = std::vector<std::uint8_t>(
                                            message.begin(), message.end())]() mutable {
        if (impl->ended) {
            return;
        }
        impl->outbox.push_back(std::move(bytes));
        impl->WriteNext();
    });
}

std::vector<SocketEvent> WsLink::Poll() {
    std::lock_guard lock(impl_->mutex);
    std::vector<SocketEvent> out;
    out.swap(impl_->events);
    return out;
}

void WsLink::Close() {
    // A second call, such as the destructor's after an explicit Close(), finds the thread joined
    // and returns.
    if (!impl_->thread.joinable()) {
        return;
    }
    net::post(impl_->io, [impl = impl_] {
        if (!impl->ended && impl->open && !impl->writing) {
            // A close frame, so the relay hears of the end at once; then the thread ends.
            impl->ended = true;
            websocket::stream_base::timeout timeouts{};
            // This limit also covers the close handshake, so a relay that doesn't answer holds up
            // the join below for about a second.
            timeouts.handshake_timeout = std::chrono::seconds(1);
            timeouts.idle_timeout = websocket::stream_base::none();
            timeouts.keep_alive_pings = false;
            impl->ws.set_option(timeouts);
            // `ended` is already set, so the pending read adds no Closed event when it fails.
            impl->ws.async_close(websocket::close_code::normal,
                                 [impl](beast::error_code) { impl->io.stop(); });
            return;
        }
        // Still connecting, in the middle of a write or already ended: the socket is cut without a
        // close frame.
        impl->ended = true;
        beast::error_code ignored;
        beast::get_lowest_layer(impl->ws).socket().close(ignored);
        impl->io.stop();
    });
    // If End() left the thread without work, it has finished by itself and the join returns
    // without the posted handler having run.
    impl_->thread.join();
    std::lock_guard lock(impl_->mutex);
    // Cleared after the join, when no handler can push any more, so a later Poll() returns
    // nothing.
    impl_->events.clear();
}

}  // namespace tetrad::transport
#endif  // __EMSCRIPTEN__
