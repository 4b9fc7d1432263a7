#pragma once
// An exclusive hold on a database file for one writing process. The SQLite store keeps join codes,
// host counts and revocations in the writer's memory, so a second process writing the same file
// would hand out a code already taken or honour a revoked token; it is refused at the start
// instead. The hold is an flock on "<file>.lock", which the kernel lets go of when the process
// ends, even when it is killed.
#include <filesystem>

namespace tetrad::store {

class WriterLock {
  public:
    // Throws StoreError naming the file when it cannot be held.
    explicit WriterLock(const std::filesystem::path& database);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace tetrad::store
