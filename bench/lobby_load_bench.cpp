// Lobby load: 1000 simulated players sign in, then in rounds 500 of them create a lobby, all 1000
// query for open lobbies (newest first, 10) and the other 500 join one each, over HTTP on loopback
// through 16 or 64 kept-alive connections (the argument). The same round runs against each store;
// redis-benchmark's SET and GET on the same Redis server, with as many connections, give the raw
// rate each store is set against (the *_vs_redis_set counters). LobbyQueryAtScale puts one query
// straight to a store holding 100 or 100 000 lobbies.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "RedisYardstick.h"
#include "api/ApiServer.h"
#include "store/Store.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kPlayers = 1000;

// Empties the benchmark's own Redis server between runs.
void FlushRedis(std::uint16_t port) {
    const pid_t pid =
        tetrad::bench::Spawn({"redis-cli", "-p", std::to_string(port), "FLUSHALL"}, "/dev/null");
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
}

struct Phase {
    double seconds = 0;
    std::vector<double> latenciesUs;
    int failures = 0;

    double Rate() const {
        return seconds > 0 ? static_cast<double>(latenciesUs.size()) / seconds : 0;
    }
    double Percentile(double p) {
        if (latenciesUs.empty()) {
            return 0;
        }
        std::sort(latenciesUs.begin(), latenciesUs.end());
        const auto i = static_cast<std::size_t>(p * static_cast<double>(latenciesUs.size() - 1));
        return latenciesUs[i];
    }
};

using tetrad::bench::RedisBenchmark;
using tetrad::bench::SharedRedis;

// The benchmark's connections, opened once and kept alive across phases.
class Connections {
  public:
    Connections(std::uint16_t port, int count) {
        for (int c = 0; c < count; ++c) {
            auto http = std::make_unique<httplib::Client>("127.0.0.1", port);
            http->set_keep_alive(true);
            http->set_tcp_nodelay(true);
            clients_.push_back(std::move(http));
        }
    }
    httplib::Client& operator[](int i) { return *clients_[i]; }
    int Count() const { return static_cast<int>(clients_.size()); }

  private:
    std::vector<std::unique_ptr<httplib::Client>> clients_;
};

// Runs `work(connection, item)` for items 0..count-1 spread over the connections.
template <class Work>
Phase RunPhase(Connections& connections, int count, Work work) {
    Phase phase;
    const int kConnections = connections.Count();
    std::vector<std::vector<double>> latencies(kConnections);
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client& http = connections[c];
            for (int i = next++; i < count; i = next++) {
                const auto t0 = Clock::now();
                if (!work(http, i)) {
                    failures++;
                    continue;
                }
                latencies[c].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    phase.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& l : latencies) {
        phase.latenciesUs.insert(phase.latenciesUs.end(), l.begin(), l.end());
    }
    phase.failures = failures;
    return phase;
}

httplib::Headers Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

