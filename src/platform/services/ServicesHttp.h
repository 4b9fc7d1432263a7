#pragma once
// The client's side of HTTP that is not the API's JSON (that is platform/wire): the services URL,
// path segments that cannot step out of their place, and error answers made safe for a log line.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tetrad::services {

// The text of an error answer {"error": "..."}, made safe for one log line: control characters
// become spaces, malformed UTF-8 '?', at most 300 bytes and "..." after a cut. For a body without
// one, the start of the body as text; empty for an empty body.
std::string DescribeErrorBody(std::string_view body);

// http://HOST[:PORT][/PATH] or https://...; IPv6 hosts in brackets. Throws std::invalid_argument
// with a message for the player's log (credentials, queries and fragments are refused).
struct BaseUrl {
    std::string scheme;  // "http" or "https"
    std::string host;    // as written, brackets included for IPv6
    std::uint16_t port = 0;
    std::string pathPrefix;  // "" or "/PATH" without a trailing slash
    std::string SchemeHostPort() const;
};
BaseUrl ParseBaseUrl(std::string_view text);

// Percent-encodes everything but RFC 3986's unreserved characters (and '.'), so an id can never
// change the path it is put into.
std::string EscapePathSegment(std::string_view segment);

// A timeout as the error texts give it: "5 s", "0.25 s".
std::string DescribeSeconds(double seconds);

}  // namespace tetrad::services
