/*
 * Text helpers for the services' HTTP side: they validate and split the base URL, escape path
 * segments, and turn server text and durations into short strings for messages. They share no
 * state. ParseBaseUrl reports a problem as std::invalid_argument, which SetUpAsync turns into a
 * failed task, and quotes the refused text through DescribeErrorBody so that the message stays on
 * one line.
 */
#include "platform/services/ServicesHttp.h"

#include "platform/engine/base/Utf8.h"
#include "platform/wire/Wire.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <utility>

namespace tetrad::services {

namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string DescribeErrorBody(std::string_view body) {
    constexpr std::size_t kMax = 300;
    // The API's own error form, read by the codec the backend writes it with; anything else (a
    // proxy's page, an empty body) is shown as it came.
    const wire::Decoded<wire::ErrorResponse> error = wire::Decode<wire::ErrorResponse>(body);
    // An empty body gives an empty text, which CheckStatus takes as its cue to use the reason
    // phrase instead.
    std::string text =
        error && !body.empty() ? error.value->error : std::string(body.substr(0, kMax));
    // Remembered before the text is shortened, for the dots added at the end: a decoded message of
    // 305 bytes becomes at most 300 bytes plus "...".
    const bool cut = text.size() > kMax;
    if (cut) {
        text = Utf8TruncateBytes(text, kMax);
    }
    // One printable line of valid UTF-8, whatever the server sent: it goes into logs.
    std::string line;
    line.reserve(text.size() + 3);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8CharLength(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        // A byte of 0x80 or more that stands alone is not a UTF-8 character.
        if (n == 1 && c >= 0x80) {
            line += '?';
        } else if (c < 0x20 || c == 0x7F) {
            // Replaced one for one, so a CR LF pair leaves two spaces.
            line += ' ';
        } else {
            line.append(text, i, n);
        }
        i += n;
    }
    if (cut) {
        line += "...";
    }
    text = std::move(line);
    return text;
}

std::string BaseUrl::SchemeHostPort() const {
    return scheme + "://" + host + ":" + std::to_string(port);
}

BaseUrl ParseBaseUrl(std::string_view text) {
    const auto bad = [&](const std::string& why) -> std::invalid_argument {
        return std::invalid_argument("services URL \"" + DescribeErrorBody(text) + "\": " + why);
    };
    BaseUrl url;
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        throw bad("expected http://HOST[:PORT][/PATH]");
    }
    url.scheme = Lower(std::string(text.substr(0, schemeEnd)));
    if (url.scheme != "http" && url.scheme != "https") {
        throw bad("the scheme must be http or https");
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    // Tested before host and path are split, so a mark in either is caught.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        throw bad("a query or fragment is not allowed");
    }
    const std::size_t slash = rest.find('/');
    // Without a slash the position is npos, and substr takes all of the rest.
    const std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) {
        throw bad("credentials in the URL are not allowed");
    }
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        // A close of 1 means "[]", brackets with no address between them.
        if (close == std::string_view::npos || close == 1) {
            throw bad("unterminated IPv6 address");
        }
        url.host = std::string(authority.substr(0, close + 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                throw bad("unexpected text after the IPv6 address");
            }
            portText = after.substr(1);
            if (portText.empty()) {
                throw bad("empty port");
            }
        }
    } else {
        // An IPv6 address without brackets fails here: "::1" splits at its last colon into host
        // ":" and port "1", and the host check refuses the colon.
        const std::size_t colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) {
                throw bad("empty port");
            }
        }
        const bool hostOk =
            !url.host.empty() && std::all_of(url.host.begin(), url.host.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                       c == '_';
            });
        if (!hostOk) {
            throw bad("missing or malformed host");
        }
    }
    if (!portText.empty()) {
        // The length limit must come before std::stoi: a very long number would throw
        // std::out_of_range, which SetUpAsync does not catch. Five digits fit an int, so 99999
        // gets as far as the range test.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })) {
            throw bad("the port must be a number from 1 to 65535");
        }
        const int port = std::stoi(std::string(portText));
        if (port < 1 || port > 65535) {
            throw bad("the port must be a number from 1 to 65535");
        }
        url.port = static_cast<std::uint16_t>(port);
    } else {
        url.port = url.scheme == "https" ? 443 : 80;
    }
    // The client's call paths begin with their own slash, so "/api//" becomes "/api" and a lone
    // "/" becomes empty.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    for (char c : path) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            throw bad("the path must not hold spaces or control characters");
        }
    }
    url.pathPrefix = std::string(path);
    return url;
}

std::string EscapePathSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : segment) {
        // Unsigned, so both halves of the byte index kHex within 0 to 15. '/' is 0x2F and becomes
        // "%2F".
        const auto c = static_cast<unsigned char>(ch);
        // '.' is escaped too: a segment "." or ".." would otherwise step out of its place.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string DescribeSeconds(double seconds) {
    // std::to_string writes six decimals: 5.0 gives "5.000000", then "5." and finally "5 s", while
    // 0.25 gives "0.25 s". The decimal point stops the stripping, so 10 keeps its own zero.
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text + " s";
}

}  // namespace tetrad::services
