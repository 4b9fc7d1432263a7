#include "store/Store.h"

#include "store/SqliteStore.h"

namespace tetrad::store {

std::unique_ptr<Store> OpenStore(const std::string& spec) {
    constexpr std::string_view kSqlite = "sqlite:";
    if (spec.rfind(kSqlite, 0) == 0) {
        const std::string path = spec.substr(kSqlite.size());
        if (path.empty()) {
            throw StoreError("store \"" + spec + "\": the SQLite path is missing");
        }
        return std::make_unique<SqliteStore>(path);
    }
    throw StoreError("store \"" + spec + "\": expected sqlite:PATH or redis://HOST:PORT");
}

}  // namespace tetrad::store
