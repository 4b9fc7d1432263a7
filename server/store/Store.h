#pragma once
// Where the backend keeps its state: sign-in tokens, lobbies and relay allocations. One interface,
// two stores: SQLite for a single node (nothing to start) and Redis for several nodes sharing one
// state. Every operation that decides something (a join's free place, a delete by the host, a
// unique code) is atomic in the store itself, so it holds across nodes.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/wire/Wire.h"

namespace tetrad::store {

// Microseconds since the Unix epoch; the API passes "now" in so that tests control time.
using Micros = std::int64_t;

// The store could not be reached or answered nonsense; the request fails with 503.
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A query would read more lobbies than it may (its filters narrow no index enough); the request
// fails with 400 and this text.
class QueryTooCostly : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// SHA-256 of a sign-in token: the token itself is never stored.
using TokenHash = std::array<std::uint8_t, 32>;

struct LobbyRecord {
    std::string id;
    std::string code;
    std::string name;
    std::string hostId;
    int maxPlayers = 0;
    bool isPrivate = false;
    std::vector<std::string> players;  // host first, then in joining order
    wire::DataMap data;                // every entry; the API filters by visibility
    Micros created = 0;
    Micros expiresAt = 0;
    std::string hostAllocationTag;  // UUID text of the host's relay allocation, or ""

    int AvailableSlots() const { return maxPlayers - static_cast<int>(players.size()); }
    bool operator==(const LobbyRecord&) const = default;
};

struct AllocationRecord {
    std::string id;  // UUID text
    std::string ownerId;
    std::vector<std::uint8_t> token;  // the connection data: the relay token
    int relayNode = 0;
    bool isHost = true;
    std::string region;
    std::string joinCode;  // "" until asked for
    Micros expiresAt = 0;
    bool operator==(const AllocationRecord&) const = default;
};

enum class JoinStatus { Joined, AlreadyMember, NotFound, Full };
struct JoinResult {
    JoinStatus status = JoinStatus::NotFound;
    std::optional<LobbyRecord> lobby;  // after the join, for Joined and AlreadyMember
};

// A lobby of a query's answer: for a reader who is no member, its public form as the API writes
// it (kept beside the lobby when it was written, so it is not built again); otherwise the record,
// whose view the caller makes.
struct ListedLobby {
    std::string publicJson;
    std::optional<LobbyRecord> record;
    Micros expiresAt = 0;  // when it leaves the answer without any write
};

enum class InsertStatus { Inserted, CodeTaken, HostHasTooMany };

enum class DeleteStatus { Deleted, NotFound, NotHost };

enum class JoinCodeStatus { Created, Existing, CodeTaken, NotFound, NotOwner, NotHost };
struct JoinCodeResult {
    JoinCodeStatus status = JoinCodeStatus::NotFound;
    std::string code;  // the allocation's code, for Created and Existing
};

class Store {
  public:
    Store() = default;
    virtual ~Store() = default;
    // A store owns connections and statements: it is neither copied nor moved.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // A short description for the log ("sqlite:/var/lib/...", "redis://host:port").
    virtual std::string Describe() const = 0;
    // True when the store answers and takes a write (a full disk or a damaged file fails it).
    virtual bool Healthy() = 0;

    virtual void PutToken(const TokenHash& hash, const std::string& playerId, Micros expiresAt) = 0;
    // The same write, then `done` with nothing or with the failure. A store that commits in groups
    // does not hold the caller's thread while the commit waits: `done` may run later, on a thread
    // of the store's own that tells a whole group one after another, so it should be short. This
    // one writes at once.
    using Done = std::function<void(std::exception_ptr)>;
    virtual void PutTokenThen(const TokenHash& hash, const std::string& playerId, Micros expiresAt,
                              Done done);
    virtual std::optional<std::string> PlayerOfToken(const TokenHash& hash, Micros now) = 0;
    // A revoked token no longer opens the API; its entry goes once the token would have expired
    // anyway. A stored token of that hash is forgotten as well.
    virtual void RevokeToken(const TokenHash& hash, Micros expiresAt) = 0;
    virtual bool IsTokenRevoked(const TokenHash& hash, Micros now) = 0;
    // The revocation check and LobbyChanges at once: one round trip where the store is remote.
    struct TokenAndLobbies {
        bool revoked = false;
        std::uint64_t lobbyChanges = 0;
    };
    virtual TokenAndLobbies CheckTokenAndLobbies(const TokenHash& hash, Micros now);

