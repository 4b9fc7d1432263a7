#include "store/RedisStore.h"

#include <hiredis.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/engine/base/Hex.h"
#include "store/LobbyJson.h"
#include "store/LobbyQuery.h"

namespace tetrad::store {

namespace {

// A command's words as hiredis takes them: pointers and lengths, valid while `words` lives.
struct CommandWords {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    explicit CommandWords(const std::vector<std::string>& words) {
        for (const auto& w : words) {
            argv.push_back(w.data());
            lengths.push_back(w.size());
        }
    }
    int Count() const { return static_cast<int>(argv.size()); }
};

constexpr const char* kLobbyPrefix = "tetrad:lobby:";
constexpr const char* kCodePrefix = "tetrad:code:";
constexpr const char* kPublicIndex = "tetrad:index:public";
constexpr const char* kOpenIndex = "tetrad:index:open";
constexpr const char* kAllocationLobbiesPrefix = "tetrad:alloc-lobbies:";
constexpr const char* kHostLobbiesPrefix = "tetrad:host-lobbies:";
// Every lobby by its expiry time: sweeping takes exactly the expired entries, a few at a time,
// and never walks past live ones.
constexpr const char* kExpiryIndex = "tetrad:index:expiry";
constexpr const char* kTokenPrefix = "tetrad:token:";
constexpr const char* kRevokedPrefix = "tetrad:revoked:";
constexpr const char* kAllocationPrefix = "tetrad:alloc:";
constexpr const char* kJoinCodePrefix = "tetrad:joincode:";
// Counts lobby changes for every node's answer cache; each script that changes a lobby bumps it.
constexpr const char* kLobbyChanges = "tetrad:lobby-changes";

// The lobby hash's fields in the order every script and reader uses.
constexpr const char* kLobbyFields =
    "'id','code','name','host','max','private','players','data','created','expires','alloc'";
constexpr int kLobbyFieldCount = 11;

// Removes up to `n` expired lobbies from every index; how many it removed. The lobby hashes
// expire by themselves.
// unindex(id) takes a lobby out of the field indexes it was put in (their list outlives the lobby
// hash for that).
#define TETRAD_UNINDEX_LUA                                                              \
    "local function unindex(id)\n"                                                      \
    "  local idx = redis.call('GET', 'tetrad:lobby-idx:' .. id)\n"                      \
    "  if idx then\n"                                                                   \
    "    for _, e in ipairs(cjson.decode(idx)) do redis.call('ZREM', e[1], e[2]) end\n" \
    "    redis.call('DEL', 'tetrad:lobby-idx:' .. id)\n"                                \
    "  end\n"                                                                           \
    "end\n"
#define TETRAD_SWEEP_LUA                                                                          \
    TETRAD_UNINDEX_LUA                                                                            \
    "local function sweep(now, n)\n"                                                              \
    "  local ids = redis.call('ZRANGE', 'tetrad:index:expiry', '-inf', now, 'BYSCORE', 'LIMIT', " \
    "0, n)\n"                                                                                     \
    "  for _, id in ipairs(ids) do\n"                                                             \
    "    redis.call('ZREM', 'tetrad:index:public', id)\n"                                         \
    "    redis.call('ZREM', 'tetrad:index:open', id)\n"                                           \
    "    redis.call('ZREM', 'tetrad:index:expiry', id)\n"                                         \
    "    unindex(id)\n"                                                                           \
    "  end\n"                                                                                     \
    "  if #ids > 0 then redis.call('INCR', 'tetrad:lobby-changes') end\n"                         \
    "  return #ids\n"                                                                             \
    "end\n"

// KEYS: lobby, code, public index, open index, allocation's lobby set, host's lobby set, expiry
// index.
// ARGV: id code name host max private players count data created expires alloc now maxHosted,
// the field indexes it goes into (a JSON list of [index, member, score]), its member in them, the
// whole lobby as one JSON text (what a query reads) and its public form.
// 0 when the code belongs to a live lobby, 2 when the host has as many live lobbies as it may,
// else 1.
constexpr const char* kCreateScript = TETRAD_SWEEP_LUA R"lua(
local now = tonumber(ARGV[13])
local maxHosted = tonumber(ARGV[14])
local holder = redis.call('GET', KEYS[2])
if holder then
  local e = redis.call('HGET', 'tetrad:lobby:' .. holder, 'expires')
  if e and tonumber(e) > now then return 0 end
end
if maxHosted > 0 then
  -- The set holds at most maxHosted live entries and those that died since the last creation.
  local live = 0
  for _, m in ipairs(redis.call('SMEMBERS', KEYS[6])) do
    local e = redis.call('HGET', 'tetrad:lobby:' .. m, 'expires')
    if e and tonumber(e) > now then live = live + 1 else redis.call('SREM', KEYS[6], m) end
  end
  if live >= maxHosted then return 2 end
end
local ms = math.floor(tonumber(ARGV[11]) / 1000) + 1
redis.call('HSET', KEYS[1], 'id', ARGV[1], 'code', ARGV[2], 'name', ARGV[3], 'host', ARGV[4],
  'max', ARGV[5], 'private', ARGV[6], 'players', ARGV[7], 'count', ARGV[8], 'data', ARGV[9],
  'created', ARGV[10], 'expires', ARGV[11], 'alloc', ARGV[12], 'tie', ARGV[16],
  'rec', ARGV[17], 'pub', ARGV[18])
redis.call('PEXPIREAT', KEYS[1], ms)
redis.call('SET', KEYS[2], ARGV[1], 'PXAT', ms)
if ARGV[6] == '0' then
  redis.call('ZADD', KEYS[3], ARGV[10], ARGV[1])
  if tonumber(ARGV[8]) < tonumber(ARGV[5]) then redis.call('ZADD', KEYS[4], ARGV[10], ARGV[1]) end
end
if ARGV[12] ~= '' then
  redis.call('SADD', KEYS[5], ARGV[1])
  if redis.call('PEXPIRETIME', KEYS[5]) < ms then redis.call('PEXPIREAT', KEYS[5], ms) end
end
redis.call('SADD', KEYS[6], ARGV[1])
if redis.call('PEXPIRETIME', KEYS[6]) < ms then redis.call('PEXPIREAT', KEYS[6], ms) end
redis.call('ZADD', KEYS[7], ARGV[11], ARGV[1])
local entries = cjson.decode(ARGV[15])
if #entries > 0 then
  for _, e in ipairs(entries) do redis.call('ZADD', e[1], e[3], e[2]) end
  redis.call('SET', 'tetrad:lobby-idx:' .. ARGV[1], ARGV[15], 'PXAT', ms + 3600000)
end
-- Each creation sweeps more than it adds, so the indexes never outgrow the live lobbies.
sweep(ARGV[13], 8)
redis.call('INCR', 'tetrad:lobby-changes')
return 1
)lua";

// KEYS: lobby, open index. ARGV: player, now, id.
// {0} unknown, {3} full, {1, fields...} joined, {2, fields...} already a member.
constexpr const char* kJoinScriptTemplate = R"lua(
local h = redis.call('HMGET', KEYS[1], 'expires', 'players', 'max', 'count', 'private', 'tie')
if (not h[1]) or tonumber(h[1]) <= tonumber(ARGV[2]) then return {0} end
local players = cjson.decode(h[2])
local status = 2
local member = false
for _, p in ipairs(players) do if p == ARGV[1] then member = true end end
if not member then
  local count, max = tonumber(h[4]), tonumber(h[3])
  if count >= max then return {3} end
  table.insert(players, ARGV[1])
  count = count + 1
  redis.call('HSET', KEYS[1], 'players', cjson.encode(players), 'count', count)
  local rec = redis.call('HGET', KEYS[1], 'rec')
  if rec then
    local whole = cjson.decode(rec)
    whole.players = players
    redis.call('HSET', KEYS[1], 'rec', cjson.encode(whole))
  end
  -- Its public form shows the free places: made again by the reader until it is written anew.
  redis.call('HDEL', KEYS[1], 'pub')
  if count >= max then redis.call('ZREM', KEYS[2], ARGV[3]) end
  if h[5] == '0' then
    redis.call('ZADD', 'tetrad:index:field:AvailableSlots', max - count, h[6] or ARGV[3])
  end
  redis.call('INCR', 'tetrad:lobby-changes')
  status = 1
end
local out = redis.call('HMGET', KEYS[1], FIELDS)
table.insert(out, 1, status)
return out
)lua";

