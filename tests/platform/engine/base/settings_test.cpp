/*
 * Checks the settings store against real SQLite files: what reads return for each kind of value,
 * what is on disk after a process ends, and what happens when the file is damaged, locked or out
 * of reach. The store is reached through static calls, so the open one is state shared between
 * tests, and those that open it also close it. Disk checks follow one path: write through
 * Settings, close it or let a child process end, then read the raw bytes or open the same
 * directory again.
 */
#include "platform/engine/base/Settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/engine/base/DataDir.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/settings_temp_dir.h"

namespace tetrad {
namespace {

namespace fs = std::filesystem;
using testing::FilesStartingWith;
using testing::ReadBytes;
using testing::TempDir;
using testing::TempSettings;
using testing::WriteBytes;

// Runs body in a child process that ends with _exit, so nothing is flushed or closed for it:
// whatever the parent sees afterwards was on disk when the child's calls returned.
int RunInChild(const std::function<int()>& body) {
    // The child gets a copy of the parent's memory, open connections included, so callers close
    // the store before they come here.
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit runs no destructors, so the child cannot end the parent's TempDir or go on with
        // the test program.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number: signal 11 reads as 139 and
    // cannot be mistaken for the 0, 10 or 11 that the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Settings, ValuesKindsAndDefaults) {
    TempSettings store;
    EXPECT_EQ(Settings::GetInt("absent", 7), 7);
    EXPECT_EQ(Settings::GetString("absent", "dflt"), "dflt");
    EXPECT_FALSE(Settings::HasKey("absent"));

    // The ends of the int range must come back unchanged. The default of 1 is not among the
    // values, so a failed read shows.
    for (int v : {0, 42, -10, INT_MIN, INT_MAX}) {
        ASSERT_TRUE(Settings::SetInt("n", v));
        EXPECT_EQ(Settings::GetInt("n", 1), v);
    }
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold only "a".
    const std::string withNul("a\0b", 3);
    for (const std::string& v : {std::string(), std::string("0,0,0"), withNul}) {
        ASSERT_TRUE(Settings::SetString("t", v));
        EXPECT_EQ(Settings::GetString("t", "dflt"), v);
    }
    EXPECT_TRUE(Settings::HasKey("t"));  // an empty text is a value, not an absence

    // One value per key: the last write decides its kind, the other kind reads as the default.
    Settings::SetInt("k", 5);
    Settings::SetString("k", "five");
    EXPECT_EQ(Settings::GetInt("k", -1), -1);
    EXPECT_EQ(Settings::GetString("k"), "five");
    Settings::SetInt("k", 6);
    EXPECT_EQ(Settings::GetString("k", "dflt"), "dflt");
    EXPECT_EQ(Settings::GetInt("k", -1), 6);

    Settings::SetInt("Key", 1);
    Settings::SetInt("key", 2);
    EXPECT_EQ(Settings::GetInt("Key"), 1);  // keys are exact, case included

    ASSERT_TRUE(Settings::DeleteKey("k"));
    EXPECT_FALSE(Settings::HasKey("k"));
    EXPECT_EQ(Settings::GetInt("k", 9), 9);
    // Deleting an absent key succeeds: true means the key is gone afterwards, not that something
    // was removed.
    EXPECT_TRUE(Settings::DeleteKey("never-there"));
}

TEST(Settings, UnicodeKeysAndValues) {
    TempSettings store;
    // 黑 is a prefix of 黑人 in bytes too, so a lookup that compared only prefixes would mix up the
    // two.
    const std::pair<std::string, std::string> cases[] = {
        {"黑人", "3,2,10"},
        {"新用户~", "夜行客"},
        {"name_qd5xsf", "王者荣耀🀄"},
        {"🀄", ""},
        {"黑", "short key sharing a prefix"},
    };
    for (const auto& [k, v] : cases) {
        ASSERT_TRUE(Settings::SetString(k, v));
    }
    for (const auto& [k, v] : cases) {
        EXPECT_EQ(Settings::GetString(k, "?"), v) << k;
    }
    // Reopening makes the next reads come from the file, and the entry count shows that no two
    // keys were merged.
    Settings::Close();
    ASSERT_TRUE(Settings::Open(store.dir()));
    EXPECT_EQ(Settings::GetString("黑人"), "3,2,10");
    EXPECT_EQ(Settings::Entries().size(), std::size(cases));
}

TEST(Settings, DeleteAllEmptiesTheStoreAndKeepsItWritable) {
    TempSettings store;
    Settings::SetInt("score_qd5xsf", 30);
    Settings::SetString("name_qd5xsf", "风月");
    Settings::SetString("黑人", "1,0,0");
    const auto before = Settings::Entries();
    ASSERT_EQ(before.size(), 3u);
    // The keys sort as name_qd5xsf, score_qd5xsf, 黑人, so index 1 holds the integer although it was
    // written first.
    EXPECT_EQ(before[1].key, "score_qd5xsf");  // ordered by key
    EXPECT_TRUE(before[1].isInt);
    EXPECT_EQ(before[1].intValue, 30);

    ASSERT_TRUE(Settings::DeleteAll());
    EXPECT_TRUE(Settings::Entries().empty());
    EXPECT_EQ(Settings::GetInt("score_qd5xsf", -1), -1);
    EXPECT_EQ(Settings::GetString("黑人", "0,0,0"), "0,0,0");

    ASSERT_TRUE(Settings::SetInt("flash", 1));
    EXPECT_EQ(Settings::GetInt("flash"), 1);
}

TEST(Settings, WritesSurviveTheEndOfTheProcess) {
    TempDir dir;
    ASSERT_TRUE(Settings::Open(dir.path()));
    Settings::SetString("gone", "x");
    Settings::Close();  // no connection may cross the fork

    // The codes tell a failed open (10) from a failed write (11).
    const int rc = RunInChild([&] {
        if (!Settings::Open(dir.path())) {
            return 10;
        }
        const bool ok = Settings::SetInt("score_qd5xsf", -30) &&
                        Settings::SetString("风月", "2,1,0") && Settings::DeleteKey("gone");
        return ok ? 0 : 11;  // exits without closing
    });
    ASSERT_EQ(rc, 0);

    ScopedLogCapture log;
    ASSERT_TRUE(Settings::Open(dir.path()));
    EXPECT_EQ(Settings::GetInt("score_qd5xsf"), -30);
    EXPECT_EQ(Settings::GetString("风月"), "2,1,0");
    EXPECT_FALSE(Settings::HasKey("gone"));
    EXPECT_FALSE(log->Contains("settings", LogLevel::Error));
    Settings::Close();
}

TEST(Settings, WriteInterruptedByACrashIsRolledBack) {
    TempDir dir;
    const fs::path db = dir.path() / "settings.db";
    ASSERT_TRUE(Settings::Open(dir.path()));
    // 300 texts of 200 bytes make 60,000 bytes, far more than the two cached pages the child
    // allows itself below, so its update cannot stay in memory.
    for (int i = 0; i < 300; ++i) {
        Settings::SetString("k" + std::to_string(i), std::string(200, 'a'));
    }
    Settings::Close();
    const std::string committed = ReadBytes(db);

    // Another writer dies half-way through a transaction whose pages already reached the file.
    const int rc = RunInChild([&] {
        sqlite3* raw = nullptr;
        if (sqlite3_open(db.c_str(), &raw) != SQLITE_OK) {
            return 10;
        }
        // With so small a cache, SQLite has to spill changed pages into the database file before
        // any commit, after saving their old contents in the journal.
        sqlite3_exec(raw, "PRAGMA cache_size = 2", nullptr, nullptr, nullptr);
        sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
        // No COMMIT and no sqlite3_close may follow: closing would roll the transaction back and
        // remove the journal, leaving nothing to recover.
        const int u = sqlite3_exec(raw, "UPDATE settings SET text_value = 'half-done'", nullptr,
                                   nullptr, nullptr);
        return u == SQLITE_OK ? 0 : 11;
    });
    ASSERT_EQ(rc, 0);
    // += joins text without a separator and gives settings.db-journal, where / would name a file
    // inside settings.db. It works on a temporary copy, so db is unchanged.
    ASSERT_TRUE(fs::exists(fs::path(db) += "-journal"));
    ASSERT_NE(ReadBytes(db), committed) << "the crash should have left a half-written file";

    ScopedLogCapture log;
    ASSERT_TRUE(Settings::Open(dir.path()));
    EXPECT_EQ(Settings::GetString("k0"), std::string(200, 'a'));
    EXPECT_EQ(Settings::GetString("k299"), std::string(200, 'a'));
    EXPECT_FALSE(fs::exists(fs::path(db) += "-journal"));
    // An interrupted write is undone from the journal and must not be taken for damage.
    EXPECT_TRUE(FilesStartingWith(dir.path(), "settings.db.damaged").empty());
    EXPECT_FALSE(log->Contains("settings", LogLevel::Error));
    Settings::Close();
}

// Bytes of a real store with enough keys to span many pages.
std::string RealDatabaseBytes() {
    TempDir dir;
    Settings::Open(dir.path());
    // 200 texts of 100 bytes are 20,000 bytes, enough to pass the 16,384 that the damage test asks
    // for.
    for (int i = 0; i < 200; ++i) {
        Settings::SetString("key" + std::to_string(i), std::string(100, 'v'));
    }
    Settings::Close();
    return ReadBytes(dir.path() / "settings.db");
}

// SQLite itself opens this file without complaint: a settings table exists, but with columns a and
// b, so the mismatch lies in the schema alone.
std::string ForeignSchemaBytes() {
    TempDir dir;
    const fs::path p = dir.path() / "other.db";
    sqlite3* raw = nullptr;
    sqlite3_open(p.c_str(), &raw);
    sqlite3_exec(
        raw, "CREATE TABLE settings (a INTEGER, b BLOB); INSERT INTO settings VALUES (1, x'00')",
        nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    return ReadBytes(p);
}

TEST(Settings, DamagedFileIsReportedMovedAsideAndReplaced) {
    std::string garbage;
    for (int i = 0; i < 5000; ++i) {
        // A fixed pattern keeps the case repeatable: it starts 13, 151, 38 and repeats after 251
        // bytes.
        garbage.push_back(static_cast<char>((i * 7919 + 13) % 251));
    }
    const std::string real = RealDatabaseBytes();
    // Above 16,384 bytes, the overwritten range at offset 8200 lies inside the file and the
    // truncated half still holds more than two pages.
    ASSERT_GT(real.size(), 4u * 4096u);
    std::string badPage = real;  // a page's cell pointers overwritten; the header stays sound
    // Offset 8200 is two pages of 4096 plus 8 bytes. The 40 bytes hold twenty two-byte pointers,
    // which all become 65535 and so point beyond the page.
    badPage.replace(2 * 4096 + 8, 40, std::string(40, '\xff'));
    struct Case {
        const char* what;
        std::string bytes;
        std::string journal;  // a leftover journal beside it, moved along when present
    };
    const Case cases[] = {
        {"garbage", garbage, ""},
        {"garbage with a journal", garbage, "leftover journal bytes"},
        {"plain text", "name=新用户\n", ""},
        {"truncated to half", real.substr(0, real.size() / 2), ""},
        {"header only", real.substr(0, 100), ""},
        {"damaged page", badPage, ""},
        {"foreign schema", ForeignSchemaBytes(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path db = dir.path() / "settings.db";
        WriteBytes(db, c.bytes);
        if (!c.journal.empty()) {
            WriteBytes(fs::path(db) += "-journal", c.journal);
        }

        ScopedLogCapture log;
        ASSERT_TRUE(Settings::Open(dir.path()));
        const auto moved = FilesStartingWith(dir.path(), "settings.db.damaged-");
        // A journal beside the damaged file is moved with it, so that case leaves two files.
        ASSERT_EQ(moved.size(), c.journal.empty() ? 1u : 2u);
        const fs::path aside = dir.path() / moved.front();  // the shorter name sorts first
        // Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of a failure message;
        // EXPECT_EQ would print them.
        EXPECT_TRUE(ReadBytes(aside) == c.bytes) << "bytes of the damaged file changed";
        if (!c.journal.empty()) {
            EXPECT_EQ(ReadBytes(fs::path(aside) += "-journal"), c.journal);
        }
        EXPECT_TRUE(log->Contains(db.string(), LogLevel::Error));
        EXPECT_TRUE(log->Contains(aside.string(), LogLevel::Error));

        // The new store is empty, works and stays sound across a reopen.
        EXPECT_EQ(Settings::GetString("key0", "none"), "none");
        ASSERT_TRUE(Settings::SetInt("score_qd5xsf", 10));
        Settings::Close();
        // Drops the reports of the first Open, which would otherwise fail the check for "damaged"
        // below.
        log->Clear();
        ASSERT_TRUE(Settings::Open(dir.path()));
        EXPECT_EQ(Settings::GetInt("score_qd5xsf"), 10);
        EXPECT_FALSE(log->Contains("damaged", LogLevel::Error));
        Settings::Close();
    }
}

TEST(Settings, FileDamagedWhileInUseIsSetAsideAndTheWriteKept) {
    TempSettings store;
    const fs::path db = store.dir() / "settings.db";
    Settings::SetInt("score_qd5xsf", 20);
    const std::string garbage(4096, '\x5a');
    // This truncates and rewrites the file in place under the open connection, so the store can
    // notice only when it next uses the file.
    WriteBytes(db, garbage);

    ScopedLogCapture log;
    // One call covers the whole recovery: it meets the damage, has the file moved aside and still
    // returns true, with the value kept in the new file.
    EXPECT_TRUE(Settings::SetInt("winRound_qd5xsf", 1));
    EXPECT_TRUE(log->Contains("damaged", LogLevel::Error));
    const auto moved = FilesStartingWith(store.dir(), "settings.db.damaged-");
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(ReadBytes(store.dir() / moved[0]), garbage);

    Settings::Close();
    ASSERT_TRUE(Settings::Open(store.dir()));
    EXPECT_EQ(Settings::GetInt("winRound_qd5xsf"), 1);
}

TEST(Settings, WriteBlockedByAnotherWriterFailsLoudlyAndKeepsTheFile) {
    TempSettings store;
    const fs::path db = store.dir() / "settings.db";
    Settings::SetInt("score_qd5xsf", 20);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, where a plain BEGIN would wait for the first statement
    // that needs it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    ScopedLogCapture log;
    const std::uint64_t committed = Settings::CommittedWrites();
    EXPECT_FALSE(Settings::SetInt("score_qd5xsf", 30));  // waits out the busy timeout first
    EXPECT_TRUE(log->Contains("score_qd5xsf", LogLevel::Error));
    EXPECT_TRUE(log->Contains("locked", LogLevel::Error));
    // A locked file is not a damaged one: moving it aside would take it away from the writer that
    // holds it.
    EXPECT_TRUE(FilesStartingWith(store.dir(), "settings.db.damaged").empty());
    EXPECT_EQ(Settings::CommittedWrites(), committed) << "a refused write was counted";

    // The other transaction changed nothing, so ending it only gives up the lock and the old 20
    // must still be there.
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(Settings::GetInt("score_qd5xsf"), 20);
    EXPECT_EQ(Settings::CommittedWrites(), committed) << "a read was counted";
    // The same value twice changes neither size nor, within a millisecond, time: both count.
    EXPECT_TRUE(Settings::SetInt("score_qd5xsf", 30));
    EXPECT_TRUE(Settings::SetInt("score_qd5xsf", 30));
    EXPECT_EQ(Settings::GetInt("score_qd5xsf"), 30);
    EXPECT_EQ(Settings::CommittedWrites(), committed + 2);
}

TEST(Settings, JournalWithoutItsDatabaseIsKept) {
    TempDir dir;
    const fs::path journal = dir.path() / "settings.db-journal";
    // SQLite matches a journal to its database by file name, so this one would sit beside a new
    // settings.db as if it belonged to it.
    WriteBytes(journal, "orphan");

    ScopedLogCapture log;
    ASSERT_TRUE(Settings::Open(dir.path()));
    EXPECT_TRUE(log->Contains("settings.db-journal", LogLevel::Warning));
    const auto kept = FilesStartingWith(dir.path(), "settings.db.orphan-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadBytes(dir.path() / kept[0]), "orphan");
    EXPECT_TRUE(Settings::SetInt("flash", 1));
    EXPECT_EQ(Settings::GetInt("flash"), 1);
    Settings::Close();
}

TEST(Settings, UnusableDirectoryFallsBackToMemoryAndSaysSo) {
    TempDir dir;
    // A regular file in place of the directory fails for every user, while missing permissions
    // would not stop root.
    const fs::path notADir = dir.path() / "file";
    WriteBytes(notADir, "x");

    ScopedLogCapture log;
    // False says that nothing will reach the disk, yet the store is usable: the writes below
    // succeed in memory, and Path is empty because there is no file.
    EXPECT_FALSE(Settings::Open(notADir));
    EXPECT_TRUE(log->Contains(notADir.string(), LogLevel::Error));
    EXPECT_TRUE(log->Contains("memory", LogLevel::Error));
    EXPECT_TRUE(Settings::Path().empty());
    // The run goes on with consistent values.
    EXPECT_TRUE(Settings::SetInt("score_qd5xsf", 10));
    EXPECT_EQ(Settings::GetInt("score_qd5xsf"), 10);
    Settings::Close();
    EXPECT_EQ(ReadBytes(notADir), "x");
}

// Sets an environment variable, or removes it when value is null, and puts the earlier state back
// on destruction. Objects for the same variable must end in reverse order, as nested scopes do, or
// the wrong value is restored last. The environment belongs to the whole process, so no other
// thread may use it meanwhile.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied, because the text getenv points to may change with the setenv below.
            old_ = old;
            had_ = true;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests here pass literals.
    const char* name_;
    std::string old_;
    // Tells an unset variable from one set to an empty text, since old_ is empty in both cases.
    bool had_ = false;
};

TEST(Settings, DataDirFollowsXdgDataHomeOnlyWhenAbsolute) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/xdg", "/home/u", "/data/xdg/tetrad"},
        {"relative/dir", "/home/u", "/home/u/.local/share/tetrad"},
        {"", "/home/u", "/home/u/.local/share/tetrad"},
        {nullptr, "/home/u", "/home/u/.local/share/tetrad"},
        {"/data/xdg", nullptr, "/data/xdg/tetrad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        {
            ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
            ScopedEnv home("HOME", c.home);
            // DefaultDataDir reads the real environment, while DataDirFrom below gets the same
            // values as arguments. The inner block ends first, so the second check runs with the
            // variables restored.
            EXPECT_EQ(Settings::DefaultDataDir(), fs::path(c.expected));
        }
        EXPECT_EQ(DataDirFrom(c.xdg, c.home), fs::path(c.expected));
    }
    // Without a usable HOME the account's home directory is used, never a relative path.
    const fs::path fallback = DataDirFrom(nullptr, "relative-home");
    // The result depends on the account running the test, so only its form is checked.
    EXPECT_TRUE(fallback.empty() || fallback.is_absolute()) << fallback;
}

TEST(Settings, FirstUseWithoutOpenUsesTheDefaultDirectory) {
    TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    // Leaves no store open, so the SetInt below is a first use and has to find the directory
    // itself.
    Settings::Close();
    ASSERT_TRUE(Settings::SetInt("flash", 1));
    EXPECT_EQ(Settings::Path(), dir.path() / "tetrad" / "settings.db");
    Settings::Close();
    ASSERT_TRUE(Settings::Open(dir.path() / "tetrad"));
    EXPECT_EQ(Settings::GetInt("flash"), 1);
    Settings::Close();
}

}  // namespace
}  // namespace tetrad
