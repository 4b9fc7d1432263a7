#pragma once
// A WebSocket as a SocketLink. On the desktop it runs on an I/O thread of its own (Boost.Beast,
// ws:// only); in the page it is the browser's socket (emscripten's websocket API, ws:// or wss://,
// the browser doing TLS), its events arriving between frames. One implementation per platform:
// WsLink.cpp and web/WsLink.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/transport/SocketLink.h"

namespace tetrad::transport {

struct WsLinkOptions {
    std::string url;     // ws://HOST[:PORT]/PATH (wss:// in the page)
    std::string origin;  // sent as the Origin header when set (the browser sends the page's own)
    std::size_t maxMessageBytes = std::size_t{64} * 1024;
};

class WsLink : public SocketLink {
  public:
    // Starts connecting; throws std::invalid_argument for an address this platform cannot open.
    explicit WsLink(WsLinkOptions options);
    ~WsLink() override;
    WsLink(const WsLink&) = delete;
    WsLink& operator=(const WsLink&) = delete;

    void Send(std::span<const std::uint8_t> message) override;
    std::vector<SocketEvent> Poll() override;
    void Close() override;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The parts of ws://HOST[:PORT][/PATH] or wss://...; IPv6 hosts in brackets (kept out of `host`).
struct WsUrl {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    std::string target = "/";
};
std::optional<WsUrl> ParseWsUrl(std::string_view url);

// The relay socket address of an allocation's server entry of type "ws" or "wss".
std::string RelaySocketUrl(const std::string& connectionType, const std::string& host, int port);

}  // namespace tetrad::transport
