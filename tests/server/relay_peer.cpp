// A relay host or client in a process of its own, for tests that kill it: binds with the token and
// key given in hex, prints "connected" when a peer is there and echoes every message back.
#include <cstdio>
#include <string>

#include "platform/engine/base/Hex.h"
#include "platform/transport/RelayEndpoint.h"
#include "relay/RelayToken.h"

int main(int argc, char** argv) {
    using namespace tetrad;
    if (argc != 6 || (std::string(argv[1]) != "host" && std::string(argv[1]) != "client")) {
        std::fprintf(stderr, "usage: relay_peer host|client HOST PORT TOKEN_HEX KEY_HEX\n");
        return 2;
    }
    const auto role = std::string(argv[1]) == "host" ? transport::RelayEndpoint::Role::Host
                                                     : transport::RelayEndpoint::Role::Client;
    ++argv;
    const auto token = FromHex(argv[3]);
    const auto key = FromHex(argv[4]);
    if (!token || !key) {
        std::fprintf(stderr, "relay_peer: token and key must be hex\n");
        return 2;
    }
    transport::RelayConfig config;
    config.host = argv[1];
    config.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
    config.key = *key;
    config.relayToken = *token;
    transport::RelayEndpoint endpoint(role, config);
    while (true) {
        endpoint.WaitForEvent(1.0);
        for (const auto& e : endpoint.Poll()) {
            switch (e.type) {
                case transport::EndpointEvent::Type::Connected:
                    std::printf("connected\n");
                    std::fflush(stdout);
                    break;
                case transport::EndpointEvent::Type::Message:
                    endpoint.Send(e.connection, e.data);
                    break;
                case transport::EndpointEvent::Type::Stopped:
                    std::fprintf(stderr, "relay_peer: stopped: %s\n", e.reason.c_str());
                    return 1;
                default:
                    break;
            }
        }
    }
}
