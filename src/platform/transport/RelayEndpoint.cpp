/*
 * Runs a relay endpoint on its own thread, over a DTLS session. Owner calls and the thread meet in
 * the members guarded by `mutex_`; once the thread runs, the core and the session are its alone.
 * Send queues a message and wakes the thread through `wakeFd_`, Run passes it to the core, and
 * frames leave through SendFrame; events come back through Publish to Poll. Each round of Run
 * publishes, sleeps until Deadline, then reads, finishes the handshake or ticks the core. Shutdown
 * stops and joins the thread, which closes the channels before the session.
 */
#include "platform/transport/RelayEndpoint.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/engine/base/Hex.h"
#include "platform/transport/DtlsClient.h"
#include "platform/transport/EndpointCore.h"
#include "platform/transport/RelayFrame.h"

namespace tetrad::transport {

struct RelayEndpoint::Impl : FrameCarrier {
    RelayEndpoint& owner;
    std::unique_ptr<DtlsClient> dtls;
    EndpointCore core;

    explicit Impl(RelayEndpoint& o) : owner(o), core(o.role_ == Role::Host, o.options_, *this) {}

    void SendFrame(std::span<const std::uint8_t> frame) override {
        if (dtls) {
            dtls->Write(frame);
        }
    }
    // The session stays until the next bind or Shutdown, which tells the relay.
    void Release() override {}

    void PublishStats() {
        const EndpointStats total = core.Stats();
        std::lock_guard lock(owner.mutex_);
        owner.stats_ = total;
    }

    // Events reach the owner's queue in one go.
    void Publish() {
        if (core.pending.empty()) {
            return;
        }
        std::lock_guard lock(owner.mutex_);
        for (EndpointEvent& event : core.pending) {
            PublishOne(std::move(event));
        }
        core.pending.clear();
        owner.eventReady_.notify_all();
    }

    // Needs `mutex_` held. `sendable_` changes together with the queue, so what Send accepts
    // agrees with the events already queued.
    void PublishOne(EndpointEvent event) {
        if (event.type == EndpointEvent::Type::Connected) {
            owner.sendable_.insert(event.connection);
        } else if (event.type == EndpointEvent::Type::Disconnected) {
            owner.sendable_.erase(event.connection);
        } else if (event.type == EndpointEvent::Type::Stopped) {
            owner.sendable_.clear();
            owner.stopped_ = true;
        }
        owner.events_.push_back(std::move(event));
    }

    void TakeOutbox() {
        std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> outbox;
        {
            std::lock_guard lock(owner.mutex_);
            // Leaves `outbox_` empty, which makes the next Send wake the thread again.
            outbox.swap(owner.outbox_);
        }
        core.TakeOutbox(outbox);
    }

    bool Connect() {
        core.Rebind();
        dtls.reset();
        try {
            dtls = std::make_unique<DtlsClient>(DtlsClientOptions{
                owner.config_.host, owner.config_.port, ToHex(owner.config_.relayToken),
                owner.config_.key, owner.options_.linkMtu});
        } catch (const std::exception& e) {
            // `dtls` stays null after a throw, which is why SendFrame, Deadline and the end of Run
            // test it.
            core.End(e.what());
            return false;
        }
        return true;
    }

    // The thread wakes at least every 0.1 seconds: at 10.0 with `retryAt` 10.25, the rounds come
    // at about 10.1, 10.2 and 10.25. The handshake timer is relative and gets `now` added; the
    // other times are absolute.
    double Deadline(double startedAt) const {
        const double now = core.now;
        double next = now + 0.1;
        if (core.ended || !dtls) {
            return next;  // nothing to drive; waits for Shutdown
        }
        if (core.retryAt >= 0) {
            return std::min(next, core.retryAt);
        }
        if (!core.started) {
            next = std::min(next, startedAt + owner.options_.handshakeTimeoutSeconds);
            const double dtlsTimer = dtls->NextTimeout();
            if (dtlsTimer >= 0) {
                next = std::min(next, now + dtlsTimer);
            }
            return next;
        }
        next = std::min(
            {next, core.nextPing, core.lastFromRelay + owner.options_.relayTimeoutSeconds});
        return core.NextWakeup(next);
    }
};

RelayEndpoint::RelayEndpoint(Role role, RelayConfig config, EndpointOptions options)
    : role_(role), config_(std::move(config)), options_(options) {
    if (config_.host.empty() || config_.port == 0) {
        throw std::invalid_argument("relay endpoint: no relay host and port");
    }
    if (config_.key.empty() || config_.relayToken.empty()) {
        throw std::invalid_argument("relay endpoint: no allocation key or connection data");
    }
    // Must come before Impl and the thread: the core keeps a reference to these options.
    EndpointCore::FitChannel(options_, "relay endpoint");
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        throw std::runtime_error("relay endpoint: no event descriptor");
    }
    if (role_ == Role::Client) {
        // A client may send before its host is heard; the core keeps such messages until then.
        sendable_.insert(kHostConnection);
    }
    impl_ = std::make_unique<Impl>(*this);
    thread_ = std::thread([this] { Run(); });
}

