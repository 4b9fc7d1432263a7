// The HTTP API against a real server on a loopback port, once for each store.
#include <hiredis.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "api/ApiServer.h"
#include "api/Auth.h"
#include "platform/engine/base/Base64.h"
#include "relay/RelayToken.h"
#include "server/raw_http.h"
#include "server/server_support.h"
#include "service/ServiceOptions.h"
#include "support/WaitUntil.h"

namespace tetrad::testing {
namespace {

using nlohmann::json;

// The server gets this same secret, which lets a test derive the sign-in key or a relay key itself
// and compare. The bytes run 1, 8, 15 and so on up to 218, so none wraps around.
std::vector<std::uint8_t> TestSecret() {
    std::vector<std::uint8_t> secret(32);
    for (std::size_t i = 0; i < secret.size(); ++i) {
        secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return secret;
}

// Runs each test once for every store named at the end of the file. SetUp opens a server with
// default options; a test that needs others calls Open again, which replaces the server. Tests
// reach the server over HTTP through ApiClient, and use store_ directly to play the part of
// another node.
class ApiTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { Open(api::ApiOptions{}); }
    void TearDown() override {
        // The server must go before the store, which it was given by reference. Its log and clock
        // callbacks also use members declared after server_, and those would be destroyed before
        // it if this were left to the destructor.
        server_.reset();
        store_.reset();
    }

    // (Re)starts the server with these options over a fresh store (or, with `keepStore`, the
    // same one: another node, or the same node restarted).
    void Open(api::ApiOptions options, bool keepStore = false) {
        // Stops the old server before its store is touched, whichever way the store goes. Clients
        // made earlier keep the old port and have to be made anew.
        server_.reset();
        if (keepStore) {
            StartServer(std::move(options));
            return;
        }
        store_.reset();
        if (GetParam() == "redis") {
            // The Redis process starts at the first Open that needs it and is kept for later calls
            // in the same test.
            if (!redis_) {
                redis_ = std::make_unique<RedisServer>();
            }
            // A failed fatal assertion leaves Open only, not its caller. When SetUp made the call,
            // GoogleTest then skips the test body.
            ASSERT_TRUE(redis_->Ready()) << "redis-server did not start";
            store_ = store::OpenStore(redis_->Spec());
        } else {
            store_ = store::OpenStore("sqlite:" + dir_ / "services.db");
        }
        StartServer(std::move(options));
    }

    void StartServer(api::ApiOptions options) {
        // A rate of exactly 20 is turned into 0 and other rates pass unchanged, so a test that
        // wants a limit has to choose another figure, as the rate limit test does with 0.5.
        options.ratePerSecond = options.ratePerSecond == 20 ? 0 : options.ratePerSecond;
        // The flag is read here and nowhere else, so a test has to set it before calling Open for
        // it to count.
        if (!withoutRelaySecret_) {
            options.relaySecret = TestSecret();
        }
        // The ports follow each other so that a test can work out the expected one as 40001 plus
        // the relayNode of a token.
        options.relayEndpoints = {{"127.0.0.1", 40001}, {"127.0.0.1", 40002}};
        options.logRequests = true;
        // The server may log from its own threads while a test reads the lines, so both sides take
        // logMutex_.
        options.log = [this](api::LogLevel, const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        };
        // Real time in microseconds plus offset_. A test moves this clock with Advance to make
        // tokens, lobbies and allocations expire without sleeping.
        options.clock = [this] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   offset_.load();
        };
        server_ = std::make_unique<api::ApiServer>(options, *store_);
        // Port 0 lets the system pick a free port, and Bind returns the one chosen. It can differ
        // after each restart, which is why tests read port_ again after Open.
        port_ = server_->Bind("127.0.0.1", 0);
        server_->Start();
    }

    // A failed sign-in is recorded but the client is still returned, since a function that returns
    // a value cannot use the fatal ASSERT macros.
    ApiClient Player() {
        ApiClient c(port_);
        EXPECT_TRUE(c.SignIn());
        return c;
    }

    // Jumps add up and outlast a restart through Open: Advance(100) followed by Advance(30) leaves
    // the clock 130 seconds ahead.
    void Advance(double seconds) { offset_ += static_cast<store::Micros>(seconds * 1e6); }

    // The join code of a fresh relay allocation of `player`'s, for so many connections.
    std::string OwnJoinCode(ApiClient& player, int connections = 2) {
        Answer alloc = player.Post("/v1/relay/allocations", {{"maxConnections", connections}});
        EXPECT_EQ(alloc.status, 200) << alloc.raw;
        // An absent field gives an empty string here, so a refused allocation shows up as failed
        // expectations and not as a JSON exception.
        const std::string id = alloc.body.value("allocationId", "");
        return player.Post("/v1/relay/allocations/" + id + "/joincode", json::object())
            .body.value("joinCode", "");
    }

    std::vector<std::string> Log() {
        // Flushed before the lock is taken: the lines this pushes out go through the log callback,
        // which needs the same mutex, so holding it here could block both.
        server_->FlushRequestLog();
        std::lock_guard lock(logMutex_);
        return log_;
    }

    // Set to true to have the next StartServer leave the relay secret out, which makes sign-in
    // fall back to stored tokens.
    bool withoutRelaySecret_ = false;
    // Declared first and so destroyed last, after the SQLite store whose file lies in it.
    TempDir dir_;
    std::unique_ptr<RedisServer> redis_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<api::ApiServer> server_;
    std::uint16_t port_ = 0;
    // Microseconds added to real time. Atomic because the test thread changes it while server
    // threads read the clock.
    std::atomic<store::Micros> offset_{0};
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// Signing in twice makes two separate players, as no credentials tie a sign-in to an earlier one.
TEST_P(ApiTest, SignInGivesAPlayerIdAndATokenThatOpensTheApi) {
    ApiClient a = Player();
    ApiClient b = Player();
    EXPECT_TRUE(api::IsUuid(a.playerId));
    EXPECT_EQ(a.token.size(), api::TokenSigner::kChars);
    EXPECT_NE(a.playerId, b.playerId);
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(a.Call("GET", "/v1/relay/regions").status, 200);
    EXPECT_EQ(a.Call("GET", "/healthz", "", false).status, 200);
}

// Tries eight bad tokens on eight calls, 64 requests that must all end in 401. The ids in the
// paths belong to nothing and the body is an empty object, so a 404 or 400 would mean that the
// token was looked at too late.
TEST_P(ApiTest, EveryCallRefusesAMissingBadUnknownOrExpiredToken) {
    ApiClient player = Player();
    const std::string realToken = player.token;
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"POST", "/v1/lobbies"},
        {"POST", "/v1/lobbies/query"},
        {"POST", "/v1/lobbies/00000000-0000-4000-8000-000000000000/join"},
        {"DELETE", "/v1/lobbies/00000000-0000-4000-8000-000000000000"},
        {"GET", "/v1/relay/regions"},
        {"POST", "/v1/relay/allocations"},
        {"POST", "/v1/relay/allocations/00000000-0000-4000-8000-000000000000/joincode"},
        {"POST", "/v1/relay/join"}};
    // The same claims under another key; the real token with one character changed in its
    // claims, and in its signature.
    const auto otherKey = api::TokenSigner({api::TokenSigner::Key{7}});
    // With no signInKeys set, the server derives its signing key from the relay secret. The same
    // derivation here opens the real token and yields its claims, to be signed again with a
    // foreign key.
    const auto claims =
        api::TokenSigner({api::SignInKeyFromRelaySecret(TestSecret())}).Check(realToken);
    ASSERT_TRUE(claims);
    // An 'A' becomes 'B' and anything else becomes 'A', so the result differs from the real token
    // whatever character stood there.
    auto changed = [&](std::size_t at) {
        std::string t = realToken;
        t[at] = t[at] == 'A' ? 'B' : 'A';
        return t;
    };
    // 43 characters is the length of a stored token and kChars that of a signed one, so both forms
    // are tried with the right length and unknown content.
    const std::vector<std::string> badTokens = {
        "",
        "not a token",
        std::string(43, 'A'),
        std::string(api::TokenSigner::kChars, 'A'),
        realToken.substr(0, api::TokenSigner::kChars - 1) + "!",
        changed(10),
        changed(60),
        otherKey.Issue(claims->playerId, claims->issued, claims->expiresAt)};
    for (const auto& [method, path] : calls) {
        for (const auto& bad : badTokens) {
            player.token = bad;
            Answer a = player.Call(method, path, "{}");
            EXPECT_EQ(a.status, 401) << method << " " << path << " token \"" << bad << "\"";
            EXPECT_FALSE(a.Error().empty());
        }
    }
    // The real token still works after all those refusals, on the same client, so it was the
    // tokens that were refused and not the player. Then 25 hours pass, more than the token lives.
    player.token = realToken;
    EXPECT_EQ(player.Call("GET", "/v1/relay/regions").status, 200);
    Advance(25 * 3600);
    EXPECT_EQ(player.Call("GET", "/v1/relay/regions").status, 401);
}

