// What the stores do beneath the API: index pruning, removal of what expired, recovery from a
// restarted Redis, and the store address refused with a clear text.
#include <hiredis.h>
#include <sqlite3.h>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fstream>
#include <iterator>
#include <thread>

#include "server/server_support.h"
#include "store/LobbyJson.h"
#include "store/LobbyQuery.h"
#include "store/RedisStore.h"
#include "store/SqliteStore.h"
#include "support/WaitUntil.h"

namespace tetrad::testing {
namespace {

using store::LobbyRecord;
using store::Micros;

// Times in these tests count microseconds, so 120 * kSecond is two minutes.
constexpr Micros kSecond = 1'000'000;
// Real time: Redis expires keys by its own clock.
const Micros kNow = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();

// A public lobby with one free place that lives 120 s from `created`. Its code is the first six
// characters of the id, so ids that differ only later share a code: tests that number their ids
// must set codes of their own.
LobbyRecord Lobby(const std::string& id, Micros created, bool isPrivate = false) {
    LobbyRecord l;
    l.id = id;
    l.code = id.substr(0, 6);
    l.name = "n";
    l.hostId = "host";
    l.maxPlayers = 2;
    l.isPrivate = isPrivate;
    l.players = {"host"};
    l.data["RelayJoinCode"] = {"CODE42", "public", "S1"};
    l.created = created;
    l.expiresAt = created + 120 * kSecond;
    return l;
}

// Reads the size of a sorted set over a connection of its own, past the store. A key that does not
// exist counts 0, the same as an emptied index; -1 means that no reply came.
long long Card(std::uint16_t port, const char* key) {
    redisContext* c = redisConnect("127.0.0.1", port);
    auto* r = static_cast<redisReply*>(redisCommand(c, "ZCARD %s", key));
    const long long n = r ? r->integer : -1;
    freeReplyObject(r);
    redisFree(c);
    return n;
}

// Runs each test against both stores, chosen by the parameter. store_ is declared last and
// therefore destroyed first, while the Redis server and the folder it works on are still there.
class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "redis") {
            // A fatal failure in SetUp keeps the test body from running, so no test uses an empty
            // store_.
            ASSERT_TRUE(redis_.Ready());
            store_ = std::make_unique<store::RedisStore>("127.0.0.1", redis_.Port());
        } else {
            store_ = std::make_unique<store::SqliteStore>(dir_ / "s.db");
        }
    }
    TempDir dir_;
    RedisServer redis_;
    std::unique_ptr<store::Store> store_;
};

TEST_P(StoreTest, ALobbyReadsBackAsWrittenAndItsCodeStaysUniqueWhileItLives) {
    const LobbyRecord a = Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow);
    // The second argument is the limit of lobbies per host, and 0 sets none: many tests insert a
    // whole series under the one host "host".
    ASSERT_EQ(store_->InsertLobby(a, 0), store::InsertStatus::Inserted);
    EXPECT_EQ(store_->GetLobby(a.id, kNow), a);
    LobbyRecord clash = Lobby("bbbbbbbb-0000-4000-8000-000000000002", kNow + 1);
    // The ids begin differently, so the clash has to be made by hand.
    clash.code = a.code;
    EXPECT_EQ(store_->InsertLobby(clash, 0), store::InsertStatus::CodeTaken);
    // Once the first has expired its code is free again.
    clash.created = a.expiresAt + 1;
    // InsertLobby is given no current time. The new lobby's `created` is what places this insert
    // after the end of `a`; the real clock has hardly moved.
    clash.expiresAt = clash.created + 120 * kSecond;
    EXPECT_EQ(store_->InsertLobby(clash, 0), store::InsertStatus::Inserted);
}

TEST_P(StoreTest, ARevokedTokenStaysRevokedUntilItWouldHaveExpired) {
    // This token is never put into the store: a revocation must hold for a token the store has no
    // row for. `stored` covers the other kind, which PutToken has saved.
    store::TokenHash signed_{};
    signed_[0] = 7;
    store::TokenHash stored{};
    stored[0] = 8;
    store_->PutToken(stored, "player", kNow + 60 * kSecond);
    EXPECT_FALSE(store_->IsTokenRevoked(signed_, kNow));
    store_->RevokeToken(signed_, kNow + 60 * kSecond);
    store_->RevokeToken(stored, kNow + 60 * kSecond);
    EXPECT_TRUE(store_->IsTokenRevoked(signed_, kNow));
    EXPECT_FALSE(store_->PlayerOfToken(stored, kNow)) << "a revoked stored token is forgotten";
    store::TokenHash other = signed_;
    // Differs from the revoked hash in its last byte only, so a lookup that compared just the
    // beginning would wrongly find it.
    other[31] = 1;
    EXPECT_FALSE(store_->IsTokenRevoked(other, kNow));
    // SQLite judges by the time passed in, so the test can step ahead. Redis expires the entry by
    // its own clock, and a later `now` would show nothing.
    if (GetParam() == "sqlite") {
        // At exactly the expiry time the revocation no longer holds.
        EXPECT_FALSE(store_->IsTokenRevoked(signed_, kNow + 60 * kSecond));
        store_->Prune(kNow + 61 * kSecond);
        // Asked at kNow, when the revocation would still apply if it were kept: this tells removal
        // apart from mere expiry.
        EXPECT_FALSE(store_->IsTokenRevoked(signed_, kNow));  // the entry is gone
    }
}

