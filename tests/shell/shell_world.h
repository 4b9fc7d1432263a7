/*
 * ShellAssets builds a directory of layouts, and ShellWorld runs an engine on it. The world first
 * clears state that belongs to the process and not to the engine, registers the shell's
 * behaviours, and then creates the engine with a recording audio backend. Tests load a scene, tap
 * objects and run frames, then look at objects and recorded sounds. The assets must outlive the
 * world, whose engine is pointed at their directory. Because of the shared process state, two
 * worlds should not be alive at once.
 */
#pragma once
// A running engine with the shell's behaviours, on a fresh settings store and a private copy of
// the shell's layouts (plus a bare "GameMenu" scene standing in for the game screen), driven on
// the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/adsdk/Ads.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "platform/engine/base/settings_temp_dir.h"
#include "shell/MainMenu.h"
#include "shell/ShellRegistration.h"

namespace tetrad::testing {

// Copies of the shell's own assets, so another screen's layouts never enter these tests.
class ShellAssets {
  public:
    ShellAssets() {
        namespace fs = std::filesystem;
        const fs::path src = TETRAD_TEST_ASSET_DIR;
        // The folders come first, because copying or writing a file does not create its parent
        // directory.
        fs::create_directories(dir_.path() / "layouts" / "templates");
        fs::create_directories(dir_.path() / "ads");
        for (const char* scene : {"GameStart", "Flash", "MainMenu"}) {
            Copy(src / "layouts" / (std::string(scene) + ".json"),
                 dir_.path() / "layouts" / (std::string(scene) + ".json"));
        }
        for (const char* panel : {"Waiting", "ErrInfo", "userInfo"}) {
            Copy(src / "layouts" / "templates" / (std::string(panel) + ".json"),
                 dir_.path() / "layouts" / "templates" / (std::string(panel) + ".json"));
        }
        Copy(src / "ads" / "house.json", dir_.path() / "ads" / "house.json");
        Write("layouts/GameMenu.json",
              R"({"children": [{"name": "Canvas", "children": [{"name": "gameScreen"}]}]})");
    }

    const std::filesystem::path& path() const { return dir_.path(); }

    // Replaces a file that is already there, so a test can put its own layout over a copied one
    // before loading it. The parent folder must exist.
    void Write(const std::string& relative, const std::string& text) const {
        std::ofstream out(dir_.path() / relative, std::ios::binary | std::ios::trunc);
        out << text;
    }

  private:
    static void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
        // With an error code, a failed copy is recorded as a test failure that names the file, and
        // the constructor carries on instead of throwing.
        std::error_code ec;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            ADD_FAILURE() << "cannot copy " << from << ": " << ec.message();
        }
    }

    TempDir dir_;
};

// By default the shell is told that the network is unreachable, so results don't depend on the
// machine. An empty value sets no fixed answer.
struct WorldOptions {
    int width = 1080;
    int height = 1920;
    std::optional<bool> reachable = false;
};

class ShellWorld {
  public:
    explicit ShellWorld(const ShellAssets& assets, WorldOptions options = {}) {
        // Repeated until nothing was run, because a task may queue another one. This empties what
        // an earlier test left behind before the new engine exists.
        while (MainThread::Drain() > 0) {
        }
        adsdk::Advertisement::Reset();
        BehaviourRegistry::Clear();
        RegisterShellBehaviours();
        MainMenu::gameMode.clear();
        MainMenu::SignIn = nullptr;
        Platform::SetReachableOverride(options.reachable);
        engine_ = std::make_unique<Engine>(
            EngineOptions{assets.path(), options.width, options.height, std::nullopt});
        auto backend = std::make_unique<RecordingAudioBackend>();
        // The engine takes ownership of the backend below, so the plain pointer has to be taken
        // before the move. It is valid for as long as the engine lives.
        audio_ = backend.get();
        engine_->SetAudioBackend(std::move(backend));
    }
    ~ShellWorld() {
        // The engine goes first, so that whatever its teardown queues or changes is still covered
        // by the resets that follow.
        engine_.reset();
        adsdk::Advertisement::Reset();
        while (MainThread::Drain() > 0) {
        }
        Platform::SetReachableOverride(std::nullopt);
        Platform::SetUrlOpener(nullptr);
        MainMenu::SignIn = nullptr;
    }
    ShellWorld(const ShellWorld&) = delete;
    ShellWorld& operator=(const ShellWorld&) = delete;

    Engine& engine() { return *engine_; }
    SceneManager& scenes() { return engine_->scenes(); }
    RecordingAudioBackend& audio() { return *audio_; }
    const std::string& scene() const { return engine_->scenes().CurrentScene(); }

    void Load(std::string_view name) { engine_->scenes().LoadSceneNow(name); }
    void Frames(int n) { engine_->RunFrames(n); }
    // Whole 1/60 s frames covering the seconds.
    void Run(double seconds) { engine_->RunFor(seconds); }

    Object* Find(std::string_view path) { return engine_->scenes().Find(path); }
    // Taps what is drawn at the object's centre and runs the frame that applies it.
    bool Tap(std::string_view path) {
        Object* obj = Find(path);
        EXPECT_NE(obj, nullptr) << "no active object " << path;
        // The result is kept before the frame runs, as the tap may remove the object or change the
        // scene.
        const bool hit = engine_->TapObject(obj);
        Frames(1);
        return hit;
    }
    // Active objects of that name that are not about to go.
    int Count(std::string_view name) {
        int n = 0;
        for (Object* root : engine_->scenes().Roots()) {
            root->ForEach(
                [&](Object& o) {
                    // A panel that was replaced in this frame can still be in the tree, so those
                    // marked for destruction are left out, or a replacement would count as two.
                    if (o.Name() == name && o.ActiveInHierarchy() && !o.DestroyPending()) {
                        ++n;
                    }
                },
                false);
        }
        return n;
    }

  private:
    std::unique_ptr<Engine> engine_;
    RecordingAudioBackend* audio_ = nullptr;
};

}  // namespace tetrad::testing
