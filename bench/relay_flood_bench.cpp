// A relay under floods, in a child process so that its memory and CPU are its own.
//
//   BM_HalfOpenHandshakeFlood  50 000 sources on as many loopback addresses (or 3 000 ports of
//       one address) each pass the cookie exchange and then fall silent: the relay's resident
//       memory after the flood (rss_mb, and its peak), the handshakes it still holds (half_open),
//       the CPU it spent (cpu_s), and how long a real host then takes to bind (host_bind_ms; -1:
//       it could not).
//   BM_BindDuringHandshakeFlood  half-open handshakes from 2048 addresses (40 000 hellos a second,
//       as many past the cookie as the relay lets by) while a host 200 ms away (a delaying proxy
//       between it and the relay) binds: its bind time, beside the same bind with no flood, under
//       the relay's handshake policy and under the old one (no cap per network, the oldest giving
//       way at once), with a quarter of the places to match the flood this machine can make.
//   BM_PairFlood  1 or 4 authenticated host/client pairs each sending up to 200 000 frames of
//       1000 B a second, while another pair echoes a frame a millisecond: that pair's loss and
//       round trip beside the same pair's with no flood, with the relay's budgets and without.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include "platform/transport/RelayEndpoint.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"
#include "server/delay_proxy.h"
#include "server/dtls_peer.h"
#include "support/HalfOpenHandshakes.h"

