// A real X11 window under Xvfb: the test starts this same program again inside `xvfb-run` in a
// child mode (TETRAD_RENDER_CHILD) that opens the window, draws the fixture scene and reads the
// pixels back from the window's renderer.
//
// The same child modes serve scripts/bench-startup, which measures start-up to the first frame
// beside an empty SDL window, and the CPU use of an idle screen:
//   TETRAD_RENDER_CHILD=window          the checks of the test below (exit code 0 when they pass)
//   TETRAD_RENDER_CHILD=empty           SDL video, a window, one cleared frame (through a renderer,
//                                       or the window surface for the surface output), exit
//   TETRAD_RENDER_CHILD=first-frame     the engine, the scene, the window and its first frame, exit
//   TETRAD_RENDER_CHILD=idle            the window loop for TETRAD_RENDER_SECONDS (5), then prints
//                                       the CPU seconds used per wall second
//   TETRAD_RENDER_CHILD=measure         runs the three above as child processes and reports
// TETRAD_RENDER_OUTPUT (auto, accelerated, surface) picks how frames reach the window.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/render/Window.h"
#include "support/Child.h"

namespace tetrad {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

const fs::path kAssets = fs::path(TETRAD_TEST_SOURCE_DIR) / "fixtures" / "render";

std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

bool Fail(const char* what) {
    std::fprintf(stderr, "real window: %s\n", what);
    return false;
}

bool NearColour(const RGBA8& p, int r, int g, int b) {
    return std::abs(p.r - r) <= 10 && std::abs(p.g - g) <= 10 && std::abs(p.b - b) <= 10;
}

WindowOutput OutputFromEnv() {
    const std::string v = Env("TETRAD_RENDER_OUTPUT", "auto");
    return v == "accelerated" ? WindowOutput::Accelerated
           : v == "surface"   ? WindowOutput::Surface
                              : WindowOutput::Auto;
}

EngineOptions FixtureOptions() {
    EngineOptions o;
    o.assetDir = Env("TETRAD_RENDER_ASSETS", kAssets.c_str());
    return o;
}

int WindowChecks() {
    Engine engine(FixtureOptions());
    engine.scenes().LoadSceneNow(Env("TETRAD_RENDER_SCENE", "Probe"));
    engine.Frame(Engine::kFrame);
    WindowOptions options;
    options.sound = false;
    options.output = OutputFromEnv();
    GameWindow window(engine, options);
    if (!window.Ok()) {
        return Fail("no window"), 3;
    }
    if (options.output != WindowOutput::Auto &&
        window.SurfaceOutput() != (options.output == WindowOutput::Surface)) {
        return Fail("the output asked for was not used"), 5;
    }
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") != 0) {
        return Fail("not on the X11 driver"), 4;
    }
    bool ok = true;
    window.Present(0.0);
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(window.sdlRenderer(), &ow, &oh);
    const RenderView view = EngineView(engine, ow, oh);
    const auto at = [&](Vec2 canvas) {
        const SDL_FPoint p = view.ToOutput(canvas);
        return window.ReadPixel(static_cast<int>(p.x), static_cast<int>(p.y));
    };
    ok &= NearColour(at({-200, 400}), 255, 0, 0) || Fail("the red rect is not red");
    ok &= NearColour(at({200, 400}), 0, 0, 255) || Fail("the circle's centre is not blue");
    ok &= NearColour(at({145, 455}), 245, 235, 214) || Fail("the circle's corner is not paper");
    ok &= NearColour(at({-200, 150}), 255, 255, 0) || Fail("the later sibling is not on top");
    ok &= NearColour(at({0, 150}), 245, 235, 214) || Fail("an inactive object was drawn");

    // The window class the desktop file names.
    if (const testing::ChildResult xprop =
            testing::RunChild("xprop", {"-name", "Tetrad", "WM_CLASS"});
        xprop.code == 0) {
        ok &= xprop.output.find("\"tetrad\"") != std::string::npos ||
              Fail("the window class is not \"tetrad\"");
    }
    const std::string shot = Env("TETRAD_RENDER_SHOT");
    if (!shot.empty()) {
        ok &= window.Capture(shot) || Fail("no screenshot");
    }
    return ok ? 0 : 1;
}

// The moment the first frame was handed to the display, for the parent to read.
void ReportFrame() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch());
    std::printf("frame-at %lld\n", static_cast<long long>(ns.count()));
    std::fflush(stdout);
}

