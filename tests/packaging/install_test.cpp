// `cmake --install` of this build tree gives a game that runs from the prefix alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

namespace fs = std::filesystem;

// Installs once into a temporary prefix, checks the files there and then runs the installed game,
// so the later steps depend on the install having succeeded.
TEST(Install, ThePrefixHoldsARunnableGameWithItsDesktopEntryIconManualAndCompletion) {
    TempDir prefix;
    AppOptions quiet;
    quiet.timeoutSeconds = 120;
    // The last argument replaces the program that is run: here it is cmake, and --prefix sends
    // this install to the temporary directory whatever the build tree was configured with.
    const AppRun install = RunApp(
        {"--install", TETRAD_BUILD_DIR, "--prefix", prefix.path().string()}, quiet, TETRAD_CMAKE);
    ASSERT_EQ(install.code, 0) << install.out << install.err;

    // The backend's unit starts the program installed under this prefix.
    const std::string unit =
        ReadFile(prefix.path() / "lib" / "systemd" / "system" / "tetrad-services.service");
    const std::string program = (prefix.path() / "bin" / "tetrad-services").string();
    // The newline ties the key to the start of a line and the space ends the path, so a longer
    // name such as tetrad-services-old would not pass.
    EXPECT_NE(unit.find("\nExecStart=" + program + " "), std::string::npos) << unit;
    EXPECT_TRUE(fs::is_regular_file(program));

    const fs::path share = prefix.path() / "share";
    // Each package's papers, manual pages for its programs and completion of their options.
    for (const char* package : {"tetrad", "tetrad-services"}) {
        EXPECT_TRUE(fs::is_regular_file(share / "doc" / package / "copyright")) << package;
        EXPECT_TRUE(fs::is_regular_file(share / "doc" / package / "changelog.gz")) << package;
        EXPECT_TRUE(fs::is_regular_file(share / "bash-completion" / "completions" / package));
    }
    for (const char* page :
         {"man6/tetrad.6.gz", "man6/tetrad-arena.6.gz", "man1/tetrad-services.1.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(share / "man" / page)) << page;
    }
    EXPECT_TRUE(fs::is_regular_file(prefix.path() / "games" / "tetrad-arena"));
    EXPECT_FALSE(fs::exists(prefix.path() / "bin" / "tetrad")) << "the game goes in games/";

    EXPECT_TRUE(fs::is_regular_file(share / "tetrad" / "layouts" / "GameStart.json"));
    EXPECT_TRUE(fs::is_regular_file(share / "tetrad" / "sounds" / "stone.wav"));
    const std::string desktop = ReadFile(share / "applications" / "org.tetrad.Tetrad.desktop");
    std::smatch icon;
    // Captures the rest of the Icon line: Icon=foo would ask for foo.svg below. The match points
    // into `desktop`, which therefore has to be a named string that outlives it.
    ASSERT_TRUE(std::regex_search(desktop, icon, std::regex("\\nIcon=([^\\n]+)")));
    EXPECT_TRUE(fs::is_regular_file(share / "icons" / "hicolor" / "scalable" / "apps" /
                                    (icon[1].str() + ".svg")));

    // Started from elsewhere, with no data directory that could hold assets.
    TempDir data;
    AppOptions options;
    // The script is read from standard input, as the argument "-" asks.
    options.stdinText = "scene\n";
    options.cwd = data.path().string();
    options.setEnv = {"XDG_DATA_HOME=" + (data / "none"), "XDG_DATA_DIRS=" + (data / "none")};
    const AppRun run = RunApp({"--headless", "--data-dir", data.path().string(), "--script", "-"},
                              options, (prefix.path() / "games" / "tetrad").string());
    EXPECT_EQ(run.code, 0) << run.err;
    // An exit code of 0 could also come from a game that showed nothing; the scene's name proves
    // that its layouts were found and loaded.
    EXPECT_EQ(run.Answer("scene")["name"], "Flash") << run.out;
}

}  // namespace
}  // namespace tetrad::testing
