// The relay path against plain UDP between the same two endpoints on loopback: round trip of one
// small message, and the rate of a one-way stream. The relay path is the whole product stack: the
// owner's queue, the endpoint's I/O thread, the reliable channel, DTLS, the relay's forwarding and
// back up the other side. Each side is served by its own thread in both cases. The relay packs a
// burst into as few datagrams as it fits, so its fair yardstick is direct UDP packed the same way
// (BM_DirectUdpRatePacked); one datagram a message (BM_DirectUdpRate) is the unpacked case.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/transport/RelayEndpoint.h"
#include "platform/transport/ReliableChannel.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"

namespace {

using namespace tetrad;
using transport::EndpointEvent;
using transport::RelayEndpoint;

// Measures latency and throughput over two paths with the same message size and burst length, so
// that the figures can be compared. UdpPair and RelayPair each set up a connected pair of
// endpoints in their constructor, and the benchmarks only send and receive on them. The round-trip
// benchmarks keep one message in flight against an echo thread; the rate benchmarks send a burst
// and wait for it to arrive. Helper threads use the pair, so they are joined before it is
// destroyed.
constexpr std::size_t kMessage = 64;
// Marks the datagram that ends a UDP helper thread. Measured messages are filled with 1, so their
// first byte cannot be mistaken for it.
constexpr std::uint8_t kStop = 0xFF;

// --- plain UDP ------------------------------------------------------------------------------

struct UdpPair {
    int a = -1, b = -1;
    UdpPair() {
        a = Open();
        b = Open();
        Connect(a, b);
        Connect(b, a);
    }
    ~UdpPair() {
        close(a);
        close(b);
    }
    static int Open() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind a loopback UDP socket");
        }
        const int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return fd;
    }
    static void Connect(int from, int to) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(to, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            connect(from, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            throw std::runtime_error("cannot connect two loopback UDP sockets");
        }
    }
};

// The next message leaves only after the echo of the last one is back, so an iteration is one full
// round trip including the wake-up of the echo thread.
void BM_DirectUdpRoundTrip(benchmark::State& state) {
    UdpPair pair;
    std::thread echo([&] {
        std::uint8_t buffer[2048];
        while (true) {
            const ssize_t n = recv(pair.b, buffer, sizeof buffer, 0);
            if (n <= 0 || buffer[0] == kStop) {
                return;
            }
            send(pair.b, buffer, static_cast<std::size_t>(n), 0);
        }
    });
    std::vector<std::uint8_t> message(kMessage, 1);
    std::uint8_t buffer[2048];
    for (auto _ : state) {
        send(pair.a, message.data(), message.size(), 0);
        recv(pair.a, buffer, sizeof buffer, 0);
    }
    // The echo thread blocks in recv, so it takes a datagram to end it; this one is not echoed.
    message[0] = kStop;
    send(pair.a, message.data(), message.size(), 0);
    echo.join();
}
// Wall-clock time is needed because much of the work happens on other threads, which this thread's
// CPU time would not show.
BENCHMARK(BM_DirectUdpRoundTrip)->UseRealTime();

// Bursts of `state.range(0)` messages through `sendBurst` (pair, message, burst); the sink counts
// the messages of each datagram with `count` (bytes, size). Counts what arrived, not what was
// sent: a datagram lost to a full buffer is not a rate.
template <class Count, class SendBurst>
void DirectUdpRate(benchmark::State& state, Count count, SendBurst sendBurst) {
    UdpPair pair;
    std::atomic<std::int64_t> received{0};
    std::thread sink([&] {
        std::uint8_t buffer[2048];
        while (true) {
            const ssize_t n = recv(pair.b, buffer, sizeof buffer, 0);
            if (n <= 0 || buffer[0] == kStop) {
                return;
            }
            received.fetch_add(count(buffer, static_cast<std::size_t>(n)),
                               std::memory_order_relaxed);
        }
    });
    const std::vector<std::uint8_t> message(kMessage, 1);
    const std::int64_t burst = state.range(0);
    std::int64_t sent = 0;
    for (auto _ : state) {
        sendBurst(pair, message, burst);
        sent += burst;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (received.load() < sent && std::chrono::steady_clock::now() < deadline) {
        }
        sent = received.load();
    }
    state.SetItemsProcessed(received.load());
    const std::uint8_t stop[] = {kStop};
    send(pair.a, stop, sizeof stop, 0);
    sink.join();
}

