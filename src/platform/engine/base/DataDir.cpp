/*
 * Picks the game's data directory from two environment values, falling back to the password
 * database when neither is an absolute path.
 */
#include "platform/engine/base/DataDir.h"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/engine/base/Environment.h"

namespace tetrad {
namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string HomeFromPasswd() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed fallback size.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384u);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is reported as success with a null result, so both are tested.
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    // pw_dir points into buf, so the text is copied before the buffer goes away.
    return IsAbsolute(found->pw_dir) ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::filesystem::path DataDirFrom(const char* xdgDataHome, const char* home) {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and must be ignored.
    if (IsAbsolute(xdgDataHome)) {
        return std::filesystem::path(xdgDataHome) / "tetrad";
    }
    std::string base = IsAbsolute(home) ? std::string(home) : HomeFromPasswd();
    if (base.empty()) {
        return {};
    }
    return std::filesystem::path(base) / ".local" / "share" / "tetrad";
}

std::filesystem::path DefaultDataDir() {
    return DataDirFrom(EnvironmentValue("XDG_DATA_HOME"), EnvironmentValue("HOME"));
}

}  // namespace tetrad
