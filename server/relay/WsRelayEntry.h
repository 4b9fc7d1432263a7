#pragma once
// The relay's WebSocket entry, for peers that cannot send UDP (the game in a browser). A peer opens
// a WebSocket on kRelaySocketPath, binds with its allocation's token and key
// (platform/transport/SocketBind.h) and from then on sends and receives the same relay frames as
// a DTLS peer, one a binary message; the relay binds it, numbers it and forwards for it exactly as
// for a DTLS session, so a socket peer and a DTLS peer share one allocation. It runs on one I/O
// thread of its own and hands the relay its work through RelayServer::AttachPeer and the rest.
//
// It holds against hostile clients as the UDP side does: a socket must complete its upgrade and
// an accepted bind within the bind timeout; sockets not yet bound are capped in all and per
// address (the relay's caps on half-finished handshakes), open sockets too; a page's Origin must be
// allowed; a message over the size cap ends the socket; what the relay sends to a peer that does
// not read is dropped past a cap, as a network would; a bound peer ends with the relay's idle
// timeout. Serve it behind TLS (wss://) wherever it leaves the machine.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay/RelayServer.h"

namespace tetrad::relay {

struct SocketEntryOptions {
    std::string listenHost = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    std::uint16_t nodeNumber = 0;
    std::vector<std::uint8_t> secret;
    // Origins whose pages may open a socket, as browsers send them ("https://games.example.org").
    // A page from the request's own host (the Origin's host and port those of the Host header)
    // is let in as well, and so is a client that sends no Origin: it is no browser's page.
    std::vector<std::string> allowedOrigins;
    std::size_t maxSockets = 10000;
    std::size_t maxSocketsPerAddress = 64;
    std::size_t maxUnbound = 1024;  // sockets not bound yet, in all
    std::size_t maxUnboundPerAddress = 8;
    double bindTimeoutSeconds = 10;  // from the connect to an accepted bind
    std::size_t maxMessageBytes = 2048;
    std::size_t maxQueuedBytes = std::size_t{256} * 1024;  // waiting to go to one peer
};

// What the entry holds and has done; read without stopping it.
struct SocketEntryStats {
    std::uint64_t open = 0;   // sockets
    std::uint64_t bound = 0;  // of them, bound to the relay
    std::uint64_t refusedCap = 0;
    std::uint64_t refusedOrigin = 0;
    std::uint64_t refusedRequest = 0;  // not an upgrade to the socket's path
    std::uint64_t refusedBind = 0;     // a malformed bind, a bad token or key, an expired token
    std::uint64_t timedOut = 0;        // not bound within the bind timeout
    std::uint64_t messagesReceived = 0;
    std::uint64_t messagesSent = 0;
    std::uint64_t messagesDropped = 0;  // for a peer that did not read them
};

class WsRelayEntry {
  public:
    // The relay must outlive the entry's Stop.
    WsRelayEntry(SocketEntryOptions options, RelayServer& relay);
    ~WsRelayEntry();
    WsRelayEntry(const WsRelayEntry&) = delete;
    WsRelayEntry& operator=(const WsRelayEntry&) = delete;

    // Binds and starts the I/O thread; throws std::runtime_error with the reason.
    void Start();
    // Closes every socket (their relay sessions end) and joins the thread. Safe to call twice.
    void Stop();
    std::uint16_t Port() const;
    SocketEntryStats stats() const;
    // Replaces allowedOrigins (the API's port may be known only once it is bound). Any thread.
    void SetAllowedOrigins(std::vector<std::string> origins);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// Whether a socket request with this Origin and Host may open (see allowedOrigins).
bool OriginAllowed(const std::string& origin, const std::string& host,
                   const std::vector<std::string>& allowed);

}  // namespace tetrad::relay
