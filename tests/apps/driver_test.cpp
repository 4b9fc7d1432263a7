// The scripted driver through the real binary, on the fixture scenes of tests/fixtures/driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/app_process.h"
#include "platform/engine/base/Settings.h"

namespace tetrad::testing {
namespace {

using nlohmann::json;

// Feeds short scripts to the game running headless and checks the JSON lines it answers with. A
// Script() helper puts the command line together, hands the script over on standard input and
// returns the AppRun, from which tests pick answers by command name. Tests on Driver use small
// fixture scenes to pin down the script language itself: what a tap hits, how time advances, what
// is refused. Tests on GameDriver use the game's own scenes to see settings, network, keys and
// seed take effect.
const std::string kAssets = std::string(TETRAD_TEST_SOURCE_DIR) + "/fixtures/driver";

class Driver : public ::testing::Test {
  protected:
    // Options in extra come after the standard ones, and the last of a repeated option wins, so a
    // test can pass its own "--scene" to replace Driver. A test that needs a script file, other
    // output or its own environment calls RunApp directly.
    AppRun Script(const std::string& script, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--headless",          "--assets", kAssets, "--scene", "Driver", "--data-dir",
            data_.path().string(), "--script", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        AppOptions options;
        options.stdinText = script;
        AppRun run = RunApp(args, options);
        // The message after << is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(run.badLines.empty()) << "not JSON: " << run.badLines.front();
        return run;
    }

    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // data folder, while the runs inside one test see what earlier ones stored.
    TempDir data_;
};

// Keeps one entry per tap in script order, null where nothing took the tap, so positions line up
// with the script. Reading an absent key of a const json is undefined, so each tap answer has to
// carry "hit".
std::vector<json> Hits(const AppRun& run) {
    std::vector<json> hits;
    for (const json& tap : run.Answers("tap")) {
        hits.push_back(tap["hit"]);
    }
    return hits;
}

TEST_F(Driver, TapsHitWhatIsDrawnAtTheObjectsCentre) {
    const AppRun run = Script(
        "tap play\n"
        "tap box/b\n"     // only the second box has a "b"
        "tap box/a\n"     // the first box has one: its button, not the second box's locked one
        "tap panel/ok\n"  // the hidden panel's "ok" does not shadow the shown one
        "tap cell\n"      // "cover" is drawn over it
        "tap under\n"     // a backdrop that only blocks covers it
        "tap locked\n"    // a button that is not clickable takes nothing
        "tap Canvas/play/label\n");
    ASSERT_EQ(run.code, 0) << run.err;
    // The two nulls belong to "under" and "locked". The last tap names the label, but the button
    // around it takes the click, so the answer is "play".
    EXPECT_EQ(Hits(run),
              (std::vector<json>{"play", "b", "a", "ok", "cover", nullptr, nullptr, "play"}));
    // The path is echoed as the script wrote it, while "hit" gives only the object's own name.
    EXPECT_EQ(run.Answers("tap")[1]["path"], "box/b");
}

TEST_F(Driver, WaitAdvancesTheClockInWholeFrames) {
    const AppRun run = Script("scene\nwait 1.25\nwait 0\nwait 0.01\ntap play\n");
    ASSERT_EQ(run.code, 0) << run.err;
    const double start = run.Answer("scene")["t"];
    EXPECT_NEAR(start, 1.0 / 60.0, 1e-6);  // one frame ran before the first command
    const auto waits = run.Answers("wait");
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0]["seconds"], 1.25);
    // 1.25 s is 75 frames; with the one before the first command that makes 76 / 60 = 1.266667.
    // Exact comparison works because the time is written rounded to six decimals and read back
    // from them.
    EXPECT_EQ(waits[0]["t"].get<double>(), 1.266667);
    EXPECT_EQ(waits[1]["t"], waits[0]["t"]);
    EXPECT_EQ(waits[2]["t"].get<double>(), 1.283333);  // 0.6 of a frame rounds to one
    // The tap itself takes a frame: 78 / 60 = 1.3.
    EXPECT_EQ(run.Answer("tap")["t"].get<double>(), 1.3);
}

