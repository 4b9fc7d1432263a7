/*
 * Serves the lobby and relay API over HTTP on top of a store. A request passes the CORS layer,
 * then Handle, Dispatch and Answer, which match a route, apply the rate limit and check the
 * sign-in before the route's handler runs; whatever is thrown on the way becomes an answer in
 * Failure. Handlers that wait for a commit or a long query return a response with `later` set, and
 * the answer is given from another thread. Query answers may come from a cache tied to the store's
 * count of lobby changes. The server must stop before the query pool goes, and the request log is
 * flushed last.
 */
#include "api/ApiServer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <variant>

#include "api/Auth.h"
#include "api/RateLimiter.h"
#include "platform/engine/base/Utf8.h"
#include "relay/RelayToken.h"
#include "store/LobbyJson.h"

namespace tetrad::api {

// The allocation's connection data is the relay token the game hands back to the relay.
static_assert(wire::kRelayTokenBytes == relay::RelayToken::kSize);

namespace {

// Draws of a random lobby code or join code before the request is refused with 503.
constexpr int kCodeAttempts = 32;

HttpResponse Reply(int status, const nlohmann::json& body) {
    return HttpResponse{status, wire::Dump(body), {}, {}, {}};
}

HttpResponse Error(int status, const std::string& text) {
    return HttpResponse{status, ErrorBody(text), {}, {}, {}};
}

// The request body as T, or the 400 answer that says what is wrong with it.
template <typename T>
std::variant<T, HttpResponse> DecodeBody(const HttpRequest& req) {
    // Callers look for the HttpResponse alternative first and return it as it is, so a handler
    // goes on only with a fully decoded request.
    auto decoded = wire::Decode<T>(req.body);
    if (!decoded) {
        return Error(400, decoded.error);
    }
    return std::move(*decoded.value);
}

store::Micros Seconds(double seconds) {
    // Rounded, not cut off, so a fraction that binary floating point holds slightly too low does
    // not lose a microsecond: 0.25 gives 250000.
    return static_cast<store::Micros>(std::llround(seconds * 1e6));
}

// An id from a path in its canonical lower-case form, or "" when it is no UUID.
std::string CanonicalId(const std::string& text) {
    // The store is asked with the text ToUuid writes, so an id sent in another accepted spelling
    // still finds its row.
    auto id = relay::FromUuid(text);
    return id ? relay::ToUuid(*id) : std::string();
}

// Join codes are looked up in upper case, so a player may type "ab3x" for "AB3X". Only ASCII
// letters change, whatever the locale.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

}  // namespace

wire::Lobby LobbyView(const store::LobbyRecord& lobby, const std::string& reader) {
    return store::ViewOfLobby(lobby, reader);
}

// Request lines go to the sink from a thread of their own, a burst at a time: a sink that writes
// and flushes each line under a lock would otherwise make every request thread queue for it. Lines
// beyond kMaxWaiting are dropped, and how many is logged, rather than memory growing without end.
class ApiServer::RequestLog {
  public:
    explicit RequestLog(std::function<void(LogLevel, const std::string&)> sink)
        : sink_(std::move(sink)), thread_([this] { Run(); }) {}
    ~RequestLog() {
        {
            // Run returns only when it is stopping and nothing waits, so lines added before this
            // point still reach the sink before the join ends.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    void Add(std::string line) {
        {
            std::lock_guard lock(mutex_);
            if (waiting_.size() >= kMaxWaiting) {
                // A dropped line is not counted in added_; Flush would otherwise wait for a line
                // that is never written.
                ++dropped_;
                return;
            }
            waiting_.push_back(std::move(line));
            ++added_;
        }
        wake_.notify_one();
    }

    void Flush() {
        std::unique_lock lock(mutex_);
        // Waits only for the lines added so far. With added_ at 7 and written_ at 5 it returns
        // once written_ reaches 7, even if added_ has gone on to 9 meanwhile.
        const std::uint64_t target = added_;
        delivered_.wait(lock, [&] { return written_ >= target; });
    }

  private:
    static constexpr std::size_t kMaxWaiting = 65536;

    void Run() {
        std::vector<std::string> burst;
        std::unique_lock lock(mutex_);
        for (;;) {
            // Waking on waiting_ alone is enough to report drops too: dropped_ grows only while
            // waiting_ is full, and both are taken in the same turn below.
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty() && stopping_) {
                return;
            }
            // The swap takes the whole burst and hands back an empty vector with its old capacity.
            // The sink then runs without the lock, so Add does not wait for a slow write.
            burst.swap(waiting_);
            const std::uint64_t dropped = std::exchange(dropped_, 0);
            lock.unlock();
            for (const std::string& line : burst) {
                sink_(LogLevel::Info, line);
            }
            if (dropped > 0) {
                sink_(LogLevel::Warning, std::to_string(dropped) +
                                             " request lines dropped: the log could not keep up");
            }
            const std::size_t count = burst.size();
            burst.clear();
            lock.lock();
            // Raised only after the sink has returned for the whole burst, so Flush means
            // delivered and not merely taken from the queue.
            written_ += count;
            delivered_.notify_all();
        }
    }

    std::function<void(LogLevel, const std::string&)> sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable delivered_;
    std::vector<std::string> waiting_;
    std::uint64_t added_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// Threads apart from the event loops for the queries too long to answer on one: a loop blocked
// for milliseconds would hold up every connection it serves.
class ApiServer::QueryPool {
  public:
    QueryPool(int threads, std::size_t maxWaiting) : maxWaiting_(maxWaiting) {
        for (int i = 0; i < std::max(1, threads); ++i) {
            // On Linux a niceness belongs to a thread, so passing gettid() lowers this thread
            // alone and leaves the event loops as they are.
            threads_.emplace_back([this] {
                // Below the loops: a flood of long queries takes what CPU they leave.
                setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
                Run();
            });
        }
    }
    ~QueryPool() {
        {
            // The threads finish all work already posted before they end, so each waiting query
            // still gets its answer; this can take as long as those queries do.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    QueryPool(const QueryPool&) = delete;
    QueryPool& operator=(const QueryPool&) = delete;

    // False when too many wait already.
    bool Post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            // Work a thread has already taken does not count: with 2 threads and maxWaiting_ 4, up
            // to 6 queries can be in hand.
            if (waiting_.size() >= maxWaiting_) {
                return false;
            }
            waiting_.push_back(std::move(work));
        }
        wake_.notify_one();
        return true;
    }

