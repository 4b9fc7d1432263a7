#pragma once
// The single-node store: one SQLite file in WAL mode. A commit is in the WAL before the call
// returns, so killing the process (even with SIGKILL) loses nothing acknowledged;
// synchronous=NORMAL only risks the last commits on a power cut, which for lobbies of two minutes
// and re-issuable sign-ins is the better trade than an fsync per request.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "store/Store.h"
#include "store/WalCheckpointer.h"
#include "store/WriterLock.h"

struct sqlite3;

namespace tetrad::store {

class SqliteStore final : public Store {
  public:
    // Creates the file and its tables when missing; throws StoreError when it cannot. `readers`
    // connections serve reads side by side (one for each thread that calls at once).
    explicit SqliteStore(const std::filesystem::path& path, int readers = 16);
    ~SqliteStore() override;

    std::string Describe() const override;
    bool Healthy() override;

    void PutToken(const TokenHash& hash, const std::string& playerId, Micros expiresAt) override;
    void PutTokenThen(const TokenHash& hash, const std::string& playerId, Micros expiresAt,
                      Done done) override;
    std::optional<std::string> PlayerOfToken(const TokenHash& hash, Micros now) override;
    void RevokeToken(const TokenHash& hash, Micros expiresAt) override;
    bool IsTokenRevoked(const TokenHash& hash, Micros now) override;

    InsertStatus InsertLobby(const LobbyRecord& lobby, int maxHosted) override;
    void InsertLobbyThen(const LobbyRecord& lobby, int maxHosted, InsertDone done) override;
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

  private:
    struct Statements;
    // A connection of its own for reads: WAL lets them run beside the one writer.
    struct Reader;
    Reader& LockReader(std::unique_lock<std::mutex>& lock);
    // Sign-ins and new lobbies that wait for one commit together.
    struct WriteBatch;
    void CommitBatch(WriteBatch& batch);
    struct PendingLobby;
    InsertStatus InsertOne(const PendingLobby& lobby);
    WriteBatch& PendingBatch();  // with batchMutex_ held
    void WriteBatches();         // the commit thread's loop
    void AddSlotColumns();
    void AddPublicColumn();
    void DropCodeConstraint();
    void CreateLobbyIndexes();
    // The live lobbies' codes and hosts, read from the file (at start, and after a failed commit
    // left the memory ahead of it).
    void LoadLiveLobbies();
    void ForgetLobby(const std::string& id, const std::string& code, const std::string& host);
    void BumpLobbyChanges() { lobbyChanges_.fetch_add(1, std::memory_order_release); }
    // Runs the query's SELECTs on `reader`, handing each row to `take`, within `maxLobbiesRead`.
    template <class Take>
    void RunSearch(Reader& reader, const wire::QueryRequest& query, int limit, Micros now,
                   std::int64_t maxLobbiesRead, Take take);

    std::filesystem::path path_;
    WriterLock writerLock_;  // first taken, last let go
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> st_;
    std::unique_ptr<WalCheckpointer> checkpointer_;
    std::mutex mutex_;  // the writing connection, used by one request at a time
    std::vector<std::unique_ptr<Reader>> readers_;
    std::atomic<std::size_t> nextReader_{0};
    std::mutex batchMutex_;
    std::condition_variable tokensWaiting_;
    std::unique_ptr<WriteBatch> pending_;
    bool stopping_ = false;
    std::thread committer_;
    // What decides a lobby insert, with the writer locked: the live lobby holding each code, and
    // each host's lobbies (live, or expired since the host last created one).
    struct Held {
        std::string id;
        Micros expiresAt = 0;
    };
    std::unordered_map<std::string, Held> codes_;
    std::unordered_map<std::string, std::vector<Held>> hosted_;
    std::atomic<std::uint64_t> lobbyChanges_{0};
    // The revoked tokens, so that checking one (every signed-in request) reads no SQLite page
    // and takes none of its file locks. Sign-outs are few; a revoked token's entry goes when the
    // token would have expired.
    struct HashOfTokenHash {
        std::size_t operator()(const TokenHash& h) const noexcept;
    };
    std::shared_mutex revokedMutex_;
    std::unordered_map<TokenHash, Micros, HashOfTokenHash> revoked_;
};

}  // namespace tetrad::store