TEST_F(Driver, TypeEntersCharactersUpToTheFieldsLimit) {
    // The text is the rest of the line, spaces included, and it is added to what the field already
    // holds.
    const AppRun run = Script(
        "type nameField a b\n"
        "type nameField 张三李四\n"
        "type nameField x\n"
        "type frozenField x\n"
        "dump nameField/text\n");
    ASSERT_EQ(run.code, 0) << run.err;
    const auto types = run.Answers("type");
    ASSERT_EQ(types.size(), 4u);
    EXPECT_EQ(types[0]["text"], "a b");
    // Three characters were there, so two of the four new ones fit. The limit counts characters,
    // not bytes: in UTF-8 this text is nine bytes long.
    EXPECT_EQ(types[1]["text"], "a b张三");  // five characters: the limit
    EXPECT_EQ(types[1]["taken"], 2);
    EXPECT_EQ(types[2]["text"], "a b张三");
    EXPECT_EQ(types[2]["taken"], 0);
    // A field that cannot be clicked keeps its text and answers with clickable false; the script
    // goes on.
    EXPECT_EQ(types[3]["text"], "固定");
    EXPECT_EQ(types[3]["clickable"], false);
    EXPECT_EQ(run.Answer("dump")["tree"]["text"], "a b张三");
    // Written as UTF-8, not as \u escapes.
    EXPECT_NE(run.out.find("\"a b张三\""), std::string::npos);
    // Looked for in the raw output, because once parsed an escaped text and a plain one are equal.
    EXPECT_EQ(run.out.find("\\u"), std::string::npos);
}

TEST_F(Driver, DumpShowsTheSubtreeInactiveObjectsIncluded) {
    const AppRun run = Script("dump play\ndump hidden\ndump\n");
    ASSERT_EQ(run.code, 0) << run.err;
    const auto dumps = run.Answers("dump");
    ASSERT_EQ(dumps.size(), 3u);
    // The whole subtree is compared, so a key added to the dump breaks this test. Key order does
    // not matter, and numbers compare by value, so 1 equals 1.0.
    EXPECT_EQ(dumps[0]["tree"], json::parse(R"({
        "name": "play", "active": true, "colour": [0.62, 0.4, 0.22, 1], "position": [0, 450],
        "clickable": true,
        "children": [{"name": "label", "active": true, "text": "开始游戏", "position": [0, 0],
                      "children": []}]})"));
    EXPECT_EQ(dumps[1]["tree"]["active"], false);
    EXPECT_EQ(dumps[1]["tree"]["colour"], json::parse("[0, 0, 1, 0.5]"));

    // Without a path the dump starts at the scene itself, whose single child here is the root
    // object holding the rest.
    const json& all = dumps[2]["tree"];
    EXPECT_EQ(all["scene"], "Driver");
    ASSERT_EQ(all["children"].size(), 1u);
    std::vector<std::string> names;
    for (const json& child : all["children"][0]["children"]) {
        names.push_back(child["name"]);
    }
    // Objects that share a name are each listed, in tree order, and so is the inactive "hidden".
    EXPECT_EQ(names, (std::vector<std::string>{"background", "play", "locked", "box", "box",
                                               "panel", "panel", "hidden", "cell", "cover", "under",
                                               "shade", "nameField", "frozenField"}));
    // Index 11 is "shade" in the list above. Its "clickable" key is left out altogether, not
    // written as false.
    EXPECT_EQ(all["children"][0]["children"][11].count("clickable"), 0u);  // an image only
}

TEST_F(Driver, SceneAnswersTheLoadedScenesOwnName) {
    // Scene names are matched without regard to case; the answer spells it as the file does.
    const AppRun run = Script("scene\n", {"--scene", "other"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Answer("scene")["name"], "Other");
}

TEST_F(Driver, SettingsAnswerEveryStoredValue) {
    const AppRun first = Script("settings\n");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.Answer("settings")["values"], json::object());
    ASSERT_TRUE(std::filesystem::exists(data_.path() / "settings.db"));  // --data-dir is used

    // The test process writes to the store itself, between two runs of the game, and closes it
    // before the next run opens the same folder.
    ASSERT_TRUE(Settings::Open(data_.path()));
    Settings::SetInt("flash", 1);
    Settings::SetString("name", "棋手");
    Settings::Close();

    const AppRun next = Script("settings\n");
    ASSERT_EQ(next.code, 0) << next.err;
    // Values keep their type: the number comes back as a number, not as text.
    EXPECT_EQ(next.Answer("settings")["values"], json::parse(R"({"flash": 1, "name": "棋手"})"));
}