void LobbyRound(benchmark::State& state, const std::string& kind) {
    const int kConnections = static_cast<int>(state.range(0));
    std::filesystem::path dir;
    std::unique_ptr<tetrad::store::Store> owned;
    tetrad::store::Store* store = nullptr;
    if (kind == "redis") {
        if (!SharedRedis().ready) {
            state.SkipWithError("redis-server did not start");
            return;
        }
        store = SharedRedis().store.get();
    } else {
        dir = std::filesystem::temp_directory_path() / ("tetrad-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        owned = tetrad::store::OpenStore("sqlite:" + (dir / "bench.db").string());
        store = owned.get();
    }
    tetrad::api::ApiOptions options;
    options.ratePerSecond = 0;
    options.threads = kConnections * 2;
    options.logRequests = false;
    tetrad::api::ApiServer server(options, *store);
    const std::uint16_t port = server.Bind("127.0.0.1", 0);
    server.Start();

    Connections connections(port, kConnections);
    std::vector<std::string> tokens(kPlayers);
    RunPhase(connections, kPlayers, [&](httplib::Client& http, int i) {
        auto r = http.Post("/v1/auth/anonymous", "", "application/json");
        if (!r || r->status != 200) {
            return false;
        }
        tokens[i] = json::parse(r->body)["token"];
        return true;
    });

    const int hosts = kPlayers / 2;
    const std::string query = json{
        {"filters", {{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "0"}}}},
        {"order", {{{"field", "Created"}, {"asc", false}}}},
        {"count", 10}}.dump();
    Phase create, find, join;
    int failures = 0;
    for (auto _ : state) {
        std::vector<std::string> lobbies(hosts);
        Phase c = RunPhase(connections, hosts, [&](httplib::Client& http, int i) {
            auto r = http.Post("/v1/lobbies", Bearer(tokens[i]),
                               R"({"name":"player","maxPlayers":2,"isPrivate":false,)"
                               R"("data":{"RelayJoinCode":{"value":"ABC234","visibility":"public",)"
                               R"("index":"S1"}}})",
                               "application/json");
            if (!r || r->status != 201) {
                return false;
            }
            lobbies[i] = json::parse(r->body)["id"];
            return true;
        });
        Phase q = RunPhase(connections, kPlayers, [&](httplib::Client& http, int i) {
            auto r = http.Post("/v1/lobbies/query", Bearer(tokens[i]), query, "application/json");
            return r && r->status == 200;
        });
        Phase j = RunPhase(connections, hosts, [&](httplib::Client& http, int i) {
            auto r = http.Post(("/v1/lobbies/" + lobbies[i] + "/join").c_str(),
                               Bearer(tokens[hosts + i]), "", "application/json");
            return r && r->status == 200;
        });
        state.SetIterationTime(c.seconds + q.seconds + j.seconds);
        failures += c.failures + q.failures + j.failures;
        for (auto [from, to] : {std::pair{&c, &create}, {&q, &find}, {&j, &join}}) {
            to->seconds += from->seconds;
            to->latenciesUs.insert(to->latenciesUs.end(), from->latenciesUs.begin(),
                                   from->latenciesUs.end());
        }
    }
    server.Stop();
    state.counters["create_per_s"] = create.Rate();
    state.counters["create_p99_us"] = create.Percentile(0.99);
    state.counters["query_per_s"] = find.Rate();
    state.counters["query_p99_us"] = find.Percentile(0.99);
    state.counters["join_per_s"] = join.Rate();
    state.counters["join_p99_us"] = join.Percentile(0.99);
    state.counters["failures"] = failures;
    const auto& raw = RedisBenchmark(kConnections);
    if (auto set = raw.find("SET"); set != raw.end() && set->second.rps > 0) {
        state.counters["create_vs_redis_set"] = create.Rate() / set->second.rps;
        state.counters["query_vs_redis_set"] = find.Rate() / set->second.rps;
        state.counters["join_vs_redis_set"] = join.Rate() / set->second.rps;
    }
    owned.reset();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

void RedisBenchmarkRow(benchmark::State& state) {
    const auto& raw = RedisBenchmark(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The measurement is the one redis-benchmark run; this row only reports it.
        state.SetIterationTime(1);
    }
    if (raw.count("SET") == 0 || raw.count("GET") == 0) {
        state.SkipWithError("redis-benchmark did not run");
        return;
    }
    state.counters["set_per_s"] = raw.at("SET").rps;
    state.counters["set_p99_us"] = raw.at("SET").p99us;
    state.counters["get_per_s"] = raw.at("GET").rps;
    state.counters["get_p99_us"] = raw.at("GET").p99us;
}

// A store holding `count` lobbies as a busy service does: half of them expired a while ago (a
// burst of creations), and of the live ones the newest nine tenths full (their games under way),
// the oldest tenth open and waiting.
void FillStore(tetrad::store::Store& store, int count, tetrad::store::Micros now) {
    constexpr tetrad::store::Micros kSecond = 1'000'000;
    for (int i = 0; i < count; ++i) {
        const bool expired = i < count / 2;
        const bool open = expired || i < count / 2 + count / 20;
        tetrad::store::LobbyRecord l;
        char id[40];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
        l.id = id;
        l.code = "Q" + std::to_string(1000000 + i).substr(1);
        l.name = "player " + std::to_string(i % 977);
        l.hostId = "host-" + std::to_string(i);
        l.maxPlayers = 2;
        l.players = {l.hostId};
        if (!open) {
            l.players.push_back("guest");
        }
        l.data["RelayJoinCode"] = {l.code, "public", "S1"};
        l.created = now - (expired ? 300 * kSecond : 60 * kSecond) + i;
        l.expiresAt = l.created + 120 * kSecond;
        store.InsertLobby(l, 0);
    }
}

// One query straight on the store once it holds `lobbies` lobbies: the game's own (open lobbies,
// newest first, 10; shape 0), by name (1), by a data slot (2), and every lobby newest first when
// all of them have just expired and nothing has swept them yet (3). first_query_ms is the first
// call after the fill, the iterations the calls after it.
void LobbyQueryAtScale(benchmark::State& state, const std::string& kind) {
    const int lobbies = static_cast<int>(state.range(0));
    const int shape = static_cast<int>(state.range(1));
    std::filesystem::path dir;
    std::unique_ptr<tetrad::store::Store> store;
    if (kind == "redis") {
        if (!SharedRedis().ready) {
            state.SkipWithError("redis-server did not start");
            return;
        }
        store = tetrad::store::OpenStore(SharedRedis().Spec());
        FlushRedis(SharedRedis().port);
    } else {
        dir = std::filesystem::temp_directory_path() /
              ("tetrad-query-bench-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        store = tetrad::store::OpenStore("sqlite:" + (dir / "bench.db").string());
    }
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    FillStore(*store, lobbies, now);
    tetrad::wire::QueryRequest query;
    query.count = 10;
    switch (shape) {
        case 0:
            query.filters = {{"AvailableSlots", "GT", "0"}};
            query.order = {{"Created", false}};
            break;
        case 1:
            query.order = {{"Name", true}};
            break;
        case 2:
            query.filters = {{"S1", "EQ", "Q000042"}};
            break;
        default:
            break;
    }
    const auto at = shape == 3 ? now + 100'000'000 : now;  // past every lobby's expiry
    auto timed = [&] {
        const auto t0 = Clock::now();
        const auto found = store->SearchLobbies(query, 10, at);
        benchmark::DoNotOptimize(found.data());
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    state.counters["first_query_ms"] = timed();
    for (auto _ : state) {
        state.SetIterationTime(timed() / 1000);
    }
    store.reset();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

}  // namespace

BENCHMARK_CAPTURE(LobbyQueryAtScale, sqlite, std::string("sqlite"))
    ->ArgNames({"lobbies", "shape"})
    ->ArgsProduct({{100, 100000}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LobbyQueryAtScale, redis, std::string("redis"))
    ->ArgNames({"lobbies", "shape"})
    ->ArgsProduct({{100, 100000}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LobbyRound, sqlite, std::string("sqlite"))
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LobbyRound, redis, std::string("redis"))
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RedisBenchmarkRow)
    ->Name("redis-benchmark")
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK_MAIN();
