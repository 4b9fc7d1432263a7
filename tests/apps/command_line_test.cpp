// The game's command line, through the real binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

// Starts the built game with different arguments and environments and judges it by what a shell
// would see: exit code, standard output and standard error. The CommandLine tests cover help,
// version, refused arguments and option order, with no window involved. The Window tests leave
// --headless out, so the game tries for a real window, first where no display can be had and then
// under Xvfb. RunApp takes the arguments and an AppOptions with the environment changes, and
// returns an AppRun to check.
const std::string kDriverAssets = std::string(TETRAD_TEST_SOURCE_DIR) + "/fixtures/driver";

TEST(CommandLine, HelpAndVersionGoToStdoutAndSucceed) {
    // With both display variables gone, a start that needed the window system before answering
    // --help would fail here.
    AppOptions noDisplay;
    noDisplay.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    const AppRun help = RunApp({"--help"}, noDisplay);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--headless", "--script", "--seed", "--data-dir", "--scene", "--set",
                               "--assets", "--offline", "--verbose", "--version"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    for (const char* command : {"tap PATH", "until SECONDS TEXT", "network off|on", "speed N",
                                "move CELL|random", "autoplay SECONDS"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }

    // The version printed is the project's, so the two cannot drift apart.
    const std::string cmake = ReadFile(std::string(TETRAD_TEST_SOURCE_DIR) + "/../CMakeLists.txt");
    // The match keeps iterators into cmake, so that text must stay a named variable for as long as
    // m is read. For "project(tetrad VERSION 1.2.3" group 1 is "1.2.3" and the expected output
    // "tetrad 1.2.3".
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
    // Values are refused whole: "12x" is not read as 12, and a number too long for 64 bits is not
    // cut down to fit. An empty value after = counts as a missing one, and --headless and --script
    // are refused without each other.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument"},
        {{"--seed"}, "--seed needs a value"},
        {{"--seed", "12x"}, "not a non-negative whole number"},
        {{"--seed", "-3"}, "not a non-negative whole number"},
        {{"--seed=99999999999999999999999"}, "not a non-negative whole number"},
        {{"--set", "GameMenu.showWarn"}, "Component.field=value"},
        {{"--set", ".x=1"}, "Component.field=value"},
        {{"--headless"}, "--headless needs --script"},
        {{"--script", "x.txt"}, "--script runs only with --headless"},
        {{"--headless=yes", "--script", "-"}, "--headless takes no value"},
        {{"--data-dir"}, "--data-dir needs a value"},
        {{"--data-dir="}, "--data-dir needs a value"},
        {{"--services"}, "--services needs a value"},
        {{"--services", "ftp://host"}, "http or https"},
        {{"--services=http://user:pw@host"}, "--services: "},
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
        // The first newline must be the last character. Empty text would pass as well, since find
        // gives npos and size() - 1 wraps round to the same value; the two searches above rule
        // that out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.out, "") << joined;
    }
}

TEST(CommandLine, OptionsTakeAnyOrderAndTheLastOfARepeatedOneWins) {
    TempDir dir;
    const std::string script = dir / "s.txt";
    WriteFile(script, "scene\n");
    // The front order names --scene twice, and the back order puts --headless last, after
    // --script. The second therefore fails if the rule that --script needs --headless is applied
    // before all arguments are read.
    const std::vector<std::string> front = {
        "--headless", "--script", script,   "--assets",   kDriverAssets,      "--scene",
        "Nope",       "--scene",  "Driver", "--data-dir", dir.path().string()};
    const std::vector<std::string> back = {"--data-dir", dir.path().string(), "--scene",  "Driver",
                                           "--assets",   kDriverAssets,       "--script", script,
                                           "--headless"};
    for (const auto& args : {front, back}) {
        const AppRun run = RunApp(args);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("\"name\":\"Driver\""), std::string::npos) << run.out;
    }
}