// A signed token carries its own proof, so its revocation has to be recorded somewhere. Reopening
// with the store kept shows that the record is in the store and not in the memory of one server.
TEST_P(ApiTest, SignOutRevokesThatTokenOnEveryNodeAndNoOther) {
    ApiClient gone = Player();
    ApiClient stays = Player();
    ASSERT_EQ(gone.Call("DELETE", "/v1/auth/token").status, 204);
    EXPECT_EQ(gone.Call("GET", "/v1/relay/regions").status, 401);
    // A revoked token can no longer authenticate even its own sign-out, so the second call gets
    // 401 and not another 204.
    EXPECT_EQ(gone.Call("DELETE", "/v1/auth/token").status, 401);
    EXPECT_EQ(stays.Call("GET", "/v1/relay/regions").status, 200);
    // Another node on the same store (or this one restarted) knows the revocation too.
    Open(api::ApiOptions{}, true);
    ApiClient again(port_);
    again.token = gone.token;
    EXPECT_EQ(again.Call("GET", "/v1/relay/regions").status, 401);
    again.token = stays.token;
    // The new server derives the same signing key from the same relay secret, so a token it did
    // not issue itself is accepted.
    EXPECT_EQ(again.Call("GET", "/v1/relay/regions").status, 200);
}

// The first key in signInKeys signs new tokens, and all keys in the list are accepted. Rotation
// therefore takes three restarts: add the new key second, move it to the front, then drop the old
// one once its tokens may end.
TEST_P(ApiTest, RotatedKeysKeepEarlierTokensUntilTheOldKeyIsDropped) {
    const api::TokenSigner::Key oldKey{1, 2, 3};
    const api::TokenSigner::Key newKey{4, 5, 6};
    api::ApiOptions options;
    options.signInKeys = {oldKey};
    Open(options);
    ApiClient early = Player();
    options.signInKeys = {oldKey, newKey};  // the new key known everywhere first
    Open(options, true);
    // Signed with the old key, which is still first in the list. That is why this token stops
    // working below when the old key goes, although the server knew the new one when issuing it.
    ApiClient between = Player();
    options.signInKeys = {newKey, oldKey};
    Open(options, true);
    ApiClient late = Player();
    for (ApiClient* c : {&early, &between, &late}) {
        // The port may have changed with the restart, so the old token is carried over to a client
        // on the current one.
        ApiClient fresh(port_);
        fresh.token = c->token;
        EXPECT_EQ(fresh.Call("GET", "/v1/relay/regions").status, 200);
    }
    options.signInKeys = {newKey};
    Open(options, true);
    // Only the token issued while the new key stood first survives the loss of the old key.
    for (auto [c, opens] : {std::pair{&early, false}, {&between, false}, {&late, true}}) {
        ApiClient fresh(port_);
        fresh.token = c->token;
        EXPECT_EQ(fresh.Call("GET", "/v1/relay/regions").status, opens ? 200 : 401);
    }
}

// Tokens of the earlier, stored form (and, without any key, new ones of that form) go on opening
// the API until they expire or are revoked.
TEST_P(ApiTest, StoredTokensStillOpenTheApiUntilTheyExpire) {
    // The token is put into the store by hand, as its hash; the client presents the plain text,
    // which the server has to hash to find it. It expires after 3,600,000,000 microseconds, one
    // hour.
    const std::string stored = api::NewToken();
    store_->PutToken(*api::HashToken(stored), api::NewUuid(),
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                             .count() +
                         3600'000'000);
    ApiClient old(port_);
    old.token = stored;
    EXPECT_EQ(old.Call("GET", "/v1/relay/regions").status, 200);
    // Has to be set before Open, which passes it on when it builds the server.
    withoutRelaySecret_ = true;
    Open(api::ApiOptions{}, true);
    ApiClient keyless = Player();
    // Without any key there is nothing to sign with, so sign-in stores a token of the 43-character
    // form.
    EXPECT_EQ(keyless.token.size(), 43u);
    EXPECT_EQ(keyless.Call("GET", "/v1/relay/regions").status, 200);
    // The store was kept but the server is new, so the client is rebuilt on the current port with
    // the same token.
    old = ApiClient(port_);
    old.token = stored;
    EXPECT_EQ(old.Call("GET", "/v1/relay/regions").status, 200);
    // Revoking a stored token must end that one alone; the other player's stored token is checked
    // right after.
    ASSERT_EQ(old.Call("DELETE", "/v1/auth/token").status, 204);
    EXPECT_EQ(old.Call("GET", "/v1/relay/regions").status, 401);
    EXPECT_EQ(keyless.Call("GET", "/v1/relay/regions").status, 200);
    Advance(3601);
    EXPECT_EQ(keyless.Call("GET", "/v1/relay/regions").status, 200);  // lives a day
    Advance(25 * 3600);
    EXPECT_EQ(keyless.Call("GET", "/v1/relay/regions").status, 401);
}

// A query that reads more lobbies than may be read on an event loop moves to the query pool, and
// one past the cap is refused with a reason; either way the answer is the same as without caps.
TEST_P(ApiTest, LongQueriesLeaveTheLoopAndTooLongOnesAreRefused) {
    // The 200 lobbies made below lie between the two limits: more than the 20 that may be read on
    // the loop, fewer than the 400 at which a query is refused.
    api::ApiOptions options;
    options.inlineQueryLobbies = 20;
    options.maxQueryLobbies = 400;
    Open(options);
    const store::Micros now = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    for (int i = 0; i < 200; ++i) {
        store::LobbyRecord l;
        char id[40];
        // The counter fills the first eight hex digits, which gives 200 distinct ids in UUID form.
        // With the terminator each takes 37 of the 40 bytes.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
        l.id = id;
        l.code = "C" + std::to_string(10000 + i);
        l.name = "n" + std::to_string(i);
        l.hostId = "h" + std::to_string(i);
        l.players = {l.hostId};
        l.maxPlayers = i == 0 ? 8 : 2;  // the oldest is the only one with more places
        // Creation times are one microsecond apart, so lobby 0 is the oldest and comes last when
        // lobbies are listed newest first.
        l.created = now - 1000 + i;
        l.expiresAt = now + 60'000'000;
        ASSERT_EQ(store_->InsertLobby(l, 0), store::InsertStatus::Inserted);
    }
    ApiClient player = Player();
    // Only lobby 0 matches, with 8 places less its host leaving 7; the others have 1. The count of
    // 5 is never filled, so the search cannot stop early and has to read all 200.
    const json big = {{"filters", {{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "4"}}}},
                      {"count", 5}};
    Answer pooled = player.Query(big);
    ASSERT_EQ(pooled.status, 200) << pooled.raw;
    ASSERT_EQ(pooled.body["results"].size(), 1u);
    EXPECT_EQ(pooled.body["results"][0]["name"], "n0");
    // A query whose matches are the newest lobbies is filled after a few reads and must give the
    // same kind of answer.
    EXPECT_EQ(player.Query(OpenLobbiesQuery(3)).body["results"].size(), 3u);

    // The same 200 lobbies now exceed the limit. The refusal has to name the limit, so that the
    // caller can tell it from a malformed query.
    options.maxQueryLobbies = 50;
    Open(options, true);
    player = Player();
    Answer refused = player.Query(big);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.Error().find("50 lobbies"), std::string::npos) << refused.raw;
    const json named = {{"filters", {{{"field", "Name"}, {"op", "EQ"}, {"value", "n0"}}}}};
    EXPECT_EQ(player.Query(named).body["results"].size(), 1u) << "an index serves it";
}