  private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;  // stopping, and everything handed over is done
            }
            std::function<void()> work = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            // Run without the lock, so the other threads can take work meanwhile. The work must
            // not throw, since an exception leaving a thread ends the program; SearchLobbies
            // catches what its query throws.
            work();
            lock.lock();
        }
    }

    static constexpr int kNiceness = 10;
    std::size_t maxWaiting_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The answers of recent queries for readers who belong to none of their lobbies (the answer is the
// same for all of them). Each is kept with the store's count of lobby changes read before it was
// made: once the count has moved (a write on any node, the relay dropping an allocation's lobbies,
// a sweep) it answers no more, nor once one of its lobbies has expired.
class ApiServer::AnswerCache {
  public:
    explicit AnswerCache(store::Micros lifetime) : lifetime_(lifetime) {}

    // The kept answer, unless `reader` appears in it (then it may see more: it is answered anew).
    std::shared_ptr<const std::string> Find(const std::string& key, const std::string& reader,
                                            std::uint64_t lobbyChanges, store::Micros now) {
        // A shared pointer, so the text can be searched after the lock is released even if Keep
        // replaces or clears the entry meanwhile.
        std::shared_ptr<const std::string> body;
        {
            std::lock_guard lock(mutex_);
            auto it = kept_.find(key);
            // An entry holds from `at` up to but not including `until`. A time before `at` means
            // the clock was set back, which would otherwise stretch the entry's life.
            if (it == kept_.end() || it->second.lobbyChanges != lobbyChanges ||
                now >= it->second.until || now < it->second.at) {
                return nullptr;
            }
            body = it->second.body;
        }
        // A plain text search: the quoted id may also turn up in some other field, which costs no
        // more than a fresh read of the store.
        const std::string quoted = "\"" + reader + "\"";
        return body->find(quoted) == std::string::npos ? body : nullptr;
    }
    // `lobbyChanges` as read before the answer was; `firstExpiry`: when its first lobby expires.
    void Keep(const std::string& key, std::string body, std::uint64_t lobbyChanges,
              store::Micros now, store::Micros firstExpiry) {
        std::lock_guard lock(mutex_);
        // Bounded in count and bytes: crafted queries could otherwise fill memory with answers.
        if (auto old = kept_.find(key); old != kept_.end()) {
            // bytes_ is the sum of key and body sizes of all entries. An old answer under the same
            // key leaves the sum before the limit is tested, so it is not counted twice.
            bytes_ -= key.size() + old->second.body->size();
            kept_.erase(old);
        }
        // At either limit everything is dropped, not just the oldest entry. With 31 MiB kept, a
        // new answer of 2 MiB empties the cache and is then the only one in it.
        if (kept_.size() >= kMaxKept || bytes_ + key.size() + body.size() > kMaxBytes) {
            kept_.clear();
            bytes_ = 0;
        }
        // Counted before the next statement moves the body away and leaves its size unspecified.
        bytes_ += key.size() + body.size();
        kept_[key] = {std::make_shared<const std::string>(std::move(body)), now,
                      std::min(now + lifetime_, firstExpiry), lobbyChanges};
    }

  private:
    static constexpr std::size_t kMaxKept = 1024;
    // 32 MiB, over keys and bodies together.
    static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;
    struct Kept {
        std::shared_ptr<const std::string> body;
        // The entry is valid from `at` until `until`, which is the cache lifetime or the first
        // expiry among its lobbies, whichever comes first.
        store::Micros at = 0;
        store::Micros until = 0;
        std::uint64_t lobbyChanges = 0;
    };
    store::Micros lifetime_;
    std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
    std::size_t bytes_ = 0;
};

// A route: method and path segments, "{}" standing for one id; `player` is empty for the routes
// that need no sign-in.
struct ApiServer::Route {
    std::string method;
    std::vector<std::string> pattern;
    bool signedIn = true;
    // `lobbyChanges`: the store's count of lobby changes, read with the sign-in check, for the
    // routes that want it (readsLobbies).
    std::function<HttpResponse(const std::string& player, const std::string& id,
                               const HttpRequest& req, std::uint64_t lobbyChanges)>
        handler;
    bool readsLobbies = false;

    // Health and metrics: polled by machines, never rate-limited.
    bool IsProbe() const { return pattern.size() == 1; }

    // "/v1/lobbies/{id}/join"
    std::string Label() const {
        // The pattern and not the path asked for makes the label, so metrics get one series per
        // route instead of one per lobby id.
        std::string label;
        for (const auto& segment : pattern) {
            label += "/" + (segment == "{}" ? std::string("{id}") : segment);
        }
        return label;
    }

    // The id the path carries ("" when none), or nothing when the route does not match.
    std::optional<std::string> Match(const HttpRequest& req) const {
        // Both sides must have the same number of segments: "/v1/lobbies/x/join" has four and
        // never fits the three of "/v1/lobbies/{}".
        if (req.segments.size() != pattern.size()) {
            return std::nullopt;
        }
        std::string id;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == "{}") {
                if (req.segments[i].empty()) {
                    return std::nullopt;
                }
                // One id is all a handler gets, so a pattern may hold "{}" once; with two, the
                // last would win.
                id = req.segments[i];
            } else if (pattern[i] != req.segments[i]) {
                return std::nullopt;
            }
        }
        return id;
    }
};

