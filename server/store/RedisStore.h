#pragma once
// The shared store: one Redis server behind any number of backend nodes. A lobby is a hash that
// Redis expires with the lobby; two sorted sets by creation time (public lobbies, and those of them
// with a free place) answer "newest first" without a scan, and entries whose hash has gone are
// pruned as they are read. Every decision (a join's free place, a delete by the host, a unique
// code) is one Lua script, so it is atomic across nodes.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/LobbyQuery.h"
#include "store/Store.h"

struct redisContext;
struct redisReply;

namespace tetrad::store {

class RedisStore final : public Store {
  public:
    // Connects once to check the server; throws StoreError when it cannot be reached.
    RedisStore(std::string host, int port, std::size_t maxConnections = 64);
    ~RedisStore() override;

    std::string Describe() const override;
    bool Healthy() override;

    void PutToken(const TokenHash& hash, const std::string& playerId, Micros expiresAt) override;
    std::optional<std::string> PlayerOfToken(const TokenHash& hash, Micros now) override;
    void RevokeToken(const TokenHash& hash, Micros expiresAt) override;
    bool IsTokenRevoked(const TokenHash& hash, Micros now) override;
    TokenAndLobbies CheckTokenAndLobbies(const TokenHash& hash, Micros now) override;

    InsertStatus InsertLobby(const LobbyRecord& lobby, int maxHosted) override;
    std::optional<LobbyRecord> GetLobby(const std::string& id, Micros now) override;
    JoinResult JoinLobby(const std::string& id, const std::string& playerId, Micros now) override;
    DeleteStatus DeleteLobby(const std::string& id, const std::string& playerId,
                             Micros now) override;
    std::vector<LobbyRecord> SearchLobbies(const wire::QueryRequest& query, int limit,
                                           Micros now) override;
    std::vector<ListedLobby> ListLobbies(const wire::QueryRequest& query, int limit, Micros now,
                                         const std::string& reader,
                                         std::int64_t maxLobbiesRead) override;
    int DropLobbiesOfAllocation(const std::string& allocationId) override;
    std::vector<LobbyRecord> LobbiesOfAllocation(const std::string& allocationId,
                                                 Micros now) override;

    void PutAllocation(const AllocationRecord& allocation) override;
    std::optional<AllocationRecord> GetAllocation(const std::string& id, Micros now) override;
    JoinCodeResult SetJoinCode(const std::string& allocationId, const std::string& ownerId,
                               const std::string& code, Micros now) override;
    std::optional<AllocationRecord> AllocationOfJoinCode(const std::string& code,
                                                         Micros now) override;

    void Prune(Micros now) override;
    std::int64_t CountOpenLobbies(Micros now) override;
    std::uint64_t LobbyChanges() override;

    using Reply = std::unique_ptr<redisReply, void (*)(void*)>;

  private:
    class Connection;
    // Keeps the lobby change count and tokens found not revoked on this node, for as long as Redis
    // tells it when either changes (its invalidation messages): most requests then need no round
    // trip. Without a live subscription every call asks Redis.
    class ChangeWatch;
    struct Script {
        const char* text;
        std::string sha;
    };

    // Runs one command on a pooled connection; throws StoreError on a connection or server error.
    Reply Command(const std::vector<std::string>& args);
    // The commands on one connection, written together and answered in order.
    std::vector<Reply> Pipeline(const std::vector<std::vector<std::string>>& commands);
    Reply Eval(Script& script, const std::vector<std::string>& keys,
               const std::vector<std::string>& args);
    // Lobby id -> the public form its page gave, where one was kept and is current.
    using PublicForms = std::unordered_map<std::string, std::string>;
    std::vector<LobbyRecord> Search(const wire::QueryRequest& query, int limit, Micros now,
                                    std::int64_t maxLobbiesRead, PublicForms* publicForms);
    struct IndexRead;
    // The batches of one index read for RunQuery; `seen` skips lobbies read before, `keep`
    // (if any) picks among the others.
    CandidateBatches Pages(IndexRead read, int batch, Micros now, std::set<std::string>& seen,
                           std::function<bool(const LobbyRecord&)> keep, PublicForms* publicForms);
    redisContext* Acquire();
    void Release(redisContext* c, bool healthy);

    std::string host_;
    int port_;
    std::size_t maxConnections_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<redisContext*> idle_;
    std::size_t open_ = 0;

    Script create_, join_, delete_, page_, setJoinCode_, drop_, prune_, putExpiring_;
    std::unique_ptr<ChangeWatch> watch_;
};

}  // namespace tetrad::store