// Answers kept for repeated queries never hide a write, whether made through this server or
// straight to the store (another node), and never give a member the strangers' view.
TEST_P(ApiTest, KeptQueryAnswersFollowWritesAndMembership) {
    // Thirty seconds is far longer than the test takes, so an answer that changes below does so
    // because of a write and not because it grew old.
    api::ApiOptions options;
    options.queryCacheSeconds = 30;
    Open(options);
    ApiClient host = Player();
    ApiClient guest = Player();
    const json query = OpenLobbiesQuery();
    // This empty answer is the first one kept. The lobby created next has to end it at once.
    EXPECT_TRUE(guest.Query(query).body["results"].empty());
    Answer created = host.CreateLobby("kept", 2, false,
                                      {{"Secret", {{"value", "s"}, {"visibility", "member"}}}});
    ASSERT_EQ(created.status, 201);
    Answer found = guest.Query(query);
    ASSERT_EQ(found.body["results"].size(), 1u) << "a lobby created here shows at once";
    EXPECT_FALSE(found.body["results"][0]["data"].contains("Secret"));
    // Nothing was written in between, so the repeated query must give back the very same text.
    EXPECT_EQ(guest.Query(query).raw, found.raw);
    // The query is the same as the guest's, but the host is a member and must get the member
    // entry. An answer kept for one must not serve the other.
    Answer mine = host.Query(query);
    ASSERT_EQ(mine.body["results"].size(), 1u);
    EXPECT_TRUE(mine.body["results"][0]["data"].contains("Secret")) << "the host sees its own";
    // The guest takes the second of two places, which drops the lobby from a query for open ones.
    // A join has to end kept answers just as a creation does.
    ASSERT_EQ(guest.Join(created.body["id"]).status, 200);
    EXPECT_TRUE(guest.Query(query).body["results"].empty()) << "full once joined";

    // Written to the store directly, so the server takes no part in the write and can learn of it
    // only from the store.
    store::LobbyRecord elsewhere;
    elsewhere.id = api::NewUuid();
    elsewhere.code = "ELSEWH";
    elsewhere.name = "other node";
    elsewhere.hostId = api::NewUuid();
    elsewhere.players = {elsewhere.hostId};
    elsewhere.maxPlayers = 2;
    // The same sum as the server's clock, real time plus offset_, so that the record's age and
    // expiry agree with what the server reckons.
    elsewhere.created = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        offset_.load();
    elsewhere.expiresAt = elsewhere.created + 3600'000'000;
    ASSERT_EQ(store_->InsertLobby(elsewhere, 0), store::InsertStatus::Inserted);
    Answer seen = guest.Query(query);
    ASSERT_EQ(seen.body["results"].size(), 1u) << "a lobby created on another node shows at once";
    EXPECT_EQ(seen.body["results"][0]["id"], elsewhere.id);
    EXPECT_EQ(store_->DeleteLobby(elsewhere.id, elsewhere.hostId, elsewhere.created),
              store::DeleteStatus::Deleted);
    EXPECT_TRUE(guest.Query(query).body["results"].empty()) << "and its delete";
}

// A kept answer ends with the first of its lobbies to expire, not only with its own lifetime.
TEST_P(ApiTest, AKeptAnswerEndsWhenOneOfItsLobbiesExpires) {
    // The clock moves 11 seconds: past the lobby's 10, but well within the 30 for which an answer
    // may be kept. An answer held for its full time would still list the expired lobby.
    api::ApiOptions options;
    options.queryCacheSeconds = 30;
    options.lobbyLifetimeSeconds = 10;
    Open(options);
    ApiClient host = Player();
    ApiClient guest = Player();
    ASSERT_EQ(host.CreateLobby("short", 2).status, 201);
    EXPECT_EQ(guest.Query(OpenLobbiesQuery()).body["results"].size(), 1u);
    Advance(11);
    EXPECT_TRUE(guest.Query(OpenLobbiesQuery()).body["results"].empty());
}

// The time is given in microseconds but the id orders by milliseconds, so a step of 1000 is the
// smallest that must change the order.
TEST(LobbyIds, SortByTheirTimeAndAreRandomWithinAMillisecond) {
    const store::Micros t = 1'800'000'000'000'000;
    const std::string a = api::NewTimeOrderedUuid(t);
    const std::string b = api::NewTimeOrderedUuid(t);
    const std::string later = api::NewTimeOrderedUuid(t + 1000);
    for (const auto& id : {a, b, later}) {
        EXPECT_TRUE(api::IsUuid(id)) << id;
        // Character 14 opens the third group of a UUID and holds its version; 7 is the
        // time-ordered kind.
        EXPECT_EQ(id[14], '7') << id;
    }
    EXPECT_NE(a, b);
    // Eight hex digits, a dash and four more hold the 48-bit millisecond count.
    EXPECT_EQ(a.substr(0, 13), b.substr(0, 13));  // the same millisecond
    // Within one millisecond either id may be the larger, so the later one is compared with the
    // greater of the two and the earlier one with the smaller.
    EXPECT_LT(std::max(a, b), later);
    EXPECT_LT(api::NewTimeOrderedUuid(t - 1000), std::min(a, b));
}

TEST_P(ApiTest, CreatedLobbyHasItsCreatorAsHostAndFirstMember) {
    ApiClient host = Player();
    // A real code of the host's own allocation is needed, since a lobby that names any other is
    // refused.
    const std::string joinCode = OwnJoinCode(host);
    Answer a = host.CreateLobby(
        "新用户", 2, false,
        {{"RelayJoinCode", {{"value", joinCode}, {"visibility", "public"}, {"index", "S1"}}}});
    ASSERT_EQ(a.status, 201) << a.raw;
    const json& l = a.body;
    EXPECT_TRUE(api::IsUuid(l["id"].get<std::string>()));
    EXPECT_EQ(l["name"], "新用户");
    EXPECT_EQ(l["hostId"], host.playerId);
    EXPECT_EQ(l["maxPlayers"], 2);
    // The creator takes one of the two places without a separate join.
    EXPECT_EQ(l["availableSlots"], 1);
    EXPECT_EQ(l["isPrivate"], false);
    EXPECT_EQ(l["players"], json::array({{{"id", host.playerId}}}));
    EXPECT_EQ(l["data"]["RelayJoinCode"]["value"], joinCode);
    EXPECT_EQ(l["data"]["RelayJoinCode"]["index"], "S1");
    const std::string code = l["lobbyCode"];
    ASSERT_EQ(code.size(), 6u);
    for (char c : code) {
        EXPECT_NE(api::kShortCodeAlphabet.find(c), std::string_view::npos) << code;
    }
    EXPECT_TRUE(wire::ParseTimestamp(l["created"].get<std::string>()));
    // The answer of a later read is the same lobby.
    Answer again = host.Get(l["id"]);
    ASSERT_EQ(again.status, 200);
    // Comparing whole bodies covers each field, including the creation time, which must survive
    // being stored and read back.
    EXPECT_EQ(again.body, l);
}