// KEYS: lobby, public index, open index, expiry index. ARGV: player, now, id.
// 0 unknown, 2 not the host, 1 done.
constexpr const char* kDeleteScript = TETRAD_UNINDEX_LUA R"lua(
local h = redis.call('HMGET', KEYS[1], 'expires', 'host', 'code', 'alloc')
if (not h[1]) or tonumber(h[1]) <= tonumber(ARGV[2]) then return 0 end
if h[2] ~= ARGV[1] then return 2 end
redis.call('DEL', KEYS[1])
redis.call('ZREM', KEYS[2], ARGV[3])
redis.call('ZREM', KEYS[3], ARGV[3])
redis.call('ZREM', KEYS[4], ARGV[3])
unindex(ARGV[3])
redis.call('SREM', 'tetrad:host-lobbies:' .. h[2], ARGV[3])
if redis.call('GET', 'tetrad:code:' .. h[3]) == ARGV[3] then redis.call('DEL', 'tetrad:code:' .. h[3]) end
if h[4] and h[4] ~= '' then redis.call('SREM', 'tetrad:alloc-lobbies:' .. h[4], ARGV[3]) end
redis.call('INCR', 'tetrad:lobby-changes')
return 1
)lua";

// KEYS: index to read, another to clear of the lobbies found gone (or the same).
// ARGV: how to read it (rank, score, lex), from the top (1/0), offset, count, now, from, to,
// members are a value, a zero byte and the id (1/0).
// {next offset, entries read, lobby 1's whole text, public form (or false) and player count,
// lobby 2's, ...}: one range of `count` entries at most, so a call costs what it reads; entries of
// lobbies that have gone are removed on the way (the next offset allows for them). A lobby written
// by a node from before the whole text was kept has it made here from its fields.
constexpr const char* kPageScriptTemplate = R"lua(
local mode, rev = ARGV[1], ARGV[2] == '1'
local offset, n, now = tonumber(ARGV[3]), tonumber(ARGV[4]), tonumber(ARGV[5])
local ids
if mode == 'rank' then
  if rev then ids = redis.call('ZRANGE', KEYS[1], offset, offset + n - 1, 'REV')
  else ids = redis.call('ZRANGE', KEYS[1], offset, offset + n - 1) end
else
  local by = mode == 'score' and 'BYSCORE' or 'BYLEX'
  if rev then ids = redis.call('ZRANGE', KEYS[1], ARGV[7], ARGV[6], by, 'REV', 'LIMIT', offset, n)
  else ids = redis.call('ZRANGE', KEYS[1], ARGV[6], ARGV[7], by, 'LIMIT', offset, n) end
end
local out = {0, #ids}
for _, m in ipairs(ids) do
  local id = m
  if ARGV[8] == '1' then id = string.match(m, '%z([^%z]*)$') or m end
  local key = 'tetrad:lobby:' .. id
  local h = redis.call('HMGET', key, 'expires', 'rec', 'pub', 'count')
  if h[1] and tonumber(h[1]) > now then
    local rec = h[2]
    if not rec then
      local f = redis.call('HMGET', key, FIELDS)
      rec = cjson.encode({id = f[1], code = f[2], name = f[3], host = f[4], max = f[5],
        private = f[6], players = cjson.decode(f[7]), data = cjson.decode(f[8]), created = f[9],
        expires = f[10], alloc = f[11]})
    end
    table.insert(out, rec)
    table.insert(out, h[3])
    table.insert(out, h[4])
    offset = offset + 1
  else
    redis.call('ZREM', KEYS[1], m)
    redis.call('ZREM', KEYS[2], id)
  end
end
out[1] = offset
return out
)lua";

// KEYS: allocation, join code. ARGV: owner, code, now, allocation id.
// {0} unknown, {1} not the owner, {2} not a host, {3, code} existing, {4} taken, {5, code} set.
constexpr const char* kSetJoinCodeScript = R"lua(
local now = tonumber(ARGV[3])
local h = redis.call('HMGET', KEYS[1], 'owner', 'host', 'code', 'expires')
if (not h[4]) or tonumber(h[4]) <= now then return {0} end
if h[1] ~= ARGV[1] then return {1} end
if h[2] ~= '1' then return {2} end
if h[3] and h[3] ~= '' then return {3, h[3]} end
local holder = redis.call('GET', KEYS[2])
if holder then
  local e = redis.call('HGET', 'tetrad:alloc:' .. holder, 'expires')
  if e and tonumber(e) > now then return {4} end
end
redis.call('SET', KEYS[2], ARGV[4], 'PXAT', math.floor(tonumber(h[4]) / 1000) + 1)
redis.call('HSET', KEYS[1], 'code', ARGV[2])
return {5, ARGV[2]}
)lua";

// KEYS: allocation's lobby set, public index, open index. The number of lobbies dropped.
constexpr const char* kDropScript = TETRAD_UNINDEX_LUA R"lua(
local n = 0
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  local key = 'tetrad:lobby:' .. id
  local code = redis.call('HGET', key, 'code')
  if code then
    n = n + 1
    redis.call('SREM', 'tetrad:host-lobbies:' .. redis.call('HGET', key, 'host'), id)
    redis.call('DEL', key)
    if redis.call('GET', 'tetrad:code:' .. code) == id then redis.call('DEL', 'tetrad:code:' .. code) end
  end
  redis.call('ZREM', KEYS[2], id)
  redis.call('ZREM', KEYS[3], id)
  redis.call('ZREM', 'tetrad:index:expiry', id)
  unindex(id)
