#pragma once
// Two game screens in one process, each on an engine and a settings store of its own, playing an
// online match through the in-process loopback: the same path from the networking layer's start
// on as through the relay. Both engines step in turn on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/AdRegistration.h"
#include "game/GameMenu.h"
#include "game/GameRegistration.h"
#include "net/MyNet.h"
#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Context.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "platform/netlayer/Loopback.h"
#include "profile/Rms.h"
#include "shell/MainMenu.h"
#include "shell/ShellRegistration.h"
#include "support/TempDir.h"

namespace tetrad::testing {

// A port nobody listens on: match-making through the services fails at once, in the log only.
inline constexpr const char* kNoServices = "http://127.0.0.1:1";

class OnlineDevice {
  public:
    OnlineDevice(std::shared_ptr<netlayer::LoopbackNetwork> net, std::string name, int score,
                 std::uint64_t seed)
        : net_(std::move(net)), engine_(Options(seed)) {
        EngineScope scope(engine_);
        {
            // A store of this engine's own (an engine starts on the one in use where it is made).
            Context::Current().settings.reset();
            Settings::Open(dir_.path());
            Settings::SetInt("flash", 1);
            Rms::UserName(name);
            Rms::Score(score);
            MyNet::SetServicesUrl(kNoServices);
            MyNet::SetTransportMaker(
                [this](bool host) -> std::shared_ptr<netlayer::MessageTransport> {
                    endpoint_ = host ? net_->Host() : net_->Client();
                    return endpoint_;
                });
            engine_.scenes().LoadSceneNow("GameStart");
            engine_.RunFrames(1);
            MainMenu::gameMode = "net";
            engine_.scenes().LoadSceneNow("GameMenu");
        }
    }
    ~OnlineDevice() {
        EngineScope scope(engine_);
        MyNet::CloseServer();
        engine_.scenes().Clear();
    }
    OnlineDevice(const OnlineDevice&) = delete;
    OnlineDevice& operator=(const OnlineDevice&) = delete;

    template <class F>
    decltype(auto) On(F&& f) {
        EngineScope scope(engine_);
        return std::forward<F>(f)();
    }

    Engine& engine() { return engine_; }
    GameMenu& gm() {
        return *On([] { return GameMenu::instance.Get(); });
    }
    netlayer::LoopbackEndpoint* endpoint() { return endpoint_.get(); }

    // What would change if a rogue message were taken.
    struct Snapshot {
        std::vector<int> board;
        int turn = 0;
        bool canChess = false;
        bool isPlaying = false;
        bool timerRunning = false;
        std::string timerText;
        int score = 0;
        int totalRounds = 0;
        int winRounds = 0;
        GameMenu::NetGame state = GameMenu::NetGame::None;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Snap() {
        return On([&] {
            GameMenu& g = *GameMenu::instance.Get();
            Snapshot s;
            s.board.assign(g.board->data.begin(), g.board->data.end());
            s.turn = g.NetTurn();
            s.canChess = g.canChess;
            s.isPlaying = g.isPlaying;
            s.timerRunning = g.IsRoutineRunning("NetChessTimer");
            s.timerText = TextOf("GameMenu/timer/text");
            s.score = Rms::Score();
            s.totalRounds = Rms::TotalRounds();
            s.winRounds = Rms::WinRounds();
            s.state = g.NetGameState();
            return s;
        });
    }

    std::string TextOf(std::string_view path) {
        return On([&] {
            Object* o = engine_.scenes().FindIncludingInactive(path);
            const Text* t = o ? o->Get<Text>() : nullptr;
            return t ? t->text : std::string("<no text at ") + std::string(path) + ">";
        });
    }
    bool Shown(std::string_view path) {
        return On([&] { return engine_.scenes().Find(path) != nullptr; });
    }
    bool Tap(std::string_view path) {
        return On([&] {
            Object* o = engine_.scenes().Find(path);
            if (!o) {
                ADD_FAILURE() << "no active object \"" << path << "\" to tap";
                return false;
            }
            return engine_.TapObject(o);
        });
    }
    int Stone(int index) { return gm().board->data[static_cast<std::size_t>(index)]; }
    std::shared_ptr<NetPlayer> Own() {
        return On([] { return GameMenu::instance.Get()->GetLocalPlayer(); });
    }