// The signing keys are the configured ones, else one derived from the relay secret, else none, and
// then SignIn stores its tokens. The initializers read options_ and not the parameter, which has
// been moved from, so options_ must stay declared before signer_, cors_ and limiter_.
ApiServer::ApiServer(ApiOptions options, store::Store& store)
    : options_(std::move(options)),
      store_(store),
      signer_(!options_.signInKeys.empty() ? options_.signInKeys
              : options_.relaySecret.empty()
                  ? std::vector<TokenSigner::Key>{}
                  : std::vector<TokenSigner::Key>{SignInKeyFromRelaySecret(options_.relaySecret)}),
      cors_(options_.corsOrigins),
      limiter_(std::make_unique<RateLimiter>(options_.ratePerSecond, options_.rateBurst)) {
    // Never empty from here on: OpenAllocation takes the front entry as the default region.
    if (options_.regions.empty()) {
        options_.regions = {"local"};
    }
    // routes_ is filled only here, before Start can be called, and request threads then read it
    // without a lock.
    AddRoutes();
    HttpLimits limits;
    limits.maxBodyBytes = options_.maxBodyBytes;
    limits.headerTimeoutSeconds = options_.headerTimeoutSeconds;
    limits.bodyTimeoutSeconds = options_.bodyTimeoutSeconds;
    limits.maxConnections = options_.maxConnections;
    limits.maxConnectionsPerAddress = options_.maxConnectionsPerAddress;
    limits.maxConnectionsPerPrefix = options_.maxConnectionsPerPrefix;
    limits.threads = options_.threads;
    // The callbacks reach members that are made further down (answers_, queryPool_, requestLog_).
    // That works because requests come only after Start, which cannot be called before this
    // constructor is done.
    http_ = std::make_unique<HttpServer>(
        limits,
        [this](const HttpRequest& req) {
            return cors_.Answer(req, [this](const HttpRequest& r) { return Handle(r); });
        },
        [this](const HttpRequest& req, const HttpResponse& res, double seconds) {
            metrics_.CountAnswer(res.route, res.status, seconds);
            LogAnswer(req, res);
        },
        [this](const std::string& why) {
            Log(LogLevel::Error, why + "; no longer serving");
            if (onListenerFailure_) {
                onListenerFailure_(why);
            }
        });
    // Needs http_: the readers registered there refer to its counters.
    AddConnectionMetrics();
    // logRequests switched off wins over whatever requestLogging says.
    if (!options_.logRequests) {
        options_.requestLogging = RequestLogging::None;
    }
    // With 0 or less answers_ stays null, and SearchLobbies and QueryAnswer pass the cache by.
    if (options_.queryCacheSeconds > 0) {
        answers_ = std::make_unique<AnswerCache>(Seconds(options_.queryCacheSeconds));
    }
    queryPool_ = std::make_unique<QueryPool>(
        options_.queryThreads, static_cast<std::size_t>(std::max(1, options_.maxWaitingQueries)));
    // A null requestLog_ is what turns LogAnswer and FlushRequestLog into no-ops.
    if (options_.requestLogging != RequestLogging::None) {
        requestLog_ = std::make_unique<RequestLog>(
            [this](LogLevel level, const std::string& line) { Log(level, line); });
    }
}

