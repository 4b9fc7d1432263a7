#pragma once
// The device services the game asks for: opening a web address, network reachability, and the
// screenshot hook the renderer installs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad {

class Platform {
  public:
    // Hands the address to the desktop's opener (xdg-open) without a shell and without waiting.
    // Returns false and logs when it cannot be started.
    static bool OpenUrl(std::string_view url);
    // Replaces the opener (tests, headless runs): it receives the address instead.
    static void SetUrlOpener(std::function<bool(std::string_view)> opener);

    // Whether the network looks usable: some interface other than loopback is up, or the
    // backend is on this machine (a loopback address) and loopback is up. An override (tests,
    // `--offline`, the driver's `network off`) wins over the real check. When the answer becomes
    // false, a warning says why.
    static bool Reachable();
    static void SetReachableOverride(std::optional<bool> reachable);
    // The host online play talks to, as a URL writes it ("127.0.0.1", "[::1]", "localhost",
    // "play.example.org"); empty: none known.
    static void SetBackendHost(std::string host);
};

// One network interface as reachability sees it.
struct NetInterface {
    bool loopback = false;
    bool up = false;  // up and running, with an IPv4 or IPv6 address
};

// Whether a backend at `host` can be reached through these interfaces; `why` says what is
// missing when it cannot.
bool NetworkReaches(const std::vector<NetInterface>& interfaces, std::string_view host,
                    std::string* why = nullptr);
// 127.0.0.0/8, ::1 (bracketed or not) and localhost.
bool IsLoopbackHost(std::string_view host);

class Screen {
  public:
    static int Width();
    static int Height();
    // Saves a picture of the current engine's screen; false and "screenshot unsupported" until a
    // renderer installs its hook for that engine.
    static bool Capture(const std::string& path);
    static void SetCaptureHook(std::function<bool(const std::string&)> hook);
};

}  // namespace tetrad
