// The backend under hostile and heavy HTTP clients, measured from outside: a tetrad-services
// process (TETRAD_SERVICES_BINARY, default the one of this build; TETRAD_SERVICES_ARGS adds
// options) on a loopback port, SQLite store, no relay, no rate limit.
//
//   Hostile/idle_slow   1000 idle and 200 slow-header connections (a header byte every 3 s) from
//                       127.0.0.2, reopened when the server drops them; meanwhile another client
//                       (127.0.0.1) signs in and asks /healthz on fresh connections for 5 s:
//                       its p99 and worst case.
//   KeepAlive/N         N kept-alive connections (from 127.0.0.1..4, a quarter each), opened
//                       first, sign in 4000 times, then query 8000 times; rates and p99 beside
//                       redis-benchmark's SET with N connections in the same run.
//   FreshConnections/N  N clients sign in 4000 times, each sign-in on a new connection: the
//                       server accepts while it commits (what happens when many games start).
//   Hostile/connection_cap/one_network:N  10 000 idle connections from 80 addresses (N=0: each
//                       in a /24 of its own; N=1: all in one /24, as one IPv6 /64 is to the caps),
//                       each reopened half a second after the server closed it; another client
//                       (127.0.0.1) asks /healthz on a fresh connection each time, for 2 s before
//                       the attack and 5 s during it: its success rate and p99 both times.
//   HugeBody/chunked    a chunked body of up to 1 GB: bytes the server took before it answered,
//                       the time to its answer and the server's peak memory.
//   HugeBody/length     "Content-Length: 10^12" and then bytes as fast as they go: time to the
//                       server's answer (or its close).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoadRun.h"
#include "RedisYardstick.h"
#include "platform/engine/base/Environment.h"
#include "support/FreePort.h"
#include "support/LoopbackConnect.h"

namespace {

using Clock = std::chrono::steady_clock;
using tetrad::bench::LoadRun;
using tetrad::bench::Quantile;
using tetrad::bench::RunLoad;
using tetrad::bench::Spawn;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A socket to 127.0.0.1:port from `source`, sending without delay; -1 when the connection fails.
int Connect(std::uint16_t port, const char* source, bool blocking) {
    const int fd = tetrad::testing::ConnectFromLoopback(port, source, blocking);
    if (fd >= 0) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

struct Reply {
    int status = -1;  // -1: no answer (closed, reset or timed out)
    std::string body;
};

// A blocking HTTP/1.1 client on one kept-alive connection, reconnecting when the server closed it.
class HttpClient {
  public:
    HttpClient(std::uint16_t port, std::string source, double timeoutSeconds = 10)
        : port_(port), source_(std::move(source)), timeout_(timeoutSeconds) {}
    ~HttpClient() { Close(); }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& token = "") {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Open()) {
                return {};
            }
            std::string request = method + " " + path + " HTTP/1.1\r\nHost: bench\r\n";
            if (!token.empty()) {
                request += "Authorization: Bearer " + token + "\r\n";
            }
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            const bool fresh = buffer_.empty() && sent_ == 0;
            if (SendAll(request)) {
                ++sent_;
                if (auto reply = Receive()) {
                    return *reply;
                }
            }
            Close();
            if (fresh) {
                break;  // a new connection that fails is an answer of its own
            }
        }
        return {};
    }

  private:
    bool Open() {
        fd_ = Connect(port_, source_.c_str(), true);
        if (fd_ < 0) {
            return false;
        }
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(timeout_);
        tv.tv_usec = static_cast<suseconds_t>((timeout_ - static_cast<double>(tv.tv_sec)) * 1e6);
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sent_ = 0;
        return true;
    }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
        buffer_.clear();
    }
    bool SendAll(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Fill() {
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    std::optional<Reply> Receive() {
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        Reply reply;
        reply.status = std::atoi(buffer_.c_str() + 9);
        std::string head = buffer_.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::size_t length = 0;
        if (auto at = head.find("content-length:"); at != std::string::npos) {
            length = std::strtoull(head.c_str() + at + 15, nullptr, 10);
        }
        const bool closes = head.find("connection: close") != std::string::npos;
        while (buffer_.size() < end + 4 + length) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        reply.body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        if (closes) {
            Close();
        }
        return reply;
    }

    std::uint16_t port_;
    std::string source_;
    double timeout_;
    int fd_ = -1;
    int sent_ = 0;
    std::string buffer_;
};

std::string Token(const Reply& reply) {
    const auto at = reply.body.find("\"token\":\"");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + 9;
    return reply.body.substr(start, reply.body.find('"', start) - start);
}

// The backend under test, on a port of its own with a fresh data directory.
class Backend {
  public:
    Backend() {
        const char* binary = tetrad::EnvironmentValue("TETRAD_SERVICES_BINARY");
        binary_ = binary != nullptr && *binary != '\0' ? binary : TETRAD_SERVICES_DEFAULT_BINARY;
        dir_ = std::filesystem::temp_directory_path() /
               ("tetrad-hostile-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        port_ = tetrad::testing::FreeTcpPort();
        std::vector<std::string> args = {binary_,
                                         "--listen",
                                         "127.0.0.1:" + std::to_string(port_),
                                         "--data-dir",
                                         dir_.string(),
                                         "--no-relay",
                                         "--rate",
                                         "0"};
        if (const char* extra = tetrad::EnvironmentValue("TETRAD_SERVICES_ARGS")) {
            std::istringstream words(extra);
            for (std::string w; words >> w;) {
                args.push_back(w);
            }
        }
        pid_ = Spawn(args, (dir_ / "services.log").string());
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            HttpClient probe(port_, "127.0.0.1", 1);
            if (probe.Call("GET", "/healthz").status == 200) {
                ready_ = true;
                break;
            }
        }
    }
    ~Backend() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return port_; }
    // Peak resident memory of the process so far, in MB.
    double PeakMb() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::atof(line.c_str() + 6) / 1024;
            }
        }
        return 0;
    }

  private:
    std::string binary_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Idle and slow-header connections from one address, each reopened half a second after the server
