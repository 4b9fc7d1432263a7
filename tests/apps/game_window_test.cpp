// The game in a real X window: started under Xvfb with its own assets, clicked with the real mouse
// and read back from the X server, so a window that stays blank, draws the board in the wrong
// place or drops a click fails here even when every headless test passes.
//
// The test starts this same program again inside xvfb-run (TETRAD_GAME_WINDOW_CHILD=1); that copy
// runs the game beside xdotool and xwd and makes the checks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kChildFlag = "TETRAD_GAME_WINDOW_CHILD";
const std::string kGameAssets = TETRAD_TEST_ASSET_DIR;

// The layouts are made for this canvas; the window letterboxes it.
constexpr double kCanvasW = 720.0;
constexpr double kCanvasH = 1280.0;

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

bool NearBlack(const Rgb& c) {
    return std::max({c.r, c.g, c.b}) <= 64;
}

Rgb FromUnit(const json& colour) {
    auto channel = [&](int i) {
        return static_cast<int>(std::lround(colour.at(i).get<double>() * 255.0));
    };
    return {channel(0), channel(1), channel(2)};
}

struct Point {
    double x = 0.0, y = 0.0;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
};

// ---------------------------------------------------------------- the scene, from a headless dump

struct Found {
    const json* node = nullptr;
    Point world;  // canvas units, origin at the centre, y up
};

const json& Children(const json& node) {
    static const json kNone = json::array();
    const auto it = node.find("children");
    return it != node.end() ? *it : kNone;
}

Point Position(const json& node) {
    const json& p = node.at("position");
    return {p.at(0).get<double>(), p.at(1).get<double>()};
}

bool Descend(const json& node, Point at, const std::vector<std::string>& rest, std::size_t i,
             Found& out) {
    if (i == rest.size()) {
        out = {&node, at};
        return true;
    }
    for (const json& child : Children(node)) {
        if (child.value("name", "") == rest[i] &&
            Descend(child, at + Position(child), rest, i + 1, out)) {
            return true;
        }
    }
    return false;
}

// The first object in tree order named path[0] that has the rest of the path below it.
bool Search(const json& node, Point at, const std::vector<std::string>& path, Found& out) {
    for (const json& child : Children(node)) {
        const Point here = at + Position(child);
        if (child.value("name", "") == path[0] && Descend(child, here, path, 1, out)) {
            return true;
        }
        if (Search(child, here, path, out)) {
            return true;
        }
    }
    return false;
}

std::optional<Found> Locate(const json& tree, const std::vector<std::string>& path) {
    Found out;
    if (Search(tree, {0.0, 0.0}, path, out)) {
        return out;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- a capture from the X server

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Rgb At(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }

    // Canvas point to window pixel through the letterbox.
    Rgb AtCanvas(Point c) const {
        const auto [x, y] = ToWindow(width, height, c);
        return At(x, y);
    }

    static std::pair<int, int> ToWindow(int w, int h, Point c) {
        const double k = std::min(w / kCanvasW, h / kCanvasH);
        const double ox = std::floor((w - kCanvasW * k) * 0.5);
        const double oy = std::floor((h - kCanvasH * k) * 0.5);
        return {static_cast<int>(std::lround(ox + (c.x + kCanvasW / 2) * k)),
                static_cast<int>(std::lround(oy + (kCanvasH / 2 - c.y) * k))};
    }
};

std::uint32_t Card32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return v;
}