TEST_F(Driver, ScreenshotWritesAPng) {
    const std::string file = data_ / "shot.png";
    const AppRun run = Script("screenshot " + file + "\n");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Answer("screenshot")["result"], "ok");
    // These eight bytes are the signature that opens a PNG file. For a shorter file substr returns
    // what there is, so the check fails without throwing.
    EXPECT_EQ(ReadFile(file).substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));

    // Folders missing from the path are not created; the script line fails instead.
    const AppRun bad = Script("screenshot " + (data_ / "no/such/dir/shot.png") + "\n");
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("script line 1: screenshot: could not write"), std::string::npos)
        << bad.err;
}

TEST_F(Driver, OutputThatDoesNotArriveIsAFailure) {
    // Every answer lost on a full device: the run says so and fails.
    AppOptions full;
    // Script() cannot redirect standard output, so the options are filled in here. Writes to
    // /dev/full fail as on a disk with no space left.
    full.stdinText = "scene\nwait 0.5\nscene\n";
    full.stdoutTo = "/dev/full";
    const AppRun lost = RunApp({"--headless", "--assets", kAssets, "--scene", "Driver",
                                "--data-dir", data_.path().string(), "--script", "-"},
                               full);
    // Lost output ends with 1, unlike the 2 of a script line that fails.
    EXPECT_EQ(lost.code, 1);
    EXPECT_NE(lost.err.find("cannot write to standard output"), std::string::npos) << lost.err;

    // A screenshot the device takes none of is no "ok".
    const AppRun shot = Script("screenshot /dev/full\n");
    EXPECT_EQ(shot.code, 2);
    EXPECT_TRUE(shot.Answers("screenshot").empty()) << shot.out;
    EXPECT_NE(shot.err.find("screenshot: could not write \"/dev/full\""), std::string::npos)
        << shot.err;
}

TEST_F(Driver, OnlineCommandsAnswerWithoutAGame) {
    const AppRun run = Script("network off\nnetwork on\nspeed 4\nmove random\nautoplay 0.1\n");
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<json> network = run.Answers("network");
    ASSERT_EQ(network.size(), 2u);
    EXPECT_EQ(network[0]["on"], false);
    EXPECT_EQ(network[1]["on"], true);
    // at(0) throws when there is no answer, which fails the test; [0] on an empty list would be
    // undefined.
    EXPECT_EQ(run.Answers("speed").at(0)["frames"], 4);
    // No game screen here: no move, and nothing to play.
    EXPECT_TRUE(run.Answers("move").at(0)["cell"].is_null());
    EXPECT_EQ(run.Answers("autoplay").at(0)["settled"], false);
    EXPECT_EQ(run.Answers("autoplay").at(0)["moves"], 0);
}

TEST_F(Driver, ABadLineStopsTheRunNamingItsNumber) {
    struct Case {
        std::string script;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"scene\n\n# a comment\n   \nbogus\nscene\n", "script line 5: unknown command \"bogus\""},
        {"tap nothing\n", "script line 1: not found: \"nothing\""},
        {"tap box/c\n", "script line 1: not found: \"box/c\""},
        {"tap hidden\n", "script line 1: not active: \"hidden\""},
        {"tap panel/nothing\n", "script line 1: not found"},
        {"dump nothing\n", "script line 1: not found: \"nothing\""},
        {"type play hello\n", "script line 1: not an input field: \"play\""},
        {"scene\nwait abc\n", "script line 2: wait: bad number \"abc\""},
        {"wait -1\n", "script line 1: wait: bad number \"-1\""},
        {"wait 1s\n", "script line 1: wait: bad number \"1s\""},
        {"wait nan\n", "script line 1: wait: bad number"},
        {"wait 1e9\n", "script line 1: wait: bad number"},
        {"wait\n", "script line 1: wait: missing SECONDS"},
        {"until\n", "script line 1: until: missing SECONDS and TEXT"},
        {"until 5\n", "script line 1: until: missing TEXT"},
        {"until soon ready\n", "script line 1: until: bad number \"soon\""},
        {"until -2 ready\n", "script line 1: until: bad number \"-2\""},
        {"tap\n", "script line 1: tap: missing PATH"},
        {"type nameField\n", "script line 1: type: missing TEXT"},
        {"key\n", "script line 1: key: missing NAME"},
        {"key escape\nkey nosuchkey\n", "script line 2: key: unknown key name \"nosuchkey\""},
        {"scene now\n", "script line 1: scene: takes no argument"},
        {"network maybe\n", "script line 1: network: bad argument \"maybe\" (off or on)"},
        {"speed 0\n", "script line 1: speed: bad argument \"0\" (1 to 20)"},
        {"speed 21\n", "script line 1: speed: bad argument \"21\""},
        {"move 121\n", "script line 1: move: bad argument \"121\""},
        {"move\n", "script line 1: move: bad argument \"\""},
        {"autoplay soon\n", "script line 1: autoplay: bad number \"soon\""},
    };
    for (const Case& c : cases) {
        const AppRun run = Script(c.script);
        EXPECT_EQ(run.code, 2) << c.script;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.script << "\n" << run.err;
        // Guards back(), which is undefined on an empty list.
        ASSERT_FALSE(run.lines.empty()) << c.script;
        // The failure is told twice: as text on standard error and as a log record, which must be
        // the last JSON line.
        const json& last = run.lines.back();
        EXPECT_EQ(last["level"], "error") << c.script;
        EXPECT_NE(last["msg"].get<std::string>().find(c.says), std::string::npos) << c.script;
        EXPECT_TRUE(last.contains("t"));
    }
    // Nothing after the bad line ran.
    EXPECT_EQ(Script(cases[0].script).Answers("scene").size(), 1u);
}

