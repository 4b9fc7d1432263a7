#include "store/Store.h"

#include <cstdlib>

#include "store/RedisStore.h"
#include "store/SqliteStore.h"

namespace tetrad::store {

std::unique_ptr<Store> OpenStore(const std::string& spec) {
    constexpr std::string_view kSqlite = "sqlite:";
    if (spec.rfind(kSqlite, 0) == 0) {
        const std::string path = spec.substr(kSqlite.size());
        if (path.empty()) {
            constexpr std::string_view kRedis = "redis://";
            if (spec.rfind(kRedis, 0) == 0) {
                std::string rest = spec.substr(kRedis.size());
                if (!rest.empty() && rest.back() == '/') {
                    rest.pop_back();
                }
                const auto colon = rest.rfind(':');
                std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
                int port = 6379;
                if (colon != std::string::npos) {
                    const std::string digits = rest.substr(colon + 1);
                    char* end = nullptr;
                    const long p = std::strtol(digits.c_str(), &end, 10);
                    if (digits.empty() || *end != '\0' || p < 1 || p > 65535) {
                        throw StoreError("store \"" + spec + "\": the port must be 1 to 65535");
                    }
                    port = static_cast<int>(p);
                }
                if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                    host = host.substr(1, host.size() - 2);
                }
                if (host.empty()) {
                    throw StoreError("store \"" + spec + "\": the host is missing");
                }
                return std::make_unique<RedisStore>(host, port);
            }
            throw StoreError("store \"" + spec + "\": the SQLite path is missing");
        }
        return std::make_unique<SqliteStore>(path);
    }
    constexpr std::string_view kRedis = "redis://";
    if (spec.rfind(kRedis, 0) == 0) {
        std::string rest = spec.substr(kRedis.size());
        if (!rest.empty() && rest.back() == '/') {
            rest.pop_back();
        }
        const auto colon = rest.rfind(':');
        std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
        int port = 6379;
        if (colon != std::string::npos) {
            const std::string digits = rest.substr(colon + 1);
            char* end = nullptr;
            const long p = std::strtol(digits.c_str(), &end, 10);
            if (digits.empty() || *end != '\0' || p < 1 || p > 65535) {
                throw StoreError("store \"" + spec + "\": the port must be 1 to 65535");
            }
            port = static_cast<int>(p);
        }
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        if (host.empty()) {
            throw StoreError("store \"" + spec + "\": the host is missing");
        }
        return std::make_unique<RedisStore>(host, port);
    }
    throw StoreError("store \"" + spec + "\": expected sqlite:PATH or redis://HOST:PORT");
}

}  // namespace tetrad::store
