// Frames from an untrusted peer. The decoder either refuses a frame or gives back a message that
// encodes to the very same bytes; and a host and a client layer take any sequence of frames from
// their peer without crashing, leaking or reading out of bounds.
//
// Input: the whole input is tried as one frame; then it is read as records
// [u8 direction][u16 length, little-endian][length bytes], each sent as one frame, direction bit 0
// clear to the host layer (from its client 1, which has said hello), set to the client layer (from
// its host, which has welcomed it and spawned object 1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "platform/netlayer/Loopback.h"
#include "platform/netlayer/NetSession.h"

namespace {

using namespace tetrad::netlayer;

constexpr RemoteCall<std::int32_t, std::int32_t> kScore{1, RpcTarget::Host};
constexpr RemoteCall<std::string> kLast{2, RpcTarget::Clients};
constexpr RemoteCall<bool> kStop{3, RpcTarget::Clients};

class FuzzPlayer : public ReplicatedObject {
  public:
    explicit FuzzPlayer(NetSession& net) {
        Handle(kScore, [this](std::int32_t a, std::int32_t) {
            if (IsServer()) {
                score.Set(a);
            }
        });
        Handle(kLast, [this](const std::string& s) { last = s; });
        // A call whose handler stops its own layer, as a lost game does.
        Handle(kStop, [&net](bool stop) {
            if (stop) {
                net.Shutdown();
            }
        });
        name.AddChangeHandler([this](const std::string&, const std::string& next) { last = next; });
    }
    std::string TypeName() const override { return "FuzzPlayer"; }
    void OnNetworkSpawn() override {
        if (OwnedHere() && !IsServer()) {
            Send(kScore, 1, 2);
        }
    }

    ReplicatedValue<std::int32_t> score{*this};
    ReplicatedValue<std::string> name{*this};
    std::string last;
};

void CheckRoundTrip(std::span<const std::uint8_t> frame) {
    auto message = Decode(frame);
    if (!message) {
        return;
    }
    auto again = Encode(*message);
    if (!again || again->size() != frame.size() ||
        !std::equal(again->begin(), again->end(), frame.begin())) {
        std::abort();
    }
}

Bytes Frame(const WireMessage& message) {
    return Encode(message).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    CheckRoundTrip(input);

    // The host layer and a client that speaks raw frames.
    auto hostSide = LoopbackNetwork::Create();
    NetSession host;
    host.SetPlayerFactory([&host] { return std::make_shared<FuzzPlayer>(host); });
    host.StartHost(hostSide->Host());
    auto rawClient = hostSide->Client();
    rawClient->Poll();
    rawClient->Send(0, Frame(HelloMsg{}));
    rawClient->Poll();
    host.Update();

    // The client layer and a host that speaks raw frames.
    auto clientSide = LoopbackNetwork::Create();
    auto rawHost = clientSide->Host();
    NetSession client;
    client.SetPlayerFactory([&client] { return std::make_shared<FuzzPlayer>(client); });
    client.StartClient(clientSide->Client());
    client.Update();
    rawHost->Poll();
    Writer empty;
    NetCodec<std::string>::Write(empty, "");
    Writer zero;
    NetCodec<std::int32_t>::Write(zero, 0);
    rawHost->Send(1, Frame(WelcomeMsg{1}));
    rawHost->Send(1, Frame(SpawnMsg{1, 0, "FuzzPlayer", {zero.Take(), empty.Take()}}));
    rawHost->Poll();
    client.Update();

    std::size_t pos = 0;
    while (pos + 3 <= size) {
        const bool toClient = (data[pos] & 1) != 0;
        const std::size_t length = data[pos + 1] | (std::size_t{data[pos + 2]} << 8);
        pos += 3;
        if (length > size - pos) {
            break;
        }
        auto frame = input.subspan(pos, length);
        pos += length;
        CheckRoundTrip(frame);
        if (toClient) {
            rawHost->Send(1, frame);
            rawHost->Poll();
            client.Update();
        } else {
            rawClient->Send(0, frame);
            rawClient->Poll();
            host.Update();
        }
    }
    host.Shutdown();
    client.Shutdown();
    return 0;
}
