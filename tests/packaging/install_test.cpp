// `cmake --install` of this build tree gives a game that runs from the prefix alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

namespace fs = std::filesystem;

TEST(Install, ThePrefixHoldsARunnableGameWithItsDesktopEntryAndIcon) {
    TempDir prefix;
    AppOptions quiet;
    quiet.timeoutSeconds = 120;
    const AppRun install = RunApp(
        {"--install", TETRAD_BUILD_DIR, "--prefix", prefix.path().string()}, quiet, TETRAD_CMAKE);
    ASSERT_EQ(install.code, 0) << install.out << install.err;

    // The backend's unit starts the program installed under this prefix.
    const std::string unit =
        ReadFile(prefix.path() / "lib" / "systemd" / "system" / "tetrad-services.service");
    const std::string program = (prefix.path() / "bin" / "tetrad-services").string();
    EXPECT_NE(unit.find("\nExecStart=" + program + " "), std::string::npos) << unit;
    EXPECT_TRUE(fs::is_regular_file(program));

    const fs::path share = prefix.path() / "share";
    EXPECT_TRUE(fs::is_regular_file(share / "tetrad" / "layouts" / "GameStart.json"));
    EXPECT_TRUE(fs::is_regular_file(share / "tetrad" / "sounds" / "stone.wav"));
    const std::string desktop = ReadFile(share / "applications" / "org.tetrad.Tetrad.desktop");
    std::smatch icon;
    ASSERT_TRUE(std::regex_search(desktop, icon, std::regex("\\nIcon=([^\\n]+)")));
    EXPECT_TRUE(fs::is_regular_file(share / "icons" / "hicolor" / "scalable" / "apps" /
                                    (icon[1].str() + ".svg")));

    // Started from elsewhere, with no data directory that could hold assets.
    TempDir data;
    AppOptions options;
    options.stdinText = "scene\n";
    options.cwd = data.path().string();
    options.setEnv = {"XDG_DATA_HOME=" + (data / "none"), "XDG_DATA_DIRS=" + (data / "none")};
    const AppRun run = RunApp({"--headless", "--data-dir", data.path().string(), "--script", "-"},
                              options, (prefix.path() / "bin" / "tetrad").string());
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Answer("scene")["name"], "Flash") << run.out;
}

}  // namespace
}  // namespace tetrad::testing