void ApiServer::AddConnectionMetrics() {
    // The lambdas below keep this reference, so metrics_ may be scraped only while http_ exists.
    const HttpCounters& c = http_->Counters();
    metrics_.AddGauge("tetrad_http_connections", "Open HTTP connections",
                      [&c] { return static_cast<double>(c.open.load()); });
    metrics_.AddCounter("tetrad_http_connections_refused_total",
                        "Connections refused for the per-address, per-network or total cap", [&c] {
                            return static_cast<std::uint64_t>(c.refusedPerAddress.load() +
                                                              c.refusedPerPrefix.load() +
                                                              c.refusedTotal.load());
                        });
    metrics_.AddCounter("tetrad_http_idle_connections_closed_total",
                        "Idle connections closed to admit a new one at the total cap",
                        [&c] { return static_cast<std::uint64_t>(c.idleClosedForNew.load()); });
    metrics_.AddCounter("tetrad_http_connections_timed_out_total",
                        "Connections cut because a header or body deadline passed",
                        [&c] { return static_cast<std::uint64_t>(c.timedOut.load()); });
    metrics_.AddCounter("tetrad_http_received_bytes_total", "Bytes of requests read",
                        [&c] { return static_cast<std::uint64_t>(c.bytesIn.load()); });
    metrics_.AddCounter("tetrad_http_sent_bytes_total", "Bytes of answers written",
                        [&c] { return static_cast<std::uint64_t>(c.bytesOut.load()); });
    // This value is read from the store at every scrape. When the store fails it is NaN, so the
    // other metrics still come through and a failure is not mistaken for zero lobbies.
    metrics_.AddGauge("tetrad_open_lobbies", "Lobbies with a free place", [this] {
        try {
            return static_cast<double>(store_.CountOpenLobbies(Now()));
        } catch (const std::exception&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    });
}

ApiServer::~ApiServer() {
    // First, so that no request can start another probe while the last one is joined. The probe
    // thread uses this object, and destroying a thread that is still joinable would end the
    // program.
    Stop();
    // A probe still waiting for the store ends with the store's own timeout.
    if (prober_.joinable()) {
        prober_.join();
    }
}

// Every line passes here escaped: paths, methods and store errors carry text from requests.
void ApiServer::Log(LogLevel level, const std::string& message) const {
    const std::string line = EscapeForLog(message);
    if (options_.log) {
        options_.log(level, line);
        return;
    }
    std::cerr << LogLevelName(level) << ": " << line << std::endl;
}

// Method, path, status and peer only: headers and bodies carry tokens and keys.
void ApiServer::LogAnswer(const HttpRequest& req, const HttpResponse& res) {
    if (!requestLog_) {
        return;
    }
    // Errors are logged whatever the sampling says; only the answers below 400 are thinned out.
    const bool error = res.status >= 400;
    if (!error) {
        if (options_.requestLogging == RequestLogging::Errors) {
            return;
        }
        const auto every = static_cast<std::uint64_t>(std::max(1, options_.requestLogSample));
        // With a sample of 10 the answers numbered 0, 10, 20 and so on are logged. Errors do not
        // advance the number. Relaxed order is enough, since nothing else hangs on this counter.
        if (every > 1 && answersSeen_.fetch_add(1, std::memory_order_relaxed) % every != 0) {
            return;
        }
    }
    std::string line;
    // The 8 covers the three spaces and a three-digit status, so the line is built with one
    // allocation.
    line.reserve(req.remoteAddress.size() + req.method.size() + req.path.size() + 8);
    line.append(req.remoteAddress).append(" ").append(req.method).append(" ").append(req.path);
    line.append(" ").append(std::to_string(res.status));
    requestLog_->Add(std::move(line));
}

void ApiServer::FlushRequestLog() {
    if (requestLog_) {
        requestLog_->Flush();
    }
}

store::Micros ApiServer::Now() const {
    // A clock given in the options replaces the system's everywhere the store is told a time; both
    // count in microseconds.
    if (options_.clock) {
        return options_.clock();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Creation times strictly increase on one node, so "newest first" never ties here.
store::Micros ApiServer::NextCreated() {
    const store::Micros now = Now();
    store::Micros last = lastCreated_.load();
    store::Micros next = std::max(now, last + 1);
    // A failed exchange loads the current value into `last`, so `next` is worked out again from
    // it. If two threads both see 1000 as `last` at time 1000, one gets 1001 and the other 1002.
    // After the clock is set back, times go on from the last one by single microseconds.
    while (!lastCreated_.compare_exchange_weak(last, next)) {
        next = std::max(now, last + 1);
    }
    return next;
}

std::uint16_t ApiServer::Bind(const std::string& host, std::uint16_t port) {
    port_ = http_->Bind(host, port);
    return port_;
}

void ApiServer::Start(std::function<void(const std::string&)> onListenerFailure) {
    // Stored before the server starts, because its failure callback reads it from then on.
    onListenerFailure_ = std::move(onListenerFailure);
    http_->Start();
}

void ApiServer::Stop() {
    // SearchLobbies posts to the pool without a null check, so requests must have ended before
    // queryPool_ is reset. The destructor calls Stop again, and every step here allows that.
    if (http_) {
        http_->Stop();
    }
    queryPool_.reset();  // after the server: a query it handed over is answered first
    FlushRequestLog();
}

void ApiServer::AddRoutes() {
    using Req = const HttpRequest&;
    using Id = const std::string&;
    using Player = const std::string&;
    using Changes = std::uint64_t;
    // Dispatch takes the first route that fits. No two routes below with the same method fit the
    // same path, so their order has no effect yet; a new one that overlaps must be placed with
    // care.
    auto add = [this](std::string method, std::vector<std::string> pattern, bool signedIn,
                      decltype(Route::handler) handler) {
        routes_.push_back(
            {std::move(method), std::move(pattern), signedIn, std::move(handler), false});
    };
    // A pattern of one segment makes a route a probe, which the rate limiter passes over. Any
    // further route of one segment would be exempt as well.
    add("GET", {"healthz"}, false, [this](Player, Id, Req, Changes) {
        const bool ok = StoreHealthy();
        return Reply(ok ? 200 : 503, {{"status", ok ? "ok" : "store unavailable"}});
    });
    add("GET", {"metrics"}, false, [this](Player, Id, Req, Changes) {
        return HttpResponse{200,
                            metrics_.Scrape(),
                            {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}},
                            {},
                            {}};
    });
    add("POST", {"v1", "auth", "anonymous"}, false,
        [this](Player, Id, Req, Changes) { return SignIn(); });
    add("DELETE", {"v1", "auth", "token"}, true,
        [this](Player, Id, Req req, Changes) { return SignOut(req); });
    add("POST", {"v1", "lobbies"}, true,
        [this](Player p, Id, Req req, Changes) { return CreateLobby(p, req); });
    add("POST", {"v1", "lobbies", "query"}, true,
        [this](Player p, Id, Req req, Changes changes) { return SearchLobbies(p, req, changes); });
    // Marks the route added just above, so nothing may come between the two. Without it the
    // handler would be given 0 instead of the store's count.
    routes_.back().readsLobbies = true;
    add("GET", {"v1", "lobbies", "{}"}, true,
        [this](Player p, Id id, Req, Changes) { return GetLobby(p, id); });
    add("POST", {"v1", "lobbies", "{}", "join"}, true,
        [this](Player p, Id id, Req, Changes) { return JoinLobby(p, id); });
    add("DELETE", {"v1", "lobbies", "{}"}, true,
        [this](Player p, Id id, Req, Changes) { return DeleteLobby(p, id); });
    add("GET", {"v1", "relay", "regions"}, true,
        [this](Player, Id, Req, Changes) { return Regions(); });
    add("POST", {"v1", "relay", "allocations"}, true,
        [this](Player p, Id, Req req, Changes) { return OpenAllocation(p, req); });
    add("POST", {"v1", "relay", "allocations", "{}", "joincode"}, true,
        [this](Player p, Id id, Req, Changes) { return JoinCode(p, id); });
    add("POST", {"v1", "relay", "join"}, true,
        [this](Player p, Id, Req req, Changes) { return JoinRelay(p, req); });
}

// Runs at most one probe at a time and starts one at most every second, on its own thread, since
// the store may hang. Callers wait for it until a deadline counted from the probe's start. With a
// deadline of 2 s, a caller 1.5 s in waits up to 0.5 s more, and one 3 s in is told false at once.
bool ApiServer::StoreHealthy() {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(healthMutex_);
    if (!probing_ && now - lastHealthProbe_ >= std::chrono::seconds(1)) {
        if (prober_.joinable()) {
            // Cannot deadlock though healthMutex_ is held: the thread clears probing_ under that
            // mutex, so having the lock and seeing false means it has already let go of it.
            prober_.join();  // done: probing_ is false
        }
        probing_ = true;
        lastHealthProbe_ = now;
        // The thread takes healthMutex_ only once the store has answered, and the wait below
        // releases it, so callers do not block the result.
        prober_ = std::thread([this] {
            bool ok = false;
            try {
                ok = store_.Healthy();
            } catch (...) {
            }
            std::lock_guard done(healthMutex_);
            storeHealthy_ = ok;
            probing_ = false;
            healthProbed_.notify_all();
        });
    }
    if (probing_) {
        const auto deadline =
            lastHealthProbe_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options_.healthDeadlineSeconds));
        if (!healthProbed_.wait_until(lock, deadline, [this] { return !probing_; })) {
            return false;
        }
    }
    // Between probes this is the last result, unless Failure has set it to false since.
    return storeHealthy_;
}

