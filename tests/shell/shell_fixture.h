#pragma once
// The engine fixture with the shell's behaviours, a fresh settings store and a private copy of
// the shell's layouts (plus a bare "GameMenu" scene standing in for the game screen), so another
// screen's layouts never enter these tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ads/AdRegistration.h"
#include "platform/adsdk/Ads.h"
#include "platform/engine/EngineFixture.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/settings_temp_dir.h"
#include "shell/MainMenu.h"
#include "shell/ShellRegistration.h"

namespace tetrad::testing {

class ShellAssets {
  public:
    ShellAssets() {
        namespace fs = std::filesystem;
        const fs::path src = TETRAD_TEST_ASSET_DIR;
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

    void Write(const std::string& relative, const std::string& text) const {
        WriteBytes(dir_.path() / relative, text);
    }

  private:
    static void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::error_code ec;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            ADD_FAILURE() << "cannot copy " << from << ": " << ec.message();
        }
    }

    TempDir dir_;
};

// Made before the engine and gone after it: the engine's last acts still see the store. Every
// fixture that runs the shell's behaviours on an engine starts from this.
struct ShellState {
    ShellState() {
        ResetProcessState();
        BehaviourRegistry::Clear();
        RegisterShellBehaviours();
        RegisterAdBehaviours();  // the start-up scene keeps the advertising component alive
    }
    ~ShellState() { ResetProcessState(); }

    // What outlives an engine in this process.
    static void ResetProcessState() {
        while (MainThread::Drain() > 0) {
        }
        Tweens::KillAll();
        adsdk::Advertisement::Reset();
        MainMenu::gameMode = std::string();
        MainMenu::SignIn = nullptr;
    }

    TempSettings store;
};

struct ShellGround : ShellState {
    ShellAssets assets;
};

class ShellFixture : protected ShellGround, public test::EngineFixture {
  protected:
    explicit ShellFixture(int width = 1080, int height = 1920)
        : EngineFixture(assets.path(), width, height) {
        Platform::SetReachableOverride(false);
    }

    const std::string& CurrentScene() { return scenes().CurrentScene(); }

    // The app ends (everything goes, kept-alive objects included) and starts again on the same
    // store: a new launch within one engine.
    void Relaunch() {
        scenes().Clear();
        ResetProcessState();
        LoadScene("GameStart");
    }

    // Active objects of that name that are not on their way out.
    int Count(std::string_view name) {
        int n = 0;
        for (Object* root : scenes().Roots()) {
            root->ForEach(
                [&](Object& o) {
                    if (o.Name() == name && o.ActiveInHierarchy() && !o.DestroyPending()) {
                        ++n;
                    }
                },
                false);
        }
        return n;
    }
};

}  // namespace tetrad::testing
