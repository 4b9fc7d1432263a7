/*
 * Turns a store spec into an open store and supplies the base class's default versions of the
 * combined calls. OpenStore picks SQLite or Redis by prefix, and whatever is malformed ends in a
 * StoreError that quotes the spec. The defaults are built on the virtual single-step calls, run on
 * the caller's thread and finish before they return, so a store overrides them only where it can
 * group or combine the work.
 */
#include "store/Store.h"

#include <cstdlib>
#include <string_view>

#include "store/LobbyJson.h"
#include "store/RedisStore.h"
#include "store/SqliteStore.h"

namespace tetrad::store {
namespace {

constexpr std::string_view kSqlite = "sqlite:";
constexpr std::string_view kRedis = "redis://";

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

RedisAddress ParseRedisAddress(const std::string& spec) {
    // The prefix must already be matched, as OpenStore does: it is cut off by length, unchecked.
    std::string rest = spec.substr(kRedis.size());
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    RedisAddress address;
    // The port follows the host: after the closing bracket of an IPv6 address, else after the
    // only colon.
    std::string port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            throw StoreError("store \"" + spec + "\": the IPv6 address has no closing bracket");
        }
        address.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            throw StoreError("store \"" + spec + "\": expected :PORT after the IPv6 address");
        }
        hasPort = !after.empty();
        port = hasPort ? after.substr(1) : std::string();
    } else {
        // With two colons outside brackets, as in "::1:6380", the end of the host would be
        // ambiguous, so that form is refused.
        const auto colon = rest.find(':');
        if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) {
            throw StoreError("store \"" + spec + "\": an IPv6 address stands in brackets, " +
                             "redis://[ADDRESS]:PORT");
        }
        address.host = rest.substr(0, colon);
        hasPort = colon != std::string::npos;
        port = hasPort ? rest.substr(colon + 1) : std::string();
    }
    if (hasPort) {
        char* end = nullptr;
        const long n = std::strtol(port.c_str(), &end, 10);
        // "host:" is an error and does not fall back to the default port. The end pointer catches
        // trailing text such as "6380x", and a number too big for long is clamped by strtol and
        // fails the upper bound.
        if (port.empty() || *end != '\0' || n < 1 || n > 65535) {
            throw StoreError("store \"" + spec + "\": the port must be 1 to 65535");
        }
        address.port = static_cast<int>(n);
    }
    if (address.host.empty()) {
        throw StoreError("store \"" + spec + "\": the host is missing");
    }
    return address;
}

std::unique_ptr<Store> OpenStore(const std::string& spec, int concurrentCallers) {
    if (StartsWith(spec, kSqlite)) {
        const std::string path = spec.substr(kSqlite.size());
        if (path.empty()) {
            throw StoreError("store \"" + spec + "\": the SQLite path is missing");
        }
        return std::make_unique<SqliteStore>(path, concurrentCallers);
    }
    if (StartsWith(spec, kRedis)) {
        const RedisAddress address = ParseRedisAddress(spec);
        return std::make_unique<RedisStore>(address.host, address.port);
    }
    throw StoreError("store \"" + spec + "\": expected sqlite:PATH or redis://HOST:PORT");
}

void Store::PutTokenThen(const TokenHash& hash, const std::string& playerId, Micros expiresAt,
                         Done done) {
    std::exception_ptr error;
    try {
        PutToken(hash, playerId, expiresAt);
    } catch (...) {
        error = std::current_exception();
    }
    // Called outside the try: an exception from the callback goes to the caller and cannot make it
    // run a second time.
    done(error);
}

std::vector<ListedLobby> Store::ListLobbies(const wire::QueryRequest& query, int limit, Micros now,
                                            const std::string& reader,
                                            std::int64_t /*maxLobbiesRead*/) {
    std::vector<ListedLobby> listed;
    // Order and limit come from SearchLobbies. The read cap is not applied here, so this version
    // throws no QueryTooCostly of its own.
    for (auto& lobby : SearchLobbies(query, limit, now)) {
        if (IsMember(lobby, reader)) {
            const Micros expiresAt = lobby.expiresAt;
            listed.push_back({{}, std::move(lobby), expiresAt});
        } else {
            listed.push_back({PublicLobbyJson(lobby), std::nullopt, lobby.expiresAt});
        }
    }
    return listed;
}

Store::TokenAndLobbies Store::CheckTokenAndLobbies(const TokenHash& hash, Micros now) {
    // Read before the token check: a lobby change during the check may be absent from the number,
    // which can thus lag behind the lobbies but not run ahead of them.
    const std::uint64_t changes = LobbyChanges();
    return {IsTokenRevoked(hash, now), changes};
}

void Store::InsertLobbyThen(const LobbyRecord& lobby, int maxHosted, InsertDone done) {
    // Only a starting value: when `error` is set the status means nothing, so the callback must
    // look at the error first.
    InsertStatus status = InsertStatus::CodeTaken;
    std::exception_ptr error;
    try {
        status = InsertLobby(lobby, maxHosted);
    } catch (...) {
        error = std::current_exception();
    }
    done(status, error);
}

}  // namespace tetrad::store