  private:
    static EngineOptions Options(std::uint64_t seed) {
        EngineOptions o;
        o.assetDir = TETRAD_TEST_ASSET_DIR;
        o.screenWidth = 1080;
        o.screenHeight = 1920;
        o.seed = seed;
        return o;
    }

    TempDir dir_;
    std::shared_ptr<netlayer::LoopbackNetwork> net_;
    std::shared_ptr<netlayer::LoopbackEndpoint> endpoint_;
    Engine engine_;
};

// A host and a client on one loopback network, matched and connected.
class OnlinePair : public ::testing::Test {
  protected:
    OnlinePair() {
        BehaviourRegistry::Clear();
        RegisterShellBehaviours();
        RegisterAdBehaviours();
        RegisterGameBehaviours();
        MainMenu::SignIn = nullptr;
        Platform::SetReachableOverride(true);
        host_ = std::make_unique<OnlineDevice>(net_, "主机玩家", 100, 11);
        client_ = std::make_unique<OnlineDevice>(net_, "客户玩家", 100, 22);
    }
    // A fresh host and client on a fresh network, as at the start of a test.
    void ResetPair() {
        client_.reset();
        host_.reset();
        net_ = netlayer::LoopbackNetwork::Create();
        host_ = std::make_unique<OnlineDevice>(net_, "主机玩家", 100, 11);
        client_ = std::make_unique<OnlineDevice>(net_, "客户玩家", 100, 22);
    }
    ~OnlinePair() override {
        client_.reset();
        host_.reset();
        Platform::SetReachableOverride(std::nullopt);
        MainMenu::gameMode = std::string();
    }

    CaptureSink& log() { return *log_; }
    OnlineDevice& host() { return *host_; }
    OnlineDevice& client() { return *client_; }

    // Frames of both engines in turn.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            host_->engine().Frame(Engine::kFrame);
            client_->engine().Frame(Engine::kFrame);
        }
    }
    void RunFor(double seconds) { Frames(static_cast<int>(std::lround(seconds / Engine::kFrame))); }
    bool RunUntil(const std::function<bool()>& done, double seconds = 10.0) {
        for (int i = 0; i < static_cast<int>(seconds / Engine::kFrame); ++i) {
            if (done()) {
                return true;
            }
            Frames(1);
        }
        return done();
    }

    // Both tap the match button; the host starts its layer, then the client: both games start.
    void Connect() {
        ASSERT_TRUE(host_->Tap("matchMenu/match_bt"));
        ASSERT_TRUE(client_->Tap("matchMenu/match_bt"));
        ASSERT_TRUE(host_->On([] { return MyNet::StartHost(); }));
        client_->On([] { MyNet::StartClient(); });
        ASSERT_TRUE(RunUntil([&] {
            return host_->gm().NetGameState() == GameMenu::NetGame::Playing &&
                   client_->gm().NetGameState() == GameMenu::NetGame::Playing &&
                   host_->gm().NetTurn() >= 0 && client_->gm().NetTurn() >= 0;
        }));
    }

    OnlineDevice& Side(int side) { return side == 0 ? *host_ : *client_; }
    // The device whose player is to move.
    OnlineDevice& Mover() { return Side(host_->gm().NetTurn()); }

    // The player to move confirms `cell` (the countdown's end) and both devices see the stone.
    void Move(int cell) {
        OnlineDevice& d = Mover();
        const int colour = &d == host_.get() ? -1 : 1;
        d.On([&] { GameMenu::instance.Get()->DoChess(cell); });
        ASSERT_TRUE(RunUntil(
            [&] { return host_->Stone(cell) == colour && client_->Stone(cell) == colour; }, 2.0))
            << "cell " << cell;
    }

    ScopedLogCapture log_;
    std::shared_ptr<netlayer::LoopbackNetwork> net_ = netlayer::LoopbackNetwork::Create();
    std::unique_ptr<OnlineDevice> host_;
    std::unique_ptr<OnlineDevice> client_;
};

}  // namespace tetrad::testing
