#include "store/WalCheckpointer.h"

#include <sqlite3.h>

#include <string>

#include "store/Store.h"

namespace tetrad::store {

namespace {

// The WAL's size, in checkpoint steps, beyond which the committing connection finishes the
// checkpoint itself.
constexpr int kCatchUpAfter = 4;

bool InWalMode(sqlite3* db) {
    sqlite3_stmt* mode = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
        sqlite3_step(mode) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(mode, 0);
        wal = text != nullptr && std::string(reinterpret_cast<const char*>(text)) == "wal";
    }
    sqlite3_finalize(mode);
    return wal;
}

}  // namespace

WalCheckpointer::WalCheckpointer(const std::filesystem::path& path, sqlite3* committing,
                                 int framesPerCheckpoint)
    : committing_(committing), framesPerCheckpoint_(framesPerCheckpoint) {
    if (sqlite3_open_v2(path.c_str(), &own_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string why = own_ ? sqlite3_errmsg(own_) : "out of memory";
        sqlite3_close(own_);
        throw StoreError("sqlite: cannot open " + path.string() + " for checkpoints: " + why);
    }
    sqlite3_busy_timeout(own_, 5000);
    // A connection that has read nothing yet does not know the file is in WAL mode, and its
    // checkpoints do nothing.
    if (!InWalMode(own_)) {
        sqlite3_close(own_);
        throw StoreError("sqlite: " + path.string() + " is not in WAL mode");
    }
    thread_ = std::thread([this] { Run(); });
    // Replaces the automatic checkpoint, which would run inside the commit.
    sqlite3_wal_hook(committing_, &WalCheckpointer::OnCommit, this);
}

WalCheckpointer::~WalCheckpointer() {
    sqlite3_wal_hook(committing_, nullptr, nullptr);
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    due_.notify_one();
    thread_.join();
    sqlite3_close(own_);
}

// Called by SQLite on the committing connection after each commit, its write lock released.
int WalCheckpointer::OnCommit(void* self, sqlite3* db, const char* schema, int framesInWal) {
    auto& me = *static_cast<WalCheckpointer*>(self);
    if (framesInWal >= kCatchUpAfter * me.framesPerCheckpoint_) {
        // Commits that never pause keep the checkpoint thread from ever copying the last frames,
        // and so the WAL from starting over (809 MB after 10 s of sign-ins): the committer copies
        // what is left, which no commit can add to meanwhile. Passive, so it never waits: if the
        // thread is checkpointing just then, the next commit tries again.
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (framesInWal >= me.framesPerCheckpoint_) {
        {
            std::lock_guard lock(me.mutex_);
            me.wanted_ = true;
        }
        me.due_.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        due_.wait(lock, [this] { return wanted_ || stopping_; });
        if (stopping_) {
            return;
        }
        wanted_ = false;
        lock.unlock();
        // Passive: it copies what no reader still needs and never makes a writer wait. Once it
        // has copied everything, the next commit starts the WAL over from its beginning. One
        // that fails (a full disk) leaves the WAL as it was; the next commit asks again.
        sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
}

}  // namespace tetrad::store
