#pragma once
// What an end of a relay allocation does whatever carries its relay frames: a reliable channel per
// peer, the relay's Connected / Disconnected / Ping frames, the bind's retry while a client's host
// is not there yet, the pings that keep the allocation alive and the events for the owner.
// RelayEndpoint carries the frames over DTLS, SocketEndpoint over a message socket; each feeds the
// core the records that arrive and the time, and drains `pending`. One thread at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/transport/FaultShim.h"
#include "platform/transport/RelayEndpoint.h"
#include "platform/transport/RelayFrame.h"
#include "platform/transport/ReliableChannel.h"

namespace tetrad::transport {

// The part of an endpoint that differs: how a frame reaches the relay.
class FrameCarrier {
  public:
    virtual ~FrameCarrier() = default;
    // One relay frame for the relay; lost when the carrier cannot take it.
    virtual void SendFrame(std::span<const std::uint8_t> frame) = 0;
    // The endpoint has ended, or waits to bind again: what carries its frames may go.
    virtual void Release() = 0;
};

class EndpointCore {
  public:
    EndpointCore(bool host, const EndpointOptions& options, FrameCarrier& carrier);

    // Sizes the channel's messages and datagrams to what a DTLS datagram of `options.linkMtu`
    // leaves; throws std::invalid_argument naming `who` when the MTU leaves nothing.
    static void FitChannel(EndpointOptions& options, const char* who);
    // Seconds on the monotonic clock every endpoint passes its channels.
    static double Now();

    // This bind's handshake is done: Started (once), and a client opens its channel to its host.
    void OnStarted();
    // One relay frame from the relay.
    void OnRecord(std::span<const std::uint8_t> record);
    // The owner's messages, then every channel flushed so that those sent together share
    // datagrams.
    void TakeOutbox(std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& outbox);
    // Ticks every channel and reports the peers that have come or gone, then pings the relay when
    // due and ends the endpoint when the relay has been silent too long.
    void Tick();
    // Ends the endpoint: Disconnected for every reported peer, then Stopped. Once.
    void End(const std::string& reason);
    // A new bind begins: the old channels go.
    void Rebind();
    // Closes every channel (each tells its peer) and lets their last datagrams out.
    void CloseAll();
    // The earliest of `next` and the channels' and shims' next wake-ups.
    double NextWakeup(double next) const;
    // Summed over every peer the endpoint has had.
    EndpointStats Stats() const;

    // Passed in by the owner before each call.
    double now = 0;
    // When the first bind began: a client waits for its host this long from here.
    double bindStarted = 0;
    double retryAt = -1;  // a client waiting to bind again
    double lastFromRelay = 0;
    double nextPing = 0;
    bool started = false;  // this bind's handshake is done
    bool ended = false;
    // Events since the owner last took them, oldest first.
    std::vector<EndpointEvent> pending;

  private:
    struct Link : DatagramLink {
        EndpointCore* core = nullptr;
        std::uint16_t connection = 0;
        void SendDatagram(std::span<const std::uint8_t> datagram) override {
            core->WriteFrame(RelayFrameType::Data, connection, datagram);
        }
    };
    struct Peer {
        Link link;
        std::unique_ptr<FaultShim> shim;
        std::unique_ptr<ReliableChannel> channel;
        bool reported = false;
    };

    static void Add(EndpointStats& into, const Peer& peer);
    void RetireAll();
    void WriteFrame(RelayFrameType type, std::uint16_t connection,
                    std::span<const std::uint8_t> payload = {});
    void Push(EndpointEvent event) { pending.push_back(std::move(event)); }
    Peer& AddPeer(std::uint16_t connection);
    void ReportConnected(std::uint16_t connection, Peer& peer);
    void DropPeer(std::uint16_t connection, const std::string& reason);
    void TickPeers();

    bool host_;
    const EndpointOptions& options_;
    FrameCarrier& carrier_;
    std::map<std::uint16_t, std::unique_ptr<Peer>> peers_;
    // A client's messages to its host until the host answers: a refused bind is tried again
    // with a fresh channel, and these go out again on it.
    std::vector<std::vector<std::uint8_t>> unconfirmed_;
    bool announced_ = false;  // Started has been reported
    std::vector<std::uint8_t> frame_;
    // What peers that have gone did, so that the totals never go down.
    EndpointStats retired_;
};

}  // namespace tetrad::transport