// The signed-in player of the request's bearer token, or nothing.
std::optional<std::string> ApiServer::SignedInPlayer(const HttpRequest& req,
                                                     std::uint64_t* lobbyChanges) {
    // Accepts both kinds of token: a signed one carries its player and expiry, and the store is
    // asked only whether it was revoked; any other is looked up in the store by its hash.
    auto token = BearerToken(req.authorization);
    if (!token) {
        return std::nullopt;
    }
    if (auto claims = signer_.Check(*token)) {
        const store::Micros now = Now();
        if (claims->expiresAt <= now) {
            return std::nullopt;
        }
        if (lobbyChanges) {
            // One call to the store answers both questions, so a query does not pay for a second
            // one.
            const auto checked = store_.CheckTokenAndLobbies(claims->hash, now);
            *lobbyChanges = checked.lobbyChanges;
            if (checked.revoked) {
                return std::nullopt;
            }
        } else if (store_.IsTokenRevoked(claims->hash, now)) {
            return std::nullopt;
        }
        return std::move(claims->playerId);
    }
    if (lobbyChanges) {
        *lobbyChanges = store_.LobbyChanges();
    }
    // A text HashToken does not accept names no player, and the store is not asked for one.
    auto hash = HashToken(*token);
    return hash ? store_.PlayerOfToken(*hash, Now()) : std::nullopt;
}

HttpResponse ApiServer::Dispatch(const HttpRequest& req) {
    // The method is compared first, so a known path with the wrong method ends in the 404 below
    // like an unknown path.
    for (const Route& route : routes_) {
        if (route.method != req.method) {
            continue;
        }
        if (const auto id = route.Match(req)) {
            HttpResponse res = Answer(route, *id, req);
            res.route = route.Label();
            return res;
        }
    }
    // Requests that fit no route count against the same limit. Answer makes its own check for the
    // others, so a request is charged only once.
    if (!limiter_->Allow(req.remoteAddress)) {
        return Error(429, "too many requests; slow down");
    }
    // Files come after the routes, so a file cannot hide an API path. The fixed label keeps each
    // file from getting a metrics series of its own.
    if (options_.files && req.method == "GET") {
        if (std::optional<HttpResponse> file = options_.files(req)) {
            file->route = "files";
            return std::move(*file);
        }
    }
    return Error(404, "no such resource");
}

HttpResponse ApiServer::Answer(const Route& route, const std::string& id, const HttpRequest& req) {
    // Comes before the token is looked at, so requests with made-up tokens are limited before they
    // reach the store.
    if (!route.IsProbe() && !limiter_->Allow(req.remoteAddress)) {
        HttpResponse res = Error(429, "too many requests; slow down");
        res.headers.emplace_back("Retry-After", std::to_string(limiter_->RetryAfterSeconds()));
        return res;
    }
    if (!route.signedIn) {
        return route.handler({}, id, req, 0);
    }
    // Besides giving a clearer message, this is what lets SignOut use the bearer token without
    // checking that there is one.
    if (!BearerToken(req.authorization)) {
        return Error(401, "missing bearer token; sign in first");
    }
    // Read before the handler runs and stays 0 for routes without readsLobbies, which must not use
    // it.
    std::uint64_t lobbyChanges = 0;
    const auto player = SignedInPlayer(req, route.readsLobbies ? &lobbyChanges : nullptr);
    if (!player) {
        return Error(401, "unknown or expired token; sign in again");
    }
    return route.handler(*player, id, req, lobbyChanges);
}

HttpResponse ApiServer::Handle(const HttpRequest& req) {
    // Covers only what runs inside the handler. Work that answers later runs after this has
    // returned and has to call Failure itself.
    try {
        return Dispatch(req);
    } catch (...) {
        return Failure(req.method, req.path, std::current_exception());
    }
}

// Takes the exception as a pointer because the store's callbacks hand one over with no exception
// in flight; throwing it again sorts it by type. A costly query is told to the client, while the
// text of the other errors goes only to the log.
HttpResponse ApiServer::Failure(const std::string& method, const std::string& path,
                                std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const store::QueryTooCostly& e) {
        return Error(400, e.what());
    } catch (const store::StoreError& e) {
        Log(LogLevel::Error, "store failed on " + method + " " + path + ": " + e.what());
        // Health says so at once, until a probe finds the store taking writes again.
        storeHealthy_ = false;
        return Error(503, "storage unavailable; try again");
    } catch (const std::exception& e) {
        Log(LogLevel::Error, "failed on " + method + " " + path + ": " + e.what());
        return Error(500, "internal error");
    } catch (...) {
        return Error(500, "internal error");
    }
}

// Every one of kCodeAttempts random codes was in use: the code space is (nearly) full.
HttpResponse ApiServer::NoFreeCode(const std::string& what) const {
    Log(LogLevel::Error, "no free " + what + " after " + std::to_string(kCodeAttempts) + " draws");
    return Error(503, "no free " + what + "; try again");
}

// A signed token needs no write. Without a key the token is stored: that sign-in is answered once
// its row is committed, without holding a request thread while it waits; the answer is made
// beforehand, since the store tells sign-ins one after another on its commit thread.
HttpResponse ApiServer::SignIn() {
    // Each sign-in makes a new player; nothing links it to an earlier one.
    const std::string player = NewUuid();
    const store::Micros now = Now();
    const store::Micros expiresAt = now + Seconds(options_.tokenLifetimeSeconds);
    if (signer_.CanSign()) {
        HttpResponse res = Reply(
            200, wire::ToJson(wire::SignInResponse{player, signer_.Issue(player, now, expiresAt)}));
        metrics_.CountSignIn();
        return res;
    }
    const std::string token = NewToken();
    // Only the hash goes to the store, while the token itself appears only in the answer.
    // HashToken must accept what NewToken makes, as the result is used unchecked.
    const store::TokenHash hash = *HashToken(token);
    HttpResponse res;
    // Everything is captured by value, because the request and these locals are gone when it runs.
    res.later = [this, hash, expiresAt, player,
                 signedIn = Reply(200, wire::ToJson(wire::SignInResponse{player, token}))](
                    AnswerLater answer) mutable {
        store_.PutTokenThen(hash, player, expiresAt,
                            [this, signedIn = std::move(signedIn),
                             answer = std::move(answer)](std::exception_ptr e) mutable {
                                // The sign-in is counted only once its row is committed, so a
                                // failed write does not show up in the metric.
                                if (e) {
                                    answer(Failure("POST", "/v1/auth/anonymous", e));
                                    return;
                                }
                                metrics_.CountSignIn();
                                answer(std::move(signedIn));
                            });
    };
    return res;
}