    // CodeTaken when the lobby code is in use by a live lobby (the caller draws another);
    // HostHasTooMany when its host already hosts `maxHosted` live lobbies (0: no limit). The
    // count and the insert are one atomic step, so the limit holds across nodes.
    virtual InsertStatus InsertLobby(const LobbyRecord& lobby, int maxHosted) = 0;
    // The same insert, then `done` with its status or the failure; like PutTokenThen, a store that
    // commits in groups calls `done` later on a thread of its own. This one inserts at once.
    using InsertDone = std::function<void(InsertStatus, std::exception_ptr)>;
    virtual void InsertLobbyThen(const LobbyRecord& lobby, int maxHosted, InsertDone done);
    virtual std::optional<LobbyRecord> GetLobby(const std::string& id, Micros now) = 0;
    virtual JoinResult JoinLobby(const std::string& id, const std::string& playerId,
                                 Micros now) = 0;
    virtual DeleteStatus DeleteLobby(const std::string& id, const std::string& playerId,
                                     Micros now) = 0;
    // Public live lobbies that pass every filter, in the query's order, at most `limit` of them.
    virtual std::vector<LobbyRecord> SearchLobbies(const wire::QueryRequest& query, int limit,
                                                   Micros now) = 0;
    // The same query as `reader` sees its answer. `maxLobbiesRead` (0: no cap) bounds the
    // lobbies it may read, expired and filtered-out ones included; past it, QueryTooCostly.
    virtual std::vector<ListedLobby> ListLobbies(const wire::QueryRequest& query, int limit,
                                                 Micros now, const std::string& reader,
                                                 std::int64_t maxLobbiesRead);
    // Drops the lobbies hosted on this allocation (its relay session has ended); returns how many.
    virtual int DropLobbiesOfAllocation(const std::string& allocationId) = 0;
    // The live lobbies hosted on this allocation (those that publish its join code).
    virtual std::vector<LobbyRecord> LobbiesOfAllocation(const std::string& allocationId,
                                                         Micros now) = 0;

    virtual void PutAllocation(const AllocationRecord& allocation) = 0;
    virtual std::optional<AllocationRecord> GetAllocation(const std::string& id, Micros now) = 0;
    // Gives the allocation `code` unless it already has one (then that one) or the code is taken.
    virtual JoinCodeResult SetJoinCode(const std::string& allocationId, const std::string& ownerId,
                                       const std::string& code, Micros now) = 0;
    virtual std::optional<AllocationRecord> AllocationOfJoinCode(const std::string& code,
                                                                 Micros now) = 0;

    // Removes what has expired, a bounded batch at a time so that other calls go on between
    // batches; the maintenance thread calls it now and then.
    virtual void Prune(Micros now) = 0;

    // Grows with every change to the lobbies (a creation, a join, a delete, a drop with an
    // allocation, a sweep of expired ones), whichever node made it: an answer read while it had
    // one value is stale once it has another.
    virtual std::uint64_t LobbyChanges() = 0;

    // Lobbies with a free place, for the metrics (Redis may count expired ones until they are
    // swept).
    virtual std::int64_t CountOpenLobbies(Micros now) = 0;
};

// Opens "sqlite:PATH" or "redis://HOST:PORT"; throws StoreError with a clear text otherwise.
// `concurrentCallers`: how many threads call the store at once (SQLite opens a reading connection
// for each, so that reads do not queue for one another).
std::unique_ptr<Store> OpenStore(const std::string& spec, int concurrentCallers = 16);

// The server of "redis://HOST[:PORT][/]" (port 6379 unless given; an IPv6 host in brackets,
// "redis://[::1]:6380"); throws StoreError naming what is wrong.
struct RedisAddress {
    std::string host;  // without the brackets
    int port = 6379;
};
RedisAddress ParseRedisAddress(const std::string& spec);

}  // namespace tetrad::store