// Inserts handed over together (one commit for SQLite) decide each lobby as if alone: one lobby
// per code, the host's limit counted across the group, the others unharmed.
TEST_P(StoreTest, LobbiesInsertedTogetherKeepCodesUniqueAndTheHostsLimit) {
    constexpr int kLobbies = 120;
    std::mutex mutex;
    std::condition_variable told;
    std::map<int, store::InsertStatus> statuses;
    for (int i = 0; i < kLobbies; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
        LobbyRecord l = Lobby(id, kNow + i);
        // Integer division pairs neighbours: lobbies 6 and 7 both get "C10003", so 120 lobbies
        // compete for 60 codes.
        l.code = "C" + std::to_string(10000 + i / 2);  // two lobbies a code
        // Every third lobby, 40 in total, belongs to one host, far beyond the limit of 4 passed
        // below. The other hosts have one lobby each and cannot reach it.
        l.hostId = i % 3 == 0 ? "busy" : "host" + std::to_string(i);
        l.players = {l.hostId};
        // `i` is captured by value because the loop moves on before the answer may come. The
        // callback can run on another thread, so the map is filled under the mutex. An exception
        // is noted as not inserted, which still lets the count reach 120.
        store_->InsertLobbyThen(l, 4, [&, i](store::InsertStatus status, std::exception_ptr e) {
            std::lock_guard lock(mutex);
            statuses[i] = e ? store::InsertStatus::CodeTaken : status;
            told.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock before waiting, so answers that arrived earlier are
    // not missed. The wait gives up after 10 s.
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(10),
                              [&] { return statuses.size() == std::size_t{kLobbies}; }));
    int busy = 0;
    // At most one of a pair is a multiple of 3. Taken in order, lobbies 0, 6, 12 and 18 fill the
    // busy host's limit; 24 is then refused, which leaves code C10012 to lobby 25. A refusal for
    // the host must therefore not use up the code, or the pair would end with none.
    for (int pair = 0; pair < kLobbies / 2; ++pair) {
        int inserted = 0;
        for (int i : {2 * pair, 2 * pair + 1}) {
            const store::InsertStatus status = statuses[i];
            // The comparison adds 1 or 0.
            inserted += status == store::InsertStatus::Inserted;
            if (i % 3 == 0) {
                busy += status == store::InsertStatus::Inserted;
            } else {
                EXPECT_NE(status, store::InsertStatus::HostHasTooMany) << i;
            }
        }
        EXPECT_EQ(inserted, 1) << "code of pair " << pair;
    }
    EXPECT_EQ(busy, 4);
    wire::QueryRequest all;
    all.count = 1000;
    // One lobby per code: 60 in the store, well within the 1000 asked for.
    EXPECT_EQ(store_->SearchLobbies(all, 1000, kNow).size(), std::size_t{kLobbies / 2});
}

// A query's answer is spliced from each lobby's kept public form: it must be the view the API
// would build, after a join too; a member gets the record to build a view of its own.
TEST_P(StoreTest, ListedLobbiesGiveThePublicFormOrTheRecordToAMember) {
    LobbyRecord a = Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow);
    // One slot for members and one for the host, so the public form has something to leave out.
    a.data["Secret"] = {"member only", "member", ""};
    a.data["Mine"] = {"host only", "private", ""};
    ASSERT_EQ(store_->InsertLobby(a, 0), store::InsertStatus::Inserted);
    wire::QueryRequest all;
    all.count = 10;
    // The arguments after the query are the page limit, the time, the asking player and the cap on
    // rows read, where 0 means no cap.
    auto listed = store_->ListLobbies(all, 10, kNow, "stranger", 0);
    ASSERT_EQ(listed.size(), 1u);
    // A stranger gets the finished text and no record; members, further down, get the record.
    EXPECT_FALSE(listed[0].record);
    EXPECT_EQ(listed[0].publicJson, store::PublicLobbyJson(a));
    EXPECT_EQ(listed[0].publicJson.find("member only"), std::string::npos);
    // The guest takes the second of two places. The lobby is full now but stays listed, because
    // the query does not filter on free places.
    ASSERT_EQ(store_->JoinLobby(a.id, "guest", kNow).status, store::JoinStatus::Joined);
    listed = store_->ListLobbies(all, 10, kNow, "stranger", 0);
    ASSERT_EQ(listed.size(), 1u);
    // The expected text is built from a fresh read, so a public form kept from before the join
    // would differ.
    EXPECT_EQ(listed[0].publicJson, store::PublicLobbyJson(*store_->GetLobby(a.id, kNow)));
    // Guards the comparison above: if both sides had missed the join they would still agree with
    // each other.
    EXPECT_NE(listed[0].publicJson.find("guest"), std::string::npos);
    for (const char* member : {"guest", "host"}) {
        listed = store_->ListLobbies(all, 10, kNow, member, 0);
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_TRUE(listed[0].record) << member;
        EXPECT_EQ(*listed[0].record, *store_->GetLobby(a.id, kNow));
    }
}

// Redis nodes of the build before keep no whole lobby text and do not bring it up to date on a
// join: queries still read such lobbies as they are.
TEST_P(StoreTest, LobbiesWrittenByAnEarlierRedisNodeAreQueriedAsTheyAre) {
    // The test edits fields of the Redis hash directly, which have no counterpart in the other
    // store.
    if (GetParam() != "redis") {
        GTEST_SKIP() << "Redis only";
    }
    const LobbyRecord old = Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow);
    // One microsecond older than `old`: with newest first, `old` is result 0 and this lobby result
    // 1.
    const LobbyRecord joined = Lobby("bbbbbbbb-0000-4000-8000-000000000002", kNow - 1);
    ASSERT_EQ(store_->InsertLobby(old, 0), store::InsertStatus::Inserted);
    ASSERT_EQ(store_->InsertLobby(joined, 0), store::InsertStatus::Inserted);
    redisContext* c = redisConnect("127.0.0.1", redis_.Port());
    // Drops the two kept texts, so that this lobby must be put together from its other fields.
    freeReplyObject(redisCommand(c, "HDEL tetrad:lobby:%s rec pub", old.id.c_str()));
    // The earlier join script: the players and count, nothing else.
    freeReplyObject(redisCommand(c, "HSET tetrad:lobby:%s players %s count 2", joined.id.c_str(),
                                 R"(["host","guest"])"));
    redisFree(c);
    wire::QueryRequest all;
    all.count = 10;
    const auto found = store_->SearchLobbies(all, 10, kNow);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], old);
    // The joined lobby still has the kept text from its insert, with the host alone. Both players
    // can come only from the `players` field written above, so a query must notice that the kept
    // text is out of date.
    EXPECT_EQ(found[1].players, (std::vector<std::string>{"host", "guest"}));
    const auto listed = store_->ListLobbies(all, 10, kNow, "stranger", 0);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].publicJson, store::PublicLobbyJson(old));
    // The listed form has to follow the same two players and not the public text stored at the
    // insert.
    EXPECT_EQ(listed[1].publicJson, store::PublicLobbyJson(found[1]));
}

// A query whose filters no index narrows reads every lobby: past its cap it is refused, within
// it answered; one an index serves reads a page whatever the cap.
TEST_P(StoreTest, AQueryThatWouldReadPastItsCapIsRefused) {
    constexpr std::int64_t kLobbies = 300;
    for (int i = 0; i < kLobbies; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
        LobbyRecord l = Lobby(id, kNow + i);
        // The ids are numbered in hexadecimal with leading zeros, so the first six characters
        // would repeat; the codes are numbered instead.
        l.code = "C" + std::to_string(10000 + i);
        l.name = "n" + std::to_string(i);
        ASSERT_EQ(store_->InsertLobby(l, 0), store::InsertStatus::Inserted);
    }
    wire::QueryRequest none;  // no lobby has 5 free places, and no index says so: all are read
    none.count = 10;
    none.filters = {{"AvailableSlots", "GT", "5"}};
    // The cap is 100 and there are 300 lobbies to read, so the query ends in an exception and not
    // in a shortened answer.
    EXPECT_THROW(store_->ListLobbies(none, 10, kNow, "p", kLobbies / 3), store::QueryTooCostly);
    // A cap of 900 leaves room for the whole scan. The answer is empty because a lobby of two with
    // its host inside has one free place.
    EXPECT_TRUE(store_->ListLobbies(none, 10, kNow, "p", kLobbies * 3).empty());
    // A cap of 0 switches the limit off.
    EXPECT_TRUE(store_->ListLobbies(none, 10, kNow, "p", 0).empty());
    wire::QueryRequest named;
    named.count = 10;
    named.filters = {{"Name", "EQ", "n7"}};
    // Of the names n0 to n299 exactly one equals "n7". A cap of 20 is enough, so the store cannot
    // be reading its way through the other names.
    EXPECT_EQ(store_->ListLobbies(named, 10, kNow, "p", 20).size(), 1u);
    wire::QueryRequest newest;
    newest.count = 10;
    // Without filters or an order of its own the query wants the newest lobbies; ten of 300 come
    // back under the same small cap.
    EXPECT_EQ(store_->ListLobbies(newest, 10, kNow, "p", 20).size(), 10u);
}

