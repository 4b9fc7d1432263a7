/*
 * Holds a non-blocking exclusive flock on a file beside the database for as long as the object
 * lives. The open descriptor is the hold, so construction either owns it or throws.
 */
#include "store/WriterLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "store/Store.h"

namespace tetrad::store {

WriterLock::WriterLock(const std::filesystem::path& database) {
    const std::string lockFile = database.string() + ".lock";
    // Close-on-exec keeps a program started from this process from inheriting the descriptor and
    // with it the lock.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw StoreError("sqlite: cannot open " + lockFile + ": " +
                         std::generic_category().message(errno));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno. The destructor does not run after a
        // throwing constructor, so the descriptor is closed here.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw StoreError("sqlite: " + database.string() +
                         (error == EWOULDBLOCK
                              ? " is in use by another process (one service writes a database)"
                              : std::string(": cannot lock ") + lockFile + ": " +
                                    std::generic_category().message(error)));
    }
}

WriterLock::~WriterLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace tetrad::store