// dropped it, on a thread of their own until Stop.
class Attack {
  public:
    Attack(std::uint16_t port, int idle, int slow) : port_(port) {
        slots_.resize(static_cast<std::size_t>(idle) + static_cast<std::size_t>(slow));
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].slow = static_cast<int>(i) >= idle;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Attack() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        for (auto& s : slots_) {
            if (s.fd >= 0) {
                close(s.fd);
                s.fd = -1;
            }
        }
    }
    int Open() const { return open_.load(); }
    long Reopened() const { return reopened_.load(); }

  private:
    struct Slot {
        int fd = -1;
        bool slow = false;
        Clock::time_point nextByte{};
        Clock::time_point retryAt{};
        bool everOpened = false;
    };

    void Run() {
        static const std::string kStart = "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        while (!stop_) {
            const auto now = Clock::now();
            std::vector<pollfd> polls;
            std::vector<std::size_t> which;
            int open = 0;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& s = slots_[i];
                if (s.fd < 0 && now >= s.retryAt) {
                    s.fd = Connect(port_, "127.0.0.2", false);
                    if (s.fd < 0) {
                        s.retryAt = now + std::chrono::milliseconds(500);
                        continue;
                    }
                    reopened_ += s.everOpened ? 1 : 0;
                    s.everOpened = true;
                    s.nextByte = now + std::chrono::milliseconds(100);
                    if (s.slow) {
                        (void)send(s.fd, kStart.data(), kStart.size(), MSG_NOSIGNAL);
                    }
                }
                if (s.fd < 0) {
                    continue;
                }
                ++open;
                if (s.slow && now >= s.nextByte) {
                    (void)send(s.fd, "a", 1, MSG_NOSIGNAL);
                    s.nextByte = now + std::chrono::seconds(3);
                }
                polls.push_back({s.fd, POLLIN, 0});
                which.push_back(i);
            }
            open_ = open;
            if (poll(polls.data(), polls.size(), 50) > 0) {
                for (std::size_t k = 0; k < polls.size(); ++k) {
                    if ((polls[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                        continue;
                    }
                    Slot& s = slots_[which[k]];
                    char sink[4096];
                    if (recv(s.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
                        close(s.fd);
                        s.fd = -1;
                        s.retryAt = Clock::now() + std::chrono::milliseconds(500);
                    }
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<long> reopened_{0};
    std::thread thread_;
};

void HostileIdleSlow(benchmark::State& state) {
    Backend backend;
    if (!backend.Ready()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    Attack attack(backend.Port(), 1000, 200);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // all connections made
    const int openAtStart = attack.Open();
    std::vector<double> signIns, health;
    int failures = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        while (MsSince(start) < 5000) {
            for (const char* path : {"/v1/auth/anonymous", "/healthz"}) {
                HttpClient client(backend.Port(), "127.0.0.1");
                const auto t0 = Clock::now();
                const Reply reply = client.Call(path[1] == 'h' ? "GET" : "POST", path);
                const double ms = MsSince(t0);
                if (reply.status != 200) {
                    ++failures;
                }
                (path[1] == 'h' ? health : signIns).push_back(ms);
            }
        }
        state.SetIterationTime(MsSince(start) / 1000);
    }
    state.counters["signin_p50_ms"] = Quantile(signIns, 0.5);
    state.counters["signin_p99_ms"] = Quantile(signIns, 0.99);
    state.counters["signin_max_ms"] = Quantile(signIns, 1);
    state.counters["healthz_p99_ms"] = Quantile(health, 0.99);
    state.counters["healthz_max_ms"] = Quantile(health, 1);
    state.counters["requests"] = static_cast<double>(signIns.size() + health.size());
    state.counters["failures"] = failures;
    state.counters["attack_open_at_start"] = openAtStart;
    state.counters["attack_open_at_end"] = attack.Open();
    state.counters["attack_reopened"] = static_cast<double>(attack.Reopened());
    state.counters["server_peak_mb"] = backend.PeakMb();
}

// Idle connections from many addresses, each reopened half a second after the server closed it
// (or refused it), on a thread of their own until destroyed.
class IdleHolders {
  public:
    IdleHolders(std::uint16_t port, std::vector<std::string> sources, int each) : port_(port) {
        for (auto& source : sources) {
            for (int i = 0; i < each; ++i) {
                slots_.push_back({-1, source, {}});
            }
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~IdleHolders() {
        stop_ = true;
        thread_.join();
        for (auto& s : slots_) {
            if (s.fd >= 0) {
                close(s.fd);
            }
        }
    }
    int Open() const { return open_.load(); }
    long Closed() const { return closed_.load(); }

  private:
    struct Slot {
        int fd;
        std::string source;
        Clock::time_point retryAt;
    };
    void Run() {
        while (!stop_) {
            const auto now = Clock::now();
            std::vector<pollfd> polls;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                Slot& s = slots_[i];
                if (s.fd < 0 && now >= s.retryAt) {
                    s.fd = Connect(port_, s.source.c_str(), false);
                    if (s.fd < 0) {
                        s.retryAt = now + std::chrono::milliseconds(500);
                        continue;
                    }
                }
                if (s.fd >= 0) {
                    polls.push_back({s.fd, POLLIN, 0});
                    which.push_back(i);
                }
            }
            open_ = static_cast<int>(polls.size());
            if (poll(polls.data(), polls.size(), 50) > 0) {
                for (std::size_t k = 0; k < polls.size(); ++k) {
                    if ((polls[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                        continue;
                    }
                    Slot& s = slots_[which[k]];
                    char sink[4096];
                    if (recv(s.fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
                        close(s.fd);
                        s.fd = -1;
                        s.retryAt = Clock::now() + std::chrono::milliseconds(500);
                        ++closed_;
                    }
                }
            }
        }
    }

    std::uint16_t port_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0};
    std::atomic<long> closed_{0};
    std::thread thread_;
};

// /healthz on a fresh connection each time, for `ms`: the share answered 200 and the p99.
std::pair<double, double> FreshHealth(std::uint16_t port, double ms) {
    std::vector<double> times;
    int ok = 0, all = 0;
    const auto start = Clock::now();
    while (MsSince(start) < ms) {
        HttpClient client(port, "127.0.0.1", 2);
        const auto t0 = Clock::now();
        const Reply reply = client.Call("GET", "/healthz");
        times.push_back(MsSince(t0));
        ok += reply.status == 200 ? 1 : 0;
        ++all;
    }
    return {all == 0 ? 0.0 : 100.0 * ok / all, Quantile(times, 0.99)};
}

void ConnectionCap(benchmark::State& state) {
    const bool oneNetwork = state.range(0) == 1;
    Backend backend;
    if (!backend.Ready()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    std::vector<std::string> sources;
    for (int i = 0; i < 80; ++i) {
        sources.push_back(oneNetwork ? "127.0.9." + std::to_string(i + 1)
                                     : "127.0." + std::to_string(10 + i) + ".1");
    }
    for (auto _ : state) {
        const auto [quietOk, quietP99] = FreshHealth(backend.Port(), 2000);
        IdleHolders attack(backend.Port(), sources, 125);
        std::this_thread::sleep_for(std::chrono::seconds(3));  // every place taken
        const int heldAtStart = attack.Open();
        const auto start = Clock::now();
        const auto [ok, p99] = FreshHealth(backend.Port(), 5000);
        state.SetIterationTime(MsSince(start) / 1000);
        state.counters["quiet_ok_pct"] = quietOk;
        state.counters["quiet_p99_ms"] = quietP99;
        state.counters["ok_pct"] = ok;
        state.counters["p99_ms"] = p99;
        state.counters["attack_open"] = heldAtStart;
        state.counters["attack_closed"] = static_cast<double>(attack.Closed());
    }
}

// The sign-ins' rate and latencies, as every benchmark here reports them.
void ReportSignIns(benchmark::State& state, const LoadRun& signIn) {
    state.counters["signin_per_s"] = signIn.Rate();
    state.counters["signin_p50_ms"] = signIn.Quantile(0.5);
    state.counters["signin_p99_ms"] = signIn.Quantile(0.99);
    state.counters["signin_max_ms"] = signIn.Quantile(1);
}

void KeepAlive(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    Backend backend;
    if (!backend.Ready()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int c = 0; c < connections; ++c) {
        clients.push_back(
            std::make_unique<HttpClient>(backend.Port(), "127.0.0." + std::to_string(1 + c % 4)));
    }
    constexpr int kSignIns = 4000;
    constexpr int kQueries = 8000;
    std::vector<std::string> tokens(kSignIns);
    const std::string query = R"({"filters":[{"field":"AvailableSlots","op":"GT","value":"0"}],)"
                              R"("order":[{"field":"Created","asc":false}],"count":10})";
    // Every connection is made first, one call each on a thread of its own, so the phases measure
    // requests on open connections (a shared count would let a few threads open only some).
    {
        std::vector<std::thread> openers;
        for (auto& client : clients) {
            openers.emplace_back([&client] { (void)client->Call("GET", "/healthz"); });
        }
        for (auto& t : openers) {
            t.join();
        }
    }
    LoadRun signIn, find;
    for (auto _ : state) {
        signIn = RunLoad(connections, kSignIns, [&](std::size_t c, int i) {
            const Reply reply = clients[c]->Call("POST", "/v1/auth/anonymous");
            tokens[static_cast<std::size_t>(i)] = Token(reply);
            return reply.status == 200;
        });
        find = RunLoad(connections, kQueries, [&](std::size_t c, int i) {
            const std::string& token = tokens[static_cast<std::size_t>(i % kSignIns)];
            return clients[c]->Call("POST", "/v1/lobbies/query", query, token).status == 200;
        });
        state.SetIterationTime(signIn.seconds + find.seconds);
    }
    ReportSignIns(state, signIn);
    state.counters["query_per_s"] = find.Rate();
    state.counters["query_p99_ms"] = find.Quantile(0.99);
    state.counters["failures"] = signIn.failures + find.failures;
    const auto& raw = tetrad::bench::RedisBenchmark(connections);
    if (auto set = raw.find("SET"); set != raw.end()) {
        state.counters["redis_set_per_s"] = set->second.rps;
        state.counters["redis_set_p99_ms"] = set->second.p99us / 1000;
    }
}

// N clients (from 127.0.0.1..4) that each sign in on a connection of its own, all at once, the
// way game clients arrive: the server accepts while it commits the sign-ins before.
void FreshConnections(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    Backend backend;
    if (!backend.Ready()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    constexpr int kSignIns = 4000;
    LoadRun signIn;
    for (auto _ : state) {
        signIn = RunLoad(connections, kSignIns, [&](std::size_t, int i) {
            HttpClient client(backend.Port(), "127.0.0." + std::to_string(1 + i % 16));
            return client.Call("POST", "/v1/auth/anonymous").status == 200;
        });
        state.SetIterationTime(signIn.seconds);
    }
    ReportSignIns(state, signIn);
    state.counters["failures"] = signIn.failures;
}

// Sends `head`, then `chunk` again and again until `limit` bytes went or the server answered or
// closed; the bytes that went and the time to the answer.
void HugeBody(benchmark::State& state, const std::string& head, const std::string& chunk,
              std::uint64_t limit) {
    Backend backend;
    if (!backend.Ready()) {
        state.SkipWithError("the backend did not start");
        return;
    }
    HttpClient signIn(backend.Port(), "127.0.0.1");
    const std::string token = Token(signIn.Call("POST", "/v1/auth/anonymous"));
    std::uint64_t sent = 0;
    double answeredMs = -1;
    int status = -1;
    for (auto _ : state) {
        const int fd = Connect(backend.Port(), "127.0.0.1", true);
        std::string request = head;
        request.replace(request.find("TOKEN"), 5, token);
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto start = Clock::now();
        std::string answer;
        while (sent < limit && MsSince(start) < 20000) {
            pollfd p{fd, POLLIN | POLLOUT, 0};
            poll(&p, 1, 100);
            if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    answer.append(buffer, static_cast<std::size_t>(n));
                }
                answeredMs = MsSince(start);
                break;
            }
            if ((p.revents & POLLOUT) != 0) {
                const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) {
                    answeredMs = MsSince(start);
                    break;
                }
                sent += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            }
        }
        if (answeredMs < 0) {
            // Everything went: wait for the answer.
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 20000);
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
            }
            answeredMs = MsSince(start);
        }
        status = answer.size() > 12 ? std::atoi(answer.c_str() + 9) : -1;
        close(fd);
        state.SetIterationTime(answeredMs / 1000);
    }
    state.counters["status"] = status;
    state.counters["answered_after_ms"] = answeredMs;
    state.counters["body_mb_sent"] = static_cast<double>(sent) / 1e6;
    state.counters["server_peak_mb"] = backend.PeakMb();
}

void HugeChunked(benchmark::State& state) {
    std::string chunk;
    const std::string data(65536 - 16, 'a');
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    for (int i = 0; i < 4; ++i) {
        chunk += size + data + "\r\n";
    }
    HugeBody(state,
             "POST /v1/lobbies HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer TOKEN\r\n"
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
             chunk, 1ull << 30);
}

void HugeLength(benchmark::State& state) {
    HugeBody(state,
             "POST /v1/lobbies HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer TOKEN\r\n"
             "Content-Type: application/json\r\nContent-Length: 1000000000000\r\n\r\n",
             std::string(262144, 'a'), 1ull << 30);
}

}  // namespace

BENCHMARK(HostileIdleSlow)
    ->Name("Hostile/idle_slow")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ConnectionCap)
    ->Name("Hostile/connection_cap")
    ->ArgName("one_network")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(KeepAlive)
    ->Name("KeepAlive")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FreshConnections)
    ->Name("FreshConnections")
    ->Arg(256)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HugeChunked)
    ->Name("HugeBody/chunked")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HugeLength)
    ->Name("HugeBody/length")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