TEST_P(StoreTest, PruneRemovesWhatExpired) {
    const LobbyRecord a = Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow);
    ASSERT_EQ(store_->InsertLobby(a, 0), store::InsertStatus::Inserted);
    store::TokenHash hash{};
    hash[0] = 1;
    // From the clock, not kNow: Redis expires the key itself, and the suite may be past kNow + 1 s.
    const Micros soon = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        60 * kSecond;
    store_->PutToken(hash, "player", soon);
    // The stored token answers before its expiry and, on the next line, no longer at the exact
    // moment of it.
    EXPECT_EQ(store_->PlayerOfToken(hash, kNow), "player");
    EXPECT_FALSE(store_->PlayerOfToken(hash, soon));
    // One second past the lobby's end, so it counts as expired for this call.
    store_->Prune(a.expiresAt + kSecond);
    wire::QueryRequest all;
    all.count = 10;
    // Searches at kNow, when the lobby would still be live. An empty answer therefore means that
    // it was removed and not merely passed over as expired.
    EXPECT_TRUE(store_->SearchLobbies(all, 10, kNow).empty());
    if (GetParam() == "redis") {
        // Redis drops the hashes itself; pruning sweeps the indexes.
        EXPECT_EQ(Card(redis_.Port(), "tetrad:index:public"), 0);
        EXPECT_EQ(Card(redis_.Port(), "tetrad:index:open"), 0);
    } else {
        EXPECT_FALSE(store_->GetLobby(a.id, kNow)) << "the row is still there";
    }
}

// Pruning goes in batches, and on until nothing expired is left.
TEST_P(StoreTest, PruneRemovesEveryExpiredEntryHoweverMany) {
    constexpr int kMany = 2500;
    for (int i = 0; i < kMany; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", i);
        LobbyRecord l = Lobby(id, kNow + i);
        // Adding 100000 and cutting the first digit pads to five places: 7 becomes 100007, then
        // "P00007". The default code would clash at once, because ids 0 to 99 share the first six
        // digits.
        l.code = "P" + std::to_string(100000 + i).substr(1);
        ASSERT_EQ(store_->InsertLobby(l, 0), store::InsertStatus::Inserted);
        store::TokenHash hash{};
        // The number is spread over two bytes to keep 2500 hashes apart: 258 gives 2 and 1. One
        // byte alone would repeat after 256.
        hash[0] = static_cast<std::uint8_t>(i);
        hash[1] = static_cast<std::uint8_t>(i >> 8);
        store_->PutToken(hash, "p", kNow + kSecond);
    }
    // Created 600 s ahead, so it ends at 720 s, while the others end shortly after 120 s and the
    // tokens after 1 s. Pruning at 300 s falls between the two groups.
    const LobbyRecord live = Lobby("ffffffff-0000-4000-8000-000000000000", kNow + 600 * kSecond);
    ASSERT_EQ(store_->InsertLobby(live, 0), store::InsertStatus::Inserted);
    const Micros later = kNow + 300 * kSecond;
    store_->Prune(later);
    wire::QueryRequest all;
    all.count = 10;
    // The one live lobby must survive a prune that removes 2500 others.
    EXPECT_EQ(store_->SearchLobbies(all, 10, later), std::vector<LobbyRecord>{live});
    if (GetParam() == "redis") {
        EXPECT_EQ(Card(redis_.Port(), "tetrad:index:public"), 1);
        EXPECT_EQ(Card(redis_.Port(), "tetrad:index:open"), 1);
        // The index that pruning works through must shrink as well, and keep the entry of the live
        // lobby.
        EXPECT_EQ(Card(redis_.Port(), "tetrad:index:expiry"), 1);
    } else {
        // Counts the rows over a second connection, because the store's own queries pass over
        // expired lobbies and would hide rows left behind.
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open((dir_ / "s.db").c_str(), &c), SQLITE_OK);
        for (const char* table : {"lobbies", "tokens"}) {
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(c, (std::string("SELECT COUNT(*) FROM ") + table).c_str(), -1,
                               &count, nullptr);
            ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
            // The live lobby is the one row that remains; the tokens have all expired.
            EXPECT_EQ(sqlite3_column_int(count, 0), std::string(table) == "lobbies" ? 1 : 0)
                << table;
            sqlite3_finalize(count);
        }
        sqlite3_close(c);
    }
}

TEST_P(StoreTest, EverySignInOfABurstIsStoredForItsOwnPlayer) {
    constexpr int kThreads = 16;
    constexpr int kEach = 100;
    // Thread and index take a byte each and both stay below 256, so the 1600 hashes are distinct.
    const auto hashOf = [](int t, int i) {
        store::TokenHash hash{};
        hash[0] = static_cast<std::uint8_t>(t);
        hash[1] = static_cast<std::uint8_t>(i);
        return hash;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop variable changes while the threads run; the rest is
        // shared by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // An hour: Redis expires by its own clock, and kNow is the program's start.
                store_->PutToken(hashOf(t, i), "p" + std::to_string(t * kEach + i),
                                 kNow + 3600 * kSecond);
            }
        });
    }
    // PutToken returns when its token is stored, so after the join the reads below need no
    // waiting.
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            // The name carries thread and index: thread 3 with index 7 must read back as "p307".
            // Writes grouped together in a burst could otherwise swap their players unnoticed.
            ASSERT_EQ(store_->PlayerOfToken(hashOf(t, i), kNow),
                      "p" + std::to_string(t * kEach + i));
        }
    }
}