end
redis.call('DEL', KEYS[1])
if n > 0 then redis.call('INCR', 'tetrad:lobby-changes') end
return n
)lua";

// ARGV: now, batch. Sweeps up to `batch` expired lobbies from the indexes; how many it swept.
constexpr const char* kPruneScript = TETRAD_SWEEP_LUA R"lua(
return sweep(ARGV[1], tonumber(ARGV[2]))
)lua";

// KEYS: a hash. ARGV: expiry (Unix milliseconds), then field, value, field, value...
// The hash and its expiry in one step, so it never exists without one.
constexpr const char* kPutExpiringScript = R"lua(
redis.call('HSET', KEYS[1], unpack(ARGV, 2))
redis.call('PEXPIREAT', KEYS[1], ARGV[1])
return 1
)lua";

std::string WithFields(const char* script) {
    std::string s = script;
    const std::string marker = "FIELDS";
    for (auto pos = s.find(marker); pos != std::string::npos; pos = s.find(marker, pos)) {
        s.replace(pos, marker.size(), kLobbyFields);
        // Steps over the inserted text, so the search goes on behind it and does not scan the
        // replacement itself.
        pos += std::string_view(kLobbyFields).size();
    }
    return s;
}

// Built once and kept to the end of the program, so the c_str() pointer that the constructor takes
// from it does not dangle. PageScript works the same way.
const std::string& JoinScript() {
    static const std::string s = WithFields(kJoinScriptTemplate);
    return s;
}

const std::string& PageScript() {
    static const std::string s = WithFields(kPageScriptTemplate);
    return s;
}

// Status replies count as text too, as Healthy needs that for the PONG answer. A nil or a reply of
// another type gives an empty string, so a caller that must tell nil from empty asks IsNil first.
std::string Str(const redisReply* r) {
    return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS)
               ? std::string(r->str, r->len)
               : std::string();
}

bool IsNil(const redisReply* r) {
    return r == nullptr || r->type == REDIS_REPLY_NIL;
}

// Scripts answer with integers, while hash fields arrive as text, so both are taken. A nil gives
// 0, which an expiry check would read as long past.
long long Int(const redisReply* r) {
    if (r == nullptr) {
        return 0;
    }
    if (r->type == REDIS_REPLY_INTEGER) {
        return r->integer;
    }
    if (r->type == REDIS_REPLY_STRING) {
        try {
            return std::stoll(std::string(r->str, r->len));
        } catch (const std::exception&) {
            // Text that does not start with a number, or one too large for long long, means a
            // damaged record and is reported as a store failure.
            throw StoreError("redis: unexpected value \"" + std::string(r->str, r->len) + "\"");
        }
    }
    return 0;
}

// A lobby from kLobbyFieldCount replies starting at `first`.
LobbyRecord ReadLobby(redisReply** field) {
    LobbyRecord lobby;
    lobby.id = Str(field[0]);
    lobby.code = Str(field[1]);
    lobby.name = Str(field[2]);
    lobby.hostId = Str(field[3]);
    lobby.maxPlayers = static_cast<int>(Int(field[4]));
    lobby.isPrivate = Str(field[5]) == "1";
    ReadLobbyJson("redis", Str(field[6]), Str(field[7]), lobby);
    lobby.created = Int(field[8]);
    lobby.expiresAt = Int(field[9]);
    lobby.hostAllocationTag = Str(field[10]);
    return lobby;
}

// What the page script gives for each lobby: its whole text, public form and player count.
constexpr std::size_t kPageValues = 3;

// The lobby as one JSON text, every value a string but the players and data, so that the join
// script can decode and encode it without touching a number.
std::string WholeLobbyJson(const LobbyRecord& lobby) {
    nlohmann::json data = nlohmann::json::object();
    for (const auto& [key, entry] : lobby.data) {
        data[key] = wire::ToJson(entry);
    }
    return nlohmann::json{{"id", lobby.id},
                          {"code", lobby.code},
                          {"name", lobby.name},
                          {"host", lobby.hostId},
                          {"max", std::to_string(lobby.maxPlayers)},
                          {"private", lobby.isPrivate ? "1" : "0"},
                          {"players", lobby.players},
                          {"data", std::move(data)},
                          {"created", std::to_string(lobby.created)},
                          {"expires", std::to_string(lobby.expiresAt)},
                          {"alloc", lobby.hostAllocationTag}}
        .dump();
}

LobbyRecord ReadWholeLobby(const std::string& text) {
    LobbyRecord lobby;
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        lobby.id = j.at("id").get<std::string>();
        lobby.code = j.at("code").get<std::string>();
        lobby.name = j.at("name").get<std::string>();
        lobby.hostId = j.at("host").get<std::string>();
        lobby.maxPlayers = std::stoi(j.at("max").get<std::string>());
        lobby.isPrivate = j.at("private").get<std::string>() == "1";
        lobby.players = j.at("players").get<std::vector<std::string>>();
        // An empty object comes back from the join script's encoder as an empty list.
        const nlohmann::json& data = j.at("data");
        if (!data.is_object() && !(data.is_array() && data.empty())) {
            throw std::runtime_error("the data entries are no JSON object");
        }
        for (auto it = data.begin(); data.is_object() && it != data.end(); ++it) {
            wire::FromJson(it.value(), lobby.data[it.key()]);
        }
        lobby.created = std::stoll(j.at("created").get<std::string>());
        lobby.expiresAt = std::stoll(j.at("expires").get<std::string>());
        lobby.hostAllocationTag = j.at("alloc").get<std::string>();
    } catch (const std::exception& e) {
        throw StoreError("redis: damaged lobby " + lobby.id + ": " + e.what());
    }
    return lobby;
}

}  // namespace