// Direct UDP, one datagram a message.
void BM_DirectUdpRate(benchmark::State& state) {
    DirectUdpRate(
        state, [](const std::uint8_t*, std::size_t) { return std::int64_t{1}; },
        [](UdpPair& pair, const std::vector<std::uint8_t>& message, std::int64_t burst) {
            for (std::int64_t i = 0; i < burst; ++i) {
                send(pair.a, message.data(), message.size(), 0);
            }
        });
}
BENCHMARK(BM_DirectUdpRate)->Arg(1000)->UseRealTime();

// The room the relay path leaves a channel in one datagram (as RelayEndpoint works it out for a
// 1200-byte link): what packed direct UDP may fill too.
constexpr std::size_t kPackedRoom = 1200 - 48 - 37 - 3;

// Direct UDP packed the way the reliable channel packs a burst: each message behind its u16
// length, as many as fit one datagram. The fair yardstick for the relay's rate.
void BM_DirectUdpRatePacked(benchmark::State& state) {
    std::vector<std::uint8_t> datagram;
    DirectUdpRate(
        state,
        [](const std::uint8_t* bytes, std::size_t size) {
            std::int64_t messages = 0;
            for (std::size_t at = 0; at + 2 <= size;) {
                at += 2 + (static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1]);
                ++messages;
            }
            return messages;
        },
        [&datagram](UdpPair& pair, const std::vector<std::uint8_t>& message, std::int64_t burst) {
            for (std::int64_t i = 0; i < burst; ++i) {
                if (datagram.size() + 2 + message.size() > kPackedRoom) {
                    send(pair.a, datagram.data(), datagram.size(), 0);
                    datagram.clear();
                }
                datagram.push_back(0);
                datagram.push_back(static_cast<std::uint8_t>(message.size()));
                datagram.insert(datagram.end(), message.begin(), message.end());
            }
            send(pair.a, datagram.data(), datagram.size(), 0);
            datagram.clear();
        });
}
BENCHMARK(BM_DirectUdpRatePacked)->Arg(1000)->UseRealTime();

// --- the reliable channel over direct UDP ----------------------------------------------------

// The reliable channel exactly as the relay path runs it (same window, packing and acks), on a
// connected UDP socket of its own with no DTLS and no relay: the fair yardstick of the relay's
// figures. Each side is one thread that owns its channel.
struct ChannelSide {
    explicit ChannelSide(int socket) : fd(socket) {}
    struct Link : transport::DatagramLink {
        int fd = -1;
        void SendDatagram(std::span<const std::uint8_t> d) override {
            send(fd, d.data(), d.size(), 0);
        }
    };
    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Takes what arrived within `seconds` (at most until the channel's next wake-up), then ticks.
    // It sleeps in the kernel as the endpoints' threads do, to the microsecond, rather than spin.
    void Serve(double seconds) {
        const double now = Now();
        const double wait = std::clamp(std::min(seconds, channel->NextWakeup() - now), 0.0, 0.01);
        const timespec timeout{0, static_cast<long>(wait * 1e9)};
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, &timeout, nullptr) > 0) {
            std::uint8_t buffer[2048];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                channel->OnDatagram({buffer, static_cast<std::size_t>(n)}, Now());
            }
        }
        channel->Tick(Now());
        channel->Flush(Now());  // what the acks let out of the queue
    }
    int fd;
    Link link;
    std::unique_ptr<transport::ReliableChannel> channel;
};

// The channel's own defaults, as the relay path runs it, with the window of the run.
transport::ChannelOptions Options(std::int64_t window) {
    transport::ChannelOptions options;
    options.window = static_cast<std::size_t>(window);
    options.maxDatagramSize = kPackedRoom;  // what RelayEndpoint leaves the channel
    return options;
}