// Told once, and only when the row is there for every reader: an answer given before the commit
// hands out a token that the next call does not know.
TEST_P(StoreTest, ASignInIsToldOnceAndOnlyAfterItsRowCanBeRead) {
    constexpr int kThreads = 16;
    constexpr int kEach = 50;
    const auto hashOf = [](int t, int i) {
        store::TokenHash hash{};
        hash[0] = static_cast<std::uint8_t>(t);
        hash[1] = static_cast<std::uint8_t>(i);
        hash[2] = 0xA5;
        return hash;
    };
    // One counter per sign-in, 800 in all, so that a missing answer and a repeated one can be told
    // apart. They are atomic because the callbacks may run on several threads.
    std::vector<std::atomic<int>> told(std::size_t{kThreads} * kEach);
    std::atomic<int> unreadable{0}, failed{0};
    // The callbacks use this plain pointer. reset() at the end clears store_ before the store's
    // destructor has finished, and a callback told during the closing would find store_ empty.
    store::Store* const s = store_.get();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const auto hash = hashOf(t, i);
                const std::string player = "q" + std::to_string(t * kEach + i);
                // hash, player and k are copied into the callback, which may run after this turn
                // of the loop has ended. The counters are taken by reference and must outlive the
                // store.
                store_->PutTokenThen(hash, player, kNow + 60 * kSecond,
                                     [&, hash, player, k = t * kEach + i](std::exception_ptr e) {
                                         failed += e ? 1 : 0;
                                         // Reads the token from inside the callback: if the answer
                                         // came ahead of the commit, the row would not be visible
                                         // yet and the miss is counted.
                                         if (s->PlayerOfToken(hash, kNow) != player) {
                                             ++unreadable;
                                         }
                                         // Counted last, so a sign-in seen as told has finished
                                         // its checks too.
                                         ++told[static_cast<std::size_t>(k)];
                                     });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The calls have returned; the store tells each sign-in when its commit lands.
    const auto all = [&] {
        return std::all_of(told.begin(), told.end(), [](const auto& n) { return n.load() > 0; });
    };
    // Waits at most 500 times 10 ms, about 5 s. It sees only that each was told at least once; a
    // second telling shows up in the exact count below.
    for (int i = 0; i < 500 && !all(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    store_.reset();  // a store tells everything handed to it before it closes
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(unreadable, 0);
    for (std::size_t k = 0; k < told.size(); ++k) {
        // Exactly 1: 0 is a lost answer, 2 a repeated one. The store is closed by now, so the
        // count can no longer change.
        ASSERT_EQ(told[k], 1) << "sign-in " << k;
    }
}

TEST_P(StoreTest, QueryReadsPastManyExpiredAndFullLobbies) {
    wire::QueryRequest open;
    open.filters = {{"AvailableSlots", "GT", "0"}};
    // The page limit passed to SearchLobbies below is 50, and 30 lobbies come back: that argument,
    // not this count, bounds the answer there.
    open.count = 5;
    // 300 old lobbies that have expired, then 300 live ones of which only every tenth is open.
    for (int i = 0; i < 300; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-0000-4000-8000-000000000000", i);
        // Created 200 s ago with a life of 120 s, so it ended about 80 s before kNow.
        LobbyRecord l = Lobby(id, kNow - 200 * kSecond + i);
        l.code = "E" + std::to_string(100000 + i).substr(1);
        ASSERT_EQ(store_->InsertLobby(l, 0), store::InsertStatus::Inserted);
    }
    std::vector<std::string> openIds;
    for (int i = 0; i < 300; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-1111-4000-8000-000000000000", i);
        LobbyRecord l = Lobby(id, kNow + i);
        l.code = "L" + std::to_string(100000 + i).substr(1);
        // A guest fills the second place. Lobbies 0, 10, 20 and so on to 290 stay open, 30 in all.
        if (i % 10 != 0) {
            l.players.push_back("guest");
        } else {
            // Put at the front because later lobbies are newer: the list then runs from 290 down
            // to 0, the order in which the query answers.
            openIds.insert(openIds.begin(), id);
        }
        ASSERT_EQ(store_->InsertLobby(l, 0), store::InsertStatus::Inserted);
    }
    auto found = store_->SearchLobbies(open, 50, kNow + 300);
    // Reaching 30 means reading on past the full lobbies between the open ones, nine for each, and
    // past the expired ones behind them.
    ASSERT_EQ(found.size(), 30u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].id, openIds[i]);
    }
    if (GetParam() == "redis") {
        // Prune was not called here, so the index must have lost the expired and full lobbies
        // through the inserts and the query themselves.
        EXPECT_EQ(Card(redis_.Port(), "tetrad:index:open"), 30) << "expired or full entries left";
    }
}

// Every store answers as the query's own rules say, lobbies without a value included.
TEST_P(StoreTest, QueriesByEveryKindOfFieldAnswerAsTheReferenceRulesDo) {
    std::vector<LobbyRecord> all;
    for (int i = 0; i < 60; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08d-2222-4000-8000-000000000000", i);
        // The product is taken modulo 60 before it is added. 7 and 60 share no factor, so the 60
        // creation times are all different but shuffled: lobby 9 gets 63 % 60 = 3.
        LobbyRecord l = Lobby(id, kNow + i * 7 % 60);
        l.code = "R" + std::to_string(100000 + i).substr(1);
        // Five names for 60 lobbies give many ties, so the later sort keys have something to
        // decide.
        l.name = std::string(1, static_cast<char>('a' + i % 5));
        l.maxPlayers = 2 + i % 3;
        if (i % 4 == 0) {
            l.players.push_back("guest");
        }
        l.data.clear();
        // A third of the lobbies have no S1 value, which tests how a missing value sorts and
        // filters.
        if (i % 3 != 0) {
            l.data["mode"] = {i % 2 ? "ranked" : "casual", "public", "S1"};
        }
        if (i % 5 != 0) {
            // Numbers are kept as text: lobby 14 gets "5.5", lobby 8 gets "8". Every fifth lobby
            // has none.
            l.data["level"] = {std::to_string(i % 9) + (i % 7 == 0 ? ".5" : ""), "public", "N1"};
        }
        // The value equals the one the S2 case filters for, but it is visible to members only and
        // so must not match.
        if (i % 6 == 0) {
            l.data["secret"] = {"ranked", "member", "S2"};
        }
        ASSERT_EQ(store_->InsertLobby(l, 0), store::InsertStatus::Inserted);
        all.push_back(l);
    }
    // Joins change the free places after the fact.
    for (int i = 1; i < 60; i += 6) {
        // Lobbies 1, 7, 13 and so on hold three players and have the host alone, so each join
        // succeeds and takes the free places from 2 to 1.
        ASSERT_EQ(store_->JoinLobby(all[i].id, "joiner", kNow).status, store::JoinStatus::Joined);
        // The local copy follows the join, because the expected answers are worked out from it.
        all[i].players.push_back("joiner");
    }
    using F = wire::QueryFilter;
    using O = wire::QueryOrder;
    struct Case {
        const char* name;
        std::vector<F> filters;
        std::vector<O> order;
    };
    // The flag after an order's field means ascending: "oldest first" is Created with true. Cases
    // without an order rely on the default one.
    const Case cases[] = {
        {"by a text slot, some without", {}, {{"S1", true}}},
        {"by a number slot, newest among equals", {}, {{"N1", false}}},
        {"two keys", {}, {{"Name", true}, {"N1", true}}},
        {"a slot then free places", {{"S1", "EQ", "ranked"}}, {{"AvailableSlots", false}}},
        {"by free places", {}, {{"AvailableSlots", true}}},
        {"exactly one free place", {{"AvailableSlots", "EQ", "1"}}, {{"Name", true}}},
        {"number range and size", {{"N1", "GE", "3"}, {"MaxPlayers", "LT", "4"}}, {}},
        {"open, oldest first", {{"AvailableSlots", "GT", "0"}}, {{"Created", true}}},
        {"a member-only slot matches nothing", {{"S2", "EQ", "ranked"}}, {}},
        {"not equal skips those without", {{"S1", "NE", "casual"}}, {{"Name", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wire::QueryRequest q;
        q.filters = c.filters;
        q.order = c.order;
        q.count = 12;
        std::vector<LobbyRecord> expected;
        // Builds the expected answer by plain means: filter the local copies, sort them, cut to
        // the page. The rules come from PassesFilters and ComesBefore, so what is tested is that
        // each store's own indexes and queries agree with them.
        for (const auto& l : all) {
            if (store::PassesFilters(l, q)) {
                expected.push_back(l);
            }
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const auto& a, const auto& b) { return store::ComesBefore(a, b, q); });
        // The min keeps a short result short; resizing straight to 12 would add empty records to
        // it.
        expected.resize(std::min<std::size_t>(expected.size(), 12));
        const auto found = store_->SearchLobbies(q, 12, kNow);
        ASSERT_EQ(found.size(), expected.size());
        // Compares position by position, so lobbies that tie on the sort key must come in the
        // reference order as well.
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].id, expected[i].id) << "at " << i;
        }
    }
}