// Two connections of its own: one subscribed to Redis's invalidation messages, one that asks for
// them (broadcast tracking of the change count's key and the revocations' prefix, sent to the
// first). Each kept value carries the epoch it was read in; a message, this node's own write or a
// lost subscription moves the epoch, and a value read before the move is never kept after it.
class RedisStore::ChangeWatch {
  public:
    ChangeWatch(std::string host, int port) : host_(std::move(host)), port_(port) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ChangeWatch() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            if (listener_ != nullptr) {
                ::shutdown(listener_->fd, SHUT_RDWR);  // ends the blocking read
            }
        }
        stopped_.notify_all();
        thread_.join();
    }
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    std::uint64_t LobbyEpoch() {
        std::lock_guard lock(mutex_);
        return lobbyEpoch_;
    }
    std::uint64_t RevokeEpoch() {
        std::lock_guard lock(mutex_);
        return revokeEpoch_;
    }
    std::optional<std::uint64_t> KeptChanges() {
        std::lock_guard lock(mutex_);
        if (live_ && changesKept_ && changesEpoch_ == lobbyEpoch_) {
            return changes_;
        }
        return std::nullopt;
    }
    bool KnownNotRevoked(const TokenHash& hash) {
        std::lock_guard lock(mutex_);
        return live_ && notRevokedEpoch_ == revokeEpoch_ && notRevoked_.count(hash) > 0;
    }
    void KeepChanges(std::uint64_t changes, std::uint64_t epoch) {
        std::lock_guard lock(mutex_);
        if (live_ && epoch == lobbyEpoch_) {
            changes_ = changes;
            changesEpoch_ = epoch;
            changesKept_ = true;
        }
    }
    void KeepNotRevoked(const TokenHash& hash, std::uint64_t epoch) {
        std::lock_guard lock(mutex_);
        if (!live_ || epoch != revokeEpoch_) {
            return;
        }
        if (notRevokedEpoch_ != revokeEpoch_ || notRevoked_.size() >= kMaxKeptTokens) {
            notRevoked_.clear();
            notRevokedEpoch_ = revokeEpoch_;
        }
        notRevoked_.insert(hash);
    }
    void LobbiesChanged() {
        std::lock_guard lock(mutex_);
        ++lobbyEpoch_;
    }
    void TokenRevoked() {
        std::lock_guard lock(mutex_);
        ++revokeEpoch_;
    }

  private:
    struct HashOfTokenHash {
        std::size_t operator()(const TokenHash& h) const noexcept {
            std::size_t value = 0;
            std::memcpy(&value, h.data(), sizeof value);
            return value;
        }
    };
    static constexpr std::size_t kMaxKeptTokens = 100000;
    static constexpr int kQuietMs = 500;

    static redisReply* Ask(redisContext* c, const std::vector<std::string>& args) {
        CommandWords words(args);
        return static_cast<redisReply*>(
            redisCommandArgv(c, words.Count(), words.argv.data(), words.lengths.data()));
    }

    // Subscribes and listens until the connection fails or the store closes; true when it got
    // as far as listening.
    void Listen() {
        timeval timeout{2, 0};
        redisContext* listener = redisConnectWithTimeout(host_.c_str(), port_, timeout);
        redisContext* asker = redisConnectWithTimeout(host_.c_str(), port_, timeout);
        auto close = [&] {
            std::lock_guard lock(mutex_);
            live_ = false;
            ++lobbyEpoch_;
            ++revokeEpoch_;
            listener_ = nullptr;
        };
        if (listener == nullptr || listener->err || asker == nullptr || asker->err) {
            close();
            redisFree(listener);
            redisFree(asker);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                redisFree(listener);
                redisFree(asker);
                return;
            }
            listener_ = listener;
        }
        redisReply* id = Ask(listener, {"CLIENT", "ID"});
        const bool haveId = id != nullptr && id->type == REDIS_REPLY_INTEGER;
        const std::string listenerId = haveId ? std::to_string(id->integer) : "";
        freeReplyObject(id);
        redisReply* subscribed =
            haveId ? Ask(listener, {"SUBSCRIBE", "__redis__:invalidate"}) : nullptr;
        const bool ok = subscribed != nullptr && subscribed->type == REDIS_REPLY_ARRAY;
        freeReplyObject(subscribed);
        redisReply* tracking =
            ok ? Ask(asker, {"CLIENT", "TRACKING", "ON", "REDIRECT", listenerId, "BCAST", "PREFIX",
                             kLobbyChanges, "PREFIX", kRevokedPrefix})
               : nullptr;
        const bool tracked = tracking != nullptr && tracking->type == REDIS_REPLY_STATUS;
        freeReplyObject(tracking);
        if (tracked) {
            std::lock_guard lock(mutex_);
            live_ = !stopping_;
            ++lobbyEpoch_;
            ++revokeEpoch_;
        }
        // A silent link would keep stale values: a PING after each quiet half second, and the
        // subscription counts as lost once two have gone unanswered.
        int unanswered = 0;
        while (tracked) {
            void* raw = nullptr;
            if (redisGetReplyFromReader(listener, &raw) != REDIS_OK) {
                break;
            }
            if (raw != nullptr) {
                const Reply message(static_cast<redisReply*>(raw), freeReplyObject);
                Invalidated(message.get());
                unanswered = 0;
                continue;
            }
            pollfd ready{listener->fd, POLLIN, 0};
            const int n = ::poll(&ready, 1, kQuietMs);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                int written = 0;
                if (++unanswered > 2 || redisAppendCommand(listener, "PING") != REDIS_OK ||
                    redisBufferWrite(listener, &written) != REDIS_OK) {
                    break;
                }
                continue;
            }
            if (n < 0 || redisBufferRead(listener) != REDIS_OK) {
                break;
            }
        }
        close();
        redisFree(listener);
        redisFree(asker);
    }

    // ["message", "__redis__:invalidate", keys]: keys nil when Redis drops everything (a flush).
    void Invalidated(const redisReply* message) {
        if (message->type != REDIS_REPLY_ARRAY || message->elements != 3) {
            return;
        }
        const redisReply* keys = message->element[2];
        std::lock_guard lock(mutex_);
        if (keys->type != REDIS_REPLY_ARRAY) {
            ++lobbyEpoch_;
            ++revokeEpoch_;
            return;
        }
        for (std::size_t i = 0; i < keys->elements; ++i) {
            const std::string_view key(keys->element[i]->str, keys->element[i]->len);
            ++(key.rfind(kRevokedPrefix, 0) == 0 ? revokeEpoch_ : lobbyEpoch_);
        }
    }

    void Run() {
        // Closing the store shuts the listener's socket down, which can meet a PING on its way
        // out: that write must fail with EPIPE, not end a program that has not ignored SIGPIPE.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        for (;;) {
            Listen();
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, std::chrono::milliseconds(500),
                                  [&] { return stopping_; })) {
                return;
            }
        }
    }

    std::string host_;
    int port_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    bool live_ = false;
    redisContext* listener_ = nullptr;
    std::uint64_t lobbyEpoch_ = 0;
    std::uint64_t revokeEpoch_ = 0;
    bool changesKept_ = false;
    std::uint64_t changes_ = 0;
    std::uint64_t changesEpoch_ = 0;
    std::uint64_t notRevokedEpoch_ = 0;
    std::unordered_set<TokenHash, HashOfTokenHash> notRevoked_;
    std::thread thread_;
};

RedisStore::RedisStore(std::string host, int port, std::size_t maxConnections)
    : host_(std::move(host)),
      port_(port),
      maxConnections_(std::max<std::size_t>(1, maxConnections)),
      create_{kCreateScript, {}},
      join_{JoinScript().c_str(), {}},
      delete_{kDeleteScript, {}},
      page_{PageScript().c_str(), {}},
      setJoinCode_{kSetJoinCodeScript, {}},
      drop_{kDropScript, {}},
      prune_{kPruneScript, {}},
      putExpiring_{kPutExpiringScript, {}} {
    for (Script* s :
         {&create_, &join_, &delete_, &page_, &setJoinCode_, &drop_, &prune_, &putExpiring_}) {
        s->sha = Str(Command({"SCRIPT", "LOAD", s->text}).get());
        if (s->sha.empty()) {
            throw StoreError("redis: cannot load a script");
        }
    }
    watch_ = std::make_unique<ChangeWatch>(host_, port_);
}