// The token of the request stops opening the API, on every node sharing the store.
HttpResponse ApiServer::SignOut(const HttpRequest& req) {
    // Answer has refused requests without a bearer token, so there is one here.
    const std::string_view token = *BearerToken(req.authorization);
    if (auto claims = signer_.Check(token)) {
        store_.RevokeToken(claims->hash, claims->expiresAt);
    } else if (auto hash = HashToken(token)) {
        // A stored token's own expiry is not at hand. A full lifetime from now reaches past it,
        // since the token was issued earlier, provided the lifetime setting has not been
        // shortened.
        store_.RevokeToken(*hash, Now() + Seconds(options_.tokenLifetimeSeconds));
    }
    return HttpResponse{204, {}, {}, {}, {}};
}

HttpResponse ApiServer::CreateLobby(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::CreateLobbyRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    auto& request = std::get<wire::CreateLobbyRequest>(decoded);
    store::LobbyRecord lobby;
    // This time serves as the creation time, the source of the id, the start of the lifetime and
    // the "now" for the join code lookup, so they cannot disagree.
    lobby.created = NextCreated();
    lobby.id = NewTimeOrderedUuid(lobby.created);
    lobby.name = request.name;
    lobby.hostId = player;
    lobby.maxPlayers = request.maxPlayers;
    lobby.isPrivate = request.isPrivate;
    lobby.players = {player};
    lobby.data = std::move(request.data);
    lobby.expiresAt = lobby.created + Seconds(options_.lobbyLifetimeSeconds);
    // The game names its relay allocation by join code, and players who join go to that host: the
    // code must be the creator's own live host allocation, and the lobby no bigger than it. A
    // lobby naming another's code or none live would draw players to a host that is not there.
    if (auto entry = lobby.data.find(wire::kRelayJoinCodeKey); entry != lobby.data.end()) {
        auto allocation = store_.AllocationOfJoinCode(Upper(entry->second.value), lobby.created);
        if (!allocation || allocation->ownerId != player || !allocation->isHost) {
            return Error(403,
                         "field \"data.RelayJoinCode\": is not the join code of a live relay "
                         "allocation of yours");
        }
        // A token with maxClients 0 sets no bound here. With 4, a lobby for 4 players passes and
        // one for 5 is refused.
        const auto token = relay::RelayToken::Decode(allocation->token);
        if (token && token->maxClients > 0 && lobby.maxPlayers > token->maxClients) {
            return Error(400,
                         "field \"maxPlayers\": is more than the relay allocation was made "
                         "for (" +
                             std::to_string(token->maxClients) + ")");
        }
        // The same id is what JoinRelay gives to LobbiesOfAllocation when it checks who may use
        // the join code.
        lobby.hostAllocationTag = allocation->id;
        // The lobby must not outlive its relay allocation: with an hour of lobby lifetime and 20
        // minutes left on the allocation, it expires in 20 minutes.
        lobby.expiresAt = std::min(lobby.expiresAt, allocation->expiresAt);
    }
    return InsertLobbyLater(std::move(lobby), player);
}

// Answered once the lobby is committed, in a group with others; a code in use draws another.
HttpResponse ApiServer::InsertLobbyLater(store::LobbyRecord lobby, const std::string& player) {
    HttpResponse res;
    // The record moves into shared ownership, so that every attempt and its callback work on the
    // same one.
    res.later = [this, lobby = std::move(lobby), player](AnswerLater answer) mutable {
        TryInsert(std::make_shared<store::LobbyRecord>(std::move(lobby)), player, 0,
                  std::move(answer));
    };
    return res;
}

void ApiServer::TryInsert(std::shared_ptr<store::LobbyRecord> lobby, const std::string& player,
                          int attempt, AnswerLater answer) {
    // Attempts run from 0 to kCodeAttempts - 1. Each path through this function either answers or
    // passes `answer` on to the next attempt, so the client is answered once.
    if (attempt == kCodeAttempts) {
        answer(NoFreeCode("lobby code"));
        return;
    }
    // Set before the view is made, because the 201 answer shows the code; a retry therefore has to
    // build its answer anew.
    lobby->code = NewShortCode();
    // Made before the commit: the store tells a whole group one after another.
    auto created =
        std::make_shared<HttpResponse>(Reply(201, wire::ToJson(LobbyView(*lobby, player))));
    // The callback holds the shared record, which keeps it alive until the store has told the
    // outcome.
    store_.InsertLobbyThen(
        *lobby, options_.maxLobbiesPerPlayer,
        [this, lobby, player, attempt, created, answer = std::move(answer)](
            store::InsertStatus status, std::exception_ptr e) mutable {
            if (e) {
                answer(Failure("POST", "/v1/lobbies", e));
                return;
            }
            switch (status) {
                case store::InsertStatus::Inserted:
                    answer(std::move(*created));
                    return;
                case store::InsertStatus::HostHasTooMany:
                    answer(Error(409, "you host " + std::to_string(options_.maxLobbiesPerPlayer) +
                                          " open lobbies already; delete one first"));
                    return;
                case store::InsertStatus::CodeTaken:
                    // The answer made for the taken code is thrown away, and the next call draws
                    // another.
                    TryInsert(lobby, player, attempt + 1, std::move(answer));
                    return;
            }
        });
}

// Most queries read a page of an index and are answered on the loop; one that reads more than
// inlineQueryLobbies is read again on the query pool, within maxQueryLobbies.
HttpResponse ApiServer::SearchLobbies(const std::string& player, const HttpRequest& req,
                                      std::uint64_t lobbyChanges) {
    auto decoded = DecodeBody<wire::QueryRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    auto& request = std::get<wire::QueryRequest>(decoded);
    // The client may ask for fewer than the server's maximum but not more: 500 asked with a
    // maximum of 100 gives 100.
    const int limit = std::min(request.count, std::max(1, options_.maxQueryCount));
    std::string key;
    if (answers_) {
        // The raw body is the key, so two queries that differ only in spacing are kept apart. The
        // player is left out, since Find turns away readers who appear in the answer.
        key = std::to_string(limit) + " " + req.body;
        if (auto kept = answers_->Find(key, player, lobbyChanges, Now())) {
            return HttpResponse{200, *kept, {}, {}, {}};
        }
    }
    // A first try on the loop pays only when its bound is below the full one: inline 500 with
    // maximum 20000 is tried here, inline 500 with maximum 300 goes straight to the pool. A
    // maximum of 0 or less counts as above any inline bound.
    if (options_.inlineQueryLobbies > 0 &&
        (options_.maxQueryLobbies <= 0 || options_.inlineQueryLobbies < options_.maxQueryLobbies)) {
        // Too costly is no refusal yet, it only sends the query to the pool. The same exception
        // there ends in Failure as a 400. Other exceptions leave this function and are answered by
        // Handle.
        try {
            return QueryAnswer(request, limit, player, options_.inlineQueryLobbies, key,
                               lobbyChanges);
        } catch (const store::QueryTooCostly&) {
        }
    }
    HttpResponse res;
    // The count read at sign-in travels with the query. It may be older than the data the pool
    // reads, which at worst makes the kept answer useless early.
    res.later = [this, request = std::move(request), limit, player, key,
                 lobbyChanges](AnswerLater answer) {
        auto work = [this, request, limit, player, key, lobbyChanges, answer]() {
            try {
                answer(QueryAnswer(request, limit, player, options_.maxQueryLobbies, key,
                                   lobbyChanges));
            } catch (...) {
                answer(Failure("POST", "/v1/lobbies/query", std::current_exception()));
            }
        };
        // `answer` was copied into the work and not moved, so one is still here for the refusal.
        if (!queryPool_->Post(std::move(work))) {
            answer(Error(503, "too many long queries at once; try again"));
        }
    };
    return res;
}

