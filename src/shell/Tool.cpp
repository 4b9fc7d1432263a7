/*
 * Small helpers over the engine's static services, with nothing kept between calls. Scene changes,
 * delays and the store page go straight to the engine, while button wiring first finds a Button
 * and reports failure through its return value. Both data dumps build their whole text first and
 * log it in one entry through WriteInfo.
 */
#include "shell/Tool.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/engine/Components.h"
#include "platform/engine/Layout.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Base64.h"
#include "platform/engine/base/Log.h"

#ifndef TETRAD_STORE_URL
// Used only when the build does not define its own address.
#define TETRAD_STORE_URL "https://tetrad.example/review"
#endif

namespace tetrad {
namespace {

// The shortest text that reads back as the same float: 0.5 -> "0.5", 1 -> "1".
std::string FloatText(float v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    // to_chars would spell these "inf" and "-inf", so the words are written out by hand.
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars adds no terminating zero, so the string is cut at end.
    return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

}  // namespace

void Tool::Delay_do(std::function<void()> func, float time, const Component* owner) {
    // The delay is tied to the owner's Object, not to the component itself.
    Tweens::Delay(time, std::move(func), owner ? owner->owner() : nullptr);
}

bool Tool::SetButton(std::string_view name, std::function<void()> call, const Component* owner) {
    Engine* engine = Engine::Current();
    // No engine, no object and no button all end as a null button, so one branch handles the
    // three.
    Object* obj = engine ? engine->scenes().Find(name) : nullptr;
    Button* button = obj ? obj->Get<Button>() : nullptr;
    if (!button) {
        Log::Error("err");
        return false;
    }
    button->AddHandler(std::move(call), owner);
    return true;
}

bool Tool::SetButton(Object* tr, std::function<void()> call, const Component* owner) {
    Button* button = tr ? tr->Get<Button>() : nullptr;
    if (!button) {
        Log::Error(tr ? "SetButton: \"" + tr->Name() + "\" has no button"
                      : std::string("SetButton: no object"));
        return false;
    }
    button->AddHandler(std::move(call), owner);
    return true;
}

void Tool::LoadScene(std::string_view name) {
    Scenes::Load(name);
}

Object* Tool::LoadTr(std::string_view name, Object* par) {
    Object* panel = Layout::BuildFromTemplate(Scenes::Get(), name, par);
    // Name, scale and position are set after the build, so they replace whatever the template
    // gave.
    panel->SetName(std::string(name));
    panel->scale = {1.0f, 1.0f, 0.0f};
    panel->position = {0.0f, 0.0f};
    return panel;
}

void Tool::PriData(std::string_view str, std::span<const int> data) {
    std::string text;
    text.reserve(150);
    text += str;
    text += ":\n";
    for (int v : data) {
        // The last value gets a comma too: "a" with {1, 2} logs "a:", "1,2," and "data over" on
        // three lines.
        text += std::to_string(v);
        text += ',';
    }
    text += "\ndata over";
    WriteInfo(text);
}

void Tool::PriData(std::string_view str, std::span<const float> data) {
    std::string text;
    text.reserve(150);
    text += str;
    text += ":\n";
    for (float v : data) {
        text += FloatText(v);
        text += ',';
    }
    text += "\ndata over:";
    text += std::to_string(data.size());
    WriteInfo(text);
}

std::string Tool::GetString(std::span<const std::uint8_t> bytes) {
    return EncodeBase64(bytes);
}

int Tool::GetSubSeconds(DateTime startTimer, DateTime endTimer) {
    // The earlier instant is taken from the later, so the span is never negative: 2.9 seconds
    // apart gives 2 in either order.
    const auto span = endTimer > startTimer ? endTimer - startTimer : startTimer - endTimer;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    // Beyond 68 years the 32-bit count saturates instead of wrapping.
    if (seconds > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(seconds);
}

void Tool::ToReview() {
    Platform::OpenUrl(StoreUrl());
}

std::string_view Tool::StoreUrl() {
    return TETRAD_STORE_URL;
}

void Tool::WriteInfo(const std::string& text) {
    Log::Info(text);
}

}  // namespace tetrad
