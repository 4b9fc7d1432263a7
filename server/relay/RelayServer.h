#pragma once
// The relay: UDP sockets sharing one port, each read in batches by a thread of its own that drops
// what a session sends past its budget and forwards the rest itself, taking the relay's lock in
// turns with the other readers and the I/O thread (timers, sweeps, peers bound elsewhere). A DTLS
// 1.2 session per peer address, authenticated by the pre-shared key that the allocation's token
// derives (see RelayToken.h). A host session is named by its allocation id; a client session binds
// to the host session its token names, gets the next connection number of that host (1, 2, ...) and
// from then on the relay forwards Data frames between the two (platform/transport/RelayFrame.h has
// the frame).
//
// Before a peer has proved its address with a cookie (stateless, DTLSv1_listen) the relay keeps no
// state for it, and until its handshake completes it never sends a peer more bytes than it has
// received from it, so a spoofed source cannot turn the relay into an amplifier.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "relay/RelayToken.h"

namespace tetrad::relay {

struct RelayOptions {
    std::string listenHost = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    std::uint16_t nodeNumber = 0;
    std::vector<std::uint8_t> secret;
    double idleTimeoutSeconds = 60;
    // Called when a host's allocation ends (idle, closed, expired or the relay stopping), in
    // order, on a thread of the relay's own that does nothing else, so it may wait on a store.
    // Stop() returns after the last report. It must not call Stop().
    std::function<void(const relay::AllocationTag&)> onAllocationClosed;

    int linkMtu = 1200;
    int readerThreads = 4;  // sockets on the port, each read by a thread of its own
    double handshakeTimeoutSeconds = 10;
    double cookieSecretSeconds = 60;  // the previous cookie secret stays valid as long again
    // Handshakes past the cookie but not finished, each holding a DTLS state: at most this many
    // from one IP address and from one network (IPv4 /24, IPv6 /64; more wait), and in all. When
    // all places are taken the oldest of the network holding the most gives way to one from a
    // network holding at least two fewer, but never one younger than minHandshakeAgeSeconds: a
    // real peer far away needs a few round trips.
    std::size_t maxHandshakes = 1024;
    std::size_t maxHandshakesPerAddress = 8;
    std::size_t maxHandshakesPerPrefix = 64;
    double minHandshakeAgeSeconds = 1.0;

    // What a session, and all sessions of one IP address together, may send: datagrams and bytes
    // a second, with a burst. More is dropped before it is decrypted, so a flood costs the relay
    // little and other sessions nothing. 0 leaves that budget out. A game sends some tens of
    // datagrams a second.
    struct Budget {
        double datagramsPerSecond = 0;
        double datagramBurst = 0;
        double bytesPerSecond = 0;
        double byteBurst = 0;
    };
    Budget sessionBudget{2000, 4000, 2.0 * 1024 * 1024, 4.0 * 1024 * 1024};
    Budget addressBudget{8000, 16000, 8.0 * 1024 * 1024, 16.0 * 1024 * 1024};
};

// What the relay holds and has done; every field is read without stopping the relay.
struct RelayStats {
    std::uint64_t sessions = 0;  // live, handshaking included
    std::uint64_t hosts = 0;
    std::uint64_t clients = 0;
    std::uint64_t handshaking = 0;  // half-open: past the cookie, handshake not finished
    // Tokens refused by the key callback, clients without a host or beyond its allocation's size.
    std::uint64_t bindsRefused = 0;
    std::uint64_t handshakesFailed = 0;
    std::uint64_t handshakesRefused = 0;  // their address or network had as many as it may
    std::uint64_t handshakesEvicted = 0;  // the oldest, for a new one when all places were taken
    std::uint64_t datagramsForwarded = 0;
    std::uint64_t datagramsDropped = 0;     // not DTLS records that could belong to a session
    std::uint64_t datagramsOverBudget = 0;  // a session's or its address's budget was spent
    std::uint64_t bytesOverBudget = 0;
    std::uint64_t bytesReceived = 0;  // UDP payload bytes
    std::uint64_t bytesSent = 0;
};

// A peer that reaches the relay another way than its UDP socket (the WebSocket entry) and has
// proved its token there. The relay binds it as it binds a DTLS session and from then on hands it
// the frames meant for it. Both calls come from the relay's threads, one at a time, and must not
// block.
class RelayPeerLink {
  public:
    virtual ~RelayPeerLink() = default;
    // One relay frame for the peer (platform/transport/RelayFrame.h).
    virtual void Deliver(std::span<const std::uint8_t> frame) = 0;
    // The relay has ended the peer's session (refused, its host gone, idle, stopping); the last
    // call.
    virtual void End() = 0;
};

class RelayServer {
  public:
    explicit RelayServer(RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds the socket and starts the I/O thread. Throws std::runtime_error with the reason
    // (address in use, bad host, no secret) when it cannot.
    void Start();
    // Tells every peer, ends every allocation and joins the thread. Safe to call more than once.
    void Stop();
    // The bound port, once started.
    std::uint16_t Port() const;
    RelayStats stats() const;

    // Peers bound elsewhere. Any thread; the work is queued for the relay's thread. `source` is
    // the peer's IP address as raw bytes (4 or 16), as the relay keys its own peers by address.
    // Returns the number that names the peer in the calls below.
    std::uint64_t AttachPeer(const RelayToken& token, std::string source,
                             std::shared_ptr<RelayPeerLink> link);
    // One record from the peer, as a DTLS peer's decrypted record. Dropped when the relay has this
    // many waiting already (as a full socket buffer would).
    void PeerRecord(std::uint64_t peer, std::vector<std::uint8_t> record);
    // The peer has gone: its session ends as on close_notify.
    void DetachPeer(std::uint64_t peer);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tetrad::relay
