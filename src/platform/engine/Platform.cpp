#include "platform/engine/Platform.h"

#include <arpa/inet.h>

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
EM_JS(int, tetrad_web_online, (), { return navigator.onLine ? 1 : 0; });
// clang-format on
#else
extern char** environ;
#endif

namespace tetrad {
namespace {

struct PlatformState {
    std::mutex mutex;
    std::function<bool(std::string_view)> opener;
    std::optional<bool> reachable;
    std::string backendHost;
    bool saidReachable = true;  // the last answer of the real check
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

// A page sees no interfaces: the browser's word on being online stands for all of them, the
// loopback too (offline, a browser reaches no server at all).
std::vector<NetInterface> Interfaces() {
    const bool online = tetrad_web_online() != 0;
    return {NetInterface{true, online}, NetInterface{false, online}};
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

// The machine's interfaces with an address. Cheap and never blocks, like the reachability a
// phone reports.
std::vector<NetInterface> Interfaces() {
    std::vector<NetInterface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return found;
    }
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr) {
            continue;
        }
        const int family = a->ifa_addr->sa_family;
        NetInterface i;
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) &&
               (family == AF_INET || family == AF_INET6);
        found.push_back(i);
    }
    freeifaddrs(list);
    return found;
}
#endif

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr v4{};
    const std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool NetworkReaches(const std::vector<NetInterface>& interfaces, std::string_view host,
                    std::string* why) {
    const bool local = IsLoopbackHost(host);
    for (const NetInterface& i : interfaces) {
        if (i.up && (!i.loopback || local)) {
            return true;
        }
    }
    if (why) {
        *why = local ? "the loopback interface is down"
                     : "no network interface other than loopback is up";
    }
    return false;
}

bool Platform::OpenUrl(std::string_view url) {
    std::function<bool(std::string_view)> opener;
    {
        std::lock_guard lock(State().mutex);
        // Copied so that the call below runs without the lock; an opener that calls SetUrlOpener
        // would otherwise deadlock.
        opener = State().opener;
    }
    // Checked before the opener is chosen, so a replacement opener sees only addresses that pass.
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
    std::string host;
    {
        std::lock_guard lock(State().mutex);
        if (State().reachable) {
            return *State().reachable;
        }
        host = State().backendHost;
    }
    std::string why;
    const bool reaches = NetworkReaches(Interfaces(), host, &why);
    // Said once each time the network goes, not at every poll of it.
    bool say = false;
    {
        std::lock_guard lock(State().mutex);
        say = !reaches && State().saidReachable;
        State().saidReachable = reaches;
    }
    if (say) {
        Log::Warning("network unreachable: " + why +
                     (host.empty() ? std::string() : " (the backend is at " + host + ")"));
    }
    return reaches;
}

void Platform::SetBackendHost(std::string host) {
    std::lock_guard lock(State().mutex);
    State().backendHost = std::move(host);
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
    // A copy keeps the function alive even if the hook replaces itself while running.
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