// An X window dump: a header of big-endian words, the window name, the colour map, then the
// pixels as the server holds them (true colour here, so the masks give the channels).
std::optional<Capture> ParseXwd(const std::string& bytes, std::string& why) {
    constexpr std::size_t kHeaderWords = 25;
    if (bytes.size() < kHeaderWords * 4) {
        why = "short file (" + std::to_string(bytes.size()) + " bytes)";
        return std::nullopt;
    }
    auto word = [&](std::size_t i) { return Card32(bytes, i * 4); };
    const std::uint32_t headerSize = word(0), format = word(2), width = word(4), height = word(5),
                        byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12),
                        masks[3] = {word(14), word(15), word(16)}, colours = word(19);
    if (format != 2 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0) {
        why = "format " + std::to_string(format) + ", " + std::to_string(bitsPerPixel) + " bits";
        return std::nullopt;
    }
    const std::size_t start = std::size_t{headerSize} + std::size_t{colours} * 12;
    if (bytes.size() < start + std::size_t{bytesPerLine} * height) {
        why = "pixels cut short";
        return std::nullopt;
    }
    Capture shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.pixels.reserve(std::size_t{width} * height);
    const std::size_t step = bitsPerPixel / 8;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t at = start + y * bytesPerLine + x * step;
            std::uint32_t v = 0;
            for (std::size_t i = 0; i < step; ++i) {
                const auto byte =
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
                v |= byteOrder == 0 ? byte << (8 * i) : byte << (8 * (step - 1 - i));
            }
            int channel[3];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t mask = masks[c];
                if (mask == 0) {
                    why = "no colour mask";
                    return std::nullopt;
                }
                const int shift = std::countr_zero(mask);
                const std::uint32_t top = mask >> shift;
                channel[c] = static_cast<int>(((v & mask) >> shift) * 255 / top);
            }
            shot.pixels.push_back({channel[0], channel[1], channel[2]});
        }
    }
    return shot;
}

// ---------------------------------------------------------------- processes

