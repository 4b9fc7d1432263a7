#pragma once
// Static helpers every screen uses: delayed actions, button wiring, panels from templates, scene
// change, and a few conversions and diagnostic dumps.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"

namespace tetrad {

class Tool {
  public:
    Tool() = delete;

    // Runs func once, `time` seconds from now, during a later tween update (never before this
    // returns, not even for 0). Bound to no object, so nothing cancels it (the engine's
    // Tweens::Delay); with an owner, func is skipped if the owner is destroyed by then.
    static void Delay_do(std::function<void()> func, float time, const Component* owner = nullptr);

    // Adds call to the button of the active object with that name or path. Logs "err" and returns
    // false when there is none (or it has no button). With an owner (the behaviour whose `this`
    // call captures), a click after the owner is destroyed runs nothing.
    static bool SetButton(std::string_view name, std::function<void()> call,
                          const Component* owner = nullptr);
    // Adds call to the button on tr. A missing object or button is logged and gives false.
    static bool SetButton(Object* tr, std::function<void()> call, const Component* owner = nullptr);

    // Replaces the current scene at the end of the frame.
    static void LoadScene(std::string_view name);

    // A new instance of the template `name`, named exactly `name`, as the last child of par,
    // scale (1, 1, 0), position (0, 0). Throws LayoutError when the template is missing or bad.
    static Object* LoadTr(std::string_view name, Object* par);

    static void PriData(std::string_view str, std::span<const int> data);
    static void PriData(std::string_view str, std::span<const float> data);

    // Each row as "\n" and its values' digits run together.
    template <class Rows>
    static void PriArrayData(const Rows& sensor_data) {
        std::string text;
        text.reserve(300);
        for (const auto& row : sensor_data) {
            text += '\n';
            for (const auto& value : row) {
                text += std::to_string(static_cast<int>(value));
            }
        }
        WriteInfo(text);
    }

    // Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
    static std::string GetString(std::span<const std::uint8_t> bytes);

    // Whole seconds between two instants, truncated; the order does not matter.
    static int GetSubSeconds(DateTime startTimer, DateTime endTimer);

    // Opens the app's store page.
    static void ToReview();
    // The address ToReview opens (a build setting).
    static std::string_view StoreUrl();

  private:
    static void WriteInfo(const std::string& text);
};

}  // namespace tetrad