TEST_F(Driver, ScriptFromAFileAndKeys) {
    const std::string file = data_ / "script.txt";
    // The byte order mark must not become part of the first command, nor the carriage return part
    // of a key name. If the script is changed, note that a first letter from a to f would be read
    // into the \xBF escape, so the literal would have to be split there.
    WriteFile(file, "\xEF\xBB\xBFkey Escape\r\nkey s\r\n");
    const AppRun run = RunApp({"--headless", "--assets", kAssets, "--scene", "Driver", "--data-dir",
                               data_.path().string(), "--script", file});
    ASSERT_EQ(run.code, 0) << run.err;
    const auto keys = run.Answers("key");
    ASSERT_EQ(keys.size(), 2u);
    // The name is matched without regard to case and answered in lower case.
    EXPECT_EQ(keys[0]["name"], "escape");
    EXPECT_EQ(keys[1]["name"], "s");
    // Each key press takes game time, so the second answer is strictly later.
    EXPECT_GT(keys[1]["t"].get<double>(), keys[0]["t"].get<double>());
}

TEST_F(Driver, StartUpFailuresExitTwoAndSayWhatIsMissing) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string dir = data_.path().string();
    // The arguments are spelled out because the cases differ in the very options Script() would
    // fill in.
    const std::vector<Case> cases = {
        // The default start scene is not among the fixtures.
        {{"--headless", "--assets", kAssets, "--data-dir", dir, "--script", "-"},
         "no layout for scene \"GameStart\" under " + kAssets + "/layouts"},
        {{"--headless", "--assets", kAssets, "--scene", "Nowhere", "--data-dir", dir, "--script",
          "-"},
         "no layout for scene \"Nowhere\""},
        {{"--headless", "--assets", kAssets, "--scene", "Driver", "--data-dir", dir, "--script",
          dir + "/missing.txt"},
         "cannot read script \"" + dir + "/missing.txt\""},
        {{"--headless", "--assets", kAssets, "--scene", "Driver", "--data-dir", dir, "--script",
          dir},
         "--script: \"" + dir + "\" is a folder, not a script"},
        {{"--headless", "--assets", kAssets, "--scene", "Driver", "--data-dir", dir, "--set",
          "NoSuchBehaviour.x=1", "--script", "-"},
         "--set: no behaviour named \"NoSuchBehaviour\""},
    };
    for (const Case& c : cases) {
        const AppRun run = RunApp(c.args);
        EXPECT_EQ(run.code, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        ASSERT_FALSE(run.lines.empty()) << c.says;
        // A failure before the first script line is still logged as JSON, so a program reading the
        // output learns of it too.
        EXPECT_EQ(run.lines.back()["level"], "error");
    }
}

