#include "store/SqliteStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

#include "store/LobbyJson.h"
#include "store/LobbyQuery.h"

namespace tetrad::store {

namespace {

// Not derived from StoreError, so a handler for StoreError does not catch it. InsertLobby and
// SetJoinCode catch it themselves because a taken code is an expected answer there, not a failure
// of the store.
struct ConstraintError {};

// A prepared statement, reset after every use so that it never holds a read open.
class Statement {
  public:
    // `persistent` for the statements kept for the connection's life, not for one-off queries.
    Statement(sqlite3* db, const char* sql, bool persistent = true) : db_(db) {
        if (sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_,
                               nullptr) != SQLITE_OK) {
            throw StoreError(std::string("sqlite: cannot prepare: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds the parameters in order, starting again at the first.
    template <class... Args>
    Statement& Bind(const Args&... args) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        int i = 0;
        (BindOne(++i, args), ...);
        return *this;
    }
    // Binds one more parameter after Bind, by its position.
    template <class T>
    void BindAt(int i, const T& value) {
        BindOne(i, value);
    }
    // True while there is a row; throws on an error other than a constraint violation.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        const std::string msg = sqlite3_errmsg(db_);
        const int extended = sqlite3_extended_errcode(db_);
        sqlite3_reset(stmt_);
        if ((extended & 0xFF) == SQLITE_CONSTRAINT) {
            throw ConstraintError();
        }
        throw StoreError("sqlite: " + msg);
    }
    void Run() {
        Step();
        sqlite3_reset(stmt_);
    }
    void Reset() { sqlite3_reset(stmt_); }
    sqlite3_stmt* Raw() const { return stmt_; }

    std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    // Copies the text, because SQLite's pointer is good only until the next step or reset. NULL
    // becomes an empty string, and the byte count is asked for after the text so that it measures
    // the UTF-8 form.
    std::string Text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both become an
    // empty vector.
    std::vector<std::uint8_t> Blob(int col) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        const int n = sqlite3_column_bytes(stmt_, col);
        return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
    }

