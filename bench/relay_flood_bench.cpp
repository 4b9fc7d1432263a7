// A relay under a flood of half-finished DTLS handshakes: 50 000 sources on as many loopback
// addresses (or 3 000 ports of one address) each pass the cookie exchange and then fall silent.
// The relay runs in a child process so that its memory is its own: the counters give its resident
// memory after the flood (rss_mb, and its peak), the handshakes it still holds (half_open), the CPU
// it spent (cpu_s), and how long a real host then takes to bind (host_bind_ms; -1: it could not).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/transport/RelayEndpoint.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"
#include "support/HalfOpenHandshakes.h"

namespace {

using namespace tetrad;

// The child's answers: its port once, then its stats whenever asked.
struct ChildRelay {
    explicit ChildRelay(const std::vector<std::uint8_t>& secret) {
        int ask[2], answer[2];
        if (pipe(ask) != 0 || pipe(answer) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(ask[1]);
            close(answer[0]);
            relay::RelayOptions options;
            options.secret = secret;
            relay::RelayServer server(options);
            server.Start();
            const std::uint16_t bound = server.Port();
            [[maybe_unused]] auto w = write(answer[1], &bound, sizeof bound);
            char c = 0;
            while (read(ask[0], &c, 1) == 1) {
                const relay::RelayStats stats = server.stats();
                w = write(answer[1], &stats, sizeof stats);
            }
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        askFd = ask[1];
        answerFd = answer[0];
        if (read(answerFd, &port, sizeof port) != sizeof port) {
            port = 0;
        }
    }
    ~ChildRelay() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(askFd);
        close(answerFd);
    }
    relay::RelayStats Stats() const {
        relay::RelayStats stats;
        const char c = 1;
        if (write(askFd, &c, 1) != 1 || read(answerFd, &stats, sizeof stats) != sizeof stats) {
            return {};
        }
        return stats;
    }
    // "VmRSS" or "VmHWM" in megabytes.
    double MemoryMb(const std::string& field) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field + ":", 0) == 0) {
                std::istringstream in(line.substr(field.size() + 1));
                double kb = 0;
                in >> kb;
                return kb / 1024;
            }
        }
        return -1;
    }
    double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream in(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14 || i == 15) {
                ticks += std::stol(field);  // utime, stime
            }
        }
        return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    pid_t pid = -1;
    int askFd = -1, answerFd = -1;
    std::uint16_t port = 0;
};

// Milliseconds until a real host's bind completes, or -1 after 10 s.
double HostBindMs(std::uint16_t port, const std::vector<std::uint8_t>& secret) {
    relay::RelayToken token;
    token.allocationId = relay::RandomAllocationTag();
    token.hostAllocationTag = token.allocationId;
    token.expiresAt =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()) +
        3600;
    const auto bytes = token.Encode();
    const relay::Key key = relay::DeriveKey(secret, bytes);
    transport::RelayConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.key.assign(key.begin(), key.end());
    config.relayToken.assign(bytes.begin(), bytes.end());
    const auto start = std::chrono::steady_clock::now();
    transport::RelayEndpoint host(transport::RelayEndpoint::Role::Host, config);
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        host.WaitForEvent(0.05);
        for (const auto& e : host.Poll()) {
            if (e.type == transport::EndpointEvent::Type::Started) {
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 start)
                    .count();
            }
            if (e.type == transport::EndpointEvent::Type::Stopped) {
                return -1;
            }
        }
    }
    return -1;
}

void BM_HalfOpenHandshakeFlood(benchmark::State& state) {
    const bool oneAddress = state.range(0) == 1;
    const int flood = oneAddress ? 3000 : 50000;
    const auto secret = relay::RandomBytes(32);
    for (auto _ : state) {
        ChildRelay child(secret);
        if (child.port == 0) {
            state.SkipWithError("the relay did not start");
            return;
        }
        const double rssBefore = child.MemoryMb("VmRSS");
        const double cpuBefore = child.CpuSeconds();
        testing::HalfOpenHandshakes handshakes(child.port, 50);
        const in_addr single = testing::LoopbackAddress(0);
        int started = 0;
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < flood; ++i) {
            // One address: a port of its own for each, so no handshake lands on another's state.
            started += (oneAddress ? handshakes.Start(single, static_cast<std::uint16_t>(40000 + i))
                                   : handshakes.Start(testing::LoopbackAddress(i)))
                           ? 1
                           : 0;
        }
        const double floodSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["cookie_passed"] = started;
        state.counters["flood_s"] = floodSeconds;
        state.counters["half_open"] = static_cast<double>(child.Stats().handshaking);
        state.counters["rss_before_mb"] = rssBefore;
        state.counters["rss_mb"] = child.MemoryMb("VmRSS");
        state.counters["rss_peak_mb"] = child.MemoryMb("VmHWM");
        state.counters["cpu_s"] = child.CpuSeconds() - cpuBefore;
        state.counters["host_bind_ms"] = HostBindMs(child.port, secret);
    }
}
BENCHMARK(BM_HalfOpenHandshakeFlood)
    ->ArgName("one_address")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
