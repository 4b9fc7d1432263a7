// The page's WsLink: the browser's WebSocket through emscripten's websocket API (link with
// -lwebsocket.js). Its callbacks run on the page's one thread between frames and only queue
// events; a socket that has been closed is forgotten, so a late callback finds nothing.
#ifdef __EMSCRIPTEN__
#include "platform/transport/WsLink.h"

#include <emscripten/websocket.h>

#include <map>
#include <stdexcept>

namespace tetrad::transport {

struct WsLink::Impl {
    EMSCRIPTEN_WEBSOCKET_T socket = 0;
    std::vector<SocketEvent> events;
    bool open = false;
    bool ended = false;
};

namespace {

// The live links by a number of their own: what the browser's callbacks carry.
std::map<std::uintptr_t, std::weak_ptr<WsLink::Impl>>& Live() {
    // Weak pointers, so an entry here does not keep a link alive.
    static std::map<std::uintptr_t, std::weak_ptr<WsLink::Impl>> live;
    return live;
}

std::shared_ptr<WsLink::Impl> Find(void* user) {
    // `user` is a number in a pointer's clothes and is never dereferenced. An unknown number or an
    // expired link gives null, and the shared_ptr returned keeps the link alive for the length of
    // the callback.
    const auto it = Live().find(reinterpret_cast<std::uintptr_t>(user));
    return it == Live().end() ? nullptr : it->second.lock();
}

EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* user) {
    if (auto impl = Find(user); impl && !impl->ended) {
        impl->open = true;
        impl->events.push_back({SocketEvent::Type::Open, {}, {}});
    }
    return EM_TRUE;
}

EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
    auto impl = Find(user);
    if (!impl || impl->ended) {
        return EM_TRUE;
    }
    if (e->isText) {
        return EM_TRUE;  // the relay sends binary frames only
    }
    // Copied here because emscripten's buffer lasts only as long as the callback.
    impl->events.push_back({SocketEvent::Type::Message, {e->data, e->data + e->numBytes}, {}});
    return EM_TRUE;
}

// A browser reports a failed connection as an error and then a close. Only the first gets through,
// so the owner sees one Closed event with that reason. The browser's handle is kept until Close().
void End(const std::shared_ptr<WsLink::Impl>& impl, std::string reason) {
    if (impl->ended) {
        return;
    }
    impl->ended = true;
    impl->open = false;
    impl->events.push_back({SocketEvent::Type::Closed, {}, std::move(reason)});
}

EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void* user) {
    if (auto impl = Find(user)) {
        End(impl, "the socket failed");
    }
    return EM_TRUE;
}

EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
    if (auto impl = Find(user)) {
        End(impl, "the relay closed the socket (" + std::to_string(e->code) + ")");
    }
    return EM_TRUE;
}

}  // namespace

WsLink::WsLink(WsLinkOptions options) : impl_(std::make_shared<Impl>()) {
    // The parse only checks the address; the browser is given the whole string.
    if (!ParseWsUrl(options.url)) {
        throw std::invalid_argument("socket link: not a ws:// or wss:// address: " + options.url);
    }
    if (!emscripten_websocket_is_supported()) {
        throw std::invalid_argument("socket link: this browser has no WebSocket");
    }
    static std::uintptr_t next = 1;
    // Counting from 1 without reusing numbers means a late callback for an old link can't reach a
    // newer one.
    const std::uintptr_t id = next++;
    EmscriptenWebSocketCreateAttributes attributes;
    emscripten_websocket_init_create_attributes(&attributes);
    attributes.url = options.url.c_str();
    attributes.protocols = nullptr;
    attributes.createOnMainThread = EM_TRUE;
    const EMSCRIPTEN_WEBSOCKET_T socket = emscripten_websocket_new(&attributes);
    // Zero or a negative value is a failure, not a handle.
    if (socket <= 0) {
        throw std::invalid_argument("socket link: the browser refused " + options.url);
    }
    impl_->socket = socket;
    Live()[id] = impl_;
    void* user = reinterpret_cast<void*>(id);
    // Setting the callbacks after the socket is created misses nothing, since events are delivered
    // only once control is back with the browser.
    emscripten_websocket_set_onopen_callback(socket, user, OnOpen);
    emscripten_websocket_set_onmessage_callback(socket, user, OnMessage);
    emscripten_websocket_set_onerror_callback(socket, user, OnError);
    emscripten_websocket_set_onclose_callback(socket, user, OnClose);
}

WsLink::~WsLink() {
    Close();
}

void WsLink::Send(std::span<const std::uint8_t> message) {
    if (!impl_->open || impl_->ended) {
        return;
    }
    // The const_cast is for the API's non-const parameter; the bytes are only read. A failed send
    // ends the link, which the owner learns from the next Poll().
    if (emscripten_websocket_send_binary(impl_->socket, const_cast<std::uint8_t*>(message.data()),
                                         static_cast<std::uint32_t>(message.size())) !=
        EMSCRIPTEN_RESULT_SUCCESS) {
        End(impl_, "the socket failed to send");
    }
}

std::vector<SocketEvent> WsLink::Poll() {
    std::vector<SocketEvent> out;
    out.swap(impl_->events);
    return out;
}

void WsLink::Close() {
    // The handle is zeroed below, so a second Close() does nothing. A link that has ended by
    // itself still has its handle and goes through the whole release.
    if (impl_->socket <= 0) {
        return;
    }
    // Found by comparing pointers, because the link does not store its number. With the entry
    // gone, callbacks caused by the close below find nothing.
    for (auto it = Live().begin(); it != Live().end(); ++it) {
        if (it->second.lock() == impl_) {
            Live().erase(it);
            break;
        }
    }
    impl_->ended = true;
    // Closed before it is deleted, since deleting gives up the handle the close needs. 1000 is the
    // WebSocket code for a normal closure.
    emscripten_websocket_close(impl_->socket, 1000, "closed");
    emscripten_websocket_delete(impl_->socket);
    impl_->socket = 0;
    // Events not yet polled are dropped too, so none follows Close().
    impl_->events.clear();
}

}  // namespace tetrad::transport
#endif  // __EMSCRIPTEN__
