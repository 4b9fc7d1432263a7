// Lobby load: 1000 simulated players sign in, then in rounds 500 of them create a lobby, all 1000
// query for open lobbies (newest first, 10) and the other 500 join one each, over HTTP on loopback
// through 16 or 64 kept-alive connections (the argument). The same round runs against each store;
// redis-benchmark's SET and GET on the same Redis server, with as many connections, give the raw
// rate each store is set against (the *_vs_redis_set counters). LobbyQueryAtScale puts one query
// straight to a store holding 100 or 100 000 lobbies.
//
// ServiceLoad runs a tetrad-services process (TETRAD_SERVICES_BINARY, default the one of this
// build, TETRAD_SERVICES_ARGS adding options; TETRAD_SERVICES_BASELINE_BINARY, when set, is
// measured the same way beside it, with the options it knows) on a SQLite store and measures from
// outside: sign-ins at 16 / 64 / 256 connections, lobby creations and the game's query at 64, the
// server's CPU per query from /proc, with every request logged and with none; beside
// redis-benchmark's SET on a Redis that appends every write to its log and syncs it once a second
// (the sign-in's durability class). token_mb puts a token table of that size in the database first.
// Slow queries: 64 addresses send queries no index serves (within the default rate limit) at 100
// 000 lobbies, while another client signs in: its p99.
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

#include <fcntl.h>
#include <netinet/tcp.h>
#include <sqlite3.h>

#include <fstream>
#include <optional>

#include "LoadRun.h"
#include "RedisYardstick.h"
#include "api/ApiServer.h"
#include "platform/engine/base/Environment.h"
#include "store/Store.h"
#include "support/FreePort.h"
#include "support/LoopbackConnect.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// LobbyRound splits the players in half: numbers 0 to 499 create lobbies and 500 to 999 join them.
constexpr int kPlayers = 1000;

// Empties the benchmark's own Redis server between runs.
void FlushRedis(std::uint16_t port) {
    // Waits for redis-cli to finish, so a fill that follows starts on an emptied server. If the
    // spawn gives no pid there is nothing to wait for, and the function returns without flushing.
    const pid_t pid =
        tetrad::bench::Spawn({"redis-cli", "-p", std::to_string(port), "FLUSHALL"}, "/dev/null");
    if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
}

using tetrad::bench::LoadRun;
using tetrad::bench::Quantile;
using tetrad::bench::RunLoad;

using tetrad::bench::RedisBenchmark;
using tetrad::bench::SharedRedis;

