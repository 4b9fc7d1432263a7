// The socket addresses of WsLink.h, shared by every platform's WsLink.
#include <charconv>

#include "platform/transport/SocketBind.h"
#include "platform/transport/WsLink.h"

namespace tetrad::transport {

std::optional<WsUrl> ParseWsUrl(std::string_view url) {
    WsUrl out;
    if (url.starts_with("ws://")) {
        url.remove_prefix(5);
    } else if (url.starts_with("wss://")) {
        url.remove_prefix(6);
        out.secure = true;
    } else {
        return std::nullopt;
    }
    const std::size_t slash = url.find('/');
    // Without a slash this takes the whole rest, and the target keeps its default "/".
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) {
        out.target = std::string(url.substr(slash));
    }
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        out.target.find('#') != std::string::npos) {
        return std::nullopt;
    }
    std::string_view portText;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // A bracket closing at index 1 is "[]", an empty host.
        if (close == std::string_view::npos || close < 2) {
            return std::nullopt;
        }
        out.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            portText = rest.substr(1);
        }
    } else {
        // An IPv6 address without brackets is refused: fe80::1 splits into host fe80 and port text
        // ":1", which is no number.
        const std::size_t colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (out.host.empty()) {
        return std::nullopt;
    }
    out.port = out.secure ? 443 : 80;
    // The test for a final colon catches "host:", whose port text is empty but must not pass as
    // the default port.
    if (!portText.empty() || authority.back() == ':') {
        unsigned port = 0;
        const auto [end, ec] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // Comparing `end` refuses trailing characters, as in "80x". The range is checked while the
        // value is still unsigned, before the cast could turn 65536 into 0.
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
            port == 0 || port > 65535) {
            return std::nullopt;
        }
        out.port = static_cast<std::uint16_t>(port);
    }
    return out;
}

std::string RelaySocketUrl(const std::string& connectionType, const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return connectionType + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) +
           kRelaySocketPath;
}

}  // namespace tetrad::transport
