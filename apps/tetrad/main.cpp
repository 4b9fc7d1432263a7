// The game. A window by default; `--headless --script FILE` runs the scripted driver instead.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "AssetDir.h"
#include "CommandLine.h"
#include "Registration.h"
#include "Replay.h"
#include "ScriptDriver.h"
#include "net/MyNet.h"
#include "net/NetRegistration.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Layout.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Registry.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"

#include "platform/engine/base/Environment.h"
#include "platform/render/Headless.h"
#include "platform/render/Window.h"
#include "platform/services/ServicesHttp.h"

namespace tetrad {
namespace {

constexpr int kExitNoDisplay = 1;
constexpr int kExitUsage = 2;
// Longest the game waits at its end for service calls still on their way.
constexpr double kSettleSeconds = 3.0;

bool HasDisplay() {
    // An explicit driver choice (kmsdrm, offscreen, ...) is SDL's to judge.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* value = EnvironmentValue(name);
        if (value && *value) {
            return true;
        }
    }
    return false;
}

// The window's terminal: warnings and errors, and with --verbose the information entries too.
class TerminalSink : public StderrSink {
  public:
    explicit TerminalSink(LogLevel minimum) : minimum_(minimum) {}
    void Write(const LogEntry& entry) override {
        if (entry.level >= minimum_) {
            StderrSink::Write(entry);
        }
    }

  private:
    LogLevel minimum_;
};

// Names of the fields a behaviour type lets layouts and --set write.
class FieldNames : public FieldBinder {
  public:
    void Visit(std::string_view name, FieldRef) override { names.emplace(name); }
    std::set<std::string, std::less<>> names;
};

// A typo in --set would otherwise change nothing without a word.
std::string CheckOverride(const FieldOverride& o) {
    if (!BehaviourRegistry::Has(o.behaviour)) {
        return "--set: no behaviour named \"" + o.behaviour + "\"";
    }
    std::unique_ptr<Behaviour> probe = BehaviourRegistry::Create(o.behaviour);
    FieldNames fields;
    if (probe) {
        probe->Bind(fields);
    }
    if (!fields.names.contains(o.field)) {
        return "--set: " + o.behaviour + " has no field \"" + o.field + "\"";
    }
    return {};
}

// Fatal before the script runs: a JSON error line for the reader of stdout, a plain one on stderr.
int Fail(const std::string& msg) {
    Log::Error(msg);
    std::fprintf(stderr, "tetrad: %s\n", msg.c_str());
    return kExitUsage;
}

void OpenSettings(const CommandLine& options) {
    const std::filesystem::path dir =
        options.dataDir ? std::filesystem::path(*options.dataDir) : Settings::DefaultDataDir();
    // Without a home directory the store says so itself at first use and lives in memory.
    if (!dir.empty()) {
        Settings::Open(dir);
    }
}

EngineOptions MakeEngineOptions(const CommandLine& options, const std::filesystem::path& assets) {
    EngineOptions engineOptions;
    engineOptions.assetDir = assets;
    // Every draw of the game comes from the engine's own generator.
    engineOptions.seed = options.seed;
    return engineOptions;
}

// --assets, else the first place that holds the game's assets. Nothing of the source tree is
// built in: a build tree links its assets beside the binary, an installed copy has them in
// ../share/tetrad. Empty, with `error` set, when none is found.
std::filesystem::path ResolveAssets(const CommandLine& options, const char* argv0,
                                    std::string& error) {
    if (options.assetDir) {
        return *options.assetDir;
    }
    const auto candidates =
        AssetDirCandidates(ExecutableDir(argv0), EnvironmentValue("XDG_DATA_HOME"),
                           EnvironmentValue("HOME"), EnvironmentValue("XDG_DATA_DIRS"));
    std::filesystem::path found = FindAssetDir(candidates);
    if (found.empty()) {
        error = "cannot find the game's assets (looked in";
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            error += (i == 0 ? " " : ", ") + candidates[i].string();
        }
        error += "); --assets DIR names them";
    }
    return found;
}

