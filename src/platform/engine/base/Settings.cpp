#include "platform/engine/base/Settings.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <atomic>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

#include "platform/engine/base/Context.h"
#include "platform/engine/base/DataDir.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "settings.db";
// Files SQLite keeps beside a database; they belong to it and move with it.
constexpr const char* kCompanions[] = {"-journal", "-wal", "-shm"};

constexpr const char* kCreateSql =
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind TEXT NOT NULL CHECK (kind IN ('int', 'text')),"
    " int_value INTEGER,"
    " text_value TEXT)";
constexpr const char* kGetSql = "SELECT kind, int_value, text_value FROM settings WHERE key = ?1";
constexpr const char* kSetSql =
    "INSERT INTO settings (key, kind, int_value, text_value) VALUES (?1, ?2, ?3, ?4)"
    " ON CONFLICT (key) DO UPDATE SET kind = excluded.kind, int_value = excluded.int_value,"
    " text_value = excluded.text_value";
constexpr const char* kHasSql = "SELECT 1 FROM settings WHERE key = ?1";
constexpr const char* kDeleteSql = "DELETE FROM settings WHERE key = ?1";
constexpr const char* kDeleteAllSql = "DELETE FROM settings";
constexpr const char* kAllSql =
    "SELECT key, kind, int_value, text_value FROM settings ORDER BY key";

// Prepared statement that is always reset after use, so no read transaction stays open
// between calls and every write commits on its own.
class Stmt {
  public:
    Stmt() = default;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt() { Finalize(); }

    int Prepare(sqlite3* db, const char* sql) {
        Finalize();
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    }
    void Finalize() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

class ResetGuard {
  public:
    explicit ResetGuard(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;
    ~ResetGuard() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

  private:
    sqlite3_stmt* stmt_;
};

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string ColumnText(sqlite3_stmt* stmt, int col) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
    const int bytes = sqlite3_column_bytes(stmt, col);
    return data ? std::string(data, static_cast<std::size_t>(bytes)) : std::string();
}

// Codes that mean the file itself cannot be used as a database, as opposed to a passing
// condition (busy, full disk, no memory) that must never cost the player the file.
bool IsDamage(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return true;
        case SQLITE_IOERR:
            return rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ;
        default:
            return false;
    }
}

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

#ifdef __EMSCRIPTEN__
// The page's C library has no renameat2; the fallback below checks first, and the page's files
// are its own, so nothing can come between the check and the rename.
int renameat2(int, const char*, int, const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}
constexpr unsigned RENAME_NOREPLACE = 1;
#endif

// Renames without ever replacing an existing file.
bool RenameNoReplace(const fs::path& from, const fs::path& to, std::string* why) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // The file system cannot do it atomically; a check first is the best we can do.
        if (Exists(to)) {
            errno = EEXIST;
        } else if (std::rename(from.c_str(), to.c_str()) == 0) {
            return true;
        }
    }
    *why = SystemErrorText(errno);
    return false;
}

// First free "<base>", "<base>-2", ... for the file and all its companions.
fs::path FreeTarget(const fs::path& base) {
    for (int n = 1;; ++n) {
        fs::path candidate = base;
        if (n > 1) {
            candidate += '-';
            candidate += std::to_string(n);
        }
        bool taken = Exists(candidate);
        for (const char* suffix : kCompanions) {
            taken = taken || Exists(fs::path(candidate) += suffix);
        }
        if (!taken) {
            return candidate;
        }
    }
}

// True for an empty file (SQLite's empty database) or one that starts with SQLite's magic.
bool HasSqliteHeader(const fs::path& path) {
    static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return true;  // unreadable: sqlite3_open_v2 reports why
    }
    char head[sizeof kMagic] = {};
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == 0 || (n == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0);
}

}  // namespace

// The settings of one engine (or one thread without an engine): the open file or memory.
struct SettingsStore {
    std::mutex mutex;
    sqlite3* db = nullptr;
    fs::path path;  // empty while in memory
    Stmt get, set, has, del, delAll, all;

    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    ~SettingsStore() { CloseDb(); }

    void CloseDb() {
        for (Stmt* s : {&get, &set, &has, &del, &delAll, &all}) {
            s->Finalize();
        }
        if (db) {
            sqlite3_close(db);
            db = nullptr;
        }
    }

    std::string Where() const { return path.empty() ? std::string("memory") : path.string(); }
    std::string ErrMsg() const { return db ? sqlite3_errmsg(db) : "no database"; }
};