// A one-way stream over the channel on direct UDP: the sender on the caller's thread, the
// receiver on a thread of its own that counts the messages as the channel delivers them.
struct ChannelStream {
    UdpPair pair;
    ChannelSide sender{pair.a}, receiver{pair.b};
    std::atomic<std::int64_t> received{0};
    std::atomic<bool> stop{false};
    std::int64_t sent = 0;
    std::thread sink;

    explicit ChannelStream(std::int64_t window) {
        sender.link.fd = pair.a;
        receiver.link.fd = pair.b;
        sender.channel = std::make_unique<transport::ReliableChannel>(
            sender.link, Options(window), [](std::span<const std::uint8_t>) {}, ChannelSide::Now());
        receiver.channel = std::make_unique<transport::ReliableChannel>(
            receiver.link, Options(window),
            [this](std::span<const std::uint8_t>) {
                received.fetch_add(1, std::memory_order_relaxed);
            },
            ChannelSide::Now());
        sink = std::thread([this] {
            while (!stop) {
                receiver.Serve(0.001);
            }
        });
    }
    ~ChannelStream() {
        stop = true;
        sink.join();
    }
    ChannelStream(const ChannelStream&) = delete;
    ChannelStream& operator=(const ChannelStream&) = delete;

    // Sends `burst` messages and serves the sender until all have arrived (or 2 s have gone);
    // the number that arrived.
    std::int64_t Burst(std::int64_t burst, const std::vector<std::uint8_t>& message) {
        const std::int64_t before = received.load();
        for (std::int64_t i = 0; i < burst; ++i) {
            sender.channel->Send(message, ChannelSide::Now(), false);
        }
        sender.channel->Flush(ChannelSide::Now());
        sent += burst;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (received.load() < sent && std::chrono::steady_clock::now() < deadline) {
            sender.Serve(0.0005);
        }
        return received.load() - before;
    }
};

// `burst` messages at a time, one way, with a window of `state.range(1)`.
void BM_ChannelOverUdpRate(benchmark::State& state) {
    ChannelStream stream(state.range(1));
    const std::vector<std::uint8_t> message(kMessage, 1);
    std::int64_t received = 0;
    for (auto _ : state) {
        received += stream.Burst(state.range(0), message);
    }
    state.SetItemsProcessed(received);
}
BENCHMARK(BM_ChannelOverUdpRate)->Args({1000, 128})->Args({1000, 256})->UseRealTime();

// One message there and back through two channels over direct UDP.
void BM_ChannelOverUdpRoundTrip(benchmark::State& state) {
    UdpPair pair;
    ChannelSide a(pair.a), b(pair.b);
    a.link.fd = pair.a;
    b.link.fd = pair.b;
    std::atomic<std::int64_t> back{0};
    std::atomic<bool> stop{false};
    a.channel = std::make_unique<transport::ReliableChannel>(
        a.link, transport::ChannelOptions{},
        [&](std::span<const std::uint8_t>) { back.fetch_add(1); }, ChannelSide::Now());
    b.channel = std::make_unique<transport::ReliableChannel>(
        b.link, transport::ChannelOptions{},
        [&](std::span<const std::uint8_t> m) {
            b.channel->Send(m, ChannelSide::Now());  // echoed from inside its delivery
        },
        ChannelSide::Now());
    std::thread echo([&] {
        while (!stop) {
            b.Serve(0.001);
        }
    });
    const std::vector<std::uint8_t> message(kMessage, 1);
    std::int64_t expected = 0;
    for (auto _ : state) {
        a.channel->Send(message, ChannelSide::Now());
        ++expected;
        while (back.load() < expected) {
            a.Serve(0.001);
        }
    }
    stop = true;
    echo.join();
}
BENCHMARK(BM_ChannelOverUdpRoundTrip)->UseRealTime();

// --- through the relay ----------------------------------------------------------------------

struct RelayPair {
    std::vector<std::uint8_t> secret = relay::RandomBytes(32);
    std::unique_ptr<relay::RelayServer> server;
    std::unique_ptr<RelayEndpoint> host, client;

    transport::EndpointOptions endpointOptions;