// The benchmark's connections, opened once and kept alive across phases.
class Connections {
  public:
    // TCP_NODELAY keeps small requests from being held back to be merged with later ones, which
    // would show up as latency the server did not cause.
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
LoadRun RunPhase(Connections& connections, int count, Work work) {
    // Each connection index given by RunLoad maps to one client, and `work` returns whether its
    // call succeeded.
    return RunLoad(connections.Count(), count,
                   [&](std::size_t c, int i) { return work(connections[static_cast<int>(c)], i); });
}

httplib::Headers Bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// Signs all players in once, untimed, then per iteration runs three phases one after the other:
// create, query, join. Each phase finishes before the next starts, since queries need open lobbies
// and joins need the ids that the create phase wrote.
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
        // Borrowed from the shared Redis fixture: `owned` stays empty, so the reset at the end
        // leaves that store alone. The SQLite store is owned here and goes away with its
        // directory.
        store = SharedRedis().store.get();
    } else {
        dir = std::filesystem::temp_directory_path() / ("tetrad-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        owned = tetrad::store::OpenStore("sqlite:" + (dir / "bench.db").string());
        store = owned.get();
    }
    tetrad::api::ApiOptions options;
    options.ratePerSecond = 0;
    // 32 server threads for 16 connections, 128 for 64.
    options.threads = kConnections * 2;
    options.logRequests = false;
    tetrad::api::ApiServer server(options, *store);
    // Port 0 lets the system choose a free port. The one it chose is returned, and the clients
    // need it.
    const std::uint16_t port = server.Bind("127.0.0.1", 0);
    server.Start();

    Connections connections(port, kConnections);
    std::vector<std::string> tokens(kPlayers);
    // The sign-ins run before the timed loop and their LoadRun is dropped, so they count in no
    // counter. The vector is sized beforehand and each call writes only its own element, so the
    // threads need no lock.
    RunPhase(connections, kPlayers, [&](httplib::Client& http, int i) {
        auto r = http.Post("/v1/auth/anonymous", "", "application/json");
        if (!r || r->status != 200) {
            return false;
        }
        tokens[i] = json::parse(r->body)["token"];
        return true;
    });

    const int hosts = kPlayers / 2;
    // Built and serialised once, so making the JSON is no part of a query's time.
    const std::string query = json{
        {"filters", {{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "0"}}}},
        {"order", {{{"field", "Created"}, {"asc", false}}}},
        {"count", 10}}.dump();
    // Totals over all iterations. The c, q and j of one round are merged into them below.
    LoadRun create, find, join;
    int failures = 0;
    for (auto _ : state) {
        // Holds this round's lobby ids by host number. A creation that fails leaves an empty id,
        // so the join of the same number has no lobby to go to.
        std::vector<std::string> lobbies(hosts);
        // With maxPlayers 2, the host and one joiner fill a lobby. Lobbies joined in earlier
        // rounds therefore have no free slot and drop out of the AvailableSlots filter of later
        // ones.
        LoadRun c = RunPhase(connections, hosts, [&](httplib::Client& http, int i) {
            auto r = http.Post("/v1/lobbies", Bearer(tokens[i]),
                               R"({"name":"player","maxPlayers":2,"isPrivate":false,)"
                               R"("data":{"Mode":{"value":"ranked","visibility":"public",)"
                               R"("index":"S1"}}})",
                               "application/json");
            if (!r || r->status != 201) {
                return false;
            }
            lobbies[i] = json::parse(r->body)["id"];
            return true;
        });
        LoadRun q = RunPhase(connections, kPlayers, [&](httplib::Client& http, int i) {
            auto r = http.Post("/v1/lobbies/query", Bearer(tokens[i]), query, "application/json");
            return r && r->status == 200;
        });
        // Player 500 + i joins lobby i, so player 503 joins the lobby of player 3. Each lobby gets
        // one join, and no two calls compete for the same last slot.
        LoadRun j = RunPhase(connections, hosts, [&](httplib::Client& http, int i) {
            auto r = http.Post(("/v1/lobbies/" + lobbies[i] + "/join").c_str(),
                               Bearer(tokens[hosts + i]), "", "application/json");
            return r && r->status == 200;
        });
        // Only the three phases count as iteration time; merging the results between rounds is
        // left out.
        state.SetIterationTime(c.seconds + q.seconds + j.seconds);
        failures += c.failures + q.failures + j.failures;
        // Appending every latency, instead of averaging per-round figures, lets the p99 be taken
        // over the calls of all rounds together.
        for (auto [from, to] : {std::pair{&c, &create}, {&q, &find}, {&j, &join}}) {
            to->seconds += from->seconds;
            to->ms.insert(to->ms.end(), from->ms.begin(), from->ms.end());
        }
    }
    // The server works on a reference to the store, so it stops before the store is released. It
    // is also stopped before redis-benchmark is asked for its rates.
    server.Stop();
    state.counters["create_per_s"] = create.Rate();
    // Quantile gives milliseconds; the factor 1000 turns them into the microseconds named in the
    // counter.
    state.counters["create_p99_us"] = create.Quantile(0.99) * 1000;
    state.counters["query_per_s"] = find.Rate();
    state.counters["query_p99_us"] = find.Quantile(0.99) * 1000;
    state.counters["join_per_s"] = join.Rate();
    state.counters["join_p99_us"] = join.Quantile(0.99) * 1000;
    state.counters["failures"] = failures;
    const auto& raw = RedisBenchmark(kConnections);
    // A missing row or a zero rate leaves the ratio counters out instead of dividing by zero.
    if (auto set = raw.find("SET"); set != raw.end() && set->second.rps > 0) {
        state.counters["create_vs_redis_set"] = create.Rate() / set->second.rps;
        state.counters["query_vs_redis_set"] = find.Rate() / set->second.rps;
        state.counters["join_vs_redis_set"] = join.Rate() / set->second.rps;
    }
    if (auto get = raw.find("GET"); get != raw.end() && get->second.rps > 0) {
        state.counters["query_vs_redis_get"] = find.Rate() / get->second.rps;
    }
    // Closes the SQLite file before its directory is deleted. For Redis both steps do nothing, as
    // `owned` and `dir` are empty.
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
    // Checked before the at() calls below, which throw on a missing key.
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
        // For 100 lobbies: 0 to 49 are expired, 50 to 54 are live and open, 55 to 99 are live and
        // full. Only the middle group can answer the game's query.
        const bool expired = i < count / 2;
        const bool open = expired || i < count / 2 + count / 20;
        tetrad::store::LobbyRecord l;
        char id[40];
        // The number appears in both the first and the last group, so ids are unique and the same
        // on each fill.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
        l.id = id;
        // Adding 1000000 and cutting the first digit pads to six digits: lobby 42 gets Q000042,
        // the code that shape 2 of LobbyQueryAtScale looks up. Codes stay distinct up to a million
        // lobbies.
        l.code = "Q" + std::to_string(1000000 + i).substr(1);
        // Names repeat every 977 lobbies, so at 100 000 an order by name meets about a hundred
        // ties for each name.
        l.name = "player " + std::to_string(i % 977);
        l.hostId = "host-" + std::to_string(i);
        l.maxPlayers = 2;
        l.players = {l.hostId};
        if (!open) {
            l.players.push_back("guest");
        }
        // The code also goes into index slot S1, which is what makes it reachable by a data slot
        // filter.
        l.data["RelayJoinCode"] = {l.code, "public", "S1"};
        // An expired lobby was created 300 s ago and ran out 180 s ago; a live one was created 60
        // s ago and has 60 s left. Adding i microseconds gives each lobby in a group its own
        // creation time, so newest first has one definite order. At 100 000 lobbies this shifts
        // times by at most 0.1 s, which moves none across the expiry line.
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
        // Opens a handle of its own on the shared server, which can be closed at the end. The
        // flush then removes what other runs left there, so the store holds just the lobbies
        // filled in below.
        store = tetrad::store::OpenStore(SharedRedis().Spec());
        FlushRedis(SharedRedis().port);
    } else {
        dir = std::filesystem::temp_directory_path() /
              ("tetrad-query-bench-" + std::to_string(getpid()));
        // The name depends only on the process id, which is the same for each run in this process.
        // A leftover database would otherwise be added to.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        store = tetrad::store::OpenStore("sqlite:" + (dir / "bench.db").string());
    }
    // Lobby times are wall-clock microseconds since the epoch, hence system_clock here; the
    // durations below are taken with the steady Clock.
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    FillStore(*store, lobbies, now);
    tetrad::wire::QueryRequest query;
    query.count = 10;
    // Shape 3 takes the default branch: no filter and no order, so what it asks for is set by the
    // time `at` alone.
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
    // The last lobby runs out at about now + 60.1 s, so now + 100 s lies beyond them all.
    const auto at = shape == 3 ? now + 100'000'000 : now;  // past every lobby's expiry
    // The query is asked as of the fixed time `at`, not the current time. A fill that takes longer
    // than the 60 s a live lobby has left therefore does not change the answer. DoNotOptimize
    // keeps the compiler from dropping a result nobody reads.
    auto timed = [&] {
        const auto t0 = Clock::now();
        const auto found = store->SearchLobbies(query, 10, at);
        benchmark::DoNotOptimize(found.data());
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    state.counters["first_query_ms"] = timed();
    for (auto _ : state) {
        // The lambda returns milliseconds, while SetIterationTime takes seconds.
        state.SetIterationTime(timed() / 1000);
    }
    // The store is closed before its files are removed. Redis keeps its lobbies until the next
    // flush.
    store.reset();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

// ---- ServiceLoad: a tetrad-services process measured from outside ----

struct Answer {
    // -1 means no complete answer came: the connection failed, timed out or was closed. It equals
    // no HTTP status, so callers comparing with 200 or 201 count it as a failure.
    int status = -1;
    std::string body;
};

// One kept-alive HTTP/1.1 connection, blocking; reopened when the server closed it.
class RawClient {
  public:
    // `source` is the local loopback address the connection comes from. It lets one machine appear
    // to the service as many clients, which matters where the rate limit applies per address.
    RawClient(std::uint16_t port, std::string source) : port_(port), source_(std::move(source)) {}
    ~RawClient() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The object owns its socket; a copy would close the same descriptor twice.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Sends one request and blocks until its whole reply is in. A broken connection is not
    // retried: that call returns the default Answer and the next call opens a new one. Replies are
    // framed by Content-Length only. An object serves one thread at a time, since the buffers are
    // shared between calls.
    Answer Call(const char* method, const char* path, const std::string& body = {},
                const std::string& token = {}) {
        if (fd_ < 0 && !Open()) {
            return {};
        }
        // Clearing keeps the string's capacity, so repeated calls seldom allocate and the load
        // generator costs less.
        request_.clear();
        request_.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: b\r\n");
        if (!token.empty()) {
            request_.append("Authorization: Bearer ").append(token).append("\r\n");
        }
        // Sent even when it is 0, so the server knows that a POST without a body ends at the
        // headers.
        request_.append("Content-Length: ").append(std::to_string(body.size()));
        request_.append("\r\n\r\n").append(body);
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the benchmark. A short send also drops the connection, because half a request
        // would garble whatever followed it.
        if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request_.size())) {
            Drop();
            return {};
        }
        std::size_t end;
        // Reads until the blank line that ends the headers; `end` is the offset where it starts.
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return {};
            }
        }
        Answer a;
        // The status code follows the nine characters of "HTTP/1.1 ".
        a.status = std::atoi(buffer_.c_str() + 9);
        std::size_t length = 0;
        // Leaving out the first letter matches both "Content-Length" and "content-Length". The
        // pattern is 15 characters long, which is the offset to the number. The check against
        // `end` ignores a match in the body, and without the header the length stays 0.
        const auto at = buffer_.find("ontent-Length: ");
        if (at != std::string::npos && at < end) {
            length = std::strtoull(buffer_.c_str() + at + 15, nullptr, 10);
        }
        // The body starts 4 bytes past `end`, after the blank line: with end 100 and length 20,
        // the reply is complete at 124 bytes.
        while (buffer_.size() < end + 4 + length) {
            if (!Fill()) {
                return {};
            }
        }
        a.body.assign(buffer_, end + 4, length);
        // Removes just this reply, so the next call's search starts at the reply that belongs to
        // it.
        buffer_.erase(0, end + 4 + length);
        return a;
    }

  private:
    bool Open() {
        fd_ = tetrad::testing::ConnectFromLoopback(port_, source_.c_str(), true);
        if (fd_ < 0) {
            return false;
        }
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A reply that stalls for 10 s makes recv fail, so the call counts as failed instead of
        // blocking its thread and the whole run.
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    }
    // The buffer is cleared with the socket: leftover bytes of a dead connection would be read as
    // the start of the next one's first reply.
    void Drop() {
        close(fd_);
        fd_ = -1;
        buffer_.clear();
    }
    // Appends what has arrived, up to 16 KB. A result of 0 means the server closed, a negative one
    // an error or the timeout; both drop the connection and empty buffer_, so after false the
    // caller must give up any offsets into it.
    bool Fill() {
        char chunk[16384];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            Drop();
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    std::uint16_t port_;
    std::string source_;
    // -1 means not connected, and makes the next Call open a connection.
    int fd_ = -1;
    std::string buffer_;
    std::string request_;
};