// Writes text that is no JSON into the stored players list of a lobby, behind the store's back
// (on Redis also into the whole lobby's text, which queries read).
void DamagePlayers(const std::string& kind, const std::filesystem::path& db,
                   std::uint16_t redisPort, const std::string& id) {
    // Both texts are overwritten in one command, so reads by id and queries meet the same damage.
    if (kind == "redis") {
        redisContext* c = redisConnect("127.0.0.1", redisPort);
        const std::string key = "tetrad:lobby:" + id;
        freeReplyObject(
            redisCommand(c, "HSET %s players %s rec %s", key.c_str(), "{oops", "{oops"));
        redisFree(c);
        return;
    }
    sqlite3* c = nullptr;
    // ASSERT_EQ needs a function that returns void, and on failure it leaves this helper, not the
    // test that called it.
    ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
    const std::string sql = "UPDATE lobbies SET players = '{oops' WHERE id = '" + id + "'";
    EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);
}

// A damaged lobby is a store failure (the API answers 503), and the store goes on serving the rest.
TEST_P(StoreTest, ADamagedLobbyIsAStoreErrorAndTheOthersStillRead) {
    const LobbyRecord bad = Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow);
    // One microsecond older than the bad lobby, so a query for the newest meets the damaged one
    // first.
    const LobbyRecord good = Lobby("bbbbbbbb-0000-4000-8000-000000000002", kNow - 1);
    ASSERT_EQ(store_->InsertLobby(bad, 0), store::InsertStatus::Inserted);
    ASSERT_EQ(store_->InsertLobby(good, 0), store::InsertStatus::Inserted);
    DamagePlayers(GetParam(), dir_ / "s.db", redis_.Port(), bad.id);
    wire::QueryRequest all;
    all.count = 10;
    for (int round = 0; round < 6; ++round) {  // more rounds than the SQLite store has readers
        EXPECT_THROW(store_->GetLobby(bad.id, kNow), store::StoreError);
        EXPECT_THROW(store_->JoinLobby(bad.id, "guest", kNow), store::StoreError);
        // One unreadable lobby fails the whole query; it is not silently left out of the answer.
        EXPECT_THROW(store_->SearchLobbies(all, 10, kNow), store::StoreError);
        EXPECT_EQ(store_->GetLobby(good.id, kNow), good);
    }
    // Deleting works although the players text cannot be read, and it is what makes queries answer
    // again.
    EXPECT_EQ(store_->DeleteLobby(bad.id, "host", kNow), store::DeleteStatus::Deleted);
    EXPECT_EQ(store_->SearchLobbies(all, 10, kNow), std::vector<LobbyRecord>{good});
}

// Redis answers -2 for a key that does not exist and -1 for one without an expiry; -3 here means
// no reply. All three lie below the lower bounds of the test that uses this, so each of them fails
// it.
long long Pttl(std::uint16_t port, const std::string& key) {
    redisContext* c = redisConnect("127.0.0.1", port);
    auto* r = static_cast<redisReply*>(redisCommand(c, "PTTL %s", key.c_str()));
    const long long n = r ? r->integer : -3;
    freeReplyObject(r);
    redisFree(c);
    return n;
}