bool OnPath(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The windowed game in the background, its log in a file.
class Game {
  public:
    Game(const std::vector<std::string>& args, const std::string& logPath) {
        ChildOptions options;
        options.in.file = "/dev/null";
        options.out.file = logPath;
        options.errToOut = true;
        pid_ = StartChild(TETRAD_BINARY, args, options);
    }
    ~Game() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    bool Started() const { return pid_ > 0; }

    // SDL turns SIGTERM into a quit request, as a click on the window's close box. The exit
    // status, or -1 when the game did not end in time and was killed.
    int Close(std::chrono::milliseconds within) {
        kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + within;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                return -1;  // the destructor kills it
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
};

AppOptions Script(const std::string& text) {
    AppOptions options;
    options.stdinText = text;
    return options;
}

AppRun Tool(const std::string& tool, const std::vector<std::string>& args) {
    AppOptions options;
    options.timeoutSeconds = 10;
    return RunApp(args, options, tool);
}

std::optional<Capture> Grab(const std::string& window, const TempDir& dir, std::string& why) {
    const std::string file = dir / "window.xwd";
    const AppRun run = Tool("xwd", {"-id", window, "-silent", "-out", file});
    if (run.code != 0) {
        why = "xwd failed: " + run.err;
        return std::nullopt;
    }
    return ParseXwd(ReadFile(file), why);
}

// Captures again and again until `done` holds for one or the time is up; the last capture either
// way, so a failure can say what the screen showed instead.
std::optional<Capture> GrabUntil(const std::string& window, const TempDir& dir,
                                 std::chrono::milliseconds within,
                                 const std::function<bool(const Capture&)>& done, bool& reached) {
    const auto deadline = Clock::now() + within;
    std::optional<Capture> last;
    reached = false;
    while (true) {
        std::string why;
        last = Grab(window, dir, why);
        if (!last) {
            ADD_FAILURE() << "cannot capture the window: " << why;
            return last;
        }
        if (done(*last)) {
            reached = true;
            return last;
        }
        if (Clock::now() > deadline) {
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Click(const std::string& window, const Capture& shot, Point canvas) {
    const auto [x, y] = Capture::ToWindow(shot.width, shot.height, canvas);
    // The pointer rests a moment first, so the window has its enter and motion events before the
    // press, as with a real hand.
    const AppRun run = Tool("xdotool", {"mousemove", "--window", window, std::to_string(x),
                                        std::to_string(y), "sleep", "0.1", "click", "1"});
    EXPECT_EQ(run.code, 0) << run.err;
}

// ---------------------------------------------------------------- inside Xvfb

// Where the menu's button and the board's cells are, and the board's own colours, from a headless
// run of the same layouts.
struct Layout {
    json menu;
    json game;
};

Layout ReadLayout() {
    TempDir data;
    const AppRun run = RunApp({"--headless", "--assets", kGameAssets, "--data-dir",
                               data.path().string(), "--script", "-"},
                              Script("wait 7\ndump\ntap self\nwait 1\ndump\n"));
    EXPECT_EQ(run.code, 0) << run.out;
    const auto dumps = run.Answers("dump");
    if (dumps.size() != 2) {
        ADD_FAILURE() << "two dumps expected in:\n" << run.out;
        return {};
    }
    Layout layout{dumps[0].at("tree"), dumps[1].at("tree")};
    EXPECT_EQ(layout.menu.value("scene", ""), "MainMenu");
    EXPECT_EQ(layout.game.value("scene", ""), "GameMenu");
    return layout;
}

void PlayInTheWindow() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "xvfb-run gave no display";

    const Layout layout = ReadLayout();
    if (::testing::Test::HasFailure()) {
        return;
    }
    const auto self = Locate(layout.menu, {"self"});
    const auto paperNode = Locate(layout.game, {"background"});
    const auto woodNode = Locate(layout.game, {"boardWood"});
    const auto corner = Locate(layout.game, {"board", "0"});
    const auto nextToIt = Locate(layout.game, {"board", "1"});
    const auto farCorner = Locate(layout.game, {"board", "120"});
    ASSERT_TRUE(self && paperNode && woodNode && corner && nextToIt && farCorner)
        << "the layouts no longer have the objects this test clicks and looks at";
    const Rgb paper = FromUnit(paperNode->node->at("colour"));
    const Rgb wood = FromUnit(woodNode->node->at("colour"));
    ASSERT_FALSE(Near(paper, wood, 12))
        << "paper and wood must differ for the checks to mean anything";

    // The first-start help passed, so the window opens on the main menu.
    TempDir data;
    const AppRun firstStart = RunApp({"--headless", "--assets", kGameAssets, "--data-dir",
                                      data.path().string(), "--script", "-"},
                                     Script("wait 7\n"));
    ASSERT_EQ(firstStart.code, 0) << firstStart.out;

    TempDir io;
    const std::string logPath = io / "game.log";
    Game game({"--assets", kGameAssets, "--data-dir", data.path().string()}, logPath);
    ASSERT_TRUE(game.Started());

    std::string window;
    for (const auto deadline = Clock::now() + std::chrono::seconds(10);
         window.empty() && Clock::now() < deadline;) {
        const AppRun found = Tool("xdotool", {"search", "--onlyvisible", "--class", "tetrad"});
        std::istringstream ids(found.out);
        ids >> window;
        if (window.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(window.empty()) << "no game window appeared; the game said:\n"
                                 << ReadFile(logPath);

    // Corners of the canvas clear of every object and text, on the menu and on the game screen.
    const std::vector<Point> offEverything = {{-300.0, -560.0}, {300.0, 560.0}};
    auto paperShows = [&](const Capture& s) {
        return std::all_of(offEverything.begin(), offEverything.end(),
                           [&](Point p) { return Near(s.AtCanvas(p), paper, 12); });
    };

    // The menu: wait until the paper and the two-player button are drawn (the button's left part,
    // clear of its label).
    bool reached = false;
    const Point buttonBody = self->world + Point{-170.0, 0.0};
    auto shot = GrabUntil(
        window, io, std::chrono::seconds(8),
        [&](const Capture& s) {
            const Rgb button = s.AtCanvas(buttonBody);
            return paperShows(s) && !Near(button, paper, 40) && !NearBlack(button);
        },
        reached);
    ASSERT_TRUE(shot);
    ASSERT_TRUE(reached) << "the main menu never showed; at the button: "
                         << shot->AtCanvas(buttonBody)
                         << ", at a corner: " << shot->AtCanvas(offEverything[0]) << "\n"
                         << ReadFile(logPath);
    Click(window, *shot, self->world);

    // The board: wood between the lines of an empty cell.
    auto between = [](const Found& cell) {
        // A quarter-cell in towards the board's middle, clear of the grid lines.
        return cell.world + Point{cell.node->at("position").at(0).get<double>() > 0 ? -20.0 : 20.0,
                                  cell.node->at("position").at(1).get<double>() > 0 ? -20.0 : 20.0};
    };
    shot = GrabUntil(
        window, io, std::chrono::seconds(8),
        [&](const Capture& s) { return Near(s.AtCanvas(between(*farCorner)), wood, 12); }, reached);
    ASSERT_TRUE(shot);
    ASSERT_TRUE(reached) << "the board never showed after the click; at an empty cell: "
                         << shot->AtCanvas(between(*farCorner)) << "\n"
                         << ReadFile(logPath);
    Click(window, *shot, corner->world);

    // The stone is placed when the countdown ends. Its lower right is dark all through; its very
    // middle carries the last-move mark, and while the countdown runs the cell is a red disc.
    const std::vector<Point> stone = {corner->world + Point{10.0, 0.0},
                                      corner->world + Point{0.0, -10.0},
                                      corner->world + Point{7.0, -7.0}};
    shot = GrabUntil(
        window, io, std::chrono::seconds(8),
        [&](const Capture& s) {
            return std::all_of(stone.begin(), stone.end(),
                               [&](Point p) { return NearBlack(s.AtCanvas(p)); });
        },
        reached);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(reached) << "no black stone on the clicked corner; there: "
                         << shot->AtCanvas(stone[0]) << " " << shot->AtCanvas(stone[1]) << " "
                         << shot->AtCanvas(stone[2]);

    // Empty cells show the board: a grid point, wood around it.
    for (const Found* cell : {&*nextToIt, &*farCorner}) {
        const Rgb middle = shot->AtCanvas(cell->world);
        EXPECT_FALSE(NearBlack(middle)) << cell->node->at("name") << " " << middle;
        EXPECT_FALSE(Near(middle, paper, 40)) << cell->node->at("name") << " " << middle;
        EXPECT_TRUE(Near(shot->AtCanvas(between(*cell)), wood, 12))
            << cell->node->at("name") << " " << shot->AtCanvas(between(*cell)) << ", wood " << wood;
    }
    // Off the board, clear of every text: the paper.
    for (const Point off : offEverything) {
        EXPECT_TRUE(Near(shot->AtCanvas(off), paper, 12))
            << off.x << "," << off.y << ": " << shot->AtCanvas(off) << ", paper " << paper;
    }
    std::set<std::uint32_t> colours;
    for (const Rgb& p : shot->pixels) {
        colours.insert(static_cast<std::uint32_t>(p.r << 16 | p.g << 8 | p.b));
    }
    EXPECT_GT(colours.size(), 16u) << "the window is nearly one flat colour";

    EXPECT_EQ(game.Close(std::chrono::seconds(5)), 0) << ReadFile(logPath);
    const std::string log = ReadFile(logPath);
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

TEST(GameWindow, ShowsTheBoardAndTheStoneOfARealClick) {
    if (std::getenv(kChildFlag)) {
        PlayInTheWindow();
        return;
    }
    for (const char* tool : {"xvfb-run", "xdotool", "xwd"}) {
        if (!OnPath(tool)) {
            GTEST_SKIP() << tool << " is not installed (scripts/setup)";
        }
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    AppOptions options;
    options.unsetEnv = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY"};
    // SDL unloads the X libraries at quit, and what they still held then reads as leaked from
    // modules the checker cannot name; our own code is leak-checked headless.
    options.setEnv = {"ASAN_OPTIONS=detect_leaks=0", "SDL_AUDIODRIVER=dummy",
                      std::string(kChildFlag) + "=1"};
    options.timeoutSeconds = 90;
    const AppRun child =
        RunApp({"-a", "-s", "-screen 0 1080x1920x24", self,
                std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
               options, "xvfb-run");
    EXPECT_EQ(child.code, 0) << child.out << child.err;
    // Passed, not skipped nor filtered away.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
}

}  // namespace
}  // namespace tetrad::testing