RedisStore::~RedisStore() {
    watch_.reset();
    for (redisContext* c : idle_) {
        redisFree(c);
    }
}

std::string RedisStore::Describe() const {
    const bool v6 = host_.find(':') != std::string::npos;
    return "redis://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

// Lends a connection to the caller, who must hand it back through Release exactly once. Waits
// without a time limit while all connections are lent out.
redisContext* RedisStore::Acquire() {
    std::unique_lock lock(mutex_);
    // open_ counts idle and lent connections together. With a maximum of 4, a fifth caller sleeps
    // here until Release returns one or lowers the count.
    available_.wait(lock, [&] { return !idle_.empty() || open_ < maxConnections_; });
    if (!idle_.empty()) {
        // The connection given back last is reused first.
        redisContext* c = idle_.back();
        idle_.pop_back();
        return c;
    }
    // The place is claimed before the lock is dropped, so other threads cannot open more than the
    // maximum while this one is connecting.
    ++open_;
    // Connecting may take up to two seconds, and other threads should be able to use the pool
    // meanwhile. Release below also takes this mutex, which would deadlock if it were still held.
    lock.unlock();
    timeval timeout{2, 0};
    redisContext* c = redisConnectWithTimeout(host_.c_str(), port_, timeout);
    if (c == nullptr || c->err) {
        const std::string why = c ? c->errstr : "out of memory";
        if (c) {
            redisFree(c);
        }
        // Gives the claimed place back and wakes a waiter; without this each failed attempt would
        // shrink the pool for good.
        Release(nullptr, false);
        throw StoreError("redis: cannot connect to " + host_ + ":" + std::to_string(port_) + ": " +
                         why);
    }
    // A command that gets no answer within five seconds fails with a null reply, and Command then
    // discards the connection.
    timeval io{5, 0};
    redisSetTimeout(c, io);
    return c;
}

// An unhealthy connection is closed and not pooled, because a late answer on it could be taken for
// the reply to the next command. A null c just gives up a place claimed in Acquire.
void RedisStore::Release(redisContext* c, bool healthy) {
    std::lock_guard lock(mutex_);
    if (c != nullptr && healthy) {
        idle_.push_back(c);
    } else {
        if (c != nullptr) {
            redisFree(c);
        }
        --open_;
    }
    // One connection or one place became free, so waking one waiter is enough.
    available_.notify_one();
}

RedisStore::Reply RedisStore::Command(const std::vector<std::string>& args) {
    CommandWords words(args);
    // A pooled connection may have been cut (a Redis restart): one retry on a fresh one.
    for (int attempt = 0;; ++attempt) {
        redisContext* c = Acquire();
        auto* raw = static_cast<redisReply*>(
            redisCommandArgv(c, words.Count(), words.argv.data(), words.lengths.data()));
        if (raw == nullptr) {
            const std::string why = c->errstr;
            Release(c, false);
            if (attempt == 0) {
                continue;
            }
            throw StoreError("redis: " + why);
        }
        Release(c, true);
        Reply reply(raw, freeReplyObject);
        if (reply->type == REDIS_REPLY_ERROR) {
            throw StoreError("redis: " + std::string(reply->str, reply->len));
        }
        return reply;
    }
}

std::vector<RedisStore::Reply> RedisStore::Pipeline(
    const std::vector<std::vector<std::string>>& commands) {
    for (int attempt = 0;; ++attempt) {
        redisContext* c = Acquire();
        bool written = true;
        for (const auto& args : commands) {
            CommandWords words(args);
            written = written && redisAppendCommandArgv(c, words.Count(), words.argv.data(),
                                                        words.lengths.data()) == REDIS_OK;
        }
        std::vector<Reply> replies;
        for (std::size_t i = 0; written && i < commands.size(); ++i) {
            void* raw = nullptr;
            if (redisGetReply(c, &raw) != REDIS_OK || raw == nullptr) {
                written = false;
                break;
            }
            replies.emplace_back(static_cast<redisReply*>(raw), freeReplyObject);
        }
        if (!written) {
            // Answers still owed would come out of order on a reused connection: it is closed.
            const std::string why = c->errstr;
            Release(c, false);
            if (attempt == 0) {
                continue;
            }
            throw StoreError("redis: " + why);
        }
        Release(c, true);
        for (const Reply& reply : replies) {
            if (reply->type == REDIS_REPLY_ERROR) {
                throw StoreError("redis: " + std::string(reply->str, reply->len));
            }
        }
        return replies;
    }
}

RedisStore::Reply RedisStore::Eval(Script& script, const std::vector<std::string>& keys,
                                   const std::vector<std::string>& args) {
    // This node's own lobby writes show in its next call, before Redis's message comes.
    struct Changed {
        ChangeWatch* watch;
        ~Changed() {
            if (watch != nullptr) {
                watch->LobbiesChanged();
            }
        }
    } changed{(&script == &create_ || &script == &join_ || &script == &delete_ ||
               &script == &drop_ || &script == &prune_) &&
                      watch_
                  ? watch_.get()
                  : nullptr};
    std::vector<std::string> command{"EVALSHA", script.sha, std::to_string(keys.size())};
    command.insert(command.end(), keys.begin(), keys.end());
    command.insert(command.end(), args.begin(), args.end());
    try {
        return Command(command);
    } catch (const StoreError& e) {
        // A restarted or flushed server has forgotten the script: send it whole once.
        if (std::string_view(e.what()).find("NOSCRIPT") == std::string_view::npos) {
            throw;
        }
    }
    command[0] = "EVAL";
    command[1] = script.text;
    return Command(command);
}

// A write, not a PING: a Redis out of memory or unable to persist still answers PING.
bool RedisStore::Healthy() {
    try {
        Command({"SET", "tetrad:health", "1", "PX", "60000"});
        return true;
    } catch (const StoreError&) {
        return false;
    }
}

void RedisStore::PutToken(const TokenHash& hash, const std::string& playerId, Micros expiresAt) {
    Eval(putExpiring_, {kTokenPrefix + ToHex(hash)},
         {std::to_string(expiresAt / 1000 + 1), "player", playerId, "expires",
          std::to_string(expiresAt)});
}

void RedisStore::RevokeToken(const TokenHash& hash, Micros expiresAt) {
    const std::string hex = ToHex(hash);
    Eval(putExpiring_, {kRevokedPrefix + hex},
         {std::to_string(expiresAt / 1000 + 1), "expires", std::to_string(expiresAt)});
    watch_->TokenRevoked();
    Command({"DEL", kTokenPrefix + hex});
}

bool RedisStore::IsTokenRevoked(const TokenHash& hash, Micros /*now*/) {
    if (watch_->KnownNotRevoked(hash)) {
        return false;
    }
    const std::uint64_t epoch = watch_->RevokeEpoch();
    // Redis drops the entry when the token expires; an expired token is refused before this.
    Reply r = Command({"EXISTS", kRevokedPrefix + ToHex(hash)});
    const bool revoked = r->type == REDIS_REPLY_INTEGER && r->integer > 0;
    if (!revoked) {
        watch_->KeepNotRevoked(hash, epoch);
    }
    return revoked;
}

std::uint64_t RedisStore::LobbyChanges() {
    if (auto kept = watch_->KeptChanges()) {
        return *kept;
    }
    const std::uint64_t epoch = watch_->LobbyEpoch();
    const auto changes = static_cast<std::uint64_t>(Int(Command({"GET", kLobbyChanges}).get()));
    watch_->KeepChanges(changes, epoch);
    return changes;
}

// Both commands written at once and both answers read: one round trip.
Store::TokenAndLobbies RedisStore::CheckTokenAndLobbies(const TokenHash& hash, Micros /*now*/) {
    if (watch_->KnownNotRevoked(hash)) {
        if (auto kept = watch_->KeptChanges()) {
            return {false, *kept};
        }
    }
    const std::uint64_t lobbyEpoch = watch_->LobbyEpoch();
    const std::uint64_t revokeEpoch = watch_->RevokeEpoch();
    const std::vector<Reply> replies =
        Pipeline({{"GET", kLobbyChanges}, {"EXISTS", kRevokedPrefix + ToHex(hash)}});
    const redisReply* revoked = replies[1].get();
    const bool isRevoked = revoked->type == REDIS_REPLY_INTEGER && revoked->integer > 0;
    const auto changes = static_cast<std::uint64_t>(Int(replies[0].get()));
    watch_->KeepChanges(changes, lobbyEpoch);
    if (!isRevoked) {
        watch_->KeepNotRevoked(hash, revokeEpoch);
    }
    return {isRevoked, changes};
}

std::optional<std::string> RedisStore::PlayerOfToken(const TokenHash& hash, Micros now) {
    Reply r = Command({"HMGET", kTokenPrefix + ToHex(hash), "player", "expires"});
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 2 || IsNil(r->element[0]) ||
        Int(r->element[1]) <= now) {
        return std::nullopt;
    }
    return Str(r->element[0]);
}