// Finds the value by text search, cheaper than parsing JSON for tens of thousands of answers. It
// relies on there being no space after the colon. In {"token":"abc"} the key starts at 1, the
// value at 1 + 9 = 10 and the closing quote is at 13, so the length is 13 - 1 - 9 = 3. Without a
// token the result is empty.
std::string TokenOf(const std::string& body) {
    const auto at = body.find("\"token\":\"");
    if (at == std::string::npos) {
        return {};
    }
    return body.substr(at + 9, body.find('"', at + 9) - at - 9);
}

// CPU seconds the process has used (user and system).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')'. An unreadable file, as when the process is gone, gives 0.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // The first word after the name is field 3 of the stat line; fields 14 and 15 are the user and
    // system time.
    for (int i = 3; rest >> field && i <= 15; ++i) {
        if (i == 14) {
            utime = std::atof(field.c_str());
        } else if (i == 15) {
            stime = std::atof(field.c_str());
        }
    }
    // The times are in clock ticks, commonly 100 a second, so a reading is exact to about 10 ms.
    // Over 60000 queries one tick comes to some 0.17 µs per call.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A SQLite file whose token table holds about `mb` MB of sign-ins of the stored kind (made once
// a run and copied for each backend).
std::filesystem::path TokenTable(int mb) {
    static std::map<int, std::filesystem::path> made;
    if (auto it = made.find(mb); it != made.end()) {
        return it->second;
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tetrad-token-table-" + std::to_string(getpid()) + "-" + std::to_string(mb));
    std::filesystem::create_directories(dir);
    const auto path = dir / "services.db";
    {
        // The store makes its schema; then rows of the size a stored sign-in has.
        auto store = tetrad::store::OpenStore("sqlite:" + path.string(), 1);
    }
    // The store above is closed by now, so this direct connection has the file to itself.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // Reckons about 110 bytes per row: 1024 MB gives 9761289 rows.
    const long long rows = static_cast<long long>(mb) * 1024 * 1024 / 110;
    // One transaction covers all rows, so there is one commit instead of millions. The negative
    // cache size is in KiB, here 256 MB. The closing checkpoint moves the write-ahead log into the
    // main file, which matters because Service copies services.db alone.
    const std::string fill =
        "PRAGMA cache_size=-262144; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 "
        "FROM n WHERE i < " +
        std::to_string(rows) +
        ") INSERT INTO tokens SELECT randomblob(32), lower(hex(randomblob(16))), "
        "9000000000000000 FROM n; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return made[mb] = path;
}

// A tetrad-services process on a fresh data directory (or a copy of `database`).
class Service {
  public:
    // Prepares the directory, builds the arguments, starts the process and waits until it answers.
    // A failed start does not throw; callers must ask Ready() before using the port.
    Service(const std::string& binary, bool baseline, const std::vector<std::string>& options,
            const std::filesystem::path& database = {}) {
        // The counter gives each instance its own directory. ServiceLoad needs this, as its logged
        // and unlogged services exist at the same time.
        dir_ = std::filesystem::temp_directory_path() /
               ("tetrad-service-load-" + std::to_string(getpid()) + "-" + std::to_string(++runs_));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        if (!database.empty()) {
            std::filesystem::copy_file(database, dir_ / "services.db");
            ::sync();  // the copy's writeback is not the service's work
        }
        port_ = tetrad::testing::FreeTcpPort();
        std::vector<std::string> args = {
            binary,       "--listen",    "127.0.0.1:" + std::to_string(port_),
            "--data-dir", dir_.string(), "--no-relay"};
        // Switches the rate limit off unless the caller names one, since the load comes from a
        // handful of addresses and would soon be refused.
        if (std::find(options.begin(), options.end(), "--rate") == options.end()) {
            args.insert(args.end(), {"--rate", "0"});
        }
        if (!baseline) {
            // The temporary stream is closed at the end of the statement, so the key file is
            // complete before the process starts.
            std::ofstream(dir_ / "sign-in.key", std::ios::binary) << std::string(32, 'k');
            args.insert(args.end(), {"--sign-in-key-file", (dir_ / "sign-in.key").string()});
            args.insert(args.end(), options.begin(), options.end());
            // More options for the build under test (say "--query-cache 0").
            if (const char* extra = tetrad::EnvironmentValue("TETRAD_SERVICES_ARGS")) {
                // Splits at whitespace without any quoting, so an option value cannot contain a
                // space.
                std::istringstream words(extra);
                for (std::string w; words >> w;) {
                    args.push_back(w);
                }
            }
        } else {
            // Leaves out the logging option along with its value, which is a separate element:
            // {"--log-requests", "all"} adds nothing, while {"--rate", "20"} passes through whole.
            for (const auto& o : options) {
                if (o.rfind("--log-requests", 0) != 0 && o != "none" && o != "all") {
                    args.push_back(o);
                }
            }
        }
        pid_ = tetrad::bench::Spawn(args, (dir_ / "services.log").string());
        // Tries up to 1000 times, 10 ms apart, so a service that never answers is given up after
        // about 10 s or more. Each probe is a fresh client, closed again at the end of its turn.
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            RawClient probe(port_, "127.0.0.1");
            if (probe.Call("GET", "/healthz").status == 200) {
                ready_ = true;
                break;
            }
        }
    }
    // The data is thrown away, so no orderly shutdown is needed. Waiting for the process ensures
    // it no longer writes to the directory being removed.
    ~Service() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

  private:
    static inline int runs_ = 0;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct Measured {
    double rate = 0;
    double p50ms = 0;
    double p99ms = 0;
    double cpuUsPerCall = 0;
    int failures = 0;
};

// `count` calls of `call(client, i)` over the clients, one thread each, and the server's CPU.
template <class Call>
Measured Drive(std::vector<std::unique_ptr<RawClient>>& clients, int count, pid_t server,
               Call call) {
    // The CPU time is read right before and after the load. It covers the whole server process, so
    // background work done meanwhile is counted in too.
    const double cpu0 = CpuSeconds(server);
    const LoadRun run = RunLoad(static_cast<int>(clients.size()), count,
                                [&](std::size_t c, int i) { return call(*clients[c], i); });
    const double cpu = CpuSeconds(server) - cpu0;
    Measured out;
    out.rate = static_cast<double>(run.ms.size()) / run.seconds;
    out.p50ms = run.Quantile(0.5);
    out.p99ms = run.Quantile(0.99);
    // Seconds become microseconds and are spread over all calls asked for, failed ones included.
    out.cpuUsPerCall = count > 0 ? cpu * 1e6 / count : 0;
    out.failures = run.failures;
    return out;
}

std::vector<std::unique_ptr<RawClient>> Clients(std::uint16_t port, int count) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int c = 0; c < count; ++c) {
        clients.push_back(
            std::make_unique<RawClient>(port, "127.0.0." + std::to_string(1 + c % 4)));
    }
    // One call each opens the connections now, so that connecting is not part of what Drive
    // measures.
    for (auto& c : clients) {
        (void)c->Call("GET", "/healthz");
    }
    return clients;
}