TEST_F(Driver, EachAnswerIsOutBeforeTheNextLineIsRead) {
    // RunApp hands over the whole script at once and would not notice an answer held back in a
    // buffer. Here the input stays open between lines, and since output to a pipe is normally
    // buffered in blocks, the driver has to flush after each answer or NextAnswer gets nothing.
    LiveApp app({"--headless", "--assets", kAssets, "--scene", "Driver", "--data-dir",
                 data_.path().string(), "--script", "-"});
    app.Send("scene");
    const auto scene = app.NextAnswer();
    ASSERT_TRUE(scene.has_value()) << "no answer while the driver waits for its next line";
    EXPECT_EQ((*scene)["answer"], "scene");
    app.Send("tap play");
    const auto tap = app.NextAnswer();
    ASSERT_TRUE(tap.has_value());
    EXPECT_EQ((*tap)["hit"], "play");
    EXPECT_EQ(app.Finish(), 0);
}

// The same driver on the game's own scenes: what the command line hands to the game.
class GameDriver : public ::testing::Test {
  protected:
    // No "--scene" is given, so the game begins at its default start scene unless extra names
    // another.
    AppRun Script(const std::string& script, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--headless", "--assets", TETRAD_TEST_ASSET_DIR, "--data-dir", data_.path().string(),
            "--script",   "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        AppOptions options;
        options.stdinText = script;
        return RunApp(args, options);
    }

    TempDir data_;
};

TEST_F(GameDriver, SettingsPersistBetweenRunsAndSetReachesTheBehaviour) {
    // The first start shows the help animation and remembers that it did.
    const AppRun first = Script("scene\nsettings\n");
    ASSERT_EQ(first.code, 0) << first.err;
    // The start scene has already moved on by the time the first command is answered. With nothing
    // stored it goes to Flash; once "flash" is stored, the next run goes to MainMenu.
    EXPECT_EQ(first.Answer("scene")["name"], "Flash");
    EXPECT_EQ(first.Answer("settings")["values"], json::parse(R"({"flash": 1})"));

    const AppRun second = Script("scene\n");
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(second.Answer("scene")["name"], "MainMenu");

    // The start-up behaviour's switch clears the store before it looks at it.
    const AppRun cleared = Script("scene\n", {"--set", "GameStart.clearRms=true"});
    ASSERT_EQ(cleared.code, 0) << cleared.err;
    EXPECT_EQ(cleared.Answer("scene")["name"], "Flash");

    // Field names after --set are matched with regard to case, so "clearRMS" is not taken for
    // "clearRms".
    const AppRun typo = Script("scene\n", {"--set", "GameStart.clearRMS=true"});
    EXPECT_EQ(typo.code, 2);
    EXPECT_NE(typo.err.find("--set: GameStart has no field \"clearRMS\""), std::string::npos)
        << typo.err;
}