int EmptyWindow() {
    PrepareSdlHints();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 3;
    }
    SDL_Window* w = SDL_CreateWindow("Tetrad", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 450,
                                     800, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (OutputFromEnv() == WindowOutput::Surface) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_Surface* surface = SDL_GetWindowSurface(w);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 245, 235, 214));
        SDL_UpdateWindowSurface(w);
        ReportFrame();
        SDL_DestroyWindow(w);
        SDL_Quit();
        return 0;
    }
    SDL_Renderer* r =
        SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!r) {
        r = SDL_CreateRenderer(w, -1, SDL_RENDERER_SOFTWARE);
    }
    SDL_SetRenderDrawColor(r, 245, 235, 214, 255);
    SDL_RenderClear(r);
    SDL_RenderPresent(r);
    ReportFrame();
    SDL_DestroyRenderer(r);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

int FirstFrame() {
    Engine engine(FixtureOptions());
    engine.scenes().LoadSceneNow(Env("TETRAD_RENDER_SCENE", "Probe"));
    engine.Frame(Engine::kFrame);
    WindowOptions options;
    options.sound = false;  // sound opens after the first frame
    options.output = OutputFromEnv();
    GameWindow window(engine, options);
    if (!window.Ok() || !window.Present(0.0)) {
        return 3;
    }
    ReportFrame();
    return 0;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct IdleSample {
    double cpu = 0.0;
    Steady::time_point at;
};

int Idle() {
    Engine engine(FixtureOptions());
    engine.scenes().LoadSceneNow(Env("TETRAD_RENDER_SCENE", "Probe"));
    const double seconds = std::atof(Env("TETRAD_RENDER_SECONDS", "5").c_str());
    SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
    // The first second (start-up, first frame, sound device) is not idle time.
    static IdleSample from;
    static IdleSample to;
    SDL_AddTimer(
        1000,
        [](Uint32, void*) -> Uint32 {
            from = {CpuSeconds(), Steady::now()};
            return 0;
        },
        nullptr);
    SDL_AddTimer(
        static_cast<Uint32>((1.0 + seconds) * 1000.0),
        [](Uint32, void*) -> Uint32 {
            to = {CpuSeconds(), Steady::now()};
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return 0;
        },
        nullptr);
    WindowOptions options;
    options.sound = Env("TETRAD_RENDER_SOUND", "1") == "1";
    options.output = OutputFromEnv();
    const int code = RunWindowed(engine, options);
    const double wall = std::chrono::duration<double>(to.at - from.at).count();
    const double cpu = to.cpu - from.cpu;
    std::printf("idle (%s output): %.2f s, %.3f s CPU, %.1f%% of one core\n",
                Env("TETRAD_RENDER_OUTPUT", "auto").c_str(), wall, cpu, 100.0 * cpu / wall);
    return code;
}

// Runs a program; returns its exit code. With `frameAfter`, its output is read for the moment of
// its first frame, given as seconds after the spawn.
int Spawn(const std::vector<std::string>& args, double* frameAfter) {
    int pipeFds[2] = {-1, -1};
    testing::ChildOptions options;
    if (frameAfter && ::pipe2(pipeFds, O_CLOEXEC) == 0) {
        options.out.fd = pipeFds[1];
    }
    const auto t0 = Steady::now();
    const pid_t pid = testing::StartChild(
        args.front(), std::vector<std::string>(args.begin() + 1, args.end()), options);
    std::string out;
    if (pipeFds[1] >= 0) {
        ::close(pipeFds[1]);
        std::array<char, 512> buf{};
        ssize_t n = 0;
        while ((n = ::read(pipeFds[0], buf.data(), buf.size())) > 0) {
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    if (pid < 0) {
        return -1;
    }
    const int code = testing::WaitChild(pid);
    if (frameAfter) {
        *frameAfter = -1.0;
        if (const auto at = out.find("frame-at "); at != std::string::npos) {
            const long long ns = std::atoll(out.c_str() + at + 9);
            const auto start =
                std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch());
            *frameAfter = static_cast<double>(ns - start.count()) / 1e9;
        }
    }
    return code >= 128 ? -1 : code;
}

std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Measure() {
    const int runs = std::max(3, std::atoi(Env("TETRAD_RENDER_RUNS", "11").c_str()));
    const std::string self = SelfPath();
    struct Series {
        const char* what;
        std::vector<std::string> args;
        std::vector<double> seconds;
    } series[] = {
        {"empty window, accelerated",
         {"env", "TETRAD_RENDER_CHILD=empty", "TETRAD_RENDER_OUTPUT=accelerated", self},
         {}},
        {"first frame, accelerated",
         {"env", "TETRAD_RENDER_CHILD=first-frame", "TETRAD_RENDER_OUTPUT=accelerated", self},
         {}},
        {"empty window, surface",
         {"env", "TETRAD_RENDER_CHILD=empty", "TETRAD_RENDER_OUTPUT=surface", self},
         {}},
        {"first frame, surface",
         {"env", "TETRAD_RENDER_CHILD=first-frame", "TETRAD_RENDER_OUTPUT=surface", self},
         {}},
        {"first frame, auto", {"env", "TETRAD_RENDER_CHILD=first-frame", self}, {}},
    };
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so a slow moment of the machine hits every series alike.
        for (auto& s : series) {
            double t = 0;
            if (Spawn(s.args, &t) != 0 || t < 0) {
                std::fprintf(stderr, "real window: %s failed\n", s.what);
                return 1;
            }
            s.seconds.push_back(t);
        }
    }
    std::printf("start-up, process start to the first frame shown (median of %d runs):\n", runs);
    for (std::size_t k = 0; k < std::size(series); ++k) {
        const double m = Median(series[k].seconds);
        // Each first frame beside the empty window started the same way (the series before it).
        const bool first = k % 2 == 1 && k < 4;
        std::printf("  %-28s %7.1f ms", series[k].what, m * 1000.0);
        if (first) {
            std::printf("  (%.2f x the empty window)", m / Median(series[k - 1].seconds));
        }
        std::printf("\n");
    }
    int code = 0;
    for (const char* output : {"auto", "accelerated", "surface"}) {
        code |= Spawn({"env", "TETRAD_RENDER_CHILD=idle", "TETRAD_RENDER_SOUND=1",
                       std::string("TETRAD_RENDER_OUTPUT=") + output, self},
                      nullptr);
    }
    return code;
}

int RunChild(const std::string& mode) {
    if (mode == "window") {
        return WindowChecks();
    }
    if (mode == "empty") {
        return EmptyWindow();
    }
    if (mode == "first-frame") {
        return FirstFrame();
    }
    if (mode == "idle") {
        return Idle();
    }
    if (mode == "measure") {
        return Measure();
    }
    std::fprintf(stderr, "unknown TETRAD_RENDER_CHILD mode \"%s\"\n", mode.c_str());
    return 2;
}

// A child never reaches the test runner.
[[maybe_unused]] const int kChild = [] {
    if (const char* mode = std::getenv("TETRAD_RENDER_CHILD")) {
        std::exit(RunChild(mode));
    }
    return 0;
}();

bool OnPath(const char* program) {
    const std::string path = Env("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path candidate = fs::path(path.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

TEST(RealWindow, DrawsTheSceneInAnX11WindowUnderXvfb) {
    if (!OnPath("xvfb-run")) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    const fs::path shot =
        fs::temp_directory_path() / ("tetrad-real-window-" + std::to_string(::getpid()) + ".png");
    // The X11 and GL libraries keep a few allocations to the end; the in-process window tests
    // check our own code for leaks.
    for (const char* output : {"accelerated", "surface"}) {
        const int code =
            Spawn({"xvfb-run", "-a", "-s", "-screen 0 1080x1920x24", "env", "-u", "SDL_VIDEODRIVER",
                   "ASAN_OPTIONS=detect_leaks=0", "TETRAD_RENDER_CHILD=window",
                   std::string("TETRAD_RENDER_OUTPUT=") + output,
                   "TETRAD_RENDER_SHOT=" + shot.string(), SelfPath()},
                  nullptr);
        EXPECT_EQ(code, 0) << output << ": the child's stderr says which check failed";
    }
    SDL_Surface* png = IMG_Load(shot.c_str());
    ASSERT_NE(png, nullptr) << "no screenshot from the real window";
    EXPECT_NEAR(static_cast<double>(png->w) / png->h, 9.0 / 16.0, 0.01);
    EXPECT_GE(png->h, 320);
    SDL_FreeSurface(png);
    fs::remove(shot);
}

}  // namespace
}  // namespace tetrad
