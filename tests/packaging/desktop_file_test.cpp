/*
 * Checks the packaged desktop entry in two ways: the system's validator must accept it without a
 * word, and the text must carry the window class and categories that the game relies on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kDesktopFile =
    std::string(TETRAD_TEST_SOURCE_DIR) + "/../packaging/org.tetrad.Tetrad.desktop";

TEST(DesktopFile, PassesValidator) {
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "desktop-file-validate is not installed";
    }
    const std::string cmd = "desktop-file-validate '" + kDesktopFile + "' 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    // Standard error is merged into the pipe, so complaints land in `output` too.
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // The validator may exit with 0 and still print warnings; those fail the test as well.
    EXPECT_EQ(output, "") << output;
}

TEST(DesktopFile, WindowClassMatchesTheGame) {
    std::ifstream in(kDesktopFile);
    ASSERT_TRUE(in) << kDesktopFile;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("StartupWMClass=tetrad\n"), std::string::npos);
    EXPECT_NE(text.str().find("Categories=Game;BoardGame;"), std::string::npos);
}

}  // namespace