TEST(RedisStore, EveryKeyExpiresWithWhatItHolds) {
    RedisServer redis;
    ASSERT_TRUE(redis.Ready());
    store::RedisStore s("127.0.0.1", redis.Port());
    LobbyRecord l = Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow);
    // Ties the lobby to the allocation stored below, so that the key listing an allocation's
    // lobbies is written too.
    l.hostAllocationTag = "cccccccc-0000-4000-8000-000000000003";
    ASSERT_EQ(s.InsertLobby(l, 0), store::InsertStatus::Inserted);
    store::TokenHash hash{};
    s.PutToken(hash, "p", kNow + 60 * kSecond);
    store::AllocationRecord a;
    a.id = l.hostAllocationTag;
    a.ownerId = "host";
    a.token = std::vector<std::uint8_t>(44, 0);
    a.expiresAt = kNow + 3600 * kSecond;
    s.PutAllocation(a);
    // The join code is given to an allocation that exists and belongs to "host", so PutAllocation
    // has to come first.
    ASSERT_EQ(s.SetJoinCode(a.id, "host", "JOIN23", kNow).status, store::JoinCodeStatus::Created);
    // Expected lives in milliseconds. The lobby's keys follow its 120 s, the join code follows the
    // hour of its allocation, and the lobby-idx entry has 3,720,000 ms, which is 120 s and an hour
    // more.
    const std::vector<std::pair<std::string, long long>> keys = {
        {"tetrad:lobby:" + l.id, 120'000},
        {"tetrad:code:" + l.code, 120'000},
        {"tetrad:alloc-lobbies:" + a.id, 120'000},
        {"tetrad:token:" + std::string(64, '0'), 60'000},
        {"tetrad:host-lobbies:" + l.hostId, 120'000},
        {"tetrad:lobby-idx:" + l.id, 3'720'000},  // outlives the lobby until it is swept
        {"tetrad:alloc:" + a.id, 3'600'000},
        {"tetrad:joincode:JOIN23", 3'600'000}};
    for (const auto& [key, ms] : keys) {
        const long long ttl = Pttl(redis.Port(), key);
        // The window is wider below, for the time gone by since the expiry was set. A life of
        // 120,000 ms passes from 115,001 up to 121,000.
        EXPECT_GT(ttl, ms - 5'000) << key;
        EXPECT_LE(ttl, ms + 1'000) << key;
    }
}

TEST(RedisStore, CarriesOnAfterRedisRestarts) {
    RedisServer redis;
    ASSERT_TRUE(redis.Ready());
    store::RedisStore s("127.0.0.1", redis.Port());
    // Makes the store open a connection and load its insert script, so that the restart has
    // something to take away.
    ASSERT_EQ(s.InsertLobby(Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow), 0),
              store::InsertStatus::Inserted);
    ASSERT_TRUE(redis.Restart());
    // The pooled connection is gone and the scripts are forgotten; the next call reconnects and
    // sends the script again.
    const LobbyRecord b = Lobby("bbbbbbbb-0000-4000-8000-000000000002", kNow);
    // A new lobby is used, so the result does not depend on what Redis kept of the first one.
    EXPECT_EQ(s.InsertLobby(b, 0), store::InsertStatus::Inserted);
    EXPECT_EQ(s.JoinLobby(b.id, "guest", kNow).status, store::JoinStatus::Joined);
    EXPECT_TRUE(s.Healthy());
}

// How many times Redis has run `command` (from INFO commandstats).
long long Calls(std::uint16_t port, const std::string& command) {
    // INFO lists a command as "cmdstat_get:calls=12,usec=...", and stoll stops at the comma. A
    // command that has not run has no line and counts 0, as does a failed request.
    redisContext* c = redisConnect("127.0.0.1", port);
    auto* r = static_cast<redisReply*>(redisCommand(c, "INFO commandstats"));
    long long calls = 0;
    if (r != nullptr && r->type == REDIS_REPLY_STRING) {
        const std::string info(r->str, r->len);
        // The fixed text on both sides keeps "get" from matching "hget" or "getex".
        const std::string field = "cmdstat_" + command + ":calls=";
        if (const auto at = info.find(field); at != std::string::npos) {
            calls = std::stoll(info.substr(at + field.size()));
        }
    }
    freeReplyObject(r);
    redisFree(c);
    return calls;
}

// A node keeps the lobby change count and the tokens it found not revoked while Redis tells it
// of changes: repeated checks ask Redis nothing, its own writes show at once and another node's
// writes and sign-outs within moments.
TEST(RedisStore, NodesKeepChangeCountsAndRevocationsOnlyWhileTold) {
    RedisServer redis;
    ASSERT_TRUE(redis.Ready());
    store::RedisStore a("127.0.0.1", redis.Port());
    store::RedisStore b("127.0.0.1", redis.Port());
    store::TokenHash token{};
    token[0] = 9;
    // Tries again until one round of three checks leaves the counters as they were. The first
    // rounds may still ask Redis, before the node has the token and the count at hand, so each
    // round takes a fresh starting value.
    EXPECT_TRUE(WaitUntil([&] {
        const long long asked = Calls(redis.Port(), "get") + Calls(redis.Port(), "exists");
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(a.CheckTokenAndLobbies(token, kNow).revoked);
        }
        return Calls(redis.Port(), "get") + Calls(redis.Port(), "exists") == asked;
    })) << "every check still asks Redis";

    const std::uint64_t start = a.LobbyChanges();
    ASSERT_EQ(a.InsertLobby(Lobby("aaaaaaaa-0000-4000-8000-000000000001", kNow), 0),
              store::InsertStatus::Inserted);
    // Read directly after the insert, without waiting: a node must see its own write at once.
    const std::uint64_t afterOwn = a.LobbyChanges();
    EXPECT_GT(afterOwn, start) << "its own write, at once";
    ASSERT_EQ(b.InsertLobby(Lobby("bbbbbbbb-0000-4000-8000-000000000002", kNow), 0),
              store::InsertStatus::Inserted);
    // The other node's insert reaches this one by way of Redis, so it is waited for.
    EXPECT_TRUE(WaitUntil([&] { return a.LobbyChanges() > afterOwn; }));
    // Node `a` has just kept this token as not revoked, so the sign-out on `b` must undo an answer
    // that `a` already holds.
    b.RevokeToken(token, kNow + 60 * kSecond);
    EXPECT_TRUE(WaitUntil([&] { return a.CheckTokenAndLobbies(token, kNow).revoked; }));
    EXPECT_TRUE(a.IsTokenRevoked(token, kNow));
}

// A long run of commits: the WAL reaches the database file while the store runs, and starts over
// instead of keeping every commit since the store opened (whoever checkpoints, and however).
TEST(SqliteStore, TheWalIsCopiedIntoTheDatabaseWhileTheStoreRuns) {
    TempDir dir;
    const auto path = dir / "services.db";
    store::SqliteStore s(path);
    // Taken after the store has set up its tables, so growth from here on comes from the tokens.
    const auto before = std::filesystem::file_size(path);
    constexpr int kTokens = 6000;  // one commit each, several WAL pages a commit
    for (int i = 0; i < kTokens; ++i) {
        store::TokenHash hash{};
        // 6000 hashes need two bytes: the last, 5999, gives 111 and 23, as 23 * 256 + 111 = 5999.
        hash[0] = static_cast<std::uint8_t>(i);
        hash[1] = static_cast<std::uint8_t>(i >> 8);
        s.PutToken(hash, "player-" + std::to_string(i), kNow + 60 * kSecond);
    }
    const std::string walPath = path + "-wal";
    bool copied = false;
    // Checks up to 200 times with 50 ms between, about 10 s, because the copying need not be done
    // when the last PutToken returns.
    for (int i = 0; i < 200 && !copied; ++i) {
        // Commits go to the WAL first, and the database file grows when a checkpoint copies them
        // over. 256 KiB of growth therefore shows that one has run while the store was open.
        copied = std::filesystem::file_size(path) >= before + std::uintmax_t{256} * 1024;
        if (!copied) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_TRUE(copied) << "the database file stayed at " << std::filesystem::file_size(path);
    // Checkpoints that copy but never let the WAL start over left 67 MB here.
    EXPECT_LT(std::filesystem::file_size(walPath), 8000u * 4096u);
    store::TokenHash last{};
    last[0] = static_cast<std::uint8_t>(kTokens - 1);
    last[1] = static_cast<std::uint8_t>((kTokens - 1) >> 8);
    // The newest token must still read back after the checkpoints.
    EXPECT_EQ(s.PlayerOfToken(last, kNow), "player-" + std::to_string(kTokens - 1));
}

// A file written before the data slots had columns of their own: they are added and filled, so
// queries by slot find the lobbies that were there.
TEST(SqliteStore, AnOlderFileGetsItsSlotColumnsFilledAndQueriesFindItsLobbies) {
    TempDir dir;
    const auto path = dir / "old.db";
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
    // This table has no columns s1 to s5, n1 to n5 or public_json; the slot values exist only
    // inside the JSON of `data`.
    const char* old = R"sql(
CREATE TABLE lobbies(
  id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, host_id TEXT NOT NULL,
  max_players INTEGER NOT NULL, is_private INTEGER NOT NULL, players TEXT NOT NULL,
  player_count INTEGER NOT NULL, data TEXT NOT NULL, created INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, host_allocation TEXT NOT NULL);
)sql";
    ASSERT_EQ(sqlite3_exec(c, old, nullptr, nullptr, nullptr), SQLITE_OK);
    // The data holds a text slot S1 and a number slot N2, whose "7.5" is stored as text.
    const std::string row =
        "INSERT INTO lobbies VALUES('aaaaaaaa-0000-4000-8000-000000000001', 'OLD123', 'n', "
        "'host', 2, 0, '[\"host\"]', 1, "
        "'{\"RelayJoinCode\":{\"value\":\"CODE42\",\"visibility\":\"public\","
        "\"index\":\"S1\"},\"rank\":{\"value\":\"7.5\",\"visibility\":\"public\","
        "\"index\":\"N2\"}}', " +
        std::to_string(kNow) + ", " + std::to_string(kNow + 120 * kSecond) + ", '')";
    ASSERT_EQ(sqlite3_exec(c, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(c);
    // Closed before the store opens the file, so that the store has it to itself while it changes
    // the table.
    sqlite3_close(c);

    store::SqliteStore s(path);
    wire::QueryRequest bySlot;
    // Both filters must hold: S1 equals CODE42 and 7.5 is greater than 7. If the new columns
    // stayed empty, the lobby would not be found.
    bySlot.filters = {{"S1", "EQ", "CODE42"}, {"N2", "GT", "7"}};
    bySlot.count = 10;
    const auto found = s.SearchLobbies(bySlot, 10, kNow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, "OLD123");
    // The counter-check: a value the lobby does not have finds nothing, so the slot filter really
    // is applied.
    bySlot.filters = {{"S1", "EQ", "OTHER"}};
    EXPECT_TRUE(s.SearchLobbies(bySlot, 10, kNow).empty());
}

// A file whose lobby codes were UNIQUE in the table and whose hosts had an index: its lobbies move
// to the table without either, and a live lobby still holds its code and counts for its host.
TEST(SqliteStore, AFileWithUniqueCodesKeepsItsLobbiesCodesAndHostLimits) {
    TempDir dir;
    const auto path = dir / "unique.db";
    const LobbyRecord a = Lobby("aaaaaa01-0000-4000-8000-000000000001", kNow);
    const LobbyRecord b = Lobby("bbbbbb02-0000-4000-8000-000000000002", kNow + 1);
    {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
        // SQLite backs the primary key and the UNIQUE code with automatic indexes of its own,
        // numbered 1 and 2; the query at the end of the test looks for the second.
        const char* before = R"sql(
CREATE TABLE lobbies(
  id TEXT PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT NOT NULL, host_id TEXT NOT NULL,
  max_players INTEGER NOT NULL, is_private INTEGER NOT NULL, players TEXT NOT NULL,
  player_count INTEGER NOT NULL, data TEXT NOT NULL, created INTEGER NOT NULL,
  expires_at INTEGER NOT NULL, host_allocation TEXT NOT NULL,
  s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, n1 REAL, n2 REAL, n3 REAL, n4 REAL, n5 REAL,
  public_json TEXT);
CREATE INDEX lobbies_host ON lobbies(host_id, expires_at);
CREATE INDEX lobbies_newest ON lobbies(is_private, created DESC, id);
)sql";
        ASSERT_EQ(sqlite3_exec(c, before, nullptr, nullptr, nullptr), SQLITE_OK);
        for (const LobbyRecord* l : {&a, &b}) {
            // The values repeat what Lobby() sets, because the record read back is compared as a
            // whole with `a`. public_json is left out and so starts as NULL.
            const std::string row =
                "INSERT INTO lobbies(id, code, name, host_id, max_players, is_private, players, "
                "player_count, data, created, expires_at, host_allocation, s1) VALUES('" +
                l->id + "', '" + l->code + "', 'n', 'host', 2, 0, '[\"host\"]', 1, " +
                "'{\"RelayJoinCode\":{\"value\":\"CODE42\",\"visibility\":\"public\"," +
                "\"index\":\"S1\"}}', " + std::to_string(l->created) + ", " +
                std::to_string(l->expiresAt) + ", '', 'CODE42')";
            ASSERT_EQ(sqlite3_exec(c, row.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(c);
        }
        sqlite3_close(c);
    }
    store::SqliteStore s(path);
    EXPECT_EQ(s.GetLobby(a.id, kNow), a);
    wire::QueryRequest all;
    all.count = 10;
    ASSERT_EQ(s.SearchLobbies(all, 10, kNow + 2).size(), 2u);

    LobbyRecord sameCode = Lobby("cccccc03-0000-4000-8000-000000000003", kNow + 2);
    sameCode.code = a.code;
    // Another host and no limit, so that only the code can be the reason for the refusal.
    sameCode.hostId = "other";
    EXPECT_EQ(s.InsertLobby(sameCode, 0), store::InsertStatus::CodeTaken);
    const LobbyRecord third = Lobby("dddddd04-0000-4000-8000-000000000004", kNow + 2);
    // The host has `a` and `b` from the old file. Two lobbies reach a limit of 2, while the same
    // insert passes with a limit of 3.
    EXPECT_EQ(s.InsertLobby(third, 2), store::InsertStatus::HostHasTooMany);
    EXPECT_EQ(s.InsertLobby(third, 3), store::InsertStatus::Inserted);
    // Once `a` has expired its code is free again, and its host has one lobby less.
    sameCode.created = a.expiresAt;
    sameCode.expiresAt = sameCode.created + 120 * kSecond;
    EXPECT_EQ(s.InsertLobby(sameCode, 0), store::InsertStatus::Inserted);
    // At this moment `a` has ended, but `b` and `third` live 1 and 2 microseconds longer. The host
    // counts 2, so a limit of 3 lets the lobby in; with `a` still counted it would be refused.
    LobbyRecord fourth = Lobby("eeeeee05-0000-4000-8000-000000000005", a.expiresAt);
    EXPECT_EQ(s.InsertLobby(fourth, 3), store::InsertStatus::Inserted);

    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
    sqlite3_stmt* probe = nullptr;
    // Looks in SQLite's own catalogue for the host index and for the automatic index behind the
    // UNIQUE code. The one for the id ends in 1 and is not matched.
    ASSERT_EQ(sqlite3_prepare_v2(c,
                                 "SELECT count(*) FROM sqlite_master WHERE tbl_name = 'lobbies' "
                                 "AND (name = 'lobbies_host' OR name LIKE 'sqlite_autoindex%2')",
                                 -1, &probe, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(probe), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(probe, 0), 0) << "the random-keyed indexes are gone";
    sqlite3_finalize(probe);
    sqlite3_close(c);
}

// Codes, host counts and revocations are read back from the file when the store opens again.
TEST(SqliteStore, ReopenedStoreStillRefusesALiveLobbysCodeAndARevokedToken) {
    TempDir dir;
    const auto path = dir / "again.db";
    const LobbyRecord a = Lobby("aaaaaa01-0000-4000-8000-000000000001", kNow);
    store::TokenHash revoked{};
    revoked[0] = 7;
    {
        // The block destroys the first store, which must let go of the file before another can
        // open it.
        store::SqliteStore s(path);
        ASSERT_EQ(s.InsertLobby(a, 0), store::InsertStatus::Inserted);
        s.RevokeToken(revoked, kNow + kSecond);
    }
    store::SqliteStore s(path);
    EXPECT_TRUE(s.IsTokenRevoked(revoked, kNow));
    // The expiry read back from the file is exact: at that very moment the token is no longer
    // revoked.
    EXPECT_FALSE(s.IsTokenRevoked(revoked, kNow + kSecond)) << "gone once it would have expired";
    store::TokenHash other = revoked;
    other[31] = 1;
    EXPECT_FALSE(s.IsTokenRevoked(other, kNow));
    LobbyRecord sameCode = Lobby("bbbbbb02-0000-4000-8000-000000000002", kNow + 1);
    sameCode.code = a.code;
    EXPECT_EQ(s.InsertLobby(sameCode, 0), store::InsertStatus::CodeTaken);
    // The code "cccccc" is free, so the refusal comes from the host count, which the new store can
    // know only from the file.
    EXPECT_EQ(s.InsertLobby(Lobby("cccccc03-0000-4000-8000-000000000003", kNow + 1), 1),
              store::InsertStatus::HostHasTooMany);
}

// Codes and revocations live in the writer's memory: a second writer of the same file is turned
// away while the first runs, and welcome once it has closed.
TEST(SqliteStore, ASecondWriterOfTheSameFileIsRefusedUntilTheFirstCloses) {
    TempDir dir;
    const auto path = dir / "one.db";
    // Held by pointer so that the test can close it midway with reset().
    auto first = std::make_unique<store::SqliteStore>(path);
    try {
        store::SqliteStore second(path);
        ADD_FAILURE() << "a second writer opened the file";
    } catch (const store::StoreError& e) {
        // The text is checked because the operator has to learn from it that another process holds
        // the file.
        EXPECT_NE(std::string(e.what()).find("in use by another process"), std::string::npos)
            << e.what();
    }
    ASSERT_EQ(first->InsertLobby(Lobby("dddddd04-0000-4000-8000-000000000004", kNow), 0),
              store::InsertStatus::Inserted)
        << "the refused writer left the first one working";
    first.reset();
    store::SqliteStore again(path);
    LobbyRecord sameCode = Lobby("eeeeee05-0000-4000-8000-000000000005", kNow + 1);
    // Derives the code from the same id as the first lobby, "dddddd".
    sameCode.code = Lobby("dddddd04-0000-4000-8000-000000000004", kNow).code;
    // The refusal shows that the new writer has read the live lobby's code from the file.
    EXPECT_EQ(again.InsertLobby(sameCode, 0), store::InsertStatus::CodeTaken);
}

TEST(OpenStore, RefusesBadAddressesWithAClearText) {
    // Each address stands with a part of the message it must cause. The last one is well formed,
    // so opening the store has to try the connection at once to refuse it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mysql://db", "expected sqlite:PATH or redis://HOST:PORT"},
        {"sqlite:", "path is missing"},
        {"redis://127.0.0.1:notaport", "port"},
        {"redis://:6379", "host is missing"},
        {"redis://127.0.0.1:1", "cannot connect"},
    };
    for (const auto& [spec, text] : cases) {
        try {
            store::OpenStore(spec);
            ADD_FAILURE() << spec << " was accepted";
        } catch (const store::StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
    // A missing folder is an error when the store is opened, not at the first write.
    EXPECT_THROW(store::OpenStore("sqlite:/nonexistent/dir/s.db"), store::StoreError);
    // A file that is not a database is refused, and left as it was for the operator to look at.
    TempDir dir;
    const std::string junk(4096, 'j');
    { std::ofstream(dir / "junk.db", std::ios::binary) << junk; }
    try {
        // "/" binds tighter than "+", so the path is joined first and the scheme put in front of
        // it.
        store::OpenStore("sqlite:" + dir / "junk.db");
        ADD_FAILURE() << "a junk file was accepted";
    } catch (const store::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("junk.db"), std::string::npos) << e.what();
    }
    std::ifstream in(dir / "junk.db", std::ios::binary);
    // Compares every byte, so a file that was emptied or given a database header would be noticed.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

TEST(OpenStore, RedisAddressesWithAndWithoutPortsAndBrackets) {
    struct Good {
        std::string spec;
        std::string host;
        int port;
    };
    // A missing port becomes 6379, a closing slash is ignored, and the brackets around an IPv6
    // address are not part of the host.
    for (const Good& g :
         {Good{"redis://10.0.0.5:6380", "10.0.0.5", 6380},
          Good{"redis://10.0.0.5", "10.0.0.5", 6379},
          Good{"redis://db.internal/", "db.internal", 6379}, Good{"redis://[::1]", "::1", 6379},
          Good{"redis://[::1]/", "::1", 6379}, Good{"redis://[fd00::5]:6390", "fd00::5", 6390}}) {
        const store::RedisAddress a = store::ParseRedisAddress(g.spec);
        EXPECT_EQ(a.host, g.host) << g.spec;
        EXPECT_EQ(a.port, g.port) << g.spec;
    }
    // In turn: a bracket left open, text after the bracket without a colon, an IPv6 address
    // without brackets, whose colons cannot be told from the port's, an empty host, an empty port,
    // and a port above 65535.
    for (const std::string bad : {"redis://[::1", "redis://[::1]6379", "redis://::1:6379",
                                  "redis://[]:6379", "redis://[::1]:", "redis://[::1]:70000"}) {
        EXPECT_THROW(store::ParseRedisAddress(bad), store::StoreError) << bad;
    }
}

// Runs the StoreTest cases once per store. The last argument names each run by its parameter, so a
// failure reads as ".../sqlite" or ".../redis" instead of a number.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "redis"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace tetrad::testing
