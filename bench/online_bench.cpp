// Online play on the in-process loopback, two game screens stepped frame by frame as fast as they
// run: from the joining player's start to both player objects spawned on both devices, and from a
// move's commit on one device to its stone on the other. The "frames" counter is what a player
// waits at 60 frames a second; the time is the work those frames cost.
#include <benchmark/benchmark.h>

#include <memory>

#include "game/online_pair.h"

namespace tetrad {
namespace {

using testing::OnlineDevice;

struct Pair {
    Pair() {
        BehaviourRegistry::Clear();
        RegisterShellBehaviours();
        RegisterAdBehaviours();
        RegisterGameBehaviours();
        Platform::SetReachableOverride(true);
        host = std::make_unique<OnlineDevice>(net, "主机", 100, 1);
        client = std::make_unique<OnlineDevice>(net, "客户", 100, 2);
    }
    ~Pair() {
        client.reset();
        host.reset();
        Platform::SetReachableOverride(std::nullopt);
    }
    void Frame() {
        host->engine().Frame(Engine::kFrame);
        client->engine().Frame(Engine::kFrame);
    }
    bool BothSpawned() {
        return host->On([] { return MyNet::GetNetObjs().size(); }) == 2 &&
               client->On([] { return MyNet::GetNetObjs().size(); }) == 2;
    }

    ScopedLogCapture log;  // keeps the log out of the figures' output
    std::shared_ptr<netlayer::LoopbackNetwork> net = netlayer::LoopbackNetwork::Create();
    std::unique_ptr<OnlineDevice> host;
    std::unique_ptr<OnlineDevice> client;
};

void BM_JoinToBothSpawned(benchmark::State& state) {
    long frames = 0;
    long joins = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pair = std::make_unique<Pair>();
        pair->host->On([] { MyNet::StartHost(); });
        pair->Frame();
        state.ResumeTiming();
        pair->client->On([] { MyNet::StartClient(); });
        int n = 0;
        while (!pair->BothSpawned() && n < 600) {
            pair->Frame();
            ++n;
        }
        state.PauseTiming();
        if (!pair->BothSpawned()) {
            state.SkipWithError("the players never spawned");
            break;
        }
        frames += n;
        ++joins;
        pair.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) /
                                                  static_cast<double>(joins > 0 ? joins : 1));
}
BENCHMARK(BM_JoinToBothSpawned)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_MoveCommitToStoneOnTheOtherDevice(benchmark::State& state) {
    Pair pair;
    pair.host->On([] { MyNet::StartHost(); });
    pair.client->On([] { MyNet::StartClient(); });
    pair.host->Tap("matchMenu/match_bt");
    pair.client->Tap("matchMenu/match_bt");
    for (int i = 0; i < 240 && (pair.host->gm().NetTurn() < 0 || pair.client->gm().NetTurn() < 0);
         ++i) {
        pair.Frame();
    }
    if (pair.client->gm().NetTurn() < 0) {
        state.SkipWithError("the game never started");
        return;
    }
    constexpr int kCell = 60;
    long frames = 0;
    long moves = 0;
    for (auto _ : state) {
        const int side = pair.host->gm().NetTurn();
        OnlineDevice& mover = side == 0 ? *pair.host : *pair.client;
        OnlineDevice& other = side == 0 ? *pair.client : *pair.host;
        mover.On([] { GameMenu::instance.Get()->DoChess(kCell); });
        int n = 0;
        while (other.Stone(kCell) == 0 && n < 60) {
            pair.Frame();
            ++n;
        }
        state.PauseTiming();
        if (other.Stone(kCell) == 0) {
            state.SkipWithError("the stone never arrived");
            break;
        }
        frames += n;
        ++moves;
        // The same empty board for the next move; the turn has passed to the other side.
        for (OnlineDevice* d : {pair.host.get(), pair.client.get()}) {
            d->On([] { GameMenu::instance.Get()->Reset(); });
        }
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) /
                                                  static_cast<double>(moves > 0 ? moves : 1));
}
BENCHMARK(BM_MoveCommitToStoneOnTheOtherDevice)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tetrad

BENCHMARK_MAIN();