// The answer spliced from each lobby's public form as its store kept it; only the lobbies the
// player belongs to get a view of their own.
HttpResponse ApiServer::QueryAnswer(const wire::QueryRequest& query, int limit,
                                    const std::string& player, std::int64_t maxLobbies,
                                    const std::string& cacheKey, std::uint64_t lobbyChanges) {
    const store::Micros now = Now();
    const auto listed = store_.ListLobbies(query, limit, now, player, maxLobbies);
    // 16 leaves room for the 14 characters of the opening and closing, and each lobby adds one for
    // its comma. Lobbies with a view of their own may be longer, and then the body grows.
    std::size_t size = 16;
    for (const auto& lobby : listed) {
        size += lobby.publicJson.size() + 1;
    }
    HttpResponse res{200, {}, {}, {}, {}};
    res.body.reserve(size);
    res.body += R"({"results":[)";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0) {
            res.body += ',';
        }
        if (listed[i].record) {
            res.body += wire::Dump(wire::ToJson(LobbyView(*listed[i].record, player)));
        } else {
            res.body += listed[i].publicJson;
        }
    }
    res.body += "]}";
    // An answer with a member's own view must not reach other readers, so it is not kept. An empty
    // list is fit for anyone, and then only the cache lifetime limits it.
    const bool forAnyone = std::none_of(listed.begin(), listed.end(),
                                        [](const auto& lobby) { return lobby.record.has_value(); });
    if (answers_ && forAnyone && !cacheKey.empty()) {
        store::Micros firstExpiry = std::numeric_limits<store::Micros>::max();
        for (const auto& lobby : listed) {
            firstExpiry = std::min(firstExpiry, lobby.expiresAt);
        }
        // The count was read before the lobbies were. If it was 7 and a lobby changed during the
        // read, the store now says 8, and this entry under 7 is not used again.
        answers_->Keep(cacheKey, res.body, lobbyChanges, now, firstExpiry);
    }
    return res;
}

HttpResponse ApiServer::GetLobby(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    // An id that is no UUID is answered as unknown without asking the store.
    auto lobby = id.empty() ? std::nullopt : store_.GetLobby(id, Now());
    const bool member = lobby && std::find(lobby->players.begin(), lobby->players.end(), player) !=
                                     lobby->players.end();
    // A private lobby is as unknown to outsiders as one that does not exist.
    if (!lobby || (lobby->isPrivate && !member)) {
        return Error(404, "no such lobby");
    }
    return Reply(200, wire::ToJson(LobbyView(*lobby, player)));
}

HttpResponse ApiServer::JoinLobby(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        return Error(404, "no such lobby");
    }
    auto result = store_.JoinLobby(id, player, Now());
    switch (result.status) {
        case store::JoinStatus::Joined:
        // Joining again gives the same answer as the first time, so a client that lost the reply
        // can simply repeat the request.
        case store::JoinStatus::AlreadyMember:
            return Reply(200, wire::ToJson(LobbyView(*result.lobby, player)));
        case store::JoinStatus::Full:
            return Error(409, "lobby is full");
        case store::JoinStatus::NotFound:
            break;
    }
    return Error(404, "no such lobby");
}

HttpResponse ApiServer::DeleteLobby(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        return Error(404, "no such lobby");
    }
    // The store decides whether this player may delete: it is given the player and reports NotHost
    // for anyone but the host.
    const store::DeleteStatus status = store_.DeleteLobby(id, player, Now());
    switch (status) {
        case store::DeleteStatus::Deleted:
            return HttpResponse{204, {}, {}, {}, {}};
        case store::DeleteStatus::NotHost:
            return Error(403, "only the lobby's host may delete it");
        case store::DeleteStatus::NotFound:
            break;
    }
    return Error(404, "no such lobby");
}

HttpResponse ApiServer::Regions() const {
    wire::RegionsResponse response;
    for (const auto& r : options_.regions) {
        response.regions.push_back({r});
    }
    return Reply(200, wire::ToJson(response));
}

namespace {

wire::Allocation AllocationView(const relay::RelayToken& token, const relay::Key& key,
                                const RelayEndpoint& endpoint, const RelaySocketEndpoint* socket,
                                const std::string& region) {
    const relay::TokenBytes bytes = token.Encode();
    wire::Allocation a;
    a.allocationId = relay::ToUuid(token.allocationId);
    // The same id as allocationId, here as raw bytes instead of UUID text.
    a.allocationTag.assign(token.allocationId.begin(), token.allocationId.end());
    a.key.assign(key.begin(), key.end());
    a.relayToken.assign(bytes.begin(), bytes.end());
    a.servers.push_back({"dtls", endpoint.host, endpoint.port});
    // Port 0 marks a relay node without a second endpoint, and the client then sees only the dtls
    // one.
    if (socket != nullptr && socket->port != 0) {
        a.servers.push_back({socket->type, socket->host, socket->port});
    }
    a.region = region;
    return a;
}

}  // namespace

