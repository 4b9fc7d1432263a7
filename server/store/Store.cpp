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
constexpr int kRedisDefaultPort = 6379;

struct RedisAddress {
    std::string host;
    int port = kRedisDefaultPort;
};

// "HOST[:PORT][/]" after the scheme; an IPv6 host may stand in brackets.
RedisAddress ParseRedisAddress(const std::string& spec) {
    std::string rest = spec.substr(kRedis.size());
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    RedisAddress address;
    const auto colon = rest.rfind(':');
    address.host = colon == std::string::npos ? rest : rest.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string digits = rest.substr(colon + 1);
        char* end = nullptr;
        const long port = std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || port < 1 || port > 65535) {
            throw StoreError("store \"" + spec + "\": the port must be 1 to 65535");
        }
        address.port = static_cast<int>(port);
    }
    std::string& host = address.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
        throw StoreError("store \"" + spec + "\": the host is missing");
    }
    return address;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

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
    done(error);
}

std::vector<ListedLobby> Store::ListLobbies(const wire::QueryRequest& query, int limit, Micros now,
                                            const std::string& reader,
                                            std::int64_t /*maxLobbiesRead*/) {
    std::vector<ListedLobby> listed;
    for (auto& lobby : SearchLobbies(query, limit, now)) {
        if (IsMember(lobby, reader)) {
            listed.push_back({{}, std::move(lobby)});
        } else {
            listed.push_back({PublicLobbyJson(lobby), std::nullopt});
        }
    }
    return listed;
}

void Store::InsertLobbyThen(const LobbyRecord& lobby, int maxHosted, InsertDone done) {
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