namespace {

// The current engine's store (or the thread's own, without an engine).
SettingsStore& S() {
    Context& c = Context::Current();
    if (!c.settings) {
        c.settings = std::make_shared<SettingsStore>();
    }
    return *c.settings;
}

enum class OpenResult { Ok, Damaged, Failed };

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int PrepareAll(SettingsStore& s) {
    const std::pair<Stmt*, const char*> stmts[] = {
        {&s.get, kGetSql},    {&s.set, kSetSql},          {&s.has, kHasSql},
        {&s.del, kDeleteSql}, {&s.delAll, kDeleteAllSql}, {&s.all, kAllSql},
    };
    for (const auto& [stmt, sql] : stmts) {
        const int rc = stmt->Prepare(s.db, sql);
        if (rc != SQLITE_OK) {
            return rc;
        }
    }
    return SQLITE_OK;
}

// Opens the file and proves it is a sound store of ours. On failure the store is left closed
// and *why says what went wrong.
OpenResult TryOpen(SettingsStore& s, const fs::path& path, std::string* why) {
    const bool existed = Exists(path);
    // A file that is not SQLite at all is set aside before SQLite touches it: SQLite would
    // otherwise play a leftover journal into it or delete that journal.
    if (existed && !HasSqliteHeader(path)) {
        *why = "not a database";
        return OpenResult::Damaged;
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &s.db, flags, nullptr);
    auto fail = [&](int code, OpenResult result) {
        *why = s.db ? sqlite3_errmsg(s.db) : sqlite3_errstr(code);
        s.CloseDb();
        return result;
    };
    if (rc != SQLITE_OK) {
        // A file that is there but cannot be opened (a directory, no read permission) is as
        // lost to us as a damaged one.
        return fail(rc, existed && (rc & 0xFF) == SQLITE_CANTOPEN ? OpenResult::Damaged
                                                                  : OpenResult::Failed);
    }
    s.path = path;
    sqlite3_extended_result_codes(s.db, 1);
    sqlite3_busy_timeout(s.db, 3000);

    // The first read rolls back a leftover journal (or replays a WAL) of an interrupted write;
    // only then is the file checked.
    sqlite3_stmt* check = nullptr;
    rc = sqlite3_prepare_v2(s.db, "PRAGMA quick_check", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(check);
        if (rc == SQLITE_ROW) {
            std::string verdict = ColumnText(check, 0);
            if (verdict != "ok") {
                sqlite3_finalize(check);
                *why = "integrity check: " + verdict;
                s.CloseDb();
                return OpenResult::Damaged;
            }
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(check);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        return fail(rc, IsDamage(rc) ? OpenResult::Damaged : OpenResult::Failed);
    }

    // Rollback journal: nothing lingers beside the file between writes. FULL syncs the journal
    // and the file on every commit.
    rc = Exec(s.db, "PRAGMA journal_mode = DELETE");
    if (rc == SQLITE_OK) {
        rc = Exec(s.db, "PRAGMA synchronous = FULL");
    }
    if (rc == SQLITE_OK && sqlite3_db_readonly(s.db, "main") != 1) {
        rc = Exec(s.db, kCreateSql);
    }
    if (rc != SQLITE_OK) {
        return fail(rc, IsDamage(rc) ? OpenResult::Damaged : OpenResult::Failed);
    }
    rc = PrepareAll(s);
    if (rc != SQLITE_OK) {
        // Our fixed statements only fail to prepare on a table that is not ours.
        *why = std::string("unreadable schema: ") + sqlite3_errmsg(s.db);
        s.CloseDb();
        return (rc & 0xFF) == SQLITE_BUSY ? OpenResult::Failed : OpenResult::Damaged;
    }
    if (sqlite3_db_readonly(s.db, "main") == 1) {
        Log::Error("settings: \"" + path.string() + "\" is read-only; changes will not be kept");
    }
    return OpenResult::Ok;
}

void OpenMemory(SettingsStore& s) {
    s.path.clear();
    if (sqlite3_open(":memory:", &s.db) != SQLITE_OK || Exec(s.db, kCreateSql) != SQLITE_OK ||
        PrepareAll(s) != SQLITE_OK) {
        Log::Error("settings: cannot even keep settings in memory: " + s.ErrMsg());
        s.CloseDb();
    }
}

// Moves a damaged database, with whatever SQLite left beside it, out of the way.
bool Quarantine(const fs::path& path, const std::string& why) {
    const fs::path target = FreeTarget(fs::path(path) += ".damaged-" + UtcStamp());
    std::string err;
    if (!RenameNoReplace(path, target, &err)) {
        Log::Error("settings: \"" + path.string() + "\" is damaged (" + why +
                   ") and could not be moved aside: " + err);
        return false;
    }
    for (const char* suffix : kCompanions) {
        const fs::path from = fs::path(path) += suffix;
        if (Exists(from) && !RenameNoReplace(from, fs::path(target) += suffix, &err)) {
            Log::Error("settings: could not move \"" + from.string() + "\" aside: " + err);
            return false;
        }
    }
    Log::Error("settings: \"" + path.string() + "\" is damaged (" + why + "); moved it to \"" +
               target.string() + "\" and started an empty store");
    return true;
}

// A journal or WAL without its database cannot be applied to anything; SQLite would delete it
// when the new file is created, so keep it instead.
void MoveOrphans(const fs::path& path) {
    std::error_code ec;
    if (Exists(path) && fs::file_size(path, ec) > 0) {
        return;
    }
    fs::path target;
    for (const char* suffix : kCompanions) {
        const fs::path from = fs::path(path) += suffix;
        if (!Exists(from)) {
            continue;
        }
        if (target.empty()) {
            target = FreeTarget(fs::path(path) += ".orphan-" + UtcStamp());
        }
        const fs::path to = fs::path(target) += suffix;
        std::string err;
        if (RenameNoReplace(from, to, &err)) {
            Log::Warning("settings: moved \"" + from.string() +
                         "\", left without its database, to \"" + to.string() + "\"");
        } else {
            Log::Warning("settings: could not move \"" + from.string() + "\" aside: " + err);
        }
    }
}

bool OpenLocked(SettingsStore& s, const fs::path& dataDir) {
    s.CloseDb();
    std::string why;
    if (dataDir.empty()) {
        why = "no data directory is known";
    } else {
        std::error_code ec;
        fs::create_directories(dataDir, ec);
        if (ec) {
            why = "cannot create \"" + dataDir.string() + "\": " + ec.message();
        }
    }
    if (why.empty()) {
        const fs::path path = dataDir / kFileName;
        MoveOrphans(path);
        for (int attempt = 0;; ++attempt) {
            const OpenResult result = TryOpen(s, path, &why);
            if (result == OpenResult::Ok) {
                return true;
            }
            if (result == OpenResult::Failed || attempt > 0 || !Quarantine(path, why)) {
                why = "cannot use \"" + path.string() + "\": " + why;
                break;
            }
        }
    }
    Log::Error("settings: " + why + "; settings are kept in memory for this run only");
    OpenMemory(s);
    return false;
}

bool Ready(SettingsStore& s) {
    if (!s.db) {
        OpenLocked(s, DefaultDataDir());
    }
    return s.db != nullptr;
}

// A file that turns out damaged while in use is handled as at opening. True when a fresh
// store replaced it.
bool Recover(SettingsStore& s, int rc) {
    if (!IsDamage(rc) || s.path.empty()) {
        return false;
    }
    const fs::path dir = s.path.parent_path();
    const std::string why = s.ErrMsg();
    const fs::path path = s.path;
    s.CloseDb();
    s.path.clear();
    if (!Quarantine(path, why)) {
        Log::Error("settings: settings are kept in memory for this run only");
        OpenMemory(s);
        return false;
    }
    return OpenLocked(s, dir);
}

// Runs one write statement; binds with `bind`, retries once on a store recovered from damage.
std::atomic<std::uint64_t> committedWrites{0};

template <typename Bind>
bool Write(SettingsStore& s, Stmt SettingsStore::*which, std::string_view what, Bind bind) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Ready(s)) {
            Log::Error("settings: could not " + std::string(what) + ": no store");
            return false;
        }
        int rc = SQLITE_OK;
        std::string msg;
        {
            sqlite3_stmt* stmt = (s.*which).get();
            ResetGuard guard(stmt);
            bind(stmt);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                committedWrites.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
            msg = s.ErrMsg();
        }
        // The guard has reset the statement: recovery may finalize it.
        if (attempt == 0 && Recover(s, rc)) {
            continue;
        }
        Log::Error("settings: could not " + std::string(what) + " in " + s.Where() + ": " + msg);
        return false;
    }
    return false;
}