RelayEndpoint::~RelayEndpoint() {
    // Joins the thread, which still polls `wakeFd_`, before that is closed.
    Shutdown();
    close(wakeFd_);
}

// True means queued, not delivered: Shutdown still clears the outbox, and a peer may go before the
// thread takes the message.
bool RelayEndpoint::Send(std::uint16_t connection, std::span<const std::uint8_t> message) {
    if (message.size() > options_.channel.maxMessageSize) {
        return false;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || stopRequested_ || sendable_.count(connection) == 0) {
            return false;
        }
        wake = outbox_.empty();  // otherwise the thread has been woken already
        outbox_.emplace_back(connection, std::vector<std::uint8_t>(message.begin(), message.end()));
    }
    if (!wake) {
        return true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    return true;
}

EndpointStats RelayEndpoint::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::vector<EndpointEvent> RelayEndpoint::Poll() {
    std::lock_guard lock(mutex_);
    std::vector<EndpointEvent> events(std::make_move_iterator(events_.begin()),
                                      std::make_move_iterator(events_.end()));
    events_.clear();
    return events;
}

// Takes nothing from the queue; true at once when events are already waiting, false when the time
// runs out.
bool RelayEndpoint::WaitForEvent(double seconds) {
    std::unique_lock lock(mutex_);
    return eventReady_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return !events_.empty(); });
}

// Messages still queued are dropped, but events already published stay for Poll. A second call
// returns at once.
void RelayEndpoint::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) {
            return;
        }
        stopRequested_ = true;
        outbox_.clear();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RelayEndpoint::Run() {
    Impl& impl = *impl_;
    EndpointCore& core = impl.core;
    core.now = EndpointCore::Now();
    // Set once, so the wait for the host spans all binds, while `handshakeStarted` begins anew
    // with each.
    core.bindStarted = core.now;
    double handshakeStarted = core.now;
    if (!impl.Connect()) {
        impl.Publish();
        return;
    }
    while (true) {
        // At the top, so that every `continue` below still gets its events out.
        impl.Publish();
        impl.PublishStats();
        core.now = EndpointCore::Now();
        const double wait = std::max(0.0, impl.Deadline(handshakeStarted) - core.now);
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait);
        // A wait of 0.0625 gives 0 seconds and 62,500,000 nanoseconds; a deadline already past
        // gives zero, and ppoll returns at once.
        timeout.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
        // An ended or refused session is not read any more.
        const bool reading = !core.ended && core.retryAt < 0;
        // ppoll skips a negative descriptor. Left in, waiting datagrams that nobody reads would
        // wake the loop again and again.
        pollfd fds[2] = {{reading ? impl.dtls->fd() : -1, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ppoll(fds, 2, &timeout, nullptr);
        core.now = EndpointCore::Now();
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // Resets the counter to zero; otherwise ppoll would return at once in each round.
            [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
        }
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                break;
            }
        }
        if (core.ended) {
            continue;  // waits for Shutdown
        }
        // Done even while waiting to bind again: with no peer in the core, a client's messages go
        // to its kept list.
        impl.TakeOutbox();
        if (core.retryAt >= 0) {
            if (core.now >= core.retryAt) {
                handshakeStarted = core.now;
                if (!impl.Connect()) {
                    continue;
                }
            } else {
                continue;
            }
        }
        DtlsClient& dtls = *impl.dtls;
        dtls.OnReadable([&core](std::span<const std::uint8_t> record) { core.OnRecord(record); });
        if (core.ended || core.retryAt >= 0) {
            continue;
        }
        if (!core.started) {
            dtls.OnTimer();
            if (dtls.state() == DtlsClient::State::Open) {
                // Falls through to Tick in this same round, which pings the relay.
                core.OnStarted();
            } else if (dtls.state() == DtlsClient::State::Handshaking &&
                       core.now - handshakeStarted > options_.handshakeTimeoutSeconds) {
                core.End("the relay did not complete the handshake in time");
            }
        }
        if (dtls.state() == DtlsClient::State::Failed ||
            dtls.state() == DtlsClient::State::Closed) {
            core.End(dtls.reason());
            continue;
        }
        if (!core.started || core.ended) {
            continue;
        }
        core.Tick();
    }
    core.pending.clear();  // no events after Shutdown
    // Shutdown: tell the peers and the relay, drop the rest.
    core.CloseAll();
    impl.PublishStats();
    if (impl.dtls) {
        impl.dtls->Close();
    }
}

}  // namespace tetrad::transport