namespace {

constexpr const char* kFieldIndexPrefix = "tetrad:index:field:";
constexpr int kSweepBatch = 500;  // expired lobbies one sweep call takes out of the indexes

bool IsTextField(const std::string& field) {
    return field == wire::kFieldName || (field.size() == 2 && field[0] == 'S');
}

bool IsSlot(const std::string& field) {
    return field.size() == 2 && (field[0] == 'S' || field[0] == 'N');
}

std::string Score(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Within equal values a field index orders its members by their bytes: each ends in the lobby's
// creation time counted down (newest first, as queries break ties), a zero byte and its id.
std::string TieMember(const LobbyRecord& lobby) {
    char countdown[24];
    std::snprintf(countdown, sizeof countdown, "%016llx",
                  static_cast<unsigned long long>(std::numeric_limits<Micros>::max() -
                                                  std::max<Micros>(0, lobby.created)));
    return countdown + std::string(1, '\0') + lobby.id;
}

// A text index orders its members "value \0 tie" by their bytes, as queries compare texts.
std::string TextMember(const std::string& value, const std::string& tie) {
    return value + std::string(1, '\0') + tie;
}

// The field indexes a public lobby goes into, as [index, member, score] for the create script.
std::string FieldIndexEntries(const LobbyRecord& lobby) {
    nlohmann::json entries = nlohmann::json::array();
    if (lobby.isPrivate) {
        return entries.dump();
    }
    const auto add = [&](const std::string& field, const std::string& member, double score) {
        entries.push_back({kFieldIndexPrefix + field, member, Score(score)});
    };
    const std::string tie = TieMember(lobby);
    add(std::string(wire::kFieldName), TextMember(lobby.name, tie), 0);
    add(std::string(wire::kFieldMaxPlayers), tie, lobby.maxPlayers);
    add(std::string(wire::kFieldAvailableSlots), tie, lobby.AvailableSlots());
    for (const char* slot : {"S1", "S2", "S3", "S4", "S5"}) {
        if (auto text = TextInSlot(lobby, slot)) {
            add(slot, TextMember(*text, tie), 0);
        }
    }
    for (const char* slot : {"N1", "N2", "N3", "N4", "N5"}) {
        if (auto number = NumberInSlot(lobby, slot)) {
            add(slot, tie, *number);
        }
    }
    return entries.dump();
}

}  // namespace

InsertStatus RedisStore::InsertLobby(const LobbyRecord& lobby, int maxHosted) {
    Reply r = Eval(
        create_,
        {kLobbyPrefix + lobby.id, kCodePrefix + lobby.code, kPublicIndex, kOpenIndex,
         kAllocationLobbiesPrefix + lobby.hostAllocationTag, kHostLobbiesPrefix + lobby.hostId,
         kExpiryIndex},
        {lobby.id, lobby.code, lobby.name, lobby.hostId, std::to_string(lobby.maxPlayers),
         lobby.isPrivate ? "1" : "0", PlayersJson(lobby.players),
         std::to_string(lobby.players.size()), DataJson(lobby.data), std::to_string(lobby.created),
         std::to_string(lobby.expiresAt), lobby.hostAllocationTag, std::to_string(lobby.created),
         std::to_string(maxHosted), FieldIndexEntries(lobby), TieMember(lobby),
         WholeLobbyJson(lobby), PublicLobbyJson(lobby)});
    switch (Int(r.get())) {
        case 1:
            return InsertStatus::Inserted;
        case 2:
            return InsertStatus::HostHasTooMany;
        default:
            return InsertStatus::CodeTaken;
    }
}

std::optional<LobbyRecord> RedisStore::GetLobby(const std::string& id, Micros now) {
    Reply r = Command({"HMGET", kLobbyPrefix + id, "id", "code", "name", "host", "max", "private",
                       "players", "data", "created", "expires", "alloc"});
    // Index 9 is expires, and HMGET answers a missing lobby with an array of nils, so this check
    // covers unknown and expired lobbies alike.
    if (r->type != REDIS_REPLY_ARRAY || r->elements != kLobbyFieldCount || IsNil(r->element[9]) ||
        Int(r->element[9]) <= now) {
        return std::nullopt;
    }
    return ReadLobby(r->element);
}

// Membership is tested before fullness, so a player already in a full lobby gets AlreadyMember,
// not Full. When the last place goes, say the fourth of 4, the script takes the lobby out of the
// open index in the same step.
JoinResult RedisStore::JoinLobby(const std::string& id, const std::string& playerId, Micros now) {
    Reply r = Eval(join_, {kLobbyPrefix + id, kOpenIndex}, {playerId, std::to_string(now), id});
    if (r->type != REDIS_REPLY_ARRAY || r->elements == 0) {
        throw StoreError("redis: unexpected answer to a join");
    }
    const long long status = Int(r->element[0]);
    if (status == 0) {
        return {JoinStatus::NotFound, std::nullopt};
    }
    if (status == 3) {
        return {JoinStatus::Full, std::nullopt};
    }
    // Only the joined and already-member answers carry the lobby, as the status and then 11
    // fields, so the length is checked after the two short answers are handled.
    if (r->elements != 1 + kLobbyFieldCount) {
        throw StoreError("redis: unexpected answer to a join");
    }
    return {status == 1 ? JoinStatus::Joined : JoinStatus::AlreadyMember,
            ReadLobby(r->element + 1)};
}

DeleteStatus RedisStore::DeleteLobby(const std::string& id, const std::string& playerId,
                                     Micros now) {
    Reply r = Eval(delete_, {kLobbyPrefix + id, kPublicIndex, kOpenIndex, kExpiryIndex},
                   {playerId, std::to_string(now), id});
    switch (Int(r.get())) {
        case 1:
            return DeleteStatus::Deleted;
        case 2:
            return DeleteStatus::NotHost;
        default:
            return DeleteStatus::NotFound;
    }
}

// One way of reading an index: the creation indexes by rank, a field index over a range of
// scores or texts.
struct RedisStore::IndexRead {
    std::string index;
    std::string other;  // cleared of gone lobbies with it
    std::string mode = "rank";
    bool fromTop = true;
    std::string from, to;
    bool textMembers = false;
};

CandidateBatches RedisStore::Pages(IndexRead read, int batch, Micros now,
                                   std::set<std::string>& seen,
                                   std::function<bool(const LobbyRecord&)> keep,
                                   PublicForms* publicForms) {
    auto offset = std::make_shared<long long>(0);
    auto exhausted = std::make_shared<bool>(false);
    return [this, read, batch, now, &seen, keep, publicForms, offset, exhausted]() {
        std::vector<LobbyRecord> lobbies;
        // Pages that held only gone lobbies are read on, each call bounded by the batch.
        while (lobbies.empty() && !*exhausted) {
            Reply r = Eval(page_, {read.index, read.other},
                           {read.mode, read.fromTop ? "1" : "0", std::to_string(*offset),
                            std::to_string(batch), std::to_string(now), read.from, read.to,
                            read.textMembers ? "1" : "0"});
            if (r->type != REDIS_REPLY_ARRAY || r->elements < 2 ||
                (r->elements - 2) % kPageValues != 0) {
                throw StoreError("redis: unexpected answer to a query");
            }
            *offset = Int(r->element[0]);
            const long long got = Int(r->element[1]);
            const std::size_t count = (r->elements - 2) / kPageValues;
            *exhausted = got < batch;
            if (count == 0 && !*exhausted) {
                // A page of nothing but gone lobbies: many expired unswept. A sweep takes out
                // a larger batch of exactly those, cheaper than paging past them.
                Eval(prune_, {}, {std::to_string(now), std::to_string(kSweepBatch)});
            }
            bool repeatsOnly = count > 0;
            for (std::size_t i = 0; i < count; ++i) {
                redisReply** values = r->element + 2 + i * kPageValues;
                LobbyRecord lobby = ReadWholeLobby(Str(values[0]));
                const bool current = static_cast<long long>(lobby.players.size()) == Int(values[2]);
                if (!current) {
                    // Joined through a node that keeps no whole text: read from its fields.
                    std::optional<LobbyRecord> fresh = GetLobby(lobby.id, now);
                    if (!fresh) {
                        continue;
                    }
                    lobby = std::move(*fresh);
                }
                if (seen.insert(lobby.id).second) {
                    repeatsOnly = false;
                    if (!keep || keep(lobby)) {
                        if (publicForms && current && !IsNil(values[1])) {
                            (*publicForms)[lobby.id] = Str(values[1]);
                        }
                        lobbies.push_back(std::move(lobby));
                    }
                }
            }
            if (repeatsOnly) {
                *exhausted = true;  // a whole page of repeats: the index is churning; stop here
            }
        }
        return lobbies;
    };
}

// The query reads the index that answers it with the fewest lobbies: an equality's field index,
// else the field index of its first order, else the creation index (of open lobbies when it
// wants a free place).
std::vector<LobbyRecord> RedisStore::SearchLobbies(const wire::QueryRequest& query, int limit,
                                                   Micros now) {
    return Search(query, limit, now, 0, nullptr);
}

std::vector<ListedLobby> RedisStore::ListLobbies(const wire::QueryRequest& query, int limit,
                                                 Micros now, const std::string& reader,
                                                 std::int64_t maxLobbiesRead) {
    std::vector<ListedLobby> listed;
    PublicForms kept;
    for (auto& lobby : Search(query, limit, now, maxLobbiesRead, &kept)) {
        if (IsMember(lobby, reader)) {
            const Micros expiresAt = lobby.expiresAt;
            listed.push_back({{}, std::move(lobby), expiresAt});
        } else if (auto it = kept.find(lobby.id); it != kept.end()) {
            listed.push_back({std::move(it->second), std::nullopt, lobby.expiresAt});
        } else {
            listed.push_back({PublicLobbyJson(lobby), std::nullopt, lobby.expiresAt});
        }
    }
    return listed;
}

std::vector<LobbyRecord> RedisStore::Search(const wire::QueryRequest& query, int limit, Micros now,
                                            std::int64_t maxLobbiesRead, PublicForms* publicForms) {
    // Every page read counts against the cap, whichever index it comes from.
    std::int64_t read = 0;
    auto capped = [&](CandidateBatches next) -> CandidateBatches {
        if (maxLobbiesRead <= 0) {
            return next;
        }
        return [&read, maxLobbiesRead, next = std::move(next)] {
            std::vector<LobbyRecord> batch = next();
            read += static_cast<std::int64_t>(batch.size());
            if (read > maxLobbiesRead) {
                throw QueryTooCostly("this query reads more than " +
                                     std::to_string(maxLobbiesRead) +
                                     " lobbies; filter with EQ on a field, or by fewer fields");
            }
            return batch;
        };
    };
    const CandidateScan scan = PlanCandidateScan(query, limit);
    std::set<std::string> seen;  // a lobby created between two pages shifts the ranks by one
    IndexRead byCreation;
    byCreation.index = scan.openOnly ? kOpenIndex : kPublicIndex;
    byCreation.other = scan.openOnly ? kPublicIndex : kOpenIndex;
    byCreation.fromTop = scan.newestFirst;

    for (const auto& filter : query.filters) {
        if (filter.op != "EQ" || filter.field == wire::kFieldCreated) {
            continue;
        }
        IndexRead equal;
        equal.index = equal.other = kFieldIndexPrefix + filter.field;
        equal.textMembers = true;
        if (IsTextField(filter.field)) {
            equal.mode = "lex";
            equal.from = "[" + TextMember(filter.value, "");
            equal.to = "(" + filter.value + std::string(1, '\1');
        } else {
            equal.mode = "score";
            equal.from = equal.to = Score(NumericOperand(filter).value_or(0));
        }
        return RunQuery(query, limit,
                        capped(Pages(equal, scan.batchSize, now, seen, nullptr, publicForms)),
                        CandidateOrder::None);
    }
    if (query.order.empty() || query.order.front().field == wire::kFieldCreated) {
        return RunQuery(query, limit,
                        capped(Pages(byCreation, scan.batchSize, now, seen, nullptr, publicForms)),
                        CandidateOrder::Creation);
    }
    const wire::QueryOrder& first = query.order.front();
    IndexRead ordered;
    ordered.index = ordered.other = kFieldIndexPrefix + first.field;
    ordered.textMembers = true;
    const bool text = IsTextField(first.field);
    ordered.mode = text ? "lex" : "score";
    ordered.from = text ? "-" : "-inf";
    ordered.to = text ? "+" : "+inf";
    ordered.fromTop = !first.asc;
    // Read upwards, an index gives equal values newest first, which is the query's own order
    // when nothing else orders them; read downwards it does not, and equals are read whole.
    const CandidateOrder arrives =
        first.asc && query.order.size() == 1 ? CandidateOrder::Exact : CandidateOrder::FirstKey;
    std::vector<LobbyRecord> found =
        RunQuery(query, limit,
                 capped(Pages(ordered, scan.batchSize, now, seen, nullptr, publicForms)), arrives);
    if (!IsSlot(first.field) || found.size() >= static_cast<std::size_t>(limit)) {
        return found;
    }
    // Lobbies without the value come after all that have one, newest first among themselves
    // when nothing else orders them.
    byCreation.fromTop = true;
    std::vector<LobbyRecord> rest =
        RunQuery(query, limit - static_cast<int>(found.size()),
                 capped(Pages(
                     byCreation, scan.batchSize, now, seen,
                     [&](const LobbyRecord& lobby) {
                         return IsTextField(first.field) ? !TextInSlot(lobby, first.field)
                                                         : !NumberInSlot(lobby, first.field);
                     },
                     publicForms)),
                 query.order.size() == 1 ? CandidateOrder::Creation : CandidateOrder::None);
    found.insert(found.end(), std::make_move_iterator(rest.begin()),
                 std::make_move_iterator(rest.end()));
    return found;
}

int RedisStore::DropLobbiesOfAllocation(const std::string& allocationId) {
    // Lobbies without an allocation are in no set, so there is nothing to drop and no key to build
    // from an empty id.
    if (allocationId.empty()) {
        return 0;
    }
    // The set can still hold ids of lobbies that expired on their own; those are cleared from the
    // indexes but not counted.
    Reply r = Eval(drop_, {kAllocationLobbiesPrefix + allocationId, kPublicIndex, kOpenIndex}, {});
    return static_cast<int>(Int(r.get()));
}

std::vector<LobbyRecord> RedisStore::LobbiesOfAllocation(const std::string& allocationId,
                                                         Micros now) {
    std::vector<LobbyRecord> lobbies;
    if (allocationId.empty()) {
        return lobbies;
    }
    Reply ids = Command({"SMEMBERS", kAllocationLobbiesPrefix + allocationId});
    if (ids->type != REDIS_REPLY_ARRAY) {
        throw StoreError("redis: unexpected answer to a lobby set");
    }
    for (std::size_t i = 0; i < ids->elements; ++i) {
        if (auto lobby = GetLobby(Str(ids->element[i]), now)) {
            lobbies.push_back(std::move(*lobby));
        }
    }
    return lobbies;
}

void RedisStore::PutAllocation(const AllocationRecord& a) {
    Eval(putExpiring_, {kAllocationPrefix + a.id},
         {std::to_string(a.expiresAt / 1000 + 1), "owner", a.ownerId, "token",
          std::string(a.token.begin(), a.token.end()), "node", std::to_string(a.relayNode), "host",
          a.isHost ? "1" : "0", "region", a.region, "code", a.joinCode, "expires",
          std::to_string(a.expiresAt)});
}

std::optional<AllocationRecord> RedisStore::GetAllocation(const std::string& id, Micros now) {
    Reply r = Command({"HMGET", kAllocationPrefix + id, "owner", "token", "node", "host", "region",
                       "code", "expires"});
    // Index 6 is expires, the last of the seven fields asked for; an unknown allocation and an
    // expired one both give nothing.
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 7 || IsNil(r->element[6]) ||
        Int(r->element[6]) <= now) {
        return std::nullopt;
    }
    AllocationRecord a;
    a.id = id;
    a.ownerId = Str(r->element[0]);
    const std::string token = Str(r->element[1]);
    a.token.assign(token.begin(), token.end());
    a.relayNode = static_cast<int>(Int(r->element[2]));
    a.isHost = Str(r->element[3]) == "1";
    a.region = Str(r->element[4]);
    a.joinCode = Str(r->element[5]);
    a.expiresAt = Int(r->element[6]);
    return a;
}