// Runs the lookup of one key and hands the row (or null) to `read`.
template <typename Read>
auto Lookup(SettingsStore& s, Stmt SettingsStore::*which, std::string_view key, Read read) {
    if (!Ready(s)) {
        return read(nullptr);
    }
    int rc = SQLITE_OK;
    std::string msg;
    {
        sqlite3_stmt* stmt = (s.*which).get();
        ResetGuard guard(stmt);
        BindText(stmt, 1, key);
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            return read(stmt);
        }
        msg = s.ErrMsg();
    }
    if (rc != SQLITE_DONE && !Recover(s, rc)) {
        Log::Error("settings: could not read \"" + std::string(key) + "\" from " + s.Where() +
                   ": " + msg);
    }
    return read(nullptr);
}

std::string Quoted(std::string_view key) {
    std::string out(1, '"');
    out.append(key);
    out += '"';
    return out;
}

}  // namespace

std::shared_ptr<SettingsStore> Settings::Share() {
    S();
    return Context::Current().settings;
}

bool Settings::Open(const fs::path& dataDir) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return OpenLocked(s, dataDir);
}

void Settings::Close() {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    s.CloseDb();
    s.path.clear();
}

fs::path Settings::Path() {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return s.db ? s.path : fs::path();
}

fs::path Settings::DefaultDataDir() {
    return tetrad::DefaultDataDir();
}

