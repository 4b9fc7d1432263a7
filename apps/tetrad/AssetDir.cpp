/*
 * Locates the game's asset directory at run time. ExecutableDir gives the program's own directory,
 * AssetDirCandidates turns it and the XDG variables into an ordered list, and FindAssetDir returns
 * the first entry that holds the start layout. Earlier candidates win, so assets beside the
 * program come before the user's and the system's. An empty path means not found.
 */
#include "AssetDir.h"

#include <string>
#include <string_view>
#include <system_error>

#include "platform/engine/base/DataDir.h"

namespace tetrad {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";

}  // namespace

std::vector<fs::path> AssetDirCandidates(const fs::path& exeDir, const char* xdgDataHome,
                                         const char* home, const char* xdgDataDirs) {
    std::vector<fs::path> out;
    if (!exeDir.empty()) {
        out.push_back(exeDir / "assets");
        // Normalised as text, without touching the disk: /opt/bin gives /opt/share/tetrad.
        out.push_back((exeDir / ".." / "share" / "tetrad").lexically_normal());
    }
    // The per-user data directory follows the same rule as the settings' home.
    if (fs::path user = DataDirFrom(xdgDataHome, home); !user.empty()) {
        out.push_back(std::move(user));
    }
    const std::string_view dirs =
        xdgDataDirs && *xdgDataDirs ? std::string_view(xdgDataDirs) : kDefaultDataDirs;
    std::size_t start = 0;
    // The <= lets the piece after a final colon be visited too; being empty, it is not absolute
    // and is skipped, like any relative entry.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string_view::npos) {
            colon = dirs.size();
        }
        const fs::path dir(dirs.substr(start, colon - start));
        if (dir.is_absolute()) {
            out.push_back(dir / "tetrad");
        }
        start = colon + 1;
    }
    return out;
}

fs::path FindAssetDir(const std::vector<fs::path>& candidates) {
    for (const fs::path& dir : candidates) {
        std::error_code ec;
        // With the error code, an unreadable candidate counts as a miss instead of throwing.
        if (fs::is_regular_file(dir / "layouts" / "GameStart.json", ec)) {
            return dir;
        }
    }
    return {};
}

fs::path ExecutableDir(const char* argv0) {
    std::error_code ec;
    // Linux keeps a link to the running program here; argv[0] is only the fallback.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        if (!argv0 || std::string_view(argv0).find('/') == std::string_view::npos) {
            return {};  // found on the PATH: no way to tell where from here
        }
        exe = fs::absolute(argv0, ec);
        if (ec) {
            return {};
        }
    }
    return exe.parent_path();
}

}  // namespace tetrad
