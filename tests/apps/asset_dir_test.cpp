// Where a copy of the game finds its assets when no --assets is given: beside itself, in the
// installed ../share/tetrad, or under the XDG data directories; never in the source tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

namespace fs = std::filesystem;

TEST(AssetDir, ACopyOfTheGameFindsItsAssetsWhereverTheyAreInstalled) {
    TempDir root;
    const fs::path bin = root.path() / "prefix" / "bin";
    fs::create_directories(bin);
    fs::copy_file(TETRAD_BINARY, bin / "tetrad");
    const std::string game = (bin / "tetrad").string();

    struct Case {
        const char* name;
        fs::path assets;  // where the assets are linked in; empty: nowhere
        std::string xdgDataDirs;
    };
    const fs::path prefix = root.path() / "prefix";
    const std::vector<Case> cases = {
        {"beside the binary", bin / "assets", ""},
        {"installed", prefix / "share" / "tetrad", ""},
        {"user data directory", root.path() / "home-data" / "tetrad", ""},
        // Relative entries are not data directories.
        {"system data directory", root.path() / "sys" / "tetrad", "data:" + (root / "sys")},
        {"nowhere", {}, "data:" + (root / "sys")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.assets.empty()) {
            fs::create_directories(c.assets.parent_path());
            fs::create_directory_symlink(TETRAD_TEST_ASSET_DIR, c.assets);
        }
        TempDir data;
        AppOptions options;
        options.stdinText = "scene\n";
        options.setEnv = {
            "XDG_DATA_HOME=" + (root / "home-data"),
            "XDG_DATA_DIRS=" + (c.xdgDataDirs.empty() ? root / "none" : c.xdgDataDirs)};
        options.cwd = root.path().string();  // nothing found relative to where it is started
        const AppRun run = RunApp(
            {"--headless", "--data-dir", data.path().string(), "--script", "-"}, options, game);
        if (c.assets.empty()) {
            EXPECT_EQ(run.code, 2);
            EXPECT_NE(run.err.find("cannot find the game's assets (looked in " +
                                   (bin / "assets").string() + ", " +
                                   (prefix / "share" / "tetrad").string()),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("--assets DIR"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(run.Answer("scene")["name"], "Flash") << run.out;
            fs::remove(c.assets);
        }
    }
}

}  // namespace
}  // namespace tetrad::testing
