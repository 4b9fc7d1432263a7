// The game's command line, through the real binary.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

TEST(CommandLine, HelpAndVersionGoToStdoutAndSucceed) {
    const AppRun help = RunApp({"--help"}, {.stdinText = "", .unsetEnv = {"DISPLAY"}});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--headless", "--script", "--seed", "--data-dir", "--scene", "--set",
                               "--assets", "--offline", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }

    // The version printed is the project's, so the two cannot drift apart.
    const std::string cmake = ReadFile(std::string(TETRAD_TEST_SOURCE_DIR) + "/../CMakeLists.txt");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(tetrad VERSION ([0-9.]+))")));
    const AppRun version = RunApp({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tetrad " + m[1].str() + "\n");
}

TEST(CommandLine, BadOptionsExitTwoWithAMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument"},
        {{"--seed"}, "--seed needs a number"},
        {{"--seed", "12x"}, "not a non-negative whole number"},
        {{"--seed", "-3"}, "not a non-negative whole number"},
        {{"--seed=99999999999999999999999"}, "not a non-negative whole number"},
        {{"--set", "GameMenu.showWarn"}, "Component.field=value"},
        {{"--set", ".x=1"}, "Component.field=value"},
        {{"--headless"}, "--headless needs --script"},
        {{"--script", "x.txt"}, "--script runs only with --headless"},
        {{"--headless=yes", "--script", "-"}, "--headless takes no value"},
        {{"--data-dir"}, "--data-dir needs a directory"},
    };
    for (const Case& c : cases) {
        const AppRun run = RunApp(c.args);
        std::string joined;
        for (const auto& a : c.args) {
            joined += a + " ";
        }
        EXPECT_EQ(run.code, 2) << joined;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << joined << "\n" << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << joined;
        EXPECT_EQ(run.out, "") << joined;
    }
}

TEST(CommandLine, WindowWithoutADisplayExplainsItselfInOneLine) {
    const AppRun run = RunApp(
        {}, {.stdinText = "", .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("xvfb-run -a build/release/apps/tetrad"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tetrad::testing
