#pragma once
// JSON forms of the backend's requests and answers, the base64 of its byte fields, and the services
// URL. Pure functions without I/O: the decoders take whatever a server sent, so they never trust it
// and fail with a DecodeError that names the offending field.
//
// Field names are the backend's (camelCase). Where its API leaves a form open: a data entry's
// "visibility" is "public", "member" or "private" (read in any case, missing means public); its
// "index" is "S1".."S5" or "N1".."N5", left out when there is none; a lobby's "created" may be text
// or an integer; query fields are "AvailableSlots", "MaxPlayers", "Name", "Created", "S1".."S5" and
// operators "EQ", "NE", "LT", "LE", "GT", "GE". Byte fields must have their documented sizes (16,
// 32 and 44 bytes). Unknown fields in answers are ignored.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/ServicesTypes.h"

namespace tetrad::services::wire {

class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Request bodies. Throw std::invalid_argument for a text that is not valid UTF-8.
std::string EncodeCreateLobby(const std::string& name, int maxPlayers,
                              const CreateLobbyOptions& options);
std::string EncodeQuery(const QueryLobbiesOptions& options);
std::string EncodeCreateAllocation(int maxConnections, const std::string& region);
std::string EncodeJoinCode(const std::string& joinCode);

// Answers.
struct SignInAnswer {
    std::string playerId;
    std::string token;
};
SignInAnswer DecodeSignIn(std::string_view body);
Lobby DecodeLobby(std::string_view body);
QueryResponse DecodeQueryResponse(std::string_view body);
std::vector<Region> DecodeRegions(std::string_view body);
Allocation DecodeAllocation(std::string_view body);
std::string DecodeJoinCode(std::string_view body);
JoinAllocation DecodeJoinAllocation(std::string_view body);

// The text of an error answer {"error": "..."}, made safe for one log line: control characters
// become spaces, malformed UTF-8 '?', at most 300 bytes and "..." after a cut. For a body without
// one, the start of the body as text; empty for an empty body.
std::string DescribeErrorBody(std::string_view body);

// RFC 4648 base64 with padding. The decoder is strict: no whitespace, no missing padding, no stray
// characters; nothing for anything else.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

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

}  // namespace tetrad::services::wire