TEST_P(ApiTest, MalformedBodiesAreRefusedNamingTheField) {
    ApiClient player = Player();
    const json good = {{"name", "n"}, {"maxPlayers", 2}, {"isPrivate", false}};
    // Starts from a valid body and replaces or adds one field, so a refusal can only come from
    // that field.
    auto with = [&](const std::string& key, json value) {
        json j = good;
        j[key] = std::move(value);
        return j.dump();
    };
    // Each body is paired with text that the error must contain, mostly the quoted path of the
    // field at fault. An index of N1 with the value "v" blames the value, which is not a number,
    // while the unknown index S9 is itself blamed.
    const std::vector<std::pair<std::string, std::string>> lobbyCases = {
        {"{\"name\": ", "malformed JSON"},
        {"[1, 2]", "JSON object"},
        {json{{"maxPlayers", 2}}.dump(), "\"name\""},
        {with("name", 5), "\"name\""},
        {with("name", ""), "\"name\""},
        {with("name", std::string(65, 'x')), "\"name\""},
        {with("maxPlayers", 0), "\"maxPlayers\""},
        {with("maxPlayers", 101), "\"maxPlayers\""},
        {with("maxPlayers", 2.5), "\"maxPlayers\""},
        {with("maxPlayers", "2"), "\"maxPlayers\""},
        {with("isPrivate", "no"), "\"isPrivate\""},
        {with("data", json::array()), "\"data\""},
        {with("data", {{"K", {{"visibility", "public"}}}}), "\"data.K.value\""},
        {with("data", {{"K", {{"value", 7}}}}), "\"data.K.value\""},
        {with("data", {{"K", {{"value", "v"}, {"visibility", "everyone"}}}}),
         "\"data.K.visibility\""},
        {with("data", {{"K", {{"value", "v"}, {"index", "S9"}}}}), "\"data.K.index\""},
        {with("data", {{"K", {{"value", "v"}, {"index", "N1"}}}}), "\"data.K.value\""},
    };
    for (const auto& [body, expected] : lobbyCases) {
        Answer a = player.Call("POST", "/v1/lobbies", body);
        EXPECT_EQ(a.status, 400) << body;
        EXPECT_NE(a.Error().find(expected), std::string::npos) << body << " -> " << a.raw;
    }
    // Errors inside arrays name the position too, as in filters[0].op, so a caller with several
    // filters can tell which one was refused.
    const std::vector<std::tuple<std::string, json, std::string>> otherCases = {
        {"/v1/lobbies/query", {{"count", 0}}, "\"count\""},
        {"/v1/lobbies/query",
         {{"filters", {{{"field", "Colour"}, {"op", "EQ"}, {"value", "1"}}}}},
         "\"filters[0].field\""},
        {"/v1/lobbies/query",
         {{"filters", {{{"field", "AvailableSlots"}, {"op", "ABOUT"}, {"value", "1"}}}}},
         "\"filters[0].op\""},
        {"/v1/lobbies/query",
         {{"filters", {{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "one"}}}}},
         "\"filters[0].value\""},
        {"/v1/lobbies/query",
         {{"order", {{{"field", "Created"}, {"asc", "yes"}}}}},
         "\"order[0].asc\""},
        {"/v1/relay/allocations", {{"region", "local"}}, "\"maxConnections\""},
        {"/v1/relay/allocations", {{"maxConnections", 2}, {"region", "mars"}}, "\"region\""},
        {"/v1/relay/join", json::object(), "\"joinCode\""},
    };
    for (const auto& [path, body, expected] : otherCases) {
        Answer a = player.Post(path, body);
        EXPECT_EQ(a.status, 400) << path << " " << body.dump();
        EXPECT_NE(a.Error().find(expected), std::string::npos) << body.dump() << " -> " << a.raw;
    }
}

TEST_P(ApiTest, OversizedBodiesAreRefusedWith413) {
    ApiClient player = Player();
    // The size comes from an extra field alone. Name and maxPlayers are valid, so 413 can only be
    // due to the length.
    const json big = {{"name", "n"}, {"maxPlayers", 2}, {"pad", std::string(20000, 'x')}};
    Answer a = player.Call("POST", "/v1/lobbies", big.dump());
    EXPECT_EQ(a.status, 413);
    EXPECT_FALSE(a.Error().empty()) << a.raw;
    // The server goes on serving the same client.
    ApiClient again(port_);
    again.token = player.token;
    EXPECT_EQ(again.CreateLobby("n", 2).status, 201);
}