    explicit RelayPair(std::int64_t window = 0) {
        if (window > 0) {
            endpointOptions.channel.window = static_cast<std::size_t>(window);
        }
        relay::RelayOptions options;
        options.secret = secret;
        // The stream is the relay path's ceiling, not a session's budget (a game sends tens of
        // datagrams a second; the default budgets would cap this pair near 76 000 messages a
        // second).
        options.sessionBudget = {};
        options.addressBudget = {};
        server = std::make_unique<relay::RelayServer>(options);
        server->Start();
        const relay::AllocationTag hostId = relay::RandomAllocationTag();
        host = Bind(RelayEndpoint::Role::Host, relay::Role::Host, hostId);
        Wait(*host, EndpointEvent::Type::Started);
        client = Bind(RelayEndpoint::Role::Client, relay::Role::Client, hostId);
        Wait(*host, EndpointEvent::Type::Connected);
        Wait(*client, EndpointEvent::Type::Connected);
    }

    std::unique_ptr<RelayEndpoint> Bind(RelayEndpoint::Role role, relay::Role tokenRole,
                                        const relay::AllocationTag& hostId) {
        relay::RelayToken token;
        token.role = tokenRole;
        token.allocationId = tokenRole == relay::Role::Host ? hostId : relay::RandomAllocationTag();
        token.hostAllocationTag = hostId;
        token.maxClients = tokenRole == relay::Role::Host ? 1 : 0;
        token.expiresAt = static_cast<std::uint64_t>(time(nullptr)) + 3600;
        const auto bytes = token.Encode();
        const auto key = relay::DeriveKey(secret, bytes);
        transport::RelayConfig config;
        config.host = "127.0.0.1";
        config.port = server->Port();
        config.key.assign(key.begin(), key.end());
        config.relayToken.assign(bytes.begin(), bytes.end());
        return std::make_unique<RelayEndpoint>(role, config, endpointOptions);
    }

    // Polls in short waits for up to 10 seconds and throws on timeout or if the endpoint stops.
    // Other events are dropped, including those after the match in the same batch, so waits must
    // follow the order in which events arrive.
    static void Wait(RelayEndpoint& endpoint, EndpointEvent::Type type) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            endpoint.WaitForEvent(0.1);
            for (const auto& e : endpoint.Poll()) {
                if (e.type == type) {
                    return;
                }
                if (e.type == EndpointEvent::Type::Stopped) {
                    throw std::runtime_error("relay bench: " + e.reason);
                }
            }
        }
        throw std::runtime_error("relay bench: no bind");
    }

    // Sends `burst` messages from the client and waits until the host has them all; the number.
    std::int64_t Burst(std::int64_t burst, const std::vector<std::uint8_t>& message) {
        for (std::int64_t i = 0; i < burst; ++i) {
            client->Send(RelayEndpoint::kHostConnection, message);
        }
        std::int64_t got = 0;
        while (got < burst) {
            host->WaitForEvent(1.0);
            for (const auto& e : host->Poll()) {
                got += e.type == EndpointEvent::Type::Message ? 1 : 0;
            }
        }
        return got;
    }
};

void BM_RelayRoundTrip(benchmark::State& state) {
    RelayPair pair;
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done.load()) {
            // The short wait lets the thread notice done soon after it is set, even when no
            // message comes, so no stop message is needed here.
            pair.host->WaitForEvent(0.05);
            for (const auto& e : pair.host->Poll()) {
                if (e.type == EndpointEvent::Type::Message) {
                    pair.host->Send(e.connection, e.data);
                }
            }
        }
    });
    const std::vector<std::uint8_t> message(kMessage, 1);
    for (auto _ : state) {
        pair.client->Send(RelayEndpoint::kHostConnection, message);
        bool back = false;
        while (!back) {
            pair.client->WaitForEvent(1.0);
            for (const auto& e : pair.client->Poll()) {
                // Other event types are ignored, and the flag stays set once a message has been
                // seen in the batch.
                back = back || e.type == EndpointEvent::Type::Message;
            }
        }
    }
    done = true;
    echo.join();
}
BENCHMARK(BM_RelayRoundTrip)->UseRealTime();