// Gives `token` (role, host and relay node set) a fresh id and its expiry, records it as
// `player`'s allocation and returns what the owner is told, its key included.
wire::Allocation ApiServer::IssueAllocation(const std::string& player, relay::RelayToken token,
                                            const std::string& region, store::Micros now) {
    token.allocationId = relay::RandomAllocationTag();
    if (token.role == relay::Role::Host) {
        // A host names itself as the host; a client's tag was set by JoinRelay to the allocation
        // it joins.
        token.hostAllocationTag = token.allocationId;
    }
    const store::Micros expiresAt = now + Seconds(options_.allocationLifetimeSeconds);
    // The token counts whole seconds, rounded down: 12900000 microseconds become 12. The token
    // thus ends up to a second before its record and never after it.
    token.expiresAt = static_cast<std::uint64_t>(expiresAt / 1000000);
    // All fields must be final here: these bytes are stored, sent to the player and used to derive
    // the key, and the three must agree.
    const relay::TokenBytes bytes = token.Encode();

    store::AllocationRecord record;
    record.id = relay::ToUuid(token.allocationId);
    record.ownerId = player;
    record.token.assign(bytes.begin(), bytes.end());
    record.relayNode = token.relayNode;
    record.isHost = token.role == relay::Role::Host;
    record.region = region;
    record.expiresAt = expiresAt;
    // Stored before the player is told. If this throws, the request fails and the key is not given
    // out.
    store_.PutAllocation(record);

    // The key is left out of the record, as the secret and the token bytes are enough to derive it
    // again.
    const relay::Key key = relay::DeriveKey(options_.relaySecret, bytes);
    const auto& sockets = options_.relaySocketEndpoints;
    // The list of socket endpoints may be shorter than that of relay endpoints; a node past its
    // end has none. relayEndpoints has no such slack, so callers make sure the node is in range.
    const RelaySocketEndpoint* socket =
        token.relayNode < sockets.size() ? &sockets[token.relayNode] : nullptr;
    return AllocationView(token, key, options_.relayEndpoints.at(token.relayNode), socket, region);
}

HttpResponse ApiServer::OpenAllocation(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::CreateAllocationRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    const auto& request = std::get<wire::CreateAllocationRequest>(decoded);
    // An empty region in the request means the first configured one.
    std::string region = request.region.empty() ? options_.regions.front() : request.region;
    if (std::find(options_.regions.begin(), options_.regions.end(), region) ==
        options_.regions.end()) {
        return Error(400, "field \"region\": is not a region of this service");
    }
    // Also guards the remainder below, which would divide by zero without a relay endpoint.
    if (options_.relayEndpoints.empty() || options_.relaySecret.empty()) {
        return Error(503, "no relay server is configured");
    }
    relay::RelayToken token;
    token.role = relay::Role::Host;
    token.maxClients = static_cast<std::uint16_t>(request.maxConnections);
    // Nodes are taken in turn: with three of them, allocations go to 0, 1, 2 and 0 again. The
    // atomic step gives simultaneous requests different numbers.
    token.relayNode =
        static_cast<std::uint16_t>(nextRelayNode_.fetch_add(1) % options_.relayEndpoints.size());
    return Reply(200, wire::ToJson(IssueAllocation(player, token, region, Now())));
}

HttpResponse ApiServer::JoinCode(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        return Error(404, "no such allocation");
    }
    for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
        // Every turn offers a fresh code, and only CodeTaken leads to another turn. An allocation
        // that has a code already reports Existing, and result.code is then that code and not the
        // one just drawn.
        auto result = store_.SetJoinCode(id, player, NewShortCode(), Now());
        switch (result.status) {
            case store::JoinCodeStatus::Created:
            case store::JoinCodeStatus::Existing:
                return Reply(200, wire::ToJson(wire::JoinCodeResponse{result.code}));
            case store::JoinCodeStatus::NotFound:
                return Error(404, "no such allocation");
            case store::JoinCodeStatus::NotOwner:
                return Error(403, "only the allocation's owner may ask for its join code");
            case store::JoinCodeStatus::NotHost:
                return Error(403, "a joined allocation has no join code of its own");
            case store::JoinCodeStatus::CodeTaken:
                break;
        }
    }
    return NoFreeCode("join code");
}

HttpResponse ApiServer::JoinRelay(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::JoinRelayRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    const auto& request = std::get<wire::JoinRelayRequest>(decoded);
    const store::Micros now = Now();
    auto host = store_.AllocationOfJoinCode(Upper(request.joinCode), now);
    if (!host) {
        return Error(404, "no allocation has this join code");
    }
    // The code is published in a lobby: only those who joined it (and the host) may use it.
    if (host->ownerId != player) {
        // An allocation no live lobby publishes gives an empty list, so nobody but its owner gets
        // past this check.
        const auto lobbies = store_.LobbiesOfAllocation(host->id, now);
        const bool member = std::any_of(lobbies.begin(), lobbies.end(), [&](const auto& lobby) {
            return std::find(lobby.players.begin(), lobby.players.end(), player) !=
                   lobby.players.end();
        });
        if (!member) {
            return Error(403, "join the lobby that publishes this join code first");
        }
    }
    // The record may come from a server set up with other relay nodes. Without this check,
    // IssueAllocation would throw on the missing endpoint, and the player would get a 500 instead
    // of this answer.
    auto hostToken = relay::RelayToken::Decode(host->token);
    if (!hostToken || host->relayNode < 0 ||
        static_cast<std::size_t>(host->relayNode) >= options_.relayEndpoints.size() ||
        options_.relaySecret.empty()) {
        Log(LogLevel::Error, "allocation " + host->id + " names relay node " +
                                 std::to_string(host->relayNode) + ", which is not configured");
        return Error(503, "the host's relay server is not configured here");
    }
    relay::RelayToken token;
    token.role = relay::Role::Client;
    // Ties the new client allocation to the host's. maxClients is left at its default, since it is
    // read only from a host's token.
    token.hostAllocationTag = hostToken->allocationId;
    // The range check above used the record's relayNode; IssueAllocation wrote it and the token's
    // from the same value.
    token.relayNode = hostToken->relayNode;
    wire::Allocation view = IssueAllocation(player, token, host->region, now);
    // The joining player gets the host's token next to its own, but `key` in the view belongs to
    // its own allocation; the host's key is not handed out.
    view.hostRelayToken = host->token;
    return Reply(200, wire::ToJson(view));
}

}  // namespace tetrad::api
