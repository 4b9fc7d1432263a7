/*
 * Checks the desktop entry in the source tree, once with the external validator and once by
 * searching its text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/Child.h"

namespace {

using tetrad::testing::ChildResult;
using tetrad::testing::RunChild;

const std::string kDesktopFile =
    std::string(TETRAD_TEST_SOURCE_DIR) + "/../packaging/org.tetrad.Tetrad.desktop";

TEST(DesktopFile, PassesValidator) {
    // The shell only looks the tool up, so a machine without it skips the test instead of failing.
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    const ChildResult run = RunChild("desktop-file-validate", {kDesktopFile});
    EXPECT_EQ(run.code, 0) << run.error << run.output;
    EXPECT_EQ(run.output, "") << run.output;
}

TEST(DesktopFile, WindowClassMatchesTheGame) {
    std::ifstream in(kDesktopFile);
    ASSERT_TRUE(in) << kDesktopFile;
    std::stringstream text;
    text << in.rdbuf();
    // The newline ends the value, so tetrad-arena would not match.
    EXPECT_NE(text.str().find("StartupWMClass=tetrad\n"), std::string::npos);
    EXPECT_NE(text.str().find("Categories=Game;BoardGame;"), std::string::npos);
}

}  // namespace
