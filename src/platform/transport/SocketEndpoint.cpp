/*
 * Runs one peer's end of the relay over a message socket, with all the work done inside the
 * owner's calls. The constructor checks the configuration and opens the first socket; Poll() then
 * feeds the socket's events to the shared EndpointCore, hands it the queued messages, ticks it and
 * returns the events it has gathered. The core's own frames go out through the FrameCarrier side
 * of Impl. Send() only queues, so a message waits for a Poll() that finds the bind accepted.
 */
#include "platform/transport/SocketEndpoint.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "platform/transport/EndpointCore.h"
#include "platform/transport/RelayFrame.h"
#include "platform/transport/SocketBind.h"
#include "platform/transport/WsLink.h"

namespace tetrad::transport {

struct SocketEndpoint::Impl : FrameCarrier {
    Impl(Role r, RelayConfig c, const EndpointOptions& o, SocketLinkMaker m)
        : config(std::move(c)),
          options(o),
          maker(std::move(m)),
          core(r == Role::Host, options, *this) {}

    RelayConfig config;
    // Declared before the core, which is constructed from this member: members are built in
    // declaration order, so below the core it would be used before it exists.
    EndpointOptions options;
    SocketLinkMaker maker;
    EndpointCore core;
    std::unique_ptr<SocketLink> socket;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> outbox;
    // The connections Send() accepts. It changes as TakeEvents() hands events over, so a new peer
    // counts only once the owner is being given its Connected event.
    std::set<std::uint16_t> sendable;
    double socketStarted = 0;  // this socket's
    bool shut = false;

    void SendFrame(std::span<const std::uint8_t> frame) override {
        if (socket && core.started) {
            socket->Send(frame);
        }
    }
    void Release() override {
        if (socket) {
            socket->Close();
            socket.reset();
        }
    }

    // The events for the owner, with what may be sent to kept up to date.
    std::vector<EndpointEvent> TakeEvents() {
        std::vector<EndpointEvent> out;
        out.swap(core.pending);
        // Applied in order, so a peer that connects and disconnects within one batch ends up not
        // sendable.
        for (const EndpointEvent& event : out) {
            if (event.type == EndpointEvent::Type::Connected) {
                sendable.insert(event.connection);
            } else if (event.type == EndpointEvent::Type::Disconnected) {
                sendable.erase(event.connection);
            } else if (event.type == EndpointEvent::Type::Stopped) {
                sendable.clear();
            }
        }
        return out;
    }

    void Connect() {
        core.Rebind();
        Release();
        socketStarted = core.now;
        // A maker that throws leaves `socket` null, and its message goes to core.End() instead of
        // escaping from the constructor or Poll().
        try {
            socket = maker(config.socketUrl);
        } catch (const std::exception& e) {
            core.End(e.what());
        }
    }

    void OnSocket() {
        if (!socket) {
            return;
        }
        for (SocketEvent& e : socket->Poll()) {
            // Handling one event can end the core or drop the socket, so both are checked before
            // the next. The loop walks the vector Poll() returned, which outlives the link.
            if (core.ended || !socket) {
                return;
            }
            switch (e.type) {
                case SocketEvent::Type::Open: {
                    SocketBind bind;
                    std::copy_n(config.relayToken.begin(), SocketBind::kTokenSize,
                                bind.token.begin());
                    std::copy_n(config.key.begin(), SocketBind::kKeySize, bind.key.begin());
                    socket->Send(bind.Encode());
                    break;
                }
                case SocketEvent::Type::Message:
                    if (core.started) {
                        core.OnRecord(e.data);
                    } else if (e.data.size() == 1 && e.data[0] == kSocketBindAccepted) {
                        core.OnStarted();
                    }
                    break;
                case SocketEvent::Type::Closed:
                    core.End(core.started ? "the relay socket closed: " + e.reason
                                          : "the relay refused the bind: " + e.reason);
                    return;
            }
        }
    }

    void Step() {
        // Zero or more is the time of the next attempt. Until then nothing is done and queued
        // messages stay in the outbox.
        if (core.retryAt >= 0) {
            if (core.now < core.retryAt) {
                return;
            }
            Connect();
        }
        OnSocket();
        // Checked again because Connect() and OnSocket() may each have called core.End().
        if (core.ended || core.retryAt >= 0) {
            return;
        }
        if (!core.started) {
            // Measured from this socket's start, so each new attempt has the full time.
            if (core.now - socketStarted > options.handshakeTimeoutSeconds) {
                core.End("the relay did not accept the bind in time");
            }
            return;
        }
        core.TakeOutbox(outbox);
        core.Tick();
    }
};

SocketEndpoint::SocketEndpoint(Role role, RelayConfig config, EndpointOptions options,
                               SocketLinkMaker maker)
    : role_(role) {
    if (config.socketUrl.empty()) {
        throw std::invalid_argument("socket endpoint: no relay socket address");
    }
    // The sizes must be exact: OnSocket() copies fixed counts from both without looking again.
    if (config.key.size() != SocketBind::kKeySize ||
        config.relayToken.size() != SocketBind::kTokenSize) {
        throw std::invalid_argument("socket endpoint: no allocation key or connection data");
    }
    // The same room as a DTLS peer's, so what this end sends fits the datagrams of a DTLS peer
    // at the other.
    EndpointCore::FitChannel(options, "socket endpoint");
    if (!maker) {
        maker = [](const std::string& url) -> std::unique_ptr<SocketLink> {
            return std::make_unique<WsLink>(WsLinkOptions{url, {}});
        };
    }
    impl_ = std::make_unique<Impl>(role, std::move(config), options, std::move(maker));
    Impl& impl = *impl_;
    // A client may queue messages for the host at once, before its first Poll().
    if (role == Role::Client) {
        impl.sendable.insert(kHostConnection);
    }
    // Set before Connect(), which stamps the socket's start with core.now.
    impl.core.now = EndpointCore::Now();
    impl.core.bindStarted = impl.core.now;
    impl.Connect();
}

SocketEndpoint::~SocketEndpoint() {
    Shutdown();
}

std::size_t SocketEndpoint::maxMessageSize() const {
    return impl_->options.channel.maxMessageSize;
}

bool SocketEndpoint::Send(std::uint16_t connection, std::span<const std::uint8_t> message) {
    Impl& impl = *impl_;
    if (impl.shut || impl.core.ended || message.size() > impl.options.channel.maxMessageSize ||
        impl.sendable.count(connection) == 0) {
        return false;
    }
    // True means copied into the outbox, not sent; Shutdown() discards what is still there.
    impl.outbox.emplace_back(connection, std::vector<std::uint8_t>(message.begin(), message.end()));
    return true;
}

std::vector<EndpointEvent> SocketEndpoint::Poll() {
    Impl& impl = *impl_;
    if (!impl.shut) {
        impl.core.now = EndpointCore::Now();
        // Once the core has ended no step runs, but its remaining events are still returned below.
        if (!impl.core.ended) {
            impl.Step();
        }
    }
    return impl.TakeEvents();
}

void SocketEndpoint::Shutdown() {
    Impl& impl = *impl_;
    if (impl.shut) {
        return;
    }
    impl.shut = true;
    impl.outbox.clear();
    // The channels close while the socket is still there, so a frame sent in closing can go out.
    // Pending events are cleared last, so Poll() returns none from the closing.
    impl.core.CloseAll();
    impl.Release();
    impl.core.pending.clear();
}

EndpointStats SocketEndpoint::stats() const {
    return impl_->core.Stats();
}

}  // namespace tetrad::transport