  private:
    void BindOne(int i, std::int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void BindOne(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
    void BindOne(int i, const std::optional<std::string>& v) {
        if (v) {
            BindOne(i, *v);
        } else {
            sqlite3_bind_null(stmt_, i);
        }
    }
    void BindOne(int i, const std::optional<double>& v) {
        if (v) {
            BindOne(i, *v);
        } else {
            sqlite3_bind_null(stmt_, i);
        }
    }
    void BindOne(int i, const std::variant<double, std::string>& v) {
        std::visit([&](const auto& value) { BindOne(i, value); }, v);
    }
    void BindOne(int i, int v) { sqlite3_bind_int64(stmt_, i, v); }
    void BindOne(int i, bool v) { sqlite3_bind_int64(stmt_, i, v ? 1 : 0); }
    void BindOne(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindOne(int i, const std::vector<std::uint8_t>& v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindOne(int i, const TokenHash& v) {
        sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS tokens(
  hash BLOB PRIMARY KEY, player_id TEXT NOT NULL, expires_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tokens_expiry ON tokens(expires_at);
CREATE TABLE IF NOT EXISTS revoked_tokens(
  hash BLOB PRIMARY KEY, expires_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS revoked_tokens_expiry ON revoked_tokens(expires_at);
CREATE TABLE IF NOT EXISTS health(id INTEGER PRIMARY KEY, checks INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS lobbies(
  LOBBY_COLUMNS);
CREATE TABLE IF NOT EXISTS allocations(
  id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, token BLOB NOT NULL, relay_node INTEGER NOT NULL,
  is_host INTEGER NOT NULL, region TEXT NOT NULL, join_code TEXT UNIQUE,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS allocations_expiry ON allocations(expires_at);
)sql";

// A lobby's columns. Its code and host have no index: codes are random, hosts too, and their two
// indexes dirtied a page each at random per insert, most of a group commit's writing. The writer
// keeps the live codes and hosts in memory instead (one node writes the file).
constexpr const char* kLobbyTableColumns = R"sql(
  id TEXT PRIMARY KEY, code TEXT NOT NULL, name TEXT NOT NULL, host_id TEXT NOT NULL,
  max_players INTEGER NOT NULL, is_private INTEGER NOT NULL, players TEXT NOT NULL,
  player_count INTEGER NOT NULL, data TEXT NOT NULL, created INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, host_allocation TEXT NOT NULL,
  s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, n1 REAL, n2 REAL, n3 REAL, n4 REAL, n5 REAL,
  public_json TEXT)sql";

constexpr const char* kLobbyIndexes = R"sql(
DROP INDEX IF EXISTS lobbies_listing;
DROP INDEX IF EXISTS lobbies_host;
CREATE INDEX IF NOT EXISTS lobbies_newest ON lobbies(is_private, created DESC, id);
CREATE INDEX IF NOT EXISTS lobbies_allocation ON lobbies(host_allocation);
CREATE INDEX IF NOT EXISTS lobbies_expiry ON lobbies(expires_at);
CREATE INDEX IF NOT EXISTS lobbies_open ON lobbies(created DESC, id)
  WHERE is_private = 0 AND player_count < max_players;
CREATE INDEX IF NOT EXISTS lobbies_by_name ON lobbies(is_private, name, created DESC, id);
CREATE INDEX IF NOT EXISTS lobbies_by_size ON lobbies(is_private, max_players, created DESC, id);
)sql";

std::string SchemaSql() {
    std::string schema = kSchema;
    schema.replace(schema.find("LOBBY_COLUMNS"), std::string_view("LOBBY_COLUMNS").size(),
                   kLobbyTableColumns);
    return schema;
}

// The data index slots as columns of their own, so that a query filters and orders by them
// through an index; files made before they existed get them, filled from the stored data.
constexpr const char* kSlots[] = {"s1", "s2", "s3", "s4", "s5", "n1", "n2", "n3", "n4", "n5"};

void Exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw StoreError("sqlite: " + msg);
    }
}

bool HasSlotColumns(sqlite3* db) {
    sqlite3_stmt* probe = nullptr;
    const bool has =
        sqlite3_prepare_v2(db, "SELECT s1 FROM lobbies LIMIT 0", -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    return has;
}

constexpr const char* kLobbyColumns =
    "id, code, name, host_id, max_players, is_private, players, data, created, expires_at, "
    "host_allocation";
constexpr int kPlayersColumn = 6;
constexpr int kExpiresColumn = 9;
constexpr int kPublicColumn = 11;  // after kLobbyColumns, when asked for

// A query's cap counted in SQLite's virtual machine instructions: the progress handler is called
// every kInstructionsPerTick of them; a lobby read and tested costs about kInstructionsPerLobby.
constexpr std::int64_t kInstructionsPerTick = 100;
constexpr std::int64_t kInstructionsPerLobby = 8;    // as measured on a scan that filters all out
constexpr std::int64_t kInstructionsPerResult = 32;  // one that is read out: 20 measured

}  // namespace

struct SqliteStore::Statements {
    explicit Statements(sqlite3* db)
        : putToken(db, "INSERT OR REPLACE INTO tokens(hash, player_id, expires_at) VALUES(?,?,?)"),
          getToken(db, "SELECT player_id FROM tokens WHERE hash = ? AND expires_at > ?"),
          revoke(db, "INSERT OR REPLACE INTO revoked_tokens(hash, expires_at) VALUES(?,?)"),
          forgetToken(db, "DELETE FROM tokens WHERE hash = ?"),
          liveLobbies(db, "SELECT id, code, host_id, expires_at FROM lobbies"),
          revokedTokens(db, "SELECT hash, expires_at FROM revoked_tokens"),
          insertLobby(db,
                      "INSERT INTO lobbies(id, code, name, host_id, max_players, is_private, "
                      "players, player_count, data, created, expires_at, host_allocation, "
                      "s1, s2, s3, s4, s5, n1, n2, n3, n4, n5, public_json) "
                      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
          getLobby(db, (std::string("SELECT ") + kLobbyColumns +
                        " FROM lobbies WHERE id = ? AND expires_at > ?")
                           .c_str()),
          setPlayers(db,
                     "UPDATE lobbies SET players = ?, player_count = ?, public_json = ? "
                     "WHERE id = ?"),
          deleteLobby(db, "DELETE FROM lobbies WHERE id = ?"),
          dropByAllocation(db,
                           "DELETE FROM lobbies WHERE host_allocation = ? "
                           "RETURNING id, code, host_id"),
          lobbiesOfAllocation(db, (std::string("SELECT ") + kLobbyColumns +
                                   " FROM lobbies WHERE host_allocation = ? AND expires_at > ?")
                                      .c_str()),
          putAllocation(
              db,
              "INSERT OR REPLACE INTO allocations(id, owner_id, token, relay_node, "
              "is_host, region, join_code, expires_at) VALUES(?,?,?,?,?,?,NULLIF(?,''),?)"),
          getAllocation(db,
                        "SELECT id, owner_id, token, relay_node, is_host, region, "
                        "IFNULL(join_code,''), expires_at FROM allocations "
                        "WHERE id = ? AND expires_at > ?"),
          freeJoinCode(db,
                       "UPDATE allocations SET join_code = NULL "
                       "WHERE join_code = ? AND expires_at <= ?"),
          setJoinCode(db, "UPDATE allocations SET join_code = ? WHERE id = ?"),
          allocationOfCode(db,
                           "SELECT id, owner_id, token, relay_node, is_host, region, "
                           "IFNULL(join_code,''), expires_at FROM allocations "
                           "WHERE join_code = ? AND expires_at > ?"),
          pruneTokens(db,
                      "DELETE FROM tokens WHERE hash IN "
                      "(SELECT hash FROM tokens WHERE expires_at <= ?1 LIMIT ?2)"),
          pruneRevoked(db,
                       "DELETE FROM revoked_tokens WHERE hash IN "
                       "(SELECT hash FROM revoked_tokens WHERE expires_at <= ?1 LIMIT ?2)"),
          pruneLobbies(db,
                       "DELETE FROM lobbies WHERE rowid IN "
                       "(SELECT rowid FROM lobbies WHERE expires_at <= ?1 LIMIT ?2)"),
          pruneAllocations(db,
                           "DELETE FROM allocations WHERE rowid IN "
                           "(SELECT rowid FROM allocations WHERE expires_at <= ?1 LIMIT ?2)"),
          begin(db, "BEGIN IMMEDIATE"),
          commit(db, "COMMIT"),
          rollback(db, "ROLLBACK"),
          countOpen(db,
                    "SELECT count(*) FROM lobbies WHERE expires_at > ? AND "
                    "player_count < max_players"),
          ping(db,
               "INSERT INTO health(id, checks) VALUES(1, 1) "
               "ON CONFLICT(id) DO UPDATE SET checks = checks + 1") {}

    Statement putToken, getToken, revoke, forgetToken, liveLobbies, revokedTokens, insertLobby,
        getLobby, setPlayers, deleteLobby, dropByAllocation, lobbiesOfAllocation, putAllocation,
        getAllocation, freeJoinCode, setJoinCode, allocationOfCode, pruneTokens, pruneRevoked,
        pruneLobbies, pruneAllocations, begin, commit, rollback, countOpen, ping;
};

struct SqliteStore::Reader {
    sqlite3* db = nullptr;
    std::unique_ptr<Statements> st;
    std::mutex mutex;
    // What the query under way may still do, in SQLite's progress ticks (0: no cap).
    std::int64_t ticksLeft = 0;
    bool capped = false;
    // The queries' statements by their SQL: preparing one took longer than running it. Queries
    // have few shapes; past kMaxQueryShapes the cache starts again.
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> queries;
    Statement& Query(const std::string& sql) {
        auto it = queries.find(sql);
        if (it == queries.end()) {
            if (queries.size() >= kMaxQueryShapes) {
                queries.clear();
            }
            it = queries.emplace(sql, std::make_unique<Statement>(db, sql.c_str())).first;
        }
        return *it->second;
    }
    static constexpr std::size_t kMaxQueryShapes = 256;
    ~Reader() {
        queries.clear();
        st.reset();
        sqlite3_close(db);
    }
};

namespace {

// Each reading connection keeps a page cache of its own (2 MB at most).
constexpr int kMaxReaders = 64;
// SQLite's own default for its automatic checkpoints (4 MB of 4 KB pages).
constexpr int kWalFramesPerCheckpoint = 1000;

// Resets a statement however its reading ends, so that no read stays open on the connection.
class ResetOnExit {
  public:
    // FirstRow stops at the first row, so its statement is not finished. Left so, it would pin an
    // old WAL snapshot and hold back checkpoints.
    explicit ResetOnExit(Statement& s) : s_(s) {}
    ~ResetOnExit() { s_.Reset(); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

  private:
    Statement& s_;
};

// The first row of a bound statement as `read` makes it, or nothing when there is none.
template <class Read>
auto FirstRow(Statement& s, Read read) -> std::optional<decltype(read(s))> {
    // The result is built before this guard is destroyed, so `read` still sees a valid row.
    ResetOnExit reset(s);
    if (!s.Step()) {
        return std::nullopt;
    }
    return read(s);
}

LobbyRecord ReadLobby(const Statement& s) {
    LobbyRecord lobby;
    lobby.id = s.Text(0);
    lobby.code = s.Text(1);
    lobby.name = s.Text(2);
    lobby.hostId = s.Text(3);
    lobby.maxPlayers = static_cast<int>(s.Int(4));
    lobby.isPrivate = s.Int(5) != 0;
    ReadLobbyJson("sqlite", s.Text(6), s.Text(7), lobby);
    lobby.created = s.Int(8);
    lobby.expiresAt = s.Int(9);
    lobby.hostAllocationTag = s.Text(10);
    return lobby;
}

// getAllocation and allocationOfCode select the same eight columns in this order. They turn a NULL
// join code into "", which SetJoinCode takes as none given yet.
AllocationRecord ReadAllocation(const Statement& s) {
    AllocationRecord a;
    a.id = s.Text(0);
    a.ownerId = s.Text(1);
    a.token = s.Blob(2);
    a.relayNode = static_cast<int>(s.Int(3));
    a.isHost = s.Int(4) != 0;
    a.region = s.Text(5);
    a.joinCode = s.Text(6);
    a.expiresAt = s.Int(7);
    return a;
}

// Rolls back unless committed, so that an exception never leaves a transaction open.
class Transaction {
  public:
    // The caller must lock mutex_ before creating this: SQLite does not nest BEGIN, and
    // destruction in reverse order then rolls back before the lock is released.
    Transaction(Statement& begin, Statement& commit, Statement& rollback)
        : commit_(commit), rollback_(rollback) {
        begin.Run();
    }
    ~Transaction() {
        if (!done_) {
            // An exception leaving a destructor would end the process, so a failed rollback is
            // swallowed.
            try {
                rollback_.Run();
            } catch (...) {
            }
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        commit_.Run();
        // Set only after COMMIT has succeeded; if it throws, the destructor still tries to roll
        // back.
        done_ = true;
    }

  private:
    Statement& commit_;
    Statement& rollback_;
    bool done_ = false;
};

}  // namespace

// SQLite counts every allocation under one process-wide mutex by default; the store's connections
// run on many threads and queued on it (a third of a query's time under load). Nothing here reads
// those counts. It has to be set before SQLite starts; later it is refused, harmlessly.
namespace {
void KeepNoMemoryStatistics() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

SqliteStore::SqliteStore(const std::filesystem::path& path, int readers)
    : path_(path), writerLock_(path) {
    KeepNoMemoryStatistics();
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("sqlite: cannot open " + path.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    char* err = nullptr;
    // The writer's cache holds up to 64 MB: with SQLite's 2 MB the commit thread read the token
    // table's pages back from the file one at a time (an eighth of its time at 50k sign-ins/s).
    const std::string setup =
        std::string(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; ") +
        SchemaSql();
    if (sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("sqlite: cannot set up " + path.string() + ": " + msg);
    }
    try {
        AddSlotColumns();
        AddPublicColumn();
        DropCodeConstraint();
        CreateLobbyIndexes();
        checkpointer_ = std::make_unique<WalCheckpointer>(path, db_, kWalFramesPerCheckpoint);
        st_ = std::make_unique<Statements>(db_);
        LoadLiveLobbies();
        Statement& revoked = st_->revokedTokens.Bind();
        ResetOnExit reset(revoked);
        while (revoked.Step()) {
            TokenHash hash{};
            const std::vector<std::uint8_t> bytes = revoked.Blob(0);
            if (bytes.size() == hash.size()) {
                std::copy(bytes.begin(), bytes.end(), hash.begin());
                revoked_[hash] = revoked.Int(1);
            }
        }
        for (int i = 0; i < std::clamp(readers, 1, kMaxReaders); ++i) {
            auto reader = std::make_unique<Reader>();
            if (sqlite3_open_v2(path.c_str(), &reader->db,
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                nullptr) != SQLITE_OK) {
                throw StoreError("sqlite: cannot open " + path.string() + " for reading: " +
                                 (reader->db ? sqlite3_errmsg(reader->db) : "out of memory"));
            }
            sqlite3_busy_timeout(reader->db, 5000);
            sqlite3_progress_handler(
                reader->db, static_cast<int>(kInstructionsPerTick),
                [](void* self) {
                    auto* r = static_cast<Reader*>(self);
                    return r->capped && --r->ticksLeft < 0 ? 1 : 0;
                },
                reader.get());
            reader->st = std::make_unique<Statements>(reader->db);
            readers_.push_back(std::move(reader));
        }
        committer_ = std::thread([this] { WriteBatches(); });
    } catch (...) {
        readers_.clear();
        st_.reset();
        checkpointer_.reset();
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

void SqliteStore::AddSlotColumns() {
    if (!HasSlotColumns(db_)) {
        Exec(db_, "BEGIN IMMEDIATE");
        try {
            for (const char* slot : kSlots) {
                Exec(db_, std::string("ALTER TABLE lobbies ADD COLUMN ") + slot +
                              (slot[0] == 's' ? " TEXT" : " REAL"));
            }
            Statement rows(db_, "SELECT id, players, data FROM lobbies", false);
            Statement fill(db_,
                           "UPDATE lobbies SET s1 = ?, s2 = ?, s3 = ?, s4 = ?, s5 = ?, n1 = ?, "
                           "n2 = ?, n3 = ?, n4 = ?, n5 = ? WHERE id = ?",
                           false);
            rows.Bind();
            while (rows.Step()) {
                LobbyRecord lobby;
                try {
                    ReadLobbyJson("sqlite", rows.Text(1), rows.Text(2), lobby);
                } catch (const StoreError&) {
                    continue;  // a damaged row stays unindexed and still fails when read
                }
                fill.Bind(TextInSlot(lobby, "S1"), TextInSlot(lobby, "S2"), TextInSlot(lobby, "S3"),
                          TextInSlot(lobby, "S4"), TextInSlot(lobby, "S5"),
                          NumberInSlot(lobby, "N1"), NumberInSlot(lobby, "N2"),
                          NumberInSlot(lobby, "N3"), NumberInSlot(lobby, "N4"),
                          NumberInSlot(lobby, "N5"), rows.Text(0))
                    .Run();
            }
            rows.Reset();
            Exec(db_, "COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

void SqliteStore::CreateLobbyIndexes() {
    Exec(db_, kLobbyIndexes);
    for (const char* slot : kSlots) {
        // Equal values in the order the query falls back on, so that no sort is needed.
        Exec(db_, std::string("CREATE INDEX IF NOT EXISTS lobbies_") + slot +
                      " ON lobbies(is_private, " + slot + ", created DESC, id) WHERE " + slot +
                      " IS NOT NULL");
    }
}

// Files from before codes were checked in memory hold the lobbies in a table whose code is UNIQUE
// (an index SQLite will not drop): the rows move to a table without it, in one transaction.
void SqliteStore::DropCodeConstraint() {
    sqlite3_stmt* probe = nullptr;
    bool constrained = false;
    if (sqlite3_prepare_v2(db_, "SELECT 1 FROM pragma_index_list('lobbies') WHERE origin = 'u'", -1,
                           &probe, nullptr) == SQLITE_OK) {
        constrained = sqlite3_step(probe) == SQLITE_ROW;
    }
    sqlite3_finalize(probe);
    if (!constrained) {
        return;
    }
    constexpr const char* kColumns =
        "id, code, name, host_id, max_players, is_private, players, player_count, data, created, "
        "expires_at, host_allocation, s1, s2, s3, s4, s5, n1, n2, n3, n4, n5, public_json";
    Exec(db_, "BEGIN IMMEDIATE");
    try {
        Exec(db_, std::string("CREATE TABLE lobbies_moved(") + kLobbyTableColumns + ")");
        Exec(db_, std::string("INSERT INTO lobbies_moved(") + kColumns + ") SELECT " + kColumns +
                      " FROM lobbies");
        Exec(db_, "DROP TABLE lobbies");
        Exec(db_, "ALTER TABLE lobbies_moved RENAME TO lobbies");
        Exec(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SqliteStore::LoadLiveLobbies() {
    codes_.clear();
    hosted_.clear();
    // Expired ones too (their expiry is compared where it matters); Prune forgets them.
    Statement& rows = st_->liveLobbies.Bind();
    ResetOnExit reset(rows);
    while (rows.Step()) {
        const Held lobby{rows.Text(0), rows.Int(3)};
        Held& code = codes_[rows.Text(1)];
        if (code.id.empty() || code.expiresAt < lobby.expiresAt) {
            code = lobby;
        }
        hosted_[rows.Text(2)].push_back(lobby);
    }
}

void SqliteStore::ForgetLobby(const std::string& id, const std::string& code,
                              const std::string& host) {
    if (auto it = codes_.find(code); it != codes_.end() && it->second.id == id) {
        codes_.erase(it);
    }
    if (auto it = hosted_.find(host); it != hosted_.end()) {
        std::erase_if(it->second, [&](const Held& h) { return h.id == id; });
        if (it->second.empty()) {
            hosted_.erase(it);
        }
    }
}

// Files from before public forms were kept: their lobbies are read whole until they expire.
void SqliteStore::AddPublicColumn() {
    sqlite3_stmt* probe = nullptr;
    const bool has = sqlite3_prepare_v2(db_, "SELECT public_json FROM lobbies LIMIT 0", -1, &probe,
                                        nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!has) {
        Exec(db_, "ALTER TABLE lobbies ADD COLUMN public_json TEXT");
    }
}

// Hands out readers in turn, preferring a free one. With four readers and start 6 it tries 2, 3, 0
// and 1, then waits for 2. The lock is passed back through the parameter and must outlive every
// use of the returned reader.
SqliteStore::Reader& SqliteStore::LockReader(std::unique_lock<std::mutex>& lock) {
    const std::size_t start = nextReader_.fetch_add(1);
    for (std::size_t i = 0; i < readers_.size(); ++i) {
        Reader& r = *readers_[(start + i) % readers_.size()];
        std::unique_lock attempt(r.mutex, std::try_to_lock);
        if (attempt.owns_lock()) {
            lock = std::move(attempt);
            return r;
        }
    }
    Reader& r = *readers_[start % readers_.size()];
    lock = std::unique_lock(r.mutex);
    return r;
}

SqliteStore::~SqliteStore() {
    {
        std::lock_guard lock(batchMutex_);
        stopping_ = true;
    }
    tokensWaiting_.notify_one();
    if (committer_.joinable()) {
        committer_.join();
    }
    readers_.clear();
    st_.reset();
    checkpointer_.reset();
    sqlite3_close(db_);
}

std::string SqliteStore::Describe() const {
    return "sqlite:" + path_.string();
}

// One row written and committed: reads alone would pass with a full disk or a damaged file.
bool SqliteStore::Healthy() {
    std::lock_guard lock(mutex_);
    try {
        st_->ping.Bind().Run();
        return true;
    } catch (const StoreError&) {
        return false;
    }
}

// A lobby's row made on the caller's thread: the commit thread only binds and inserts it.
struct SqliteStore::PendingLobby {
    LobbyRecord record;
    std::string publicJson, playersJson, dataJson;
    std::optional<std::string> texts[5];
    std::optional<double> numbers[5];
    int maxHosted = 0;
    InsertDone done;
    InsertStatus status = InsertStatus::CodeTaken;
};

struct SqliteStore::WriteBatch {
    struct Token {
        TokenHash hash;
        std::string playerId;
        Micros expiresAt;
        Done done;
    };
    std::vector<Token> tokens;
    std::vector<PendingLobby> lobbies;
};

// One row each; a lobby refused (its code taken, its host at the limit) leaves the others be, since
// a failed statement undoes only itself.
void SqliteStore::CommitBatch(WriteBatch& batch) {
    std::lock_guard lock(mutex_);
    bool inserted = false;
    try {
        Transaction tx(st_->begin, st_->commit, st_->rollback);
        for (const auto& token : batch.tokens) {
            st_->putToken.Bind(token.hash, token.playerId, token.expiresAt).Run();
        }
        for (auto& lobby : batch.lobbies) {
            lobby.status = InsertOne(lobby);
            inserted = inserted || lobby.status == InsertStatus::Inserted;
        }
        tx.Commit();
    } catch (...) {
        if (!batch.lobbies.empty()) {
            LoadLiveLobbies();  // the memory took lobbies the file did not
        }
        throw;
    }
    if (inserted) {
        BumpLobbyChanges();
    }
}

SqliteStore::WriteBatch& SqliteStore::PendingBatch() {
    if (!pending_) {
        pending_ = std::make_unique<WriteBatch>();
    }
    return *pending_;
}

// A commit costs far more than a row: writes that arrive while one commits go into the next
// commit together, each told once its own row is committed (group commit). A thread of the
// store's own commits them, so no request thread waits for a commit; a request thread that
// committed would also keep the answers it hands to its I/O loop from going out until it stopped.
void SqliteStore::PutTokenThen(const TokenHash& hash, const std::string& playerId, Micros expiresAt,
                               Done done) {
    {
        std::lock_guard lock(batchMutex_);
        PendingBatch().tokens.push_back({hash, playerId, expiresAt, std::move(done)});
    }
    tokensWaiting_.notify_one();
}

void SqliteStore::InsertLobbyThen(const LobbyRecord& lobby, int maxHosted, InsertDone done) {
    PendingLobby row{
        lobby,     PublicLobbyJson(lobby), PlayersJson(lobby.players), DataJson(lobby.data), {}, {},
        maxHosted, std::move(done)};
    for (int i = 0; i < 5; ++i) {
        row.texts[i] = TextInSlot(lobby, std::string{'S', static_cast<char>('1' + i)});
        row.numbers[i] = NumberInSlot(lobby, std::string{'N', static_cast<char>('1' + i)});
    }
    {
        std::lock_guard lock(batchMutex_);
        PendingBatch().lobbies.push_back(std::move(row));
    }
    tokensWaiting_.notify_one();
}

// Until the store closes, and then until every write handed to it is told.
void SqliteStore::WriteBatches() {
    std::unique_lock lock(batchMutex_);
    for (;;) {
        tokensWaiting_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) {
            return;
        }
        const std::unique_ptr<WriteBatch> batch = std::move(pending_);
        lock.unlock();
        std::exception_ptr error;
        try {
            CommitBatch(*batch);
        } catch (...) {
            error = std::current_exception();
        }
        // One caller's failure to take its answer is not the others'.
        for (auto& token : batch->tokens) {
            try {
                token.done(error);
            } catch (...) {
            }
        }
        for (auto& lobby : batch->lobbies) {
            try {
                lobby.done(lobby.status, error);
            } catch (...) {
            }
        }
        lock.lock();
    }
}

void SqliteStore::PutToken(const TokenHash& hash, const std::string& playerId, Micros expiresAt) {
    std::promise<void> committed;
    std::future<void> outcome = committed.get_future();
    PutTokenThen(hash, playerId, expiresAt, [&committed](std::exception_ptr error) {
        if (error) {
            committed.set_exception(error);
        } else {
            committed.set_value();
        }
    });
    outcome.get();
}

// A token is valid strictly before its expiry: one expiring at 1000 is found at 999 and no longer
// at 1000.
std::optional<std::string> SqliteStore::PlayerOfToken(const TokenHash& hash, Micros now) {
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    return FirstRow(reader.st->getToken.Bind(hash, now),
                    [](const Statement& s) { return s.Text(0); });
}

std::size_t SqliteStore::HashOfTokenHash::operator()(const TokenHash& h) const noexcept {
    std::size_t value = 0;  // the bytes of a SHA-256 are as good a hash as any
    std::memcpy(&value, h.data(), sizeof value);
    return value;
}

void SqliteStore::RevokeToken(const TokenHash& hash, Micros expiresAt) {
    std::lock_guard lock(mutex_);
    Transaction tx(st_->begin, st_->commit, st_->rollback);
    st_->revoke.Bind(hash, expiresAt).Run();
    st_->forgetToken.Bind(hash).Run();
    tx.Commit();
    std::unique_lock revoked(revokedMutex_);
    revoked_[hash] = expiresAt;
}

bool SqliteStore::IsTokenRevoked(const TokenHash& hash, Micros now) {
    std::shared_lock lock(revokedMutex_);
    const auto it = revoked_.find(hash);
    return it != revoked_.end() && it->second > now;
}

InsertStatus SqliteStore::InsertLobby(const LobbyRecord& lobby, int maxHosted) {
    std::promise<InsertStatus> committed;
    std::future<InsertStatus> outcome = committed.get_future();
    InsertLobbyThen(lobby, maxHosted, [&committed](InsertStatus status, std::exception_ptr error) {
        if (error) {
            committed.set_exception(error);
        } else {
            committed.set_value(status);
        }
    });
    return outcome.get();
}

// Inside the caller's transaction, with the writer locked. A code is taken while a live lobby
// holds it; a host's count is of its lobbies live at the new one's creation.
InsertStatus SqliteStore::InsertOne(const PendingLobby& row) {
    const LobbyRecord& lobby = row.record;
    if (auto held = codes_.find(lobby.code);
        held != codes_.end() && held->second.expiresAt > lobby.created) {
        return InsertStatus::CodeTaken;
    }
    std::vector<Held>& hosted = hosted_[lobby.hostId];
    std::erase_if(hosted, [&](const Held& h) { return h.expiresAt <= lobby.created; });
    if (row.maxHosted > 0 && std::ssize(hosted) >= row.maxHosted) {
        return InsertStatus::HostHasTooMany;
    }
    try {
        st_->insertLobby
            .Bind(lobby.id, lobby.code, lobby.name, lobby.hostId, lobby.maxPlayers, lobby.isPrivate,
                  row.playersJson, static_cast<int>(lobby.players.size()), row.dataJson,
                  lobby.created, lobby.expiresAt, lobby.hostAllocationTag, row.texts[0],
                  row.texts[1], row.texts[2], row.texts[3], row.texts[4], row.numbers[0],
                  row.numbers[1], row.numbers[2], row.numbers[3], row.numbers[4], row.publicJson)
            .Run();
    } catch (const ConstraintError&) {
        return InsertStatus::CodeTaken;  // an id taken: the caller draws again
    }
    codes_[lobby.code] = {lobby.id, lobby.expiresAt};
    hosted.push_back({lobby.id, lobby.expiresAt});
    return InsertStatus::Inserted;
}

std::optional<LobbyRecord> SqliteStore::GetLobby(const std::string& id, Micros now) {
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    return FirstRow(reader.st->getLobby.Bind(id, now), ReadLobby);
}

JoinResult SqliteStore::JoinLobby(const std::string& id, const std::string& playerId, Micros now) {
    std::lock_guard lock(mutex_);
    Transaction tx(st_->begin, st_->commit, st_->rollback);
    std::optional<LobbyRecord> found = FirstRow(st_->getLobby.Bind(id, now), ReadLobby);
    if (!found) {
        return {JoinStatus::NotFound, std::nullopt};
    }
    LobbyRecord& lobby = *found;
    for (const auto& p : lobby.players) {
        if (p == playerId) {
            return {JoinStatus::AlreadyMember, std::move(lobby)};
        }
    }
    if (lobby.AvailableSlots() <= 0) {
        return {JoinStatus::Full, std::nullopt};
    }
    lobby.players.push_back(playerId);
    st_->setPlayers
        .Bind(PlayersJson(lobby.players), static_cast<int>(lobby.players.size()),
              PublicLobbyJson(lobby), lobby.id)
        .Run();
    tx.Commit();
    BumpLobbyChanges();
    return {JoinStatus::Joined, std::move(lobby)};
}

DeleteStatus SqliteStore::DeleteLobby(const std::string& id, const std::string& playerId,
                                      Micros now) {
    std::lock_guard lock(mutex_);
    Transaction tx(st_->begin, st_->commit, st_->rollback);
    const auto found = FirstRow(st_->getLobby.Bind(id, now), [](const Statement& s) {
        return std::pair{s.Text(1), s.Text(3)};
    });
    if (!found) {
        return DeleteStatus::NotFound;
    }
    const auto& [code, host] = *found;
    if (host != playerId) {
        return DeleteStatus::NotHost;
    }
    st_->deleteLobby.Bind(id).Run();
    tx.Commit();
    ForgetLobby(id, code, host);
    BumpLobbyChanges();
    return DeleteStatus::Deleted;
}

namespace {

// The SQL of a query's field: a column, or the free places computed from two.
std::string ColumnOf(const std::string& field) {
    if (field == wire::kFieldAvailableSlots) {
        return "(max_players - player_count)";
    }
    if (field == wire::kFieldMaxPlayers) {
        return "max_players";
    }
    if (field == wire::kFieldCreated) {
        return "created";
    }
    if (field == wire::kFieldName) {
        return "name";
    }
    return std::string(1, static_cast<char>(field[0] - 'A' + 'a')) + field[1];  // s1..n5
}

bool MayBeNull(const std::string& field) {
    return field.size() == 2 && (field[0] == 'S' || field[0] == 'N');
}

const char* SqlOperator(const std::string& op) {
    if (op == "EQ")
        return "=";
    if (op == "NE")
        return "<>";
    if (op == "LT")
        return "<";
    if (op == "LE")
        return "<=";
    if (op == "GT")
        return ">";
    return ">=";
}

using Parameter = std::variant<double, std::string>;

// One SELECT for the query, with the first order key's column either present (ordered by it) or
// absent: lobbies without a value come after those with one, and keeping them apart lets the
// present part be read in index order. Every filter and order is a column with an index of its
// own, and the LIMIT stops the reading there.
struct QuerySql {
    std::string sql;
    std::vector<Parameter> parameters;
};

QuerySql BuildQuery(const wire::QueryRequest& query, bool firstKeyPresent, bool withPublic) {
    // Without statistics SQLite prefers an index that saves it the sort, even when an equality
    // with an index of its own would find a handful of rows: "+" takes the order's columns out
    // of its choice then. Open lobbies by creation read the index of open lobbies alone, which
    // passes over no full ones.
    const bool equality = std::any_of(query.filters.begin(), query.filters.end(), [](auto& f) {
        return f.op == "EQ" && f.field != wire::kFieldAvailableSlots;
    });
    const bool byCreation = query.order.empty() || query.order.front().field == wire::kFieldCreated;
    const bool openOnly = NeedsFreePlace(query);
    const std::string sortBy = equality ? "+" : "";
    QuerySql q;
    q.sql = std::string("SELECT ") + kLobbyColumns + (withPublic ? ", public_json" : "") +
            " FROM lobbies" +
            (openOnly && byCreation && !equality ? " INDEXED BY lobbies_open" : "") +
            " WHERE is_private = 0 AND +expires_at > ?";
    if (openOnly) {
        q.sql += " AND player_count < max_players";  // as the open lobbies' index says
    }
    for (const auto& filter : query.filters) {
        q.sql += " AND " + ColumnOf(filter.field) + " " + SqlOperator(filter.op) + " ?";
        if (auto number = NumericOperand(filter)) {
            q.parameters.emplace_back(*number);
        } else {
            q.parameters.emplace_back(filter.value);
        }
    }
    std::string order;
    for (std::size_t i = 0; i < query.order.size(); ++i) {
        const auto& key = query.order[i];
        const std::string column = ColumnOf(key.field);
        if (i == 0 && MayBeNull(key.field)) {
            q.sql += " AND " + column + (firstKeyPresent ? " IS NOT NULL" : " IS NULL");
            if (!firstKeyPresent) {
                continue;
            }
        } else if (MayBeNull(key.field)) {
            order += "(" + column + " IS NULL), ";
        }
        order += sortBy + column + (key.asc ? " ASC, " : " DESC, ");
    }
    q.sql += " ORDER BY " + order + sortBy + "created DESC, id ASC LIMIT ?";
    return q;
}

}  // namespace

template <class Take>
void SqliteStore::RunSearch(Reader& reader, const wire::QueryRequest& query, int limit, Micros now,
                            std::int64_t maxLobbiesRead, Take take) {
    const bool withPublic = !std::is_invocable_v<Take, LobbyRecord>;
    const bool split = !query.order.empty() && MayBeNull(query.order.front().field);
    reader.capped = maxLobbiesRead > 0;
    reader.ticksLeft = (maxLobbiesRead * kInstructionsPerLobby + limit * kInstructionsPerResult) /
                       kInstructionsPerTick;
    struct Uncap {
        Reader& r;
        ~Uncap() { r.capped = false; }
    } uncap{reader};
    int found = 0;
    for (const bool present : split ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
        if (found >= limit) {
            break;
        }
        const QuerySql q = BuildQuery(query, present, withPublic);
        Statement& s = reader.Query(q.sql);
        ResetOnExit reset(s);
        s.Bind(now);
        int i = 1;
        for (const Parameter& p : q.parameters) {
            s.BindAt(++i, p);
        }
        s.BindAt(++i, static_cast<std::int64_t>(limit - found));
        try {
            while (s.Step()) {
                ++found;
                if constexpr (std::is_invocable_v<Take, LobbyRecord>) {
                    take(ReadLobby(s));
                } else {
                    take(s);
                }
            }
        } catch (const StoreError&) {
            if (reader.capped && reader.ticksLeft < 0) {
                throw QueryTooCostly("this query reads more than " +
                                     std::to_string(maxLobbiesRead) +
                                     " lobbies; filter with EQ on a field, or by fewer fields");
            }
            throw;
        }
    }
}

std::vector<LobbyRecord> SqliteStore::SearchLobbies(const wire::QueryRequest& query, int limit,
                                                    Micros now) {
    std::vector<LobbyRecord> found;
    if (limit <= 0) {
        return found;
    }
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    RunSearch(reader, query, limit, now, 0,
              [&](LobbyRecord lobby) { found.push_back(std::move(lobby)); });
    return found;
}

// Only a lobby the reader belongs to, or one written before public forms were kept, is read
// whole: the others give their public form as it was kept.
std::vector<ListedLobby> SqliteStore::ListLobbies(const wire::QueryRequest& query, int limit,
                                                  Micros now, const std::string& reader,
                                                  std::int64_t maxLobbiesRead) {
    std::vector<ListedLobby> listed;
    if (limit <= 0) {
        return listed;
    }
    std::unique_lock<std::mutex> lock;
    Reader& r = LockReader(lock);
    const std::string quoted = "\"" + reader + "\"";
    RunSearch(r, query, limit, now, maxLobbiesRead, [&](const Statement& s) {
        const auto* kept = sqlite3_column_text(s.Raw(), kPublicColumn);
        const auto* players = sqlite3_column_text(s.Raw(), kPlayersColumn);
        const bool member =
            !reader.empty() &&
            (s.Text(3) == reader ||
             (players && std::string_view(reinterpret_cast<const char*>(players)).find(quoted) !=
                             std::string_view::npos));
        if (kept && !member) {
            listed.push_back({s.Text(kPublicColumn), std::nullopt, s.Int(kExpiresColumn)});
        } else {
            listed.push_back({{}, ReadLobby(s), s.Int(kExpiresColumn)});
        }
    });
    return listed;
}

int SqliteStore::DropLobbiesOfAllocation(const std::string& allocationId) {
    if (allocationId.empty()) {
        return 0;
    }
    std::lock_guard lock(mutex_);
    Statement& drop = st_->dropByAllocation.Bind(allocationId);
    ResetOnExit reset(drop);
    int dropped = 0;
    while (drop.Step()) {
        ForgetLobby(drop.Text(0), drop.Text(1), drop.Text(2));
        ++dropped;
    }
    if (dropped > 0) {
        BumpLobbyChanges();
    }
    return dropped;
}

std::vector<LobbyRecord> SqliteStore::LobbiesOfAllocation(const std::string& allocationId,
                                                          Micros now) {
    std::vector<LobbyRecord> lobbies;
    if (allocationId.empty()) {
        return lobbies;
    }
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    Statement& s = reader.st->lobbiesOfAllocation.Bind(allocationId, now);
    ResetOnExit reset(s);
    while (s.Step()) {
        lobbies.push_back(ReadLobby(s));
    }
    return lobbies;
}

// An existing row with this id is replaced whole, its join code included.
void SqliteStore::PutAllocation(const AllocationRecord& a) {
    std::lock_guard lock(mutex_);
    st_->putAllocation
        .Bind(a.id, a.ownerId, a.token, a.relayNode, a.isHost, a.region, a.joinCode, a.expiresAt)
        .Run();
}

std::optional<AllocationRecord> SqliteStore::GetAllocation(const std::string& id, Micros now) {
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    return FirstRow(reader.st->getAllocation.Bind(id, now), ReadAllocation);
}

// The checks run from existence through owner and host to an existing code, and the first that
// applies decides the answer. Asking again therefore returns the first code and ignores the new
// one.
JoinCodeResult SqliteStore::SetJoinCode(const std::string& allocationId, const std::string& ownerId,
                                        const std::string& code, Micros now) {
    std::lock_guard lock(mutex_);
    Transaction tx(st_->begin, st_->commit, st_->rollback);
    const std::optional<AllocationRecord> found =
        FirstRow(st_->getAllocation.Bind(allocationId, now), ReadAllocation);
    if (!found) {
        return {JoinCodeStatus::NotFound, {}};
    }
    const AllocationRecord& a = *found;
    if (a.ownerId != ownerId) {
        return {JoinCodeStatus::NotOwner, {}};
    }
    if (!a.isHost) {
        return {JoinCodeStatus::NotHost, {}};
    }
    if (!a.joinCode.empty()) {
        return {JoinCodeStatus::Existing, a.joinCode};
    }
    // An expired allocation gives up its code but keeps its row until Prune. Without this, its
    // code would count as taken.
    st_->freeJoinCode.Bind(code, now).Run();
    try {
        st_->setJoinCode.Bind(code, allocationId).Run();
    } catch (const ConstraintError&) {
        // Leaving here rolls back, so the allocation stays without a code and the caller can try
        // another.
        return {JoinCodeStatus::CodeTaken, {}};
    }
    tx.Commit();
    return {JoinCodeStatus::Created, code};
}

std::optional<AllocationRecord> SqliteStore::AllocationOfJoinCode(const std::string& code,
                                                                  Micros now) {
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    return FirstRow(reader.st->allocationOfCode.Bind(code, now), ReadAllocation);
}

std::int64_t SqliteStore::CountOpenLobbies(Micros now) {
    std::unique_lock<std::mutex> lock;
    Reader& reader = LockReader(lock);
    Statement& count = reader.st->countOpen;
    ResetOnExit reset(count);
    return count.Bind(now).Step() ? count.Int(0) : 0;
}

void SqliteStore::Prune(Micros now) {
    // Each batch holds the writer only briefly; requests take their turn in between.
    constexpr int kBatch = 1000;
    for (Statement* prune :
         {&st_->pruneTokens, &st_->pruneRevoked, &st_->pruneLobbies, &st_->pruneAllocations}) {
        int removed = kBatch;
        while (removed == kBatch) {
            std::lock_guard lock(mutex_);
            prune->Bind(now, kBatch).Run();
            removed = sqlite3_changes(db_);
            if (prune == &st_->pruneLobbies && removed > 0) {
                BumpLobbyChanges();
            }
        }
    }
    {
        std::unique_lock revoked(revokedMutex_);
        std::erase_if(revoked_, [&](const auto& entry) { return entry.second <= now; });
    }
    std::lock_guard lock(mutex_);
    std::erase_if(codes_, [&](const auto& code) { return code.second.expiresAt <= now; });
    for (auto it = hosted_.begin(); it != hosted_.end();) {
        std::erase_if(it->second, [&](const Held& h) { return h.expiresAt <= now; });
        it = it->second.empty() ? hosted_.erase(it) : std::next(it);
    }
}

std::uint64_t SqliteStore::LobbyChanges() {
    return lobbyChanges_.load(std::memory_order_acquire);
}

}  // namespace tetrad::store