// The --set values, then the start scene. Returns what went wrong, or nothing.
std::string StartGame(Engine& engine, const CommandLine& options) {
    for (const FieldOverride& o : options.overrides) {
        if (std::string error = CheckOverride(o); !error.empty()) {
            return error;
        }
        engine.scenes().AddFieldOverride(o);
    }
    if (options.replay) {
        return StartReplay(engine, *options.replay);
    }
    if (engine.scenes().SceneFile(options.scene).empty()) {
        return "no layout for scene \"" + options.scene + "\" under " +
               (engine.scenes().AssetDir() / "layouts").string();
    }
    try {
        engine.scenes().LoadSceneNow(options.scene);
    } catch (const LayoutError& e) {
        return std::string("cannot load scene \"") + options.scene + "\": " + e.what();
    }
    return {};
}

// Draws the screen for screenshots, the driver's and the game's own (its screenshot key). Made at
// the first one: most runs never take one and need no fonts loaded.
class LazyPainter {
  public:
    explicit LazyPainter(Engine& engine) : engine_(engine) {
        EngineScope scope(engine_);
        Screen::SetCaptureHook([this](const std::string& path) {
            HeadlessRenderer* painter = Get();
            return painter && painter->Capture(path);
        });
    }
    ~LazyPainter() {
        EngineScope scope(engine_);
        Screen::SetCaptureHook(nullptr);
    }
    LazyPainter(const LazyPainter&) = delete;
    LazyPainter& operator=(const LazyPainter&) = delete;

    // nullptr when nothing can be drawn (the reason was logged).
    HeadlessRenderer* Get() {
        if (!painter_) {
            painter_ = std::make_unique<HeadlessRenderer>(engine_, RendererOptions{}, false);
        }
        return painter_->Ready() ? painter_.get() : nullptr;
    }

  private:
    Engine& engine_;
    std::unique_ptr<HeadlessRenderer> painter_;
};

// A headless run starts no outside program: an address the game would open is only logged.
class LoggedUrls {
  public:
    LoggedUrls() {
        Platform::SetUrlOpener([](std::string_view url) {
            Log::Info("headless: not opening " + std::string(url));
            return true;
        });
    }
    ~LoggedUrls() { Platform::SetUrlOpener(nullptr); }
    LoggedUrls(const LoggedUrls&) = delete;
    LoggedUrls& operator=(const LoggedUrls&) = delete;
};

// The script on a headless game. What stopped it goes to `failure`; the game is shut down by the
// time this returns, so that whatever its shutdown logs comes before the failure line.
int RunScript(const CommandLine& options, const std::filesystem::path& assets, JsonLineWriter& out,
              std::string& failure) {
    Engine engine(MakeEngineOptions(options, assets));
    InstallOnlinePlay(options.services);
    if (options.relaySocket) {
        MyNet::SetRelayBySocket(true);
    }
    LazyPainter painter(engine);
    LoggedUrls urls;

    std::ifstream scriptFile;
    std::istream* in = &std::cin;
    if (std::error_code ec;
        *options.script != "-" && std::filesystem::is_directory(*options.script, ec)) {
        failure = "--script: \"" + *options.script + "\" is a folder, not a script";
        return kExitUsage;
    }
    if (*options.script != "-") {
        scriptFile.open(*options.script);
        if (!scriptFile) {
            failure = "cannot read script \"" + *options.script + "\": " + SystemErrorText(errno);
            return kExitUsage;
        }
        in = &scriptFile;
    }
    if (std::string error = StartGame(engine, options); !error.empty()) {
        failure = error;
        return kExitUsage;
    }
    // Start hooks have run before the first command looks at anything.
    engine.RunFrames(1);

    auto capture = [&painter](const std::string& file) {
        if (!painter.Get()) {
            return ScriptDriver::Capture::Unsupported;
        }
        return Screen::Capture(file) ? ScriptDriver::Capture::Ok : ScriptDriver::Capture::Failed;
    };
    ScriptDriver driver(engine, out, capture);
    const int code = driver.Run(*in);
    failure = driver.Failure();
    SettleOnlinePlay(engine, kSettleSeconds);
    return code;
}