TEST(CommandLine, ADataDirThatIsAFileIsRefused) {
    // Running on an in-memory store instead would lose every setting without a word.
    TempDir dir;
    const std::string file = dir / "settings-file";
    WriteFile(file, "not a directory");
    const AppRun run = RunApp({"--data-dir", file, "--headless", "--script", "-"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("is not a directory"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(file), "not a directory");
}

// Constants of one file are initialised in the order they are defined, so this has to stay below
// kDriverAssets to copy a finished string.
const std::string kAssets = kDriverAssets;

// SDL's session-bus connection keeps a buffer that libdbus never frees; not ours to fix.
std::string LeakSuppressions(const TempDir& dir) {
    // The returned setting only points at this file, so dir has to outlive the run that uses it.
    const std::string file = dir / "lsan.supp";
    WriteFile(file, "leak:libdbus-1.so\n");
    // Without print_suppressions=0 the leak checker would list matched suppressions on standard
    // error, and the one-line check below would count them.
    return "LSAN_OPTIONS=suppressions=" + file + ":print_suppressions=0";
}

TEST(Window, WithoutADisplayTheGameSaysSoInOneLine) {
    TempDir dir;
    const std::vector<std::string> args = {"--assets", kAssets,      "--scene",
                                           "Driver",   "--data-dir", dir.path().string()};
    struct Case {
        std::vector<std::string> set;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{}, "no display found"},
        // SDL would fall back to an invisible window here; the game must refuse instead.
        {{"DISPLAY=:999"}, "cannot open the display (DISPLAY=:999)"},
    };
    for (const Case& c : cases) {
        AppOptions options;
        // The second case also sets DISPLAY, and the expected message quotes that value, so what
        // setEnv gives has to win over the removal here.
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        options.setEnv = c.set;
        options.setEnv.push_back(LeakSuppressions(dir));
        options.timeoutSeconds = 20;
        const AppRun run = RunApp(args, options);
        EXPECT_EQ(run.code, 1) << c.says;
        EXPECT_EQ(run.out, "");
        // Needed before the newline check, which empty text would pass.
        ASSERT_FALSE(run.err.empty()) << c.says;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The hint names the program as it was started.
        EXPECT_NE(run.err.find(std::string("xvfb-run -a ") + TETRAD_BINARY + "\n"),
                  std::string::npos)
            << run.err;
    }
}

TEST(Window, RunsUnderXvfbUntilClosed) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    TempDir dir;
    // SDL turns SIGTERM into a quit request, as if the window were closed.
    const std::string closeAfterTwoSeconds =
        "\"$0\" \"$@\" & pid=$!; sleep 2; kill -TERM $pid; wait $pid";
    // Lets the game run two seconds under Xvfb and returns the game's own exit status: sh starts
    // it in the background, sends SIGTERM and ends with the status that wait collects. The calls
    // share dir as their data folder.
    auto run = [&](const std::string& scene, const std::vector<std::string>& extra = {},
                   const std::string& audio = "dummy") {
        AppOptions options;
        options.unsetEnv = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"};
        // SDL unloads the X libraries at quit, and what they still held then reads as leaked
        // from modules the checker cannot even name; our own code is leak-checked headless.
        options.setEnv = {"ASAN_OPTIONS=detect_leaks=0", "SDL_AUDIODRIVER=" + audio};
        // The order matters: options for xvfb-run, then sh -c and its script, whose next word, the
        // binary, becomes $0 and the rest "$@". Anything in extra has to go last to reach the
        // game.
        std::vector<std::string> args = {"-a",
                                         "-s",
                                         "-screen 0 1080x1920x24",
                                         "sh",
                                         "-c",
                                         closeAfterTwoSeconds,
                                         TETRAD_BINARY,
                                         "--assets",
                                         kAssets,
                                         "--scene",
                                         scene,
                                         "--data-dir",
                                         dir.path().string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunApp(args, options, "xvfb-run");
    };
    // The terminal shows only what needs attention unless asked for more.
    const AppRun shown = run("Driver");
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.err.find("[info]"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find("[error]"), std::string::npos) << shown.err;
    const AppRun verbose = run("Driver", {"--verbose"});
    EXPECT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_NE(verbose.err.find("[info] scene \"Driver\" loaded"), std::string::npos) << verbose.err;

    // The sound library's own account of a failed probe stays off the terminal; ours is enough.
    const AppRun alsa = run("Driver", {}, "alsa");
    EXPECT_EQ(alsa.code, 0) << alsa.err;
    EXPECT_EQ(alsa.err.find("ALSA lib"), std::string::npos) << alsa.err;
    if (!std::filesystem::exists("/dev/snd")) {
        // Only a machine without sound devices is sure to fail the probe. There the warning has to
        // open the output, hence position 0, and be its only line.
        EXPECT_EQ(alsa.err.find("[warning] audio: no audio device ("), 0u) << alsa.err;
        EXPECT_EQ(alsa.err.find('\n'), alsa.err.size() - 1) << alsa.err;
    }

    const AppRun missing = run("Nowhere");
    // Here the game ends by itself, so the later kill has no process to stop, yet wait still hands
    // over its status.
    EXPECT_EQ(missing.code, 2);
    EXPECT_NE(missing.err.find("no layout for scene \"Nowhere\""), std::string::npos)
        << missing.err;
}

}  // namespace
}  // namespace tetrad::testing
