#include "platform/engine/Platform.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/base/Context.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Log.h"

#ifdef __EMSCRIPTEN__
// In the page: the browser opens the address in a new tab, and says whether it is online.
// clang-format off
EM_JS(int, tetrad_web_open_url, (const char* url), {
    return window.open(UTF8ToString(url), "_blank", "noopener") !== undefined ? 1 : 0;
});
// clang-format on
// clang-format off
EM_JS(int, tetrad_web_online, (), { return navigator.onLine ? 1 : 0; });
#else
extern char** environ;
#endif

namespace tetrad {
namespace {

struct PlatformState {
    std::mutex mutex;
    std::function<bool(std::string_view)> opener;
    std::optional<bool> reachable;
};

PlatformState& State() {
    static PlatformState state;
    return state;
}

bool WebAddress(std::string_view url) {
    auto starts = [url](std::string_view prefix) {
        return url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix;
    };
    return (starts("https://") || starts("http://")) &&
           url.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

#ifdef __EMSCRIPTEN__
bool SpawnOpener(const std::string& url) {
    return tetrad_web_open_url(url.c_str()) != 0;
}

bool InterfaceUp() {
    return tetrad_web_online() != 0;
}
#else
bool SpawnOpener(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener's chatter is not ours to show; the game's terminal stays clean.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Log::Error("cannot open \"" + url + "\": " + SystemErrorText(rc));
        return false;
    }
    // Reaped off the main thread, so the call never waits for the browser.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// Some interface other than loopback is up and has an address. Cheap and never blocks, like
// the reachability a phone reports.
bool InterfaceUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
        if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || !(a->ifa_flags & IFF_UP) ||
            !(a->ifa_flags & IFF_RUNNING)) {
            continue;
        }
        const int family = a->ifa_addr->sa_family;
        up = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    return up;
}
#endif

}  // namespace

bool Platform::OpenUrl(std::string_view url) {
    std::function<bool(std::string_view)> opener;
    {
        std::lock_guard lock(State().mutex);
        opener = State().opener;
    }
    if (!WebAddress(url)) {
        Log::Error("not a web address: \"" + std::string(url) + "\"");
        return false;
    }
    if (opener) {
        return opener(url);
    }
    return SpawnOpener(std::string(url));
}

void Platform::SetUrlOpener(std::function<bool(std::string_view)> opener) {
    std::lock_guard lock(State().mutex);
    State().opener = std::move(opener);
}

bool Platform::Reachable() {
    {
        std::lock_guard lock(State().mutex);
        if (State().reachable) {
            return *State().reachable;
        }
    }
    return InterfaceUp();
}

void Platform::SetReachableOverride(std::optional<bool> reachable) {
    std::lock_guard lock(State().mutex);
    State().reachable = reachable;
}

int Screen::Width() {
    Engine* e = Engine::Current();
    return e ? e->ScreenWidth() : 0;
}

int Screen::Height() {
    Engine* e = Engine::Current();
    return e ? e->ScreenHeight() : 0;
}

// The hook draws one engine's screen, so each engine has its own.
static EngineLocal<std::function<bool(const std::string&)>>& CaptureHook() {
    static EngineLocal<std::function<bool(const std::string&)>> hook;
    return hook;
}

bool Screen::Capture(const std::string& path) {
    std::function<bool(const std::string&)> hook = CaptureHook().Get();
    if (!hook) {
        Log::Warning("screenshot unsupported: \"" + path + "\" not written");
        return false;
    }
    return hook(path);
}

void Screen::SetCaptureHook(std::function<bool(const std::string&)> hook) {
    CaptureHook() = std::move(hook);
}

}  // namespace tetrad
