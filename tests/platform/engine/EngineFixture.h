#pragma once
// A virtual-clock engine for tests: the real assets or a fixture directory, the log captured, and
// helpers to tap objects by path and to run the clock. Web addresses are recorded, never opened.
//
//   class MyTest : public tetrad::test::EngineFixture {
//     protected:
//       MyTest() { RegisterMyBehaviours(); LoadScene("GameMenu"); }
//   };
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Audio.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Log.h"

namespace tetrad::test {

// The asset-style directory of the engine's own test layouts (it holds layouts/).
inline std::filesystem::path FixtureAssets() {
    return std::filesystem::path(TETRAD_TEST_SOURCE_DIR) / "fixtures";
}

inline std::filesystem::path GameAssets() {
    return TETRAD_TEST_ASSET_DIR;
}

class EngineFixture : public ::testing::Test {
  protected:
    explicit EngineFixture(std::filesystem::path assetDir = GameAssets(), int screenWidth = 720,
                           int screenHeight = 1280)
        : engine_(Options(std::move(assetDir), screenWidth, screenHeight)) {
        Platform::SetUrlOpener([this](std::string_view url) {
            opened_.emplace_back(url);
            return true;
        });
    }
    ~EngineFixture() override {
        Platform::SetUrlOpener(nullptr);
        Platform::SetReachableOverride(std::nullopt);
    }

    Engine& engine() { return engine_; }
    SceneHost& scenes() { return engine_.scenes(); }
    CaptureSink& log() { return *capture_; }
    RecordingAudioBackend& audio() { return dynamic_cast<RecordingAudioBackend&>(engine_.audio()); }
    const std::vector<std::string>& OpenedUrls() const { return opened_; }

    // Loads a scene at once (throws LayoutError on a bad file).
    void LoadScene(std::string_view name) { scenes().LoadSceneNow(name); }

    // Scene-wide, inactive objects included; a missing object fails the test.
    Object* Find(std::string_view path) {
        Object* obj = scenes().FindIncludingInactive(path);
        if (!obj) {
            ADD_FAILURE() << "no object \"" << path << "\"";
        }
        return obj;
    }

    // Taps the centre of the active object at `path` and runs one frame. Returns whether that
    // object took the tap (something drawn over it may take it instead).
    bool Tap(std::string_view path) {
        Object* obj = scenes().Find(path);
        if (!obj) {
            ADD_FAILURE() << "no active object \"" << path << "\" to tap";
            return false;
        }
        const bool took = engine_.TapObject(obj);
        engine_.Frame(Engine::kFrame);
        return took;
    }

    void Type(std::string_view text) {
        engine_.input().QueueText(std::string(text));
        engine_.Frame(Engine::kFrame);
    }

    void Key(std::string_view name) {
        engine_.input().QueueKey(std::string(name));
        engine_.Frame(Engine::kFrame);
    }

    void RunFor(double seconds) { engine_.RunFor(seconds); }
    void Frames(int frames) { engine_.RunFrames(frames); }

  private:
    static EngineOptions Options(std::filesystem::path dir, int w, int h) {
        EngineOptions o;
        o.assetDir = std::move(dir);
        o.screenWidth = w;
        o.screenHeight = h;
        return o;
    }

    ScopedLogCapture capture_;  // before the engine: it sees the engine's whole life
    Engine engine_;
    std::vector<std::string> opened_;
};

}  // namespace tetrad::test