namespace {

using namespace tetrad;

// The child's answers: its port once, then its stats whenever asked.
struct ChildRelay {
    explicit ChildRelay(const std::vector<std::uint8_t>& secret)
        : ChildRelay([&secret] {
              relay::RelayOptions options;
              options.secret = secret;
              return options;
          }()) {}
    explicit ChildRelay(const relay::RelayOptions& options) {
        int ask[2], answer[2];
        if (pipe(ask) != 0 || pipe(answer) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(ask[1]);
            close(answer[0]);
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
double HostBindMs(std::uint16_t port, const std::vector<std::uint8_t>& secret,
                  double seconds = 10) {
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
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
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

// --- a host far away during a handshake flood -----------------------------------------------

// Half-open handshakes at `perSecond` (from 2048 loopback addresses unless `source` says where
// the n-th comes from) over four threads, until stopped or `total` have been started: each thread
// starts them 64 at a time, answers every cookie request that comes within
// a few milliseconds with its second hello, and then leaves them all silent.
class HandshakeFlood {
  public:
    using Source = std::function<sockaddr_in(int)>;
    HandshakeFlood(std::uint16_t port, int perSecond, int total = -1, Source source = {})
        : total_(total), source_(std::move(source)) {
        relay_.sin_family = AF_INET;
        relay_.sin_port = htons(port);
        relay_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ctx_ = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_cipher_list(ctx_, "PSK-AES128-GCM-SHA256");
        SSL_CTX_set_psk_client_callback(
            ctx_, [](SSL*, const char*, char* id, unsigned int, unsigned char* psk, unsigned int) {
                std::strcpy(id, "00");
                psk[0] = 1;
                return 1u;
            });
        for (int t = 0; t < kThreads; ++t) {
            threads_.emplace_back([this, perSecond, t] { Run(perSecond, t); });
        }
    }
    ~HandshakeFlood() {
        Stop();
        SSL_CTX_free(ctx_);
    }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    // Until every one of `total` has been started.
    void Wait() {
        for (auto& t : threads_) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    long Passed() const { return passed_; }
    long Sent() const { return sent_; }

  private:
    static constexpr int kThreads = 4;
    static constexpr int kBatch = 64;
    const int total_;
    const Source source_;
    struct One {
        int fd = -1;
        SSL* ssl = nullptr;
        BIO* in = nullptr;
        BIO* out = nullptr;
    };

    static bool Flush(const One& h) {
        std::uint8_t flight[4096];
        const int n = BIO_read(h.out, flight, sizeof flight);
        return n > 0 && send(h.fd, flight, static_cast<std::size_t>(n), 0) == n;
    }

    void Run(int perSecond, int thread) {
        const auto batchTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(kThreads * kBatch / static_cast<double>(perSecond)));
        auto next = std::chrono::steady_clock::now();
        int source = thread;
        while (!stop_ && (total_ < 0 || source < total_)) {
            std::vector<One> batch(kBatch);
            std::vector<pollfd> polls;
            std::vector<std::size_t> which;  // the batch entry of each poll
            for (std::size_t k = 0; k < batch.size(); ++k) {
                if (total_ >= 0 && source >= total_) {
                    break;
                }
                One& h = batch[k];
                sockaddr_in from{};
                if (source_) {
                    from = source_(source);
                } else {
                    from.sin_family = AF_INET;
                    from.sin_addr = testing::LoopbackAddress(source % 2048);
                }
                source += kThreads;
                const int yes = 1;
                h.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
                setsockopt(h.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
                if (h.fd < 0 || bind(h.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                    connect(h.fd, reinterpret_cast<const sockaddr*>(&relay_), sizeof relay_) != 0) {
                    continue;
                }
                h.ssl = SSL_new(ctx_);
                h.in = BIO_new(BIO_s_mem());
                h.out = BIO_new(BIO_s_mem());
                BIO_set_mem_eof_return(h.in, -1);
                SSL_set_bio(h.ssl, h.in, h.out);
                SSL_set_options(h.ssl, SSL_OP_NO_QUERY_MTU);
                DTLS_set_link_mtu(h.ssl, 1200);
                SSL_connect(h.ssl);
                sent_ += Flush(h) ? 1 : 0;
                polls.push_back({h.fd, POLLIN, 0});
                which.push_back(k);
            }
            const auto answerBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
            std::size_t answered = 0;
            while (answered < polls.size() && std::chrono::steady_clock::now() < answerBy) {
                if (poll(polls.data(), polls.size(), 1) <= 0) {
                    continue;
                }
                for (std::size_t i = 0; i < polls.size(); ++i) {
                    if ((polls[i].revents & POLLIN) == 0) {
                        continue;
                    }
                    polls[i].fd = -1;  // answered once: poll skips it from now on
                    ++answered;
                    One* h = &batch[which[i]];
                    std::uint8_t answer[2048];
                    const ssize_t n = recv(h->fd, answer, sizeof answer, 0);
                    if (n > 0) {
                        BIO_write(h->in, answer, static_cast<int>(n));
                        SSL_connect(h->ssl);
                        passed_ += Flush(*h) ? 1 : 0;
                    }
                }
            }
            for (One& h : batch) {
                SSL_free(h.ssl);
                if (h.fd >= 0) {
                    close(h.fd);
                }
            }
            ERR_clear_error();
            next += batchTime;
            std::this_thread::sleep_until(next);
        }
    }

    sockaddr_in relay_{};
    SSL_CTX* ctx_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<long> passed_{0}, sent_{0};
    std::vector<std::thread> threads_;
};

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
        const in_addr single = testing::LoopbackAddress(0);
        const auto begin = std::chrono::steady_clock::now();
        // One address: a port of its own for each, so no handshake lands on another's state.
        HandshakeFlood handshakes(child.port, 100000, flood, [oneAddress, single](int i) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr = oneAddress ? single : testing::LoopbackAddress(i);
            from.sin_port = oneAddress ? htons(static_cast<std::uint16_t>(40000 + i)) : 0;
            return from;
        });
        handshakes.Wait();
        const double floodSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.counters["cookie_passed"] = static_cast<double>(handshakes.Passed());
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

void BM_BindDuringHandshakeFlood(benchmark::State& state) {
    const bool oldPolicy = state.range(0) == 1;
    const auto secret = relay::RandomBytes(32);
    relay::RelayOptions options;
    options.secret = secret;
    // A quarter of the usual places: the flood this machine makes is about a quarter of the
    // 35 000 a second past the cookie, so a place turns over as fast as under the full flood.
    options.maxHandshakes = 256;
    if (oldPolicy) {
        options.maxHandshakesPerPrefix = options.maxHandshakes;
        options.minHandshakeAgeSeconds = 0;
    }
    for (auto _ : state) {
        ChildRelay child(options);
        if (child.port == 0) {
            state.SkipWithError("the relay did not start");
            return;
        }
        testing::DelayProxy far(child.port, 100);
        state.counters["quiet_bind_ms"] = HostBindMs(far.Port(), secret, 20);
        HandshakeFlood flood(child.port, 40000);
        std::this_thread::sleep_for(std::chrono::seconds(1));  // every place taken by now
        const auto start = std::chrono::steady_clock::now();
        state.counters["flood_bind_ms"] = HostBindMs(far.Port(), secret, 20);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 1;
        flood.Stop();
        state.counters["flood_per_s"] = static_cast<double>(flood.Sent()) / seconds;
        state.counters["past_cookie_per_s"] = static_cast<double>(flood.Passed()) / seconds;
        const relay::RelayStats stats = child.Stats();
        state.counters["half_open"] = static_cast<double>(stats.handshaking);
        state.counters["evicted"] = static_cast<double>(stats.handshakesEvicted);
        state.counters["refused"] = static_cast<double>(stats.handshakesRefused);
    }
}
BENCHMARK(BM_BindDuringHandshakeFlood)
    ->ArgName("old_policy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// --- pairs that flood --------------------------------------------------------------------

relay::RelayToken TokenFor(relay::Role role, const relay::AllocationTag& host) {
    relay::RelayToken token;
    token.role = role;
    token.allocationId = role == relay::Role::Host ? host : relay::RandomAllocationTag();
    token.hostAllocationTag = host;
    token.maxClients = role == relay::Role::Host ? 2 : 0;
    token.expiresAt =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()) +
        3600;
    return token;
}

// A host and a client bound through the relay, from addresses of their own; `number` is the
// client's connection number on the host.
struct Pair {
    Pair(std::uint16_t port, const std::vector<std::uint8_t>& secret, const std::string& hostFrom,
         const std::string& clientFrom) {
        const auto tag = relay::RandomAllocationTag();
        const auto hostToken = TokenFor(relay::Role::Host, tag).Encode();
        const auto clientToken = TokenFor(relay::Role::Client, tag).Encode();
        const auto hostKey = relay::DeriveKey(secret, hostToken);
        const auto clientKey = relay::DeriveKey(secret, clientToken);
        host = std::make_unique<testing::DtlsPeer>(port, hostToken, hostKey, hostFrom.c_str());
        client =
            std::make_unique<testing::DtlsPeer>(port, clientToken, clientKey, clientFrom.c_str());
        if (!host->Handshake(5) || !client->Handshake(5)) {
            return;
        }
        for (auto f = host->Receive(5); f; f = host->Receive(5)) {
            if (f->type == transport::RelayFrameType::Connected) {
                number = f->connection;
                break;
            }
        }
    }
    bool Ready() const { return number != 0; }
    std::unique_ptr<testing::DtlsPeer> host, client;
    std::uint16_t number = 0;
};

struct EchoFigures {
    double lossPct = 100;
    double p50Ms = -1, p99Ms = -1;
};

// The client sends a frame a millisecond for `seconds`, the host echoes each: loss and round trip.
EchoFigures Echo(Pair& pair, double seconds) {
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::thread echo([&] {
        while (!done) {
            if (auto f = pair.host->Receive(0.05);
                f && f->type == transport::RelayFrameType::Data) {
                pair.host->Send(transport::RelayFrameType::Data, f->connection, f->payload);
            }
        }
    });
    // One thread sends and receives: an SSL object is not for two threads at once.
    const int count = static_cast<int>(seconds * 1000);
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(count));
    std::vector<double> rtt;
    const auto take = [&](double wait) {
        auto f = pair.client->Receive(wait);
        if (!f || f->type != transport::RelayFrameType::Data || f->payload.size() != 4) {
            return f.has_value();
        }
        std::uint32_t seq = 0;
        std::memcpy(&seq, f->payload.data(), 4);
        if (seq < sentAt.size()) {
            rtt.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sentAt[seq]).count());
        }
        return true;
    };
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::uint8_t payload[4];
        const auto seq = static_cast<std::uint32_t>(i);
        std::memcpy(payload, &seq, 4);
        sentAt[static_cast<std::size_t>(i)] = Clock::now();
        pair.client->Send(transport::RelayFrameType::Data, 0, payload);
        next += std::chrono::milliseconds(1);
        while (Clock::now() < next) {
            take(std::chrono::duration<double>(next - Clock::now()).count());
        }
    }
    const auto drainEnd = Clock::now() + std::chrono::milliseconds(500);
    while (rtt.size() < static_cast<std::size_t>(count) && Clock::now() < drainEnd) {
        take(0.05);
    }
    done = true;
    echo.join();
    EchoFigures figures;
    figures.lossPct = 100.0 * (1.0 - static_cast<double>(rtt.size()) / count);
    std::sort(rtt.begin(), rtt.end());
    if (!rtt.empty()) {
        figures.p50Ms = rtt[rtt.size() / 2];
        figures.p99Ms = rtt[static_cast<std::size_t>(0.99 * static_cast<double>(rtt.size() - 1))];
    }
    return figures;
}

void BM_PairFlood(benchmark::State& state) {
    const int floods = static_cast<int>(state.range(0));
    const bool budgets = state.range(1) == 1;
    const auto secret = relay::RandomBytes(32);
    relay::RelayOptions options;
    options.secret = secret;
    if (!budgets) {
        options.sessionBudget = {};
        options.addressBudget = {};
    }
    for (auto _ : state) {
        ChildRelay child(options);
        if (child.port == 0) {
            state.SkipWithError("the relay did not start");
            return;
        }
        Pair victim(child.port, secret, "127.0.3.1", "127.0.3.2");
        std::vector<std::unique_ptr<Pair>> flooders;
        for (int i = 0; i < floods; ++i) {
            flooders.push_back(std::make_unique<Pair>(child.port, secret,
                                                      "127.0.4." + std::to_string(2 * i + 1),
                                                      "127.0.4." + std::to_string(2 * i + 2)));
        }
        if (!victim.Ready() ||
            std::any_of(flooders.begin(), flooders.end(), [](auto& p) { return !p->Ready(); })) {
            state.SkipWithError("a pair did not bind");
            return;
        }
        const EchoFigures quiet = Echo(victim, 2);
        std::atomic<bool> stop{false};
        std::atomic<long> flooded{0};
        std::vector<std::thread> threads;
        const auto floodStart = std::chrono::steady_clock::now();
        for (auto& p : flooders) {
            threads.emplace_back([&stop, &flooded, client = p->client.get()] {
                const std::vector<std::uint8_t> frame(1000, 0x5A);
                auto next = std::chrono::steady_clock::now();
                while (!stop) {
                    for (int i = 0; i < 200; ++i) {  // 200 000 a second at most
                        flooded += client->Send(transport::RelayFrameType::Data, 0, frame) ? 1 : 0;
                    }
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const EchoFigures flood = Echo(victim, 3);
        stop = true;
        for (auto& t : threads) {
            t.join();
        }
        const double floodSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
        const relay::RelayStats stats = child.Stats();
        state.counters["quiet_loss_pct"] = quiet.lossPct;
        state.counters["quiet_rtt_p50_ms"] = quiet.p50Ms;
        state.counters["quiet_rtt_p99_ms"] = quiet.p99Ms;
        state.counters["loss_pct"] = flood.lossPct;
        state.counters["rtt_p50_ms"] = flood.p50Ms;
        state.counters["rtt_p99_ms"] = flood.p99Ms;
        state.counters["added_rtt_p50_ms"] = flood.p50Ms - quiet.p50Ms;
        state.counters["added_rtt_p99_ms"] = flood.p99Ms - quiet.p99Ms;
        state.counters["flood_per_s_each"] =
            static_cast<double>(flooded) / floodSeconds / std::max(1, floods);
        state.counters["over_budget"] = static_cast<double>(stats.datagramsOverBudget);
        state.counters["relay_cpu_s"] = child.CpuSeconds();
    }
}
BENCHMARK(BM_PairFlood)
    ->ArgNames({"flooding_pairs", "budgets"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
