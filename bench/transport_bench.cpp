// The reliable channel towards a peer that has fallen silent with a full window (256 messages)
// in flight: datagrams a second it still sends over the 4.5 s before it gives the peer up
// (datagrams_per_s), after a few exchanges measured the round trip at 2 ms. The clock is the
// channel's own virtual one, 1 ms a step, so the figure does not depend on the machine.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/transport/ReliableChannel.h"

namespace {

using tetrad::transport::ChannelOptions;
using tetrad::transport::DatagramLink;
using tetrad::transport::ReliableChannel;

struct Queue : DatagramLink {
    std::deque<std::vector<std::uint8_t>> packets;
    void SendDatagram(std::span<const std::uint8_t> d) override {
        packets.emplace_back(d.begin(), d.end());
    }
};

void BM_DatagramsToASilentPeer(benchmark::State& state) {
    double perSecond = 0;
    for (auto _ : state) {
        Queue toB, toA;
        double now = 0;
        ReliableChannel a(
            toB, ChannelOptions{}, [](std::span<const std::uint8_t>) {}, now);
        ReliableChannel b(
            toA, ChannelOptions{}, [](std::span<const std::uint8_t>) {}, now);
        bool bAlive = true;
        auto step = [&] {
            now += 0.001;
            for (auto [from, to] : {std::pair{&toB, &b}, {&toA, &a}}) {
                while (!from->packets.empty()) {
                    if (bAlive) {
                        to->OnDatagram(from->packets.front(), now);
                    }
                    from->packets.pop_front();
                }
            }
            a.Tick(now);
            if (bAlive) {
                b.Tick(now);
            }
        };
        const std::vector<std::uint8_t> message(64, 7);
        for (int i = 0; i < 20; ++i) {
            a.Send(message, now);
            for (int k = 0; k < 10; ++k) {
                step();
            }
        }
        bAlive = false;
        for (std::size_t i = 0; i < a.options().window; ++i) {
            a.Send(message, now, false);
        }
        a.Flush(now);
        const auto before = a.stats().datagramsSent;
        for (int k = 0; k < 4500; ++k) {
            step();
        }
        perSecond = static_cast<double>(a.stats().datagramsSent - before) / 4.5;
    }
    state.counters["datagrams_per_s"] = perSecond;
}
BENCHMARK(BM_DatagramsToASilentPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
