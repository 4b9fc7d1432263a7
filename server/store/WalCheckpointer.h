#pragma once
// Checkpoints an SQLite database in WAL mode on a thread of its own, so that the connection that
// commits never does it: a checkpoint copies the WAL into the database and syncs both files
// (milliseconds), and every caller waiting on the committing connection would wait with it.
// It takes over from SQLite's automatic checkpoints on that connection.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

struct sqlite3;

namespace tetrad::store {

class WalCheckpointer {
  public:
    // Checkpoints whenever a commit leaves `framesPerCheckpoint` pages or more in the WAL.
    // Throws StoreError when it cannot open its own connection to `path`.
    WalCheckpointer(const std::filesystem::path& path, sqlite3* committing,
                    int framesPerCheckpoint);
    // Stops the thread after the checkpoint under way, if any.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  private:
    static int OnCommit(void* self, sqlite3* db, const char* schema, int framesInWal);
    void Run();

    sqlite3* committing_;
    sqlite3* own_ = nullptr;
    const int framesPerCheckpoint_;
    std::mutex mutex_;
    std::condition_variable due_;
    bool wanted_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tetrad::store