// Sends one raw HTTP request (which should ask for Connection: close) and returns what comes back
// within two seconds.
std::string RawRequest(std::uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // A server that waited for a body would send nothing; after two seconds read fails and the
    // loop ends, so the test gets an empty string instead of hanging.
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string answer;
    // A failed connection or a short write skips the reading and also gives an empty answer, which
    // fails the caller's check of the status.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        // Ends when the server closes the connection. Without Connection: close in the request it
        // would run on until the timeout.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// The requests are written by hand because the missing Content-Length is the point. A body that
// was not announced counts as empty, and each route then judges the empty body by its own rules.
TEST_P(ApiTest, APostWithoutContentLengthIsAnsweredAtOnceAsEmpty) {
    ApiClient host = Player();
    const std::string id = host.CreateLobby("l", 2).body["id"];
    ApiClient guest = Player();
    const std::string signIn = RawRequest(
        port_, "POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // rfind with position 0 can match at the start only, so this tests the beginning of the status
    // line.
    EXPECT_EQ(signIn.rfind("HTTP/1.1 200", 0), 0u) << signIn;
    const std::string join =
        RawRequest(port_, "POST /v1/lobbies/" + id + "/join HTTP/1.1\r\nConnection: close\r\n" +
                              "Authorization: Bearer " + guest.token + "\r\n\r\n");
    EXPECT_EQ(join.rfind("HTTP/1.1 200", 0), 0u) << join;
    const std::string create = RawRequest(
        port_, "POST /v1/lobbies HTTP/1.1\r\nConnection: close\r\nAuthorization: Bearer " +
                   host.token + "\r\n\r\n");
    EXPECT_EQ(create.rfind("HTTP/1.1 400", 0), 0u) << create;
    // An empty body is treated as an object without fields and not as malformed JSON. The message
    // is itself inside JSON, so the quotes around the field name arrive with backslashes.
    EXPECT_NE(create.find("name\\\": is missing"), std::string::npos) << create;
    // Sent without a token: an unknown path is answered with 404 before any sign-in is asked for.
    const std::string unknown =
        RawRequest(port_, "POST /v1/nowhere HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(unknown.rfind("HTTP/1.1 404", 0), 0u) << unknown;
}

TEST_P(ApiTest, QueryListsOpenPublicLobbiesNewestFirstUpToTheCount) {
    ApiClient host = Player();
    ApiClient guest = Player();
    std::vector<std::string> open;
    for (int i = 0; i < 5; ++i) {
        Answer a = host.CreateLobby("open" + std::to_string(i), 2);
        ASSERT_EQ(a.status, 201);
        open.push_back(a.body["id"]);
    }
    // The full and the private lobby are made last, so they would head a newest-first list if the
    // query let them in.
    const std::string full = host.CreateLobby("full", 2).body["id"];
    ASSERT_EQ(guest.Join(full).status, 200);
    const std::string hidden = host.CreateLobby("hidden", 2, true).body["id"];
    // A private lobby is reported to strangers as not found, the same answer as for an id that
    // does not exist, so its existence stays hidden.
    EXPECT_EQ(guest.Get(hidden).status, 404);
    EXPECT_EQ(host.Get(hidden).status, 200);

    Answer a = guest.Query(OpenLobbiesQuery(3));
    ASSERT_EQ(a.status, 200) << a.raw;
    std::vector<std::string> ids;
    for (const auto& l : a.body["results"]) {
        ids.push_back(l["id"]);
    }
    // The list is cut after sorting: of five open lobbies the newest three remain, newest first.
    EXPECT_EQ(ids, (std::vector<std::string>{open[4], open[3], open[2]}));

    json oldest = OpenLobbiesQuery(10);
    oldest["order"][0]["asc"] = true;
    a = guest.Query(oldest);
    ids.clear();
    for (const auto& l : a.body["results"]) {
        ids.push_back(l["id"]);
    }
    EXPECT_EQ(ids, open);

    // Without the filter the full lobby is listed too; the private one never is.
    a = guest.Query({{"count", 100}});
    // Five open lobbies and the full one make six. The private one would have been the seventh,
    // and the newest.
    ASSERT_EQ(a.body["results"].size(), 6u);
    EXPECT_EQ(a.body["results"][0]["id"], full);
    EXPECT_EQ(a.body["results"][0]["availableSlots"], 0);
    for (const auto& l : a.body["results"]) {
        EXPECT_EQ(l["isPrivate"], false);
    }
}

TEST_P(ApiTest, QueryCountIsCappedByTheServer) {
    api::ApiOptions options;
    // A larger count is lowered to this without an error, while a smaller one is used as it is:
    // 1000 gives 4 lobbies and 2 gives 2.
    options.maxQueryCount = 4;
    Open(options);
    ApiClient host = Player();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(host.CreateLobby("l", 2).status, 201);
    }
    EXPECT_EQ(host.Query(OpenLobbiesQuery(1000)).body["results"].size(), 4u);
    EXPECT_EQ(host.Query(OpenLobbiesQuery(2)).body["results"].size(), 2u);
}

TEST_P(ApiTest, QueryFiltersAndOrdersByFieldsAndIndexedData) {
    ApiClient host = Player();
    auto make = [&](const std::string& name, int max, const std::string& mode) {
        Answer a = host.CreateLobby(
            name, max, false,
            {{"mode", {{"value", mode}, {"index", "S2"}}},
             {"secret", {{"value", mode}, {"visibility", "member"}, {"index", "S3"}}}});
        EXPECT_EQ(a.status, 201) << a.raw;
        return a.body["id"].get<std::string>();
    };
    // The order of creation is chosen so that the sort orders differ: by name a, b, c; by size,
    // largest first, c, b, a; and newest first, the default, c, a, b.
    const std::string b = make("bravo", 4, "ranked");
    const std::string a = make("alpha", 2, "casual");
    const std::string c = make("charlie", 8, "ranked");
    ApiClient reader = Player();
    auto ids = [&](json query) {
        std::vector<std::string> out;
        Answer r = reader.Query(std::move(query));
        EXPECT_EQ(r.status, 200) << r.raw;
        for (const auto& l : r.body["results"]) {
            out.push_back(l["id"]);
            // Checked for every listed lobby in each query below, as the reader has joined none of
            // them.
            EXPECT_FALSE(l["data"].contains("secret")) << "member data listed to a stranger";
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids({{"order", {{{"field", "Name"}, {"asc", true}}}}}), (V{a, b, c}));
    EXPECT_EQ(ids({{"order", {{{"field", "MaxPlayers"}, {"asc", false}}}}}), (V{c, b, a}));
    EXPECT_EQ(ids({{"filters", {{{"field", "S2"}, {"op", "EQ"}, {"value", "ranked"}}}}}),
              (V{c, b}));
    // Sizes 2 and 4 pass the limit of 4, which counts as within it; 8 does not. The rest keep the
    // newest-first order.
    EXPECT_EQ(ids({{"filters", {{{"field", "MaxPlayers"}, {"op", "LE"}, {"value", "4"}}}}}),
              (V{a, b}));
    // Member-only data cannot be probed through a filter.
    EXPECT_EQ(ids({{"filters", {{{"field", "S3"}, {"op", "EQ"}, {"value", "ranked"}}}}}), V{});
    // The timestamp as the server wrote it is given back as a filter value. GE has to match the
    // lobby it came from as well as the later one, so no precision may be lost on the way.
    const std::string created = reader.Get(a).body["created"];
    EXPECT_EQ(ids({{"filters", {{{"field", "Created"}, {"op", "GE"}, {"value", created}}}}}),
              (V{c, a}));
}

TEST_P(ApiTest, JoinAddsThePlayerAndShowsWhatMembersMaySee) {
    ApiClient host = Player();
    // The allocation needs room for the three players of the lobby, or creating it would be
    // refused.
    const std::string joinCode = OwnJoinCode(host, 3);
    Answer created = host.CreateLobby(
        "l", 3, false,
        {{"RelayJoinCode", {{"value", joinCode}, {"visibility", "public"}, {"index", "S1"}}},
         {"team", {{"value", "red"}, {"visibility", "member"}}},
         {"hostNote", {{"value", "x"}, {"visibility", "private"}}}});
    const std::string id = created.body["id"];
    ApiClient guest = Player();
    // The data has three levels: public entries go to anyone, member entries to those who joined,
    // private ones to the host. The guest therefore gets two of the three.
    Answer a = guest.Join(id);
    ASSERT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body["availableSlots"], 1);
    EXPECT_EQ(a.body["players"], json::array({{{"id", host.playerId}}, {{"id", guest.playerId}}}));
    EXPECT_EQ(a.body["data"]["RelayJoinCode"]["value"], joinCode);
    EXPECT_EQ(a.body["data"]["team"]["value"], "red");
    EXPECT_FALSE(a.body["data"].contains("hostNote"));
    // Joining again changes nothing; the host still sees every entry.
    EXPECT_EQ(guest.Join(id).body["availableSlots"], 1);
    EXPECT_TRUE(host.Get(id).body["data"].contains("hostNote"));
    // A stranger listing it sees only the public entry.
    ApiClient stranger = Player();
    Answer listed = stranger.Query(OpenLobbiesQuery());
    ASSERT_EQ(listed.body["results"].size(), 1u);
    EXPECT_EQ(listed.body["results"][0]["data"].size(), 1u);
}

// A full lobby gives 409 and an unknown one 404, so a client can tell a lost place from a lobby
// that is gone.
TEST_P(ApiTest, JoinRefusesUnknownAndFullLobbies) {
    ApiClient host = Player();
    const std::string id = host.CreateLobby("l", 2).body["id"];
    ApiClient first = Player();
    ApiClient second = Player();
    EXPECT_EQ(first.Join(id).status, 200);
    Answer full = second.Join(id);
    EXPECT_EQ(full.status, 409);
    EXPECT_FALSE(full.Error().empty());
    EXPECT_EQ(second.Join("00000000-0000-4000-8000-000000000000").status, 404);
    // An id that is not a UUID, with or without encoded slashes, gets the same 404 as an unknown
    // one.
    EXPECT_EQ(second.Join("not-a-lobby").status, 404);
    EXPECT_EQ(second.Join("..%2F..%2Fetc").status, 404);
}

TEST_P(ApiTest, OnlyTheHostDeletesALobby) {
    ApiClient host = Player();
    ApiClient other = Player();
    const std::string id = host.CreateLobby("l", 2).body["id"];
    // The other player joins first, so the refusal below shows that being a member is not enough
    // to delete.
    ASSERT_EQ(other.Join(id).status, 200);
    EXPECT_EQ(other.Delete(id).status, 403);
    EXPECT_EQ(host.Get(id).status, 200);
    Answer deleted = host.Delete(id);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.raw.empty());
    // Deleting again finds nothing and says so; it is not treated as a success.
    EXPECT_EQ(host.Delete(id).status, 404);
    EXPECT_EQ(host.Get(id).status, 404);
    EXPECT_EQ(host.Query({{"count", 10}}).body["results"].size(), 0u);
    EXPECT_EQ(host.Delete("00000000-0000-4000-8000-000000000000").status, 404);
}

TEST_P(ApiTest, OfPlayersRacingForTheLastPlaceExactlyOneWins) {
    ApiClient host = Player();
    constexpr int kRacers = 24;
    // Several rounds, because one round could go well by the luck of its timing.
    for (int round = 0; round < 3; ++round) {
        const std::string id = host.CreateLobby("race", 2).body["id"];
        std::vector<ApiClient> racers;
        for (int i = 0; i < kRacers; ++i) {
            // All racers sign in before the race, so that the joins alone compete.
            racers.push_back(Player());
        }
        // The map counts answers by status: 24 racers for the one place beside the host must give
        // one 200 and 23 times 409.
        EXPECT_EQ(JoinAtOnce(racers, id), (std::map<int, int>{{200, 1}, {409, kRacers - 1}}))
            << "one wins, every other is told the lobby is full";
        // Reads the lobby back to see that no second join was recorded behind a 409.
        EXPECT_EQ(host.Get(id).body["players"].size(), 2u);
    }
}

TEST_P(ApiTest, LobbiesExpireAfterTheirLifetime) {
    api::ApiOptions options;
    // The old lobby ends at second 120. The young one, made at 100, ends at 220. The checks fall
    // at 130, when only the young one is left, and at 230, when neither is.
    options.lobbyLifetimeSeconds = 120;
    Open(options);
    ApiClient host = Player();
    ApiClient guest = Player();
    const std::string old = host.CreateLobby("old", 2).body["id"];
    Advance(100);
    const std::string young = host.CreateLobby("young", 2).body["id"];
    Advance(30);
    Answer listed = guest.Query(OpenLobbiesQuery());
    ASSERT_EQ(listed.body["results"].size(), 1u);
    EXPECT_EQ(listed.body["results"][0]["id"], young);
    // An expired lobby is gone for each kind of call, for a guest who joins as well as for its own
    // host who deletes.
    EXPECT_EQ(guest.Join(old).status, 404);
    EXPECT_EQ(host.Delete(old).status, 404);
    EXPECT_EQ(guest.Join(young).status, 200);
    Advance(100);
    EXPECT_EQ(guest.Query({{"count", 10}}).body["results"].size(), 0u);
}

TEST_P(ApiTest, LobbyEndsWithItsHostsRelayAllocation) {
    api::ApiOptions options;
    // Keeps query answers for 30 seconds, so the test also shows that a lobby dropped from the
    // relay's side ends a kept answer.
    options.queryCacheSeconds = 30;
    Open(options);
    ApiClient host = Player();
    Answer alloc = host.Post("/v1/relay/allocations", {{"maxConnections", 2}, {"region", "local"}});
    ASSERT_EQ(alloc.status, 200) << alloc.raw;
    const std::string allocationId = alloc.body["allocationId"];
    const std::string code =
        host.Post("/v1/relay/allocations/" + allocationId + "/joincode", json::object())
            .body["joinCode"];
    // The join code in the data is what ties this lobby to the allocation; the other lobby of the
    // same host names none and must stay.
    const std::string linked =
        host.CreateLobby("mine", 2, false, {{"RelayJoinCode", {{"value", code}}}}).body["id"];
    const std::string unrelated = host.CreateLobby("plain", 2).body["id"];
    ApiClient guest = Player();
    ASSERT_EQ(guest.Query(OpenLobbiesQuery()).body["results"].size(), 2u);  // now kept
    // The relay's own path when the host's allocation closes.
    service::AllocationClosedHandler(*store_, {})(*relay::FromUuid(allocationId));
    Answer after = guest.Query(OpenLobbiesQuery());
    ASSERT_EQ(after.body["results"].size(), 1u) << after.raw;
    EXPECT_EQ(after.body["results"][0]["id"], unrelated);
    EXPECT_EQ(host.Get(linked).status, 404);
    EXPECT_EQ(host.Get(unrelated).status, 200);
    // The handler has already dropped the lobby, so dropping again finds none to count.
    EXPECT_EQ(store_->DropLobbiesOfAllocation(allocationId), 0);
}

// A lobby sends its joiners to the host its join code names: only the creator's own live host
// allocation may be named, and the lobby may not promise more places than it was made for.
// Without these one decoy lobby (the newest, with room for a hundred) took every match.
TEST_P(ApiTest, ALobbyNamesOnlyItsCreatorsOwnLiveAllocationAndFitsInIt) {
    ApiClient host = Player();
    ApiClient other = Player();
    // OwnJoinCode asks for two connections by default, which is the room that the cases below are
    // measured against.
    const std::string mine = OwnJoinCode(host);
    const std::string theirs = OwnJoinCode(other);
    const auto withCode = [](const std::string& code) {
        return json{
            {"RelayJoinCode", {{"value", code}, {"visibility", "public"}, {"index", "S1"}}}};
    };
    struct Case {
        const char* what;
        int maxPlayers;
        json data;
        int status;
    };
    // A code that is not the creator's gives 403 whether it is unknown or belongs to somebody
    // else. Asking for 100 places with an allocation for 2 gives 400. Without a code there is no
    // allocation to compare with, so 100 places are accepted.
    const std::vector<Case> cases = {
        {"a code no allocation has", 2, withCode("ZZZZZZ"), 403},
        {"another player's code", 2, withCode(theirs), 403},
        {"more places than the allocation", 100, withCode(mine), 400},
        {"its own code", 2, withCode(mine), 201},
        {"no code at all", 100, json::object(), 201},
    };
    for (const Case& c : cases) {
        Answer a = host.CreateLobby("l", c.maxPlayers, false, c.data);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.raw;
        if (c.status != 201) {
            EXPECT_FALSE(a.Error().empty()) << c.what;
        }
    }
    // An allocation that has run out is no host any more.
    Advance(api::ApiOptions{}.allocationLifetimeSeconds + 1);
    // The same code was accepted a moment ago; only the clock has moved. A new allocation gives
    // the host a valid code again.
    EXPECT_EQ(host.CreateLobby("l", 2, false, withCode(mine)).status, 403);
    EXPECT_EQ(host.CreateLobby("l", 2, false, withCode(OwnJoinCode(host))).status, 201);
}

TEST_P(ApiTest, RelayAllocationCarriesATokenAndKeyTheRelayAccepts) {
    ApiClient host = Player();
    Answer regions = host.Call("GET", "/v1/relay/regions");
    ASSERT_EQ(regions.status, 200);
    EXPECT_EQ(regions.body, json({{"regions", {{{"id", "local"}}}}}));

    Answer a = host.Post("/v1/relay/allocations", {{"maxConnections", 2}, {"region", "local"}});
    ASSERT_EQ(a.status, 200) << a.raw;
    // The tag is the allocation id again, as 16 raw bytes in base64 and not in the text form of a
    // UUID. Both have to match the id inside the token.
    auto idBytes = DecodeBase64(a.body["allocationTag"].get<std::string>());
    auto data = DecodeBase64(a.body["relayToken"].get<std::string>());
    auto key = DecodeBase64(a.body["key"].get<std::string>());
    ASSERT_TRUE(idBytes && data && key);
    ASSERT_EQ(idBytes->size(), 16u);
    auto token = relay::RelayToken::Decode(*data);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->role, relay::Role::Host);
    EXPECT_EQ(relay::ToUuid(token->allocationId), a.body["allocationId"]);
    EXPECT_TRUE(std::equal(idBytes->begin(), idBytes->end(), token->allocationId.begin()));
    // Taken from the real clock, which equals the server's here because this test has not advanced
    // it. The tolerance of 5 seconds covers the time the request takes.
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(token->expiresAt), static_cast<double>(now + 3600), 5);
    // The key is derived from the shared secret and the exact bytes of the token, so a relay that
    // knows the secret can work it out from the token alone.
    const relay::Key expected = relay::DeriveKey(TestSecret(), *data);
    EXPECT_TRUE(relay::KeysEqual(expected, *key));
    ASSERT_EQ(a.body["servers"].size(), 1u);
    EXPECT_EQ(a.body["servers"][0]["connectionType"], "dtls");
    // The server named in the answer has to be the node written in the token: node 0 is port
    // 40001, node 1 is 40002.
    EXPECT_EQ(a.body["servers"][0]["port"], 40001 + token->relayNode);

    // Relay nodes are used in turn.
    Answer b = host.Post("/v1/relay/allocations", {{"maxConnections", 2}});
    auto tokenB = relay::RelayToken::Decode(*DecodeBase64(b.body["relayToken"].get<std::string>()));
    ASSERT_TRUE(tokenB);
    // With two nodes used in turn, two allocations in a row cannot share one.
    EXPECT_NE(tokenB->relayNode, token->relayNode);
    EXPECT_EQ(b.body["servers"][0]["port"], 40001 + tokenB->relayNode);
}