TEST_F(GameDriver, OfflineMakesTheNetworkUnreachable) {
    // With --offline the failure does not depend on whether the test machine has a network.
    const AppRun run = Script("tap net\nwait 0.5\ndump ErrInfo/info_bc/info\n",
                              {"--scene", "MainMenu", "--offline"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Answer("dump")["tree"]["text"], "网络异常！");
}

TEST_F(GameDriver, UntilRunsInRealTimeUntilTheLogSaysSoOrTheTimeIsUp) {
    // The notice removes itself after 3 s of game time, which `until` runs in step with the clock.
    const AppRun run = Script("tap net\nuntil 20 hide errinfo\nuntil 0.3 nothing says this\n",
                              {"--scene", "MainMenu", "--offline"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::vector<nlohmann::json> until = run.Answers("until");
    ASSERT_EQ(until.size(), 2u) << run.out;
    EXPECT_EQ(until[0]["text"], "hide errinfo");
    EXPECT_TRUE(until[0]["found"]);
    // The seconds are real time: at least the notice's 3 s, less a little slack, and well under
    // the limit of 20, which shows that the log line ended the wait.
    EXPECT_GE(until[0]["seconds"].get<double>(), 2.9);
    EXPECT_LT(until[0]["seconds"].get<double>(), 15.0);
    // "t" is game time: the notice's 3 s plus the few frames before it. Staying near 3.05 shows
    // that the game clock did not run ahead of the real one.
    EXPECT_NEAR(until[0]["t"].get<double>(), 3.05, 0.2);
    EXPECT_FALSE(until[1]["found"]);
    // Running out of time is an answer, not an error: the full 0.3 s pass, "found" is false and
    // the run still exits 0.
    EXPECT_GE(until[1]["seconds"].get<double>(), 0.3);
}

TEST_F(GameDriver, KeysReachTheGameAndItsScreenshotKeyWorksHeadless) {
    // With the switch on, the sound player saves "55.png" when "s" goes down.
    for (const std::string key : {"a", "s"}) {
        // The screenshot goes by a relative name to the working folder, so each key gets a fresh
        // one. The run with "a" is the counter-check: no file may appear there.
        TempDir cwd;
        AppOptions options;
        options.stdinText = "key " + key + "\n";
        options.cwd = cwd.path().string();
        const AppRun run =
            RunApp({"--headless", "--assets", TETRAD_TEST_ASSET_DIR, "--data-dir",
                    data_.path().string(), "--set", "Sound.shotScreen=true", "--script", "-"},
                   options);
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string png = ReadFile(cwd.path() / "55.png");
        if (key == "s") {
            EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n")) << run.out;
        } else {
            EXPECT_EQ(png, "") << "a screenshot without its key";
        }
    }
}

// The result screen's review button, headless: the address is logged and no opener is started,
// not even one first on the PATH.
TEST_F(GameDriver, AHeadlessRunLogsTheAddressInsteadOfOpeningIt) {
    TempDir bin;
    const std::filesystem::path marker = bin / "opened";
    WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n");
    // Without execute permission the PATH search would pass over the file and the test would prove
    // nothing.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // Black takes the square of side 2 in the corner; white's stones stay clear of it.
    std::string script = "tap self\nwait 1\n";
    // Black and white take turns, eleven cells to a row. Black gets 0, 2, 22 and 24, that is
    // columns 0 and 2 of rows 0 and 2; white gets 10, 21 and 32, the last column of rows 0 to 2.
    // The last tap completes the square and ends the game, so the order cannot be changed freely.
    for (const char* cell : {"0", "10", "2", "21", "22", "32", "24"}) {
        script += std::string("tap ") + cell + "\nwait 4\n";
    }
    script += "wait 5\ntap overMenu/bc1/review\nwait 0.5\n";
    AppOptions options;
    options.stdinText = script;
    // The folder goes first, so this xdg-open is found before an installed one. PATH has to be set
    // for the test itself, since getenv would otherwise return null.
    options.setEnv = {"PATH=" + bin.path().string() + ":" + std::getenv("PATH")};
    const AppRun run = RunApp(
        {"--headless", "--data-dir", data_.path().string(), "--scene", "MainMenu", "--script", "-"},
        options);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.Answers("tap").back()["hit"], "review");
    const auto info = run.Log("info");
    // rfind with position 0 tests only the start of the message. Exactly one match means the
    // address was logged once for the one tap.
    EXPECT_EQ(std::count_if(info.begin(), info.end(),
                            [](const std::string& msg) {
                                return msg.rfind("headless: not opening https://", 0) == 0;
                            }),
              1)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GameDriver, ASeedReplaysAGameExactly) {
    // The taps are the player's moves, and the 6 s after each leave time for the reply. The final
    // dump puts the whole board into the output that is compared.
    const std::string script =
        "tap single\nscene\nwait 5\ntap 60\nwait 6\ntap 12\nwait 6\ntap 108\nwait 6\n"
        "dump board\n";
    auto play = [&](const std::string& seed) {
        // A new data folder for each game, so that only the seed can make two runs differ.
        TempDir fresh;
        std::vector<std::string> args = {"--headless", "--data-dir", fresh.path().string(),
                                         "--scene",    "MainMenu",   "--seed",
                                         seed,         "--script",   "-"};
        AppOptions options;
        options.stdinText = script;
        AppRun run = RunApp(args, options);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.Answer("scene")["name"], "GameMenu");  // the menu button changed scene
        EXPECT_EQ(run.Answers("dump").size(), 1u);
        // The raw output is returned, so the comparison covers every answer and log line with its
        // time, not just the final board.
        return run.out;
    };
    const std::string a = play("5");
    EXPECT_EQ(play("5"), a);
    // A different seed has to change the output; otherwise the equality above would also hold for
    // a game that ignored --seed.
    EXPECT_NE(play("6"), a);
}

}  // namespace
}  // namespace tetrad::testing
