// scripts/play: without a display, one line that says so (or names a bad argument) before anything
// is built or a backend is started; run twice, two players with data of their own on one backend
// that lives until both have ended. The programs come from this build (TETRAD_PLAY_PROGRAMS), so
// nothing is installed or built here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "apps/app_process.h"
#include "support/FreePort.h"
#include "support/LoopbackConnect.h"

namespace tetrad::testing {
namespace {

const std::string kScript = std::string(TETRAD_TEST_SOURCE_DIR) + "/../scripts/play";

// The directory of the built game, handed to the script as the place to take its programs from.
std::string ProgramsDir() {
    return std::filesystem::path(TETRAD_BINARY).parent_path().string();
}

TEST(PlayScript, WithoutADisplayItSaysSoOrNamesTheBadArgumentBeforeStartingAnything) {
    TempDir empty;
    struct Case {
        std::vector<std::string> args;
        std::string programs;
        int code;
        std::string says;
    };
    // The first case points at an empty directory, so the missing display must be noticed before
    // the missing programs. The last two lack a display as well, yet must exit with 2: a bad
    // argument is reported first.
    const std::vector<Case> cases = {
        {{}, empty.path().string(), 1, "xvfb-run -a scripts/play"},
        {{"--offline"}, ProgramsDir(), 1, "xvfb-run -a scripts/play"},
        {{"--bogus"}, ProgramsDir(), 2, "unknown option --bogus"},
        {{"--seed", "x"}, ProgramsDir(), 2, "--seed"},
    };
    for (const Case& c : cases) {
        AppOptions options;
        // All three are removed so that the result does not depend on the desktop the tests run
        // under.
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        options.setEnv = {"TETRAD_PLAY_PROGRAMS=" + c.programs,
                          "XDG_DATA_HOME=" + (empty / "data")};
        options.timeoutSeconds = 30;
        std::vector<std::string> args = {kScript};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const AppRun run = RunApp(args, options, "bash");
        EXPECT_EQ(run.code, c.code) << c.says << run.out << run.err;
        EXPECT_EQ(run.out, "") << "nothing was set up or built";
        // The first newline must also be the last character: "abc\n" has it at 3 and a size of 4.
        // Empty text would pass here, since npos equals 0 - 1, but the next check refuses it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(empty / "data")) << "nothing was started";
    }
}

// Tells whether something accepts a TCP connection on the port; the connection is closed at once,
// as this is called over and over while waiting.
bool Answers(std::uint16_t port) {
    const int fd = ConnectFromLoopback(port, "127.0.0.1");
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool Within(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline, so the condition is tested at least once even when no time
    // is given.
    return done();
}

TEST(PlayScript, ASecondPlayHasItsOwnDataAndTheBackendLastsUntilBothEnd) {
    TempDir home;
    const std::uint16_t port = FreeTcpPort();
    // Holds `home` and `port` by reference and runs on other threads. The futures are declared
    // later and wait in their destructors, so both locals outlive the runs even when an ASSERT
    // leaves the test early.
    const auto play = [&](const std::string& script) {
        AppOptions options;
        options.setEnv = {"TETRAD_PLAY_PROGRAMS=" + ProgramsDir(),
                          "TETRAD_PLAY_PORT=" + std::to_string(port),
                          "XDG_DATA_HOME=" + home.path().string()};
        options.stdinText = script;
        options.timeoutSeconds = 60;
        return RunApp({kScript, "--headless", "--script", "-"}, options, "bash");
    };
    // The first ends while the second still plays.
    auto first = std::async(std::launch::async, play, "until 3 never logged\nsettings\n");
    // The second play starts only after this, so it finds a backend already running and the first
    // has taken the first player's place.
    ASSERT_TRUE(Within(20, [&] { return Answers(port); })) << "the first play starts a backend";
    auto second = std::async(std::launch::async, play, "until 8 never logged\nsettings\n");

    const AppRun one = first.get();
    EXPECT_EQ(one.code, 0) << one.err;
    // Asked between the two get() calls, when the first play has ended and the second should still
    // be going.
    EXPECT_TRUE(Answers(port)) << "the backend stopped under the second player";
    const AppRun two = second.get();
    EXPECT_EQ(two.code, 0) << two.err;
    EXPECT_NE(two.err.find("play: player 2"), std::string::npos) << two.err;

    // One data folder each, and one backend for both.
    EXPECT_TRUE(std::filesystem::exists(home.path() / "tetrad" / "settings.db"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "tetrad" / "player2" / "settings.db"));
    // The backend may take a moment to end after its last player, so this polls rather than asking
    // once.
    EXPECT_TRUE(Within(10, [&] { return !Answers(port); })) << "the backend outlived both";
}

}  // namespace
}  // namespace tetrad::testing