TEST_P(ApiTest, JoinCodeBelongsToTheOwnerAndLeadsClientsToTheHost) {
    ApiClient host = Player();
    ApiClient client = Player();
    Answer alloc = host.Post("/v1/relay/allocations", {{"maxConnections", 2}});
    const std::string id = alloc.body["allocationId"];
    const std::string path = "/v1/relay/allocations/" + id + "/joincode";
    Answer code = host.Post(path, json::object());
    ASSERT_EQ(code.status, 200) << code.raw;
    const std::string joinCode = code.body["joinCode"];
    ASSERT_EQ(joinCode.size(), 6u);
    for (char c : joinCode) {
        EXPECT_NE(api::kShortCodeAlphabet.find(c), std::string_view::npos) << joinCode;
    }
    // Asking again returns the existing code, so a host that repeats the call does not invalidate
    // what it has already published.
    EXPECT_EQ(host.Post(path, json::object()).body["joinCode"], joinCode);
    EXPECT_EQ(client.Post(path, json::object()).status, 403);
    EXPECT_EQ(host.Post("/v1/relay/allocations/00000000-0000-4000-8000-000000000000/joincode",
                        json::object())
                  .status,
              404);

    // The client has to be a member of a lobby that publishes the code before the relay join below
    // lets it in.
    const std::string lobby =
        host.CreateLobby("mine", 2, false, {{"RelayJoinCode", {{"value", joinCode}}}}).body["id"];
    ASSERT_EQ(client.Join(lobby).status, 200);
    // Codes are made to be typed by hand, so lower case has to work as well.
    std::string lower = joinCode;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(c));
    }
    Answer joined = client.Post("/v1/relay/join", {{"joinCode", lower}});
    ASSERT_EQ(joined.status, 200) << joined.raw;
    auto data = DecodeBase64(joined.body["relayToken"].get<std::string>());
    auto token = relay::RelayToken::Decode(*data);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->role, relay::Role::Client);
    // The client's token has an allocation id of its own and names the host's allocation
    // separately; that second field leads the relay to the host.
    EXPECT_EQ(relay::ToUuid(token->hostAllocationTag), id);
    EXPECT_NE(relay::ToUuid(token->allocationId), id);
    EXPECT_EQ(joined.body["hostRelayToken"], alloc.body["relayToken"]);
    // Both players have to meet on one relay node, so the client is sent to the host's server and
    // does not get the next one in turn.
    EXPECT_EQ(joined.body["servers"], alloc.body["servers"]);
    EXPECT_TRUE(relay::KeysEqual(relay::DeriveKey(TestSecret(), *data),
                                 *DecodeBase64(joined.body["key"].get<std::string>())));
    // A client's allocation hands out no join code of its own.
    EXPECT_EQ(client
                  .Post("/v1/relay/allocations/" + joined.body["allocationId"].get<std::string>() +
                            "/joincode",
                        json::object())
                  .status,
              403);
    EXPECT_EQ(client.Post("/v1/relay/join", {{"joinCode", "ZZZZZZ"}}).status, 404);
    // 3700 seconds is beyond the 3600 an allocation lives. The 404 shows that the code is gone,
    // since a live code would give 403 to a player who is in no lobby with it.
    Advance(3700);
    client.SignIn();
    EXPECT_EQ(client.Post("/v1/relay/join", {{"joinCode", joinCode}}).status, 404);
}