// redis-benchmark's SET against a Redis that appends every write and syncs once a second.
const tetrad::bench::RawRate& RedisSetEverySecond(int connections) {
    static std::map<int, tetrad::bench::RawRate> cache;
    if (auto it = cache.find(connections); it != cache.end()) {
        return it->second;
    }
    // The entry is made before the measurement, and a map never moves its entries, so the
    // reference stays valid. A run that yields nothing leaves the entry at its default and is not
    // repeated; ServiceLoad checks for a rate above 0.
    tetrad::bench::RawRate& out = cache[connections];
    const auto dir =
        std::filesystem::temp_directory_path() / ("tetrad-redis-aof-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::uint16_t port = tetrad::testing::FreeTcpPort();
    // The empty --save turns snapshots off, leaving the append log as the only disk work.
    const pid_t redis = tetrad::bench::Spawn(
        {"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
         "--appendonly", "yes", "--appendfsync", "everysec", "--dir", dir.string()},
        "/dev/null");
    // Gives the server a moment to start listening before redis-benchmark connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string file = (dir / "set.csv").string();
    // 400000 writes of 64 bytes to keys drawn from 100 million, so nearly every write makes a new
    // key instead of replacing one.
    const pid_t pid =
        tetrad::bench::Spawn({"redis-benchmark", "-h", "127.0.0.1", "-p", std::to_string(port),
                              "-c", std::to_string(connections), "-n", "400000", "-r", "100000000",
                              "-d", "64", "-t", "set", "--csv"},
                             file);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream csv(file);
    for (std::string line; std::getline(csv, line);) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string x; std::getline(ss, x, ',');) {
            // The CSV quotes each field. Field 1 is the rate and field 6 the p99 in milliseconds,
            // stored as microseconds. The header line and rows with fewer columns fail the check
            // below.
            x.erase(std::remove(x.begin(), x.end(), '"'), x.end());
            f.push_back(x);
        }
        if (f.size() >= 7 && f[0] == "SET") {
            out = {std::atof(f[1].c_str()), std::atof(f[6].c_str()) * 1000};
        }
    }
    kill(redis, SIGKILL);
    waitpid(redis, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

// The ten newest lobbies with a free slot, the same question LobbyRound asks.
const std::string kGameQuery = R"({"filters":[{"field":"AvailableSlots","op":"GT","value":"0"}],)"
                               R"("order":[{"field":"Created","asc":false}],"count":10})";

// A variable that is set but empty counts as unset. Only the baseline can come back empty, which
// callers take as the sign to skip.
std::string ServiceBinary(bool baseline) {
    const char* name = baseline ? "TETRAD_SERVICES_BASELINE_BINARY" : "TETRAD_SERVICES_BINARY";
    const char* v = tetrad::EnvironmentValue(name);
    if (v != nullptr && *v != '\0') {
        return v;
    }
    return baseline ? std::string() : std::string(TETRAD_SERVICES_DEFAULT_BINARY);
}

// range(0): sign-in connections; range(1): token table MB; range(2): 1 for the baseline binary.
void ServiceLoad(benchmark::State& state) {
    // Each iteration starts a service, then drives sign-ins, lobby creations and queries in that
    // order, since the later phases use the tokens of the first. The figures go into counters;
    // Redis is measured last.
    const int connections = static_cast<int>(state.range(0));
    const int tokenMb = static_cast<int>(state.range(1));
    const bool baseline = state.range(2) != 0;
    const std::string binary = ServiceBinary(baseline);
    if (binary.empty()) {
        state.SkipWithError("TETRAD_SERVICES_BASELINE_BINARY is not set");
        return;
    }
    // An empty path makes Service start without a copied database.
    const std::filesystem::path database = tokenMb > 0 ? TokenTable(tokenMb) : "";
    for (auto _ : state) {
        Service logged(binary, baseline, {"--log-requests", "all"}, database);
        if (!logged.Ready()) {
            state.SkipWithError("the service did not start");
            return;
        }
        auto signInClients = Clients(logged.Port(), connections);
        constexpr int kSignIns = 40000;
        std::vector<std::string> tokens(kSignIns);
        const Measured signIn =
            Drive(signInClients, kSignIns, logged.Pid(), [&](RawClient& c, int i) {
                Answer a = c.Call("POST", "/v1/auth/anonymous");
                tokens[static_cast<std::size_t>(i)] = TokenOf(a.body);
                return a.status == 200;
            });
        // Closes the sign-in connections, so creations and queries run over 64 connections however
        // many the sign-ins used.
        signInClients.clear();
        auto clients = Clients(logged.Port(), 64);
        // Fewer lobbies than sign-ins, so each is created by a different player.
        constexpr int kLobbies = 20000;
        const std::string lobby =
            // No relay join code: one a lobby names must be a live allocation of its creator's.
            R"({"name":"player","maxPlayers":2,"isPrivate":false,"data":{"Mode":)"
            R"({"value":"ABC234","visibility":"public","index":"S1"}}})";
        const Measured create = Drive(clients, kLobbies, logged.Pid(), [&](RawClient& c, int i) {
            return c.Call("POST", "/v1/lobbies", lobby, tokens[static_cast<std::size_t>(i)])
                       .status == 201;
        });
        constexpr int kQueries = 60000;
        // Tokens are used in turn: 60000 queries over 40000 tokens make query 45000 use token
        // 5000.
        auto query = [&](RawClient& c, int i) {
            return c.Call("POST", "/v1/lobbies/query", kGameQuery,
                          tokens[static_cast<std::size_t>(i % kSignIns)])
                       .status == 200;
        };
        const Measured queryLogged = Drive(clients, kQueries, logged.Pid(), query);
        state.counters["signin_per_s"] = signIn.rate;
        state.counters["signin_p50_ms"] = signIn.p50ms;
        state.counters["signin_p99_ms"] = signIn.p99ms;
        state.counters["create64_per_s"] = create.rate;
        state.counters["create64_p99_ms"] = create.p99ms;
        state.counters["query64_per_s"] = queryLogged.rate;
        state.counters["query64_p99_ms"] = queryLogged.p99ms;
        state.counters["query_cpu_us"] = queryLogged.cpuUsPerCall;
        state.counters["failures"] = signIn.failures + create.failures + queryLogged.failures;
        // The baseline is never given the logging option, so there is no logged and unlogged pair
        // to compare for it.
        if (!baseline) {
            clients.clear();
            Service quiet(binary, baseline, {"--log-requests", "none"}, database);
            auto quietClients = Clients(quiet.Port(), 64);
            // Setup only: 2000 players sign in and create one lobby each, and the results of both
            // runs are dropped. Only the queries after them are reported.
            std::vector<std::string> quietTokens(2000);
            Drive(quietClients, 2000, quiet.Pid(), [&](RawClient& c, int i) {
                Answer a = c.Call("POST", "/v1/auth/anonymous");
                quietTokens[static_cast<std::size_t>(i)] = TokenOf(a.body);
                return a.status == 200;
            });
            Drive(quietClients, 2000, quiet.Pid(), [&](RawClient& c, int i) {
                return c.Call("POST", "/v1/lobbies", lobby,
                              quietTokens[static_cast<std::size_t>(i)])
                           .status == 201;
            });
            const Measured queryQuiet =
                Drive(quietClients, kQueries, quiet.Pid(), [&](RawClient& c, int i) {
                    return c.Call("POST", "/v1/lobbies/query", kGameQuery,
                                  quietTokens[static_cast<std::size_t>(i % 2000)])
                               .status == 200;
                });
            state.counters["query64_unlogged_per_s"] = queryQuiet.rate;
            state.counters["query_unlogged_cpu_us"] = queryQuiet.cpuUsPerCall;
            // Below 1 means that logging slows queries: 0.9 is a rate one tenth lower.
            state.counters["logged_vs_unlogged"] = queryLogged.rate / queryQuiet.rate;
        }
        // A constant, so the time shown for this benchmark says nothing; the counters carry the
        // results.
        state.SetIterationTime(1);
    }
    // Both services ended with the loop body, so Redis does not share the machine with them.
    const auto& set = RedisSetEverySecond(connections);
    state.counters["redis_aof_set_per_s"] = set.rps;
    state.counters["redis_aof_set_p99_ms"] = set.p99us / 1000;
    if (set.rps > 0) {
        state.counters["signin_vs_redis_set"] = state.counters["signin_per_s"] / set.rps;
    }
}

// 64 addresses each send a query no index serves, at the default rate limit (20 a second), to a
// service holding 100 000 lobbies, while another client (from 10 addresses of its own) signs in
// 200 times a second for 5 s: that client's sign-in p50 / p99 and the slow queries' answers.
void SlowQueries(benchmark::State& state) {
    const bool baseline = state.range(0) != 0;
    const std::string binary = ServiceBinary(baseline);
    if (binary.empty()) {
        state.SkipWithError("TETRAD_SERVICES_BASELINE_BINARY is not set");
        return;
    }
    // Filled once per process and copied by each Service, so both binaries start from the same
    // lobbies. The store is closed when the lambda returns, before the first copy is made.
    static const std::filesystem::path filled = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("tetrad-slow-queries-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        auto store = tetrad::store::OpenStore("sqlite:" + (dir / "services.db").string(), 1);
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // Shifting the fill time by 3600 s makes even the half that FillStore backdates live: it
        // runs out 57 minutes from now, the rest after 61. A scan therefore meets 100 000 live
        // lobbies.
        FillStore(*store, 100000, now + 3600'000'000);  // still live for the next hour
        return dir / "services.db";
    }();
    for (auto _ : state) {
        // The default rate limit: the service's own, not the benchmark's "--rate 0".
        Service service(binary, baseline, {"--rate", "20"}, filled);
        if (!service.Ready()) {
            state.SkipWithError("the service did not start");
            return;
        }
        std::atomic<bool> stop{false};
        std::atomic<int> ok{0}, refused{0}, other{0};
        std::vector<std::thread> attackers;
        for (int a = 0; a < 64; ++a) {
            attackers.emplace_back([&, a] {
                RawClient c(service.Port(), "127.0.1." + std::to_string(1 + a));
                const std::string token = TokenOf(c.Call("POST", "/v1/auth/anonymous").body);
                // The name filter passes every lobby, and with two places at most none has more
                // than 5 free. Nothing matches, so the search cannot stop early at ten results.
                const std::string slow =
                    R"({"filters":[{"field":"Name","op":"NE","value":"x"},)"
                    R"({"field":"AvailableSlots","op":"GT","value":"5"}],"count":10})";
                // Steps of 50 ms on a fixed schedule make 20 queries a second. After an answer
                // slower than that, `next` lies in the past and the sleep returns at once, so the
                // thread sends without a pause until it has caught up.
                auto next = Clock::now();
                while (!stop) {
                    // 200 counts as answered and 400 as refused. Anything else, a rate limit reply
                    // or a lost connection (-1) among them, goes to `other`.
                    const int status = c.Call("POST", "/v1/lobbies/query", slow, token).status;
                    (status == 200 ? ok : status == 400 ? refused : other)++;
                    next += std::chrono::milliseconds(50);
                    std::this_thread::sleep_until(next);
                }
            });
        }
        // Lets the slow queries get going, so the sign-ins are measured under load from the first
        // one on.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<double> ms;
        std::vector<std::thread> signers;
        // Guards `ms`, which the ten sign-in threads append to.
        std::mutex mutex;
        for (int s = 0; s < 10; ++s) {
            signers.emplace_back([&, s] {
                RawClient c(service.Port(), "127.0.2." + std::to_string(1 + s));
                const auto end = Clock::now() + std::chrono::seconds(5);
                // 100 sign-ins per thread, one every 50 ms for 5 s, so 1000 over the ten threads.
                // That is 20 a second per address, just at the limit.
                for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds(50)) {
                    std::this_thread::sleep_until(next);
                    const auto t0 = Clock::now();
                    // Only successful sign-ins enter the percentiles. The signins counter tells
                    // how many of the 1000 they stand for.
                    if (c.Call("POST", "/v1/auth/anonymous").status == 200) {
                        std::lock_guard lock(mutex);
                        ms.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                    }
                }
            });
        }
        // The sign-ins finish first, while the slow queries still run; only then is `stop` set, so
        // no sign-in is measured on a service that is already idle again.
        for (auto& t : signers) {
            t.join();
        }
        stop = true;
        for (auto& t : attackers) {
            t.join();
        }
        state.counters["signin_p50_ms"] = Quantile(ms, 0.5);
        state.counters["signin_p99_ms"] = Quantile(ms, 0.99);
        state.counters["signins"] = static_cast<double>(ms.size());
        state.counters["slow_answered"] = ok.load();
        state.counters["slow_refused_400"] = refused.load();
        state.counters["slow_other"] = other.load();
        state.SetIterationTime(1);
    }
}

}  // namespace

// The run with baseline 1 is skipped unless TETRAD_SERVICES_BASELINE_BINARY is set.
BENCHMARK(SlowQueries)
    ->ArgName("baseline")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The product gives six runs without a token table; the two Args add one run per binary with a
// 1024 MB table at 256 connections. One iteration each, as a single one already makes over a
// hundred thousand calls.
BENCHMARK(ServiceLoad)
    ->ArgNames({"connections", "token_mb", "baseline"})
    ->ArgsProduct({{16, 64, 256}, {0}, {0, 1}})
    ->Args({256, 1024, 0})
    ->Args({256, 1024, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Eight runs, two sizes by four shapes. Each fills its store once and then times 20 queries after
// the first.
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
// Needs one iteration only, since the loop measures nothing itself.
BENCHMARK(RedisBenchmarkRow)
    ->Name("redis-benchmark")
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK_MAIN();