int RunHeadless(const CommandLine& options, const std::filesystem::path& assets,
                JsonLineWriter& out) {
    std::string failure;
    int code = RunScript(options, assets, out, failure);
    // Lines of the game's shutdown, after the last command, count as much as the answers.
    if (const std::string lost = out.Failure(); code == 0 && !lost.empty()) {
        failure = "cannot write to standard output: " + lost;
        code = 1;
    }
    if (!failure.empty()) {
        // The last line, as a JSON error for the reader of stdout and a plain one on stderr.
        Log::Error(failure);
        std::fprintf(stderr, "tetrad: %s\n", failure.c_str());
    }
    return code;
}

// `program` as it was started: the hint then works for a build tree and an installed copy alike.
void NoDisplay(const std::string& why, const std::string& program) {
    std::fprintf(stderr, "tetrad: %s; to run without a screen use: xvfb-run -a %s\n", why.c_str(),
                 program.c_str());
}

// Probed before anything else is said, so that a missing display is one plain line. Left to itself
// SDL would fall back to an invisible off-screen window when the display named in the environment
// cannot be reached.
bool OpenVideo(const std::string& program) {
    PrepareSdlHints();
    std::string display;
    if (const char* chosen = EnvironmentValue("SDL_VIDEODRIVER"); chosen && *chosen) {
        display = std::string("with SDL_VIDEODRIVER=") + chosen;
    } else if (const char* x11 = EnvironmentValue("DISPLAY"); x11 && *x11) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        display = std::string("DISPLAY=") + x11;
    } else {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
        const char* wayland = EnvironmentValue("WAYLAND_DISPLAY");
        display = std::string("WAYLAND_DISPLAY=") + (wayland ? wayland : "");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        NoDisplay("cannot open the display (" + display + ")", program);
        SDL_Quit();  // lets go of the session bus SDL opened on the way
        return false;
    }
    return true;
}

int RunWindowedApp(const CommandLine& options, const std::filesystem::path& assets,
                   const std::string& program) {
    if (!OpenVideo(program)) {
        return kExitNoDisplay;
    }
    int code = 0;
    {
        Engine engine(MakeEngineOptions(options, assets));
        InstallOnlinePlay(options.services);
        if (options.relaySocket) {
            MyNet::SetRelayBySocket(true);
        }
        if (std::string error = StartGame(engine, options); !error.empty()) {
            std::fprintf(stderr, "tetrad: %s\n", error.c_str());
            code = kExitUsage;
        } else {
            code = RunWindowed(engine);
            SettleOnlinePlay(engine, kSettleSeconds);
        }
    }
    SDL_Quit();
    return code;
}

int Main(int argc, char** argv) {
    CommandLine options;
    if (const auto exit = ParseCommandLine(argc, argv, options)) {
        return *exit;
    }
    const std::string program = argc > 0 && argv[0] && *argv[0] ? argv[0] : "tetrad";

    if (!options.headless && !HasDisplay()) {
        NoDisplay("no display found (DISPLAY and WAYLAND_DISPLAY are unset)", program);
        return kExitNoDisplay;
    }

    MainThread::MarkCurrentThreadAsMain();
    // Headless, every log entry is a JSON line on stdout, beside the answers.
    JsonLineWriter out(stdout);
    std::shared_ptr<LogSink> sink;
    if (options.headless) {
        sink = std::make_shared<JsonLogSink>(out);
    } else {
        sink = std::make_shared<TerminalSink>(options.verbose ? LogLevel::Info : LogLevel::Warning);
    }
    Log::AddSink(sink);
    if (options.offline) {
        Platform::SetReachableOverride(false);
    }
    // A backend on this machine needs no network beyond loopback (checked by the command line).
    Platform::SetBackendHost(services::ParseBaseUrl(options.services).host);
    OpenSettings(options);
    RegisterAll();

    std::string assetError;
    const std::filesystem::path assets =
        ResolveAssets(options, argc > 0 ? argv[0] : nullptr, assetError);
    int code = 0;
    if (assets.empty()) {
        if (options.headless) {
            code = Fail(assetError);
        } else {
            std::fprintf(stderr, "tetrad: %s\n", assetError.c_str());
            code = kExitUsage;
        }
    } else {
        code = options.headless ? RunHeadless(options, assets, out)
                                : RunWindowedApp(options, assets, program);
    }
    Log::RemoveSink(sink);
    return code;
}

}  // namespace
}  // namespace tetrad

int main(int argc, char** argv) {
    return tetrad::Main(argc, argv);
}
