#pragma once
// The device services the game asks for: opening a web address, network reachability, and the
// screenshot hook the renderer installs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tetrad {

class Platform {
  public:
    // Hands the address to the desktop's opener (xdg-open) without a shell and without waiting.
    // Returns false and logs when it cannot be started.
    static bool OpenUrl(std::string_view url);
    // Replaces the opener (tests, headless runs): it receives the address instead.
    static void SetUrlOpener(std::function<bool(std::string_view)> opener);

    // Whether the network looks usable. An override (tests, `--offline`/`--online`) wins over
    // the real check.
    static bool Reachable();
    static void SetReachableOverride(std::optional<bool> reachable);
};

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