int Settings::GetInt(std::string_view key, int def) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Lookup(s, &SettingsStore::get, key, [def](sqlite3_stmt* row) {
        if (!row || ColumnText(row, 0) != "int" || sqlite3_column_type(row, 1) != SQLITE_INTEGER) {
            return def;
        }
        const sqlite3_int64 v = sqlite3_column_int64(row, 1);
        return v < INT_MIN || v > INT_MAX ? def : static_cast<int>(v);
    });
}

bool Settings::SetInt(std::string_view key, int value) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Write(s, &SettingsStore::set, "store " + Quoted(key), [&](sqlite3_stmt* stmt) {
        BindText(stmt, 1, key);
        BindText(stmt, 2, "int");
        sqlite3_bind_int64(stmt, 3, value);
        sqlite3_bind_null(stmt, 4);
    });
}

std::string Settings::GetString(std::string_view key, std::string_view def) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Lookup(s, &SettingsStore::get, key, [def](sqlite3_stmt* row) {
        if (!row || ColumnText(row, 0) != "text" || sqlite3_column_type(row, 2) != SQLITE_TEXT) {
            return std::string(def);
        }
        return ColumnText(row, 2);
    });
}

bool Settings::SetString(std::string_view key, std::string_view value) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Write(s, &SettingsStore::set, "store " + Quoted(key), [&](sqlite3_stmt* stmt) {
        BindText(stmt, 1, key);
        BindText(stmt, 2, "text");
        sqlite3_bind_null(stmt, 3);
        BindText(stmt, 4, value);
    });
}

bool Settings::HasKey(std::string_view key) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Lookup(s, &SettingsStore::has, key, [](sqlite3_stmt* row) { return row != nullptr; });
}

bool Settings::DeleteKey(std::string_view key) {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Write(s, &SettingsStore::del, "delete " + Quoted(key),
                 [&](sqlite3_stmt* stmt) { BindText(stmt, 1, key); });
}

std::uint64_t Settings::CommittedWrites() {
    return committedWrites.load(std::memory_order_relaxed);
}

bool Settings::DeleteAll() {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    return Write(s, &SettingsStore::delAll, "delete all settings", [](sqlite3_stmt*) {});
}

std::vector<Settings::Entry> Settings::Entries() {
    SettingsStore& s = S();
    std::lock_guard lock(s.mutex);
    std::vector<Entry> out;
    if (!Ready(s)) {
        return out;
    }
    sqlite3_stmt* stmt = s.all.get();
    ResetGuard guard(stmt);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Entry e;
        e.key = ColumnText(stmt, 0);
        e.isInt = ColumnText(stmt, 1) == "int";
        if (e.isInt) {
            const sqlite3_int64 v = sqlite3_column_int64(stmt, 2);
            e.intValue = v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
        } else {
            e.textValue = ColumnText(stmt, 3);
        }
        out.push_back(std::move(e));
    }
    if (rc != SQLITE_DONE) {
        Log::Error("settings: could not list " + s.Where() + ": " + s.ErrMsg());
    }
    return out;
}

}  // namespace tetrad