TEST_P(ApiTest, AJoinCodeAdmitsOnlyTheMembersOfTheLobbyThatPublishesItAndTheHost) {
    ApiClient host = Player();
    const std::string id =
        host.Post("/v1/relay/allocations", {{"maxConnections", 2}}).body["allocationId"];
    const std::string code =
        host.Post("/v1/relay/allocations/" + id + "/joincode", json::object()).body["joinCode"];
    ApiClient stranger = Player();
    // Before any lobby publishes it, and after one does, a code seen elsewhere admits no one.
    EXPECT_EQ(stranger.Post("/v1/relay/join", {{"joinCode", code}}).status, 403);
    const std::string lobby =
        host.CreateLobby("mine", 2, false, {{"RelayJoinCode", {{"value", code}}}}).body["id"];
    Answer refused = stranger.Post("/v1/relay/join", {{"joinCode", code}});
    // The lobby now shows the code to anyone who lists it, so knowing the code cannot be enough.
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(refused.Error().empty());

    EXPECT_EQ(host.Post("/v1/relay/join", {{"joinCode", code}}).status, 200);
    ApiClient guest = Player();
    ASSERT_EQ(guest.Join(lobby).status, 200);
    // The guest did nothing but join the lobby, and that membership is what turns the refusal into
    // an admission.
    EXPECT_EQ(guest.Post("/v1/relay/join", {{"joinCode", code}}).status, 200);
}

TEST_P(ApiTest, APlayerHostsAtMostSoManyOpenLobbies) {
    api::ApiOptions options;
    options.maxLobbiesPerPlayer = 3;
    Open(options);
    ApiClient host = Player();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        Answer a = host.CreateLobby("l" + std::to_string(i), 2);
        ASSERT_EQ(a.status, 201) << a.raw;
        ids.push_back(a.body["id"]);
    }
    Answer refused = host.CreateLobby("one too many", 2);
    EXPECT_EQ(refused.status, 409);
    EXPECT_FALSE(refused.Error().empty());
    // The limit counts for each host, not for the server as a whole.
    EXPECT_EQ(Player().CreateLobby("somebody else's", 2).status, 201);
    // A place comes free when a lobby is deleted, and when one expires.
    ASSERT_EQ(host.Delete(ids[0]).status, 204);
    // One deletion frees exactly one place: the first creation takes it and the next is refused
    // again.
    EXPECT_EQ(host.CreateLobby("again", 2).status, 201);
    EXPECT_EQ(host.CreateLobby("again", 2).status, 409);
    // Relies on the default lobby lifetime being less than 200 seconds. All three places must then
    // be free at once.
    Advance(200);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.CreateLobby("after", 2).status, 201);
    }
}

TEST_P(ApiTest, RateLimitRefusesABurstingClientWith429) {
    api::ApiOptions options;
    options.ratePerSecond = 0.5;
    // The burst of 3 is used up by the sign-in and two calls, so the fourth request is refused. At
    // 0.5 per second it takes two seconds for another to be allowed.
    options.rateBurst = 3;
    Open(options);
    ApiClient player(port_);
    ASSERT_TRUE(player.SignIn());
    EXPECT_EQ(player.Call("GET", "/v1/relay/regions").status, 200);
    EXPECT_EQ(player.Call("GET", "/v1/relay/regions").status, 200);
    Answer limited = player.Call("GET", "/v1/relay/regions");
    EXPECT_EQ(limited.status, 429);
    EXPECT_FALSE(limited.Error().empty());
    // Health checks are not counted against the limit, so a monitor is answered even while its
    // address is refused elsewhere.
    EXPECT_EQ(player.Call("GET", "/healthz").status, 200);
}

TEST_P(ApiTest, LogsNeverCarryTokensOrKeys) {
    ApiClient host = Player();
    ApiClient client = Player();
    // The calls below touch each place where a token or key is handed out or presented, so that
    // each has had its chance to reach the log.
    Answer alloc = host.Post("/v1/relay/allocations", {{"maxConnections", 2}});
    const std::string code =
        host.Post("/v1/relay/allocations/" + alloc.body["allocationId"].get<std::string>() +
                      "/joincode",
                  json::object())
            .body["joinCode"];
    const std::string lobby =
        host.CreateLobby("mine", 2, false, {{"RelayJoinCode", {{"value", code}}}}).body["id"];
    ASSERT_EQ(client.Join(lobby).status, 200);
    Answer joined = client.Post("/v1/relay/join", {{"joinCode", code}});
    ASSERT_EQ(joined.status, 200);
    const std::vector<std::string> secrets = {host.token, client.token,
                                              alloc.body["key"].get<std::string>(),
                                              joined.body["key"].get<std::string>()};
    const auto log = Log();
    // With an empty log the loop would check nothing and the test would pass without meaning.
    ASSERT_FALSE(log.empty());
    for (const auto& line : log) {
        for (const auto& s : secrets) {
            EXPECT_EQ(line.find(s), std::string::npos) << line;
        }
    }
}