// Gives a host's allocation its join code, once. The script checks in turn that the allocation is
// live, that the caller owns it, that it is a host's and that it has no code yet; only then does
// it look at whether the new code is free.
JoinCodeResult RedisStore::SetJoinCode(const std::string& allocationId, const std::string& ownerId,
                                       const std::string& code, Micros now) {
    Reply r = Eval(setJoinCode_, {kAllocationPrefix + allocationId, kJoinCodePrefix + code},
                   {ownerId, code, std::to_string(now), allocationId});
    if (r->type != REDIS_REPLY_ARRAY || r->elements == 0) {
        throw StoreError("redis: unexpected answer to a join code");
    }
    switch (Int(r->element[0])) {
        case 1:
            return {JoinCodeStatus::NotOwner, {}};
        case 2:
            return {JoinCodeStatus::NotHost, {}};
        case 3:
            // The allocation keeps the code it had, and that one is returned; the code passed in
            // is not stored.
            return {JoinCodeStatus::Existing, r->elements > 1 ? Str(r->element[1]) : ""};
        case 4:
            // Another live allocation holds the code, and nothing was written, so the call can be
            // repeated with a different one.
            return {JoinCodeStatus::CodeTaken, {}};
        case 5:
            return {JoinCodeStatus::Created, code};
        default:
            return {JoinCodeStatus::NotFound, {}};
    }
}

std::optional<AllocationRecord> RedisStore::AllocationOfJoinCode(const std::string& code,
                                                                 Micros now) {
    Reply r = Command({"GET", kJoinCodePrefix + code});
    if (IsNil(r.get())) {
        return std::nullopt;
    }
    auto a = GetAllocation(Str(r.get()), now);
    // The code key and the allocation must name each other. The key alone is not enough, since
    // PutAllocation can have rewritten the allocation with another code while the old key was
    // still there.
    if (!a || a->joinCode != code) {
        return std::nullopt;
    }
    return a;
}

std::int64_t RedisStore::CountOpenLobbies(Micros) {
    const Reply reply = Command({"ZCARD", kOpenIndex});
    return reply->type == REDIS_REPLY_INTEGER ? reply->integer : 0;
}

void RedisStore::Prune(Micros now) {
    // A batch per call, so that no node's calls wait long behind a sweep.
    while (Int(Eval(prune_, {}, {std::to_string(now), std::to_string(kSweepBatch)}).get()) ==
           kSweepBatch) {
    }
}

}  // namespace tetrad::store