// What one thread of this process has used so far.
struct ThreadUse {
    std::string name;
    double cpuSeconds = 0;
    std::int64_t switches = 0;  // context switches, voluntary or not
};

// Every thread's, by thread id.
std::map<std::string, ThreadUse> ThreadUses() {
    std::map<std::string, ThreadUse> uses;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        ThreadUse use;
        use.name = text.substr(open + 1, close - open - 1);
        std::istringstream in(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i >= 14) {
                ticks += std::stod(field);  // utime, stime
            }
        }
        use.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                use.switches += std::stoll(line.substr(line.find(':') + 1));
            }
        }
        uses[entry.path().filename()] = use;
    }
    return uses;
}

void BM_RelayRate(benchmark::State& state) {
    RelayPair pair(state.range(1));
    const auto usesBefore = ThreadUses();
    const auto forwardedBefore = pair.server->stats().datagramsForwarded;
    const auto wallBefore = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> message(kMessage, 1);
    std::int64_t received = 0;
    for (auto _ : state) {
        received += pair.Burst(state.range(0), message);
    }
    state.SetItemsProcessed(received);
    // What bounds the rate: the busiest thread's share of one core (1 = saturated). The relay,
    // both endpoints' I/O threads and this one each do their part of every message. The relay's
    // own threads' CPU and every thread's context switches are taken per forwarded datagram
    // (data and acks).
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const auto forwarded =
        static_cast<double>(pair.server->stats().datagramsForwarded - forwardedBefore);
    double busiest = 0, relayCpu = 0, switches = 0;
    for (const auto& [id, use] : ThreadUses()) {
        const auto before = usesBefore.find(id);
        const double cpu =
            use.cpuSeconds - (before == usesBefore.end() ? 0 : before->second.cpuSeconds);
        busiest = std::max(busiest, cpu);
        if (use.name.rfind("relay-", 0) == 0) {
            relayCpu += cpu;
        }
        switches += static_cast<double>(use.switches -
                                        (before == usesBefore.end() ? 0 : before->second.switches));
    }
    state.counters["busiest_thread_core"] = wall > 0 ? busiest / wall : 0;
    state.counters["relay_us_per_datagram"] = forwarded > 0 ? relayCpu * 1e6 / forwarded : 0;
    state.counters["switches_per_datagram"] = forwarded > 0 ? switches / forwarded : 0;
    const auto sent = pair.client->stats().channels;
    state.counters["resent_per_message"] =
        received > 0 ? static_cast<double>(sent.retransmissions) / static_cast<double>(received)
                     : 0;
}
BENCHMARK(BM_RelayRate)->Args({1000, 128})->Args({1000, 256})->UseRealTime();

// The relay and its yardstick, the same channel on direct UDP, in turns within one run, so that
// both see the same load: messages a second of each and the relay's share of the yardstick.
void BM_RelayBesideChannel(benchmark::State& state) {
    RelayPair relayed(state.range(1));
    ChannelStream direct(state.range(1));
    const std::vector<std::uint8_t> message(kMessage, 1);
    double relaySeconds = 0, directSeconds = 0;
    std::int64_t relayMessages = 0, directMessages = 0;
    const auto timed = [](auto&& burst, double& seconds, std::int64_t& messages) {
        const auto start = std::chrono::steady_clock::now();
        messages += burst();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        timed([&] { return relayed.Burst(state.range(0), message); }, relaySeconds, relayMessages);
        timed([&] { return direct.Burst(state.range(0), message); }, directSeconds, directMessages);
    }
    state.SetItemsProcessed(relayMessages + directMessages);
    const double relayRate =
        relaySeconds > 0 ? static_cast<double>(relayMessages) / relaySeconds : 0;
    const double directRate =
        directSeconds > 0 ? static_cast<double>(directMessages) / directSeconds : 0;
    state.counters["relay_per_s"] = relayRate;
    state.counters["direct_per_s"] = directRate;
    state.counters["relay_over_direct"] = directRate > 0 ? relayRate / directRate : 0;
}
BENCHMARK(BM_RelayBesideChannel)->Args({1000, 128})->Args({1000, 256})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