TEST_P(ApiTest, RequestsCannotForgeLogLinesOrSendTerminalEscapes) {
    // No token needed: the refusal is logged with the path as the request spelt it.
    RawConnection attacker(port_);
    // The path holds an encoded newline, carriage return and escape. Written out decoded, they
    // would start a false log entry and clear a terminal.
    ASSERT_TRUE(attacker.Send(
        "GET /v1/lobbies/x%0A2027-01-01T00:00:00Z%20INFO%20forged%0D%1B%5B2J HTTP/1.1\r\n"
        "Host: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(Statuses(attacker.ReadAll(5)), std::vector<int>{401});
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    bool logged = false;
    for (const auto& line : log) {
        // No raw control character may be left in a log entry, whatever the request contained.
        EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
        // The doubled backslashes stand for one in the text: a newline is logged as the four
        // characters \x0a, while the encoded spaces come out as plain spaces.
        logged = logged || line.find("x\\x0a2027-01-01T00:00:00Z INFO forged\\x0d\\x1b[2J") !=
                               std::string::npos;
    }
    EXPECT_TRUE(logged) << "the request's path is logged, escaped";
}

// Makes every write of the store fail while it still answers reads: no file may grow (as on a
// full disk) for SQLite, no memory may be used for Redis.
class WritesFail {
  public:
    WritesFail(const std::string& kind, std::uint16_t redisPort) : kind_(kind), port_(redisPort) {
        if (kind_ == "sqlite") {
            getrlimit(RLIMIT_FSIZE, &saved_);
            // By default SIGXFSZ ends the process when a file would pass the limit. Ignored, it
            // lets the write return an error that SQLite can report.
            previousSignal_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead
            rlimit none = saved_;
            // Only the soft limit is lowered. The hard one stays as it was, so the destructor may
            // raise the soft limit again without privileges. The limit holds for the whole
            // process, the test's own files included.
            none.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &none);
        } else {
            // Under this policy Redis answers writes with an error once memory is used up instead
            // of making room by evicting keys. It is set first, so that the limit of one byte
            // never removes data.
            Redis({"CONFIG", "SET", "maxmemory-policy", "noeviction"});
            Redis({"CONFIG", "SET", "maxmemory", "1"});
        }
    }
    ~WritesFail() {
        if (kind_ == "sqlite") {
            // The size limit is lifted before the signal gets its old handling back; the other way
            // round, a write in between could end the process.
            setrlimit(RLIMIT_FSIZE, &saved_);
            signal(SIGXFSZ, previousSignal_);
        } else {
            // Zero means no limit to Redis. The eviction policy set by the constructor is left in
            // place.
            Redis({"CONFIG", "SET", "maxmemory", "0"});
        }
    }

  private:
    // A method of its own because the ASSERT macros contain a return and cannot be used in a
    // constructor or destructor. Each command opens and closes its own connection, apart from the
    // store's.
    void Redis(std::vector<const char*> argv) const {
        redisContext* c = redisConnect("127.0.0.1", port_);
        ASSERT_TRUE(c != nullptr && c->err == 0);
        freeReplyObject(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), nullptr));
        redisFree(c);
    }

    std::string kind_;
    std::uint16_t port_;
    rlimit saved_{};
    sighandler_t previousSignal_ = SIG_DFL;
};

TEST_P(ApiTest, HealthSaysSoWhileTheStoreTakesNoWrites) {
    ApiClient player = Player();
    const auto health = [&] { return player.Call("GET", "/healthz", "", false).status; };
    // Waits up to ten seconds, as the health answer may lag behind a change in the store.
    const auto healthBecomes = [&](int status) {
        return WaitUntil([&] { return health() == status; }, 10);
    };
    ASSERT_EQ(health(), 200);
    {
        // The faults last as long as this object, so the end of the block brings writes back.
        // SQLite needs no port, hence the 0.
        WritesFail writesFail(GetParam(), redis_ ? redis_->Port() : 0);
        EXPECT_EQ(player.CreateLobby("x", 2, false, json::object()).status, 503);
        EXPECT_TRUE(healthBecomes(503)) << "health must not say ok while no write succeeds";
        EXPECT_EQ(player.Call("GET", "/v1/relay/regions").status, 200) << "reads still work";
        // A signed sign-in writes nothing.
        EXPECT_EQ(player.Call("POST", "/v1/auth/anonymous", "", false).status, 200);
    }
    // The server was not restarted: it has to notice by itself that the store takes writes again.
    EXPECT_TRUE(healthBecomes(200)) << "health recovers with the store";
    EXPECT_EQ(player.CreateLobby("x", 2, false, json::object()).status, 201);
}

// The listening socket of this process on `port`, or -1.
int ListeningSocketOn(std::uint16_t port) {
    // The server runs inside the test process, so its socket is among this process's own
    // descriptors. Numbers that are closed or not sockets make getsockopt fail and are passed
    // over.
    for (int fd = 0; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Accepted connections share the local port with the listening socket, so the port alone
        // would not tell them apart; SO_ACCEPTCONN is set only on a socket that listens.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ntohs(address.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

TEST(ApiListener, ADeadListeningLoopIsReportedInsteadOfServingNothing) {
    TempDir dir;
    auto store = store::OpenStore("sqlite:" + dir / "services.db");
    api::ApiOptions options;
    options.log = [](api::LogLevel, const std::string&) {};
    api::ApiServer server(options, *store);
    const std::uint16_t port = server.Bind("127.0.0.1", 0);
    std::promise<std::string> failed;
    // The callback runs on a thread of the server, so the reason is handed to the test through a
    // promise.
    server.Start([&failed](const std::string& why) { failed.set_value(why); });
    // An answered request shows that the loop was accepting connections before its socket is shut
    // down.
    ASSERT_EQ(ApiClient(port).Call("GET", "/healthz", "", false).status, 200);

    const int fd = ListeningSocketOn(port);
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_RDWR);  // the pending accept fails for good
    auto reported = failed.get_future();
    // Waits with a limit before get, which would block for good if the failure were not reported.
    ASSERT_EQ(reported.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(reported.get().find("listening socket"), std::string::npos);
}

TEST(ApiStoreDown, CallsAnswer503AndHealthSaysSo) {
    RedisServer redis;
    ASSERT_TRUE(redis.Ready());
    auto store = store::OpenStore(redis.Spec());
    // No relay secret or sign-in key is given, so tokens here are of the stored form and sign-in
    // itself depends on the store.
    api::ApiOptions options;
    options.log = [](api::LogLevel, const std::string&) {};
    api::ApiServer server(options, *store);
    const std::uint16_t port = server.Bind("127.0.0.1", 0);
    server.Start();
    ApiClient player(port);
    ASSERT_TRUE(player.SignIn());
    ASSERT_EQ(player.Call("GET", "/healthz", "", false).status, 200);
    redis.Stop();
    Answer a = player.CreateLobby("l", 2);
    EXPECT_EQ(a.status, 503);
    EXPECT_FALSE(a.Error().empty());
    // Sign-in has to store its token and so fails with the store, unlike the signed sign-in that
    // goes on while writes fail.
    EXPECT_EQ(ApiClient(port).Call("POST", "/v1/auth/anonymous", "", false).status, 503);
    EXPECT_EQ(player.Call("GET", "/healthz", "", false).status, 503);
    server.Stop();
}

TEST(ApiStoreDown, HealthFailsWithinItsDeadlineWhileTheStoreIsFrozen) {
    RedisServer redis;
    ASSERT_TRUE(redis.Ready());
    auto store = store::OpenStore(redis.Spec());
    api::ApiOptions options;
    options.log = [](api::LogLevel, const std::string&) {};
    // Half a second, far less than the store's own timeouts, so a quick 503 can only come from
    // this deadline.
    options.healthDeadlineSeconds = 0.5;
    api::ApiServer server(options, *store);
    const std::uint16_t port = server.Bind("127.0.0.1", 0);
    server.Start();
    ApiClient probe(port);
    ASSERT_EQ(probe.Call("GET", "/healthz", "", false).status, 200);

    // A frozen server keeps its connections open but does not answer, so calls to it wait instead
    // of failing at once as they do after Stop.
    redis.Freeze();
    // The store's own timeouts are seconds long; health must not wait for them, nor say ok from
    // an old probe while the store answers nothing.
    int status = 200;
    const auto start = std::chrono::steady_clock::now();
    // The first answers may still be 200 from a probe made before the freeze. The loop asks until
    // that changes, and gives up after 4 seconds.
    while (status == 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        const auto asked = std::chrono::steady_clock::now();
        status = probe.Call("GET", "/healthz", "", false).status;
        // Each single answer is timed as well: one that hung on the store would fail here even if
        // the status came out right.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2500));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 503);
    // Measured from the freeze, this bounds how long health may go on saying ok while the store is
    // silent.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));

    redis.Thaw();
    EXPECT_TRUE(
        WaitUntil([&] { return probe.Call("GET", "/healthz", "", false).status == 200; }, 20))
        << "health comes back with the store";
    server.Stop();
}

// Runs the whole suite for each store; the generator puts the store's name into the test name in
// place of an index.
INSTANTIATE_TEST_SUITE_P(Stores, ApiTest, ::testing::Values("sqlite", "redis"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace
}  // namespace tetrad::testing
