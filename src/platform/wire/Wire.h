#pragma once
// The JSON bodies of the backend's HTTP API: one set of types and one codec for the server and the
// game's services client. Every decoder checks types and limits and names the offending field in
// its error, so a client learns exactly what it sent wrong and the game exactly what the server
// answered wrong ("field \"data.RelayJoinCode.value\": must be a string"). Unknown fields are
// ignored, so either side may add some.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tetrad::wire {

// Limits of what a request may carry.
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr int kMaxLobbyPlayers = 100;
inline constexpr std::size_t kMaxDataEntries = 32;
inline constexpr std::size_t kMaxDataKeyBytes = 64;
inline constexpr std::size_t kMaxDataValueBytes = 2048;
inline constexpr std::size_t kMaxFilters = 8;
inline constexpr std::size_t kMaxOrders = 4;
inline constexpr std::size_t kMaxFilterValueBytes = 256;
inline constexpr int kMaxRelayConnections = 100;
inline constexpr std::size_t kMaxRegionBytes = 64;
inline constexpr std::size_t kJoinCodeLength = 6;

// Sizes of an allocation's byte fields: the id, the DTLS pre-shared key and the relay token.
inline constexpr std::size_t kAllocationTagBytes = 16;
inline constexpr std::size_t kAllocationKeyBytes = 32;
inline constexpr std::size_t kRelayTokenBytes = 44;

// A body that does not fit its type: `field` is the path of the offending value ("" for the
// body itself), `what()` the whole sentence for the client.
class WireError : public std::runtime_error {
  public:
    WireError(std::string field, const std::string& problem);
    const std::string& field() const { return field_; }

  private:
    std::string field_;
};

// Who may read a data entry: everybody who lists or joins, members only, or the host only.
inline constexpr std::string_view kVisibilityPublic = "public";
inline constexpr std::string_view kVisibilityMember = "member";
inline constexpr std::string_view kVisibilityPrivate = "private";

struct DataObject {
    std::string value;
    std::string visibility = std::string(kVisibilityPublic);
    std::string index;  // "" or a query slot: S1..S5 (text), N1..N5 (number)
    bool operator==(const DataObject&) const = default;
};
using DataMap = std::map<std::string, DataObject>;

// The lobby data entry in which the host publishes its relay allocation's join code: the game
// writes and reads it, the backend ends the lobby with the allocation it names.
inline constexpr const char* kRelayJoinCodeKey = "RelayJoinCode";

struct LobbyPlayer {
    std::string id;
    bool operator==(const LobbyPlayer&) const = default;
};

struct Lobby {
    std::string id;  // UUID text
    std::string lobbyCode;
    std::string name;
    std::string hostId;
    int maxPlayers = 0;
    int availableSlots = 0;
    bool isPrivate = false;
    std::vector<LobbyPlayer> players;  // the host first, then in joining order
    DataMap data;                      // only the entries the reader may see
    std::string created;               // RFC 3339 UTC with microseconds
    bool operator==(const Lobby&) const = default;
};

struct SignInResponse {
    std::string playerId;
    std::string token;
    bool operator==(const SignInResponse&) const = default;
};

struct CreateLobbyRequest {
    std::string name;
    int maxPlayers = 0;
    bool isPrivate = false;
    DataMap data;
    bool operator==(const CreateLobbyRequest&) const = default;
};

// Fields a query may filter or order by (besides the index slots S1..S5 and N1..N5), and the
// comparisons it knows: EQ NE LT LE GT GE.
inline constexpr std::string_view kFieldAvailableSlots = "AvailableSlots";
inline constexpr std::string_view kFieldMaxPlayers = "MaxPlayers";
inline constexpr std::string_view kFieldCreated = "Created";
inline constexpr std::string_view kFieldName = "Name";

struct QueryFilter {
    std::string field;
    std::string op;  // EQ NE LT LE GT GE
    std::string value;
    bool operator==(const QueryFilter&) const = default;
};

struct QueryOrder {
    std::string field;
    bool asc = false;
    bool operator==(const QueryOrder&) const = default;
};

struct QueryRequest {
    std::vector<QueryFilter> filters;
    std::vector<QueryOrder> order;  // empty: newest first
    int count = 10;                 // the server caps it
    bool operator==(const QueryRequest&) const = default;
};

struct QueryResponse {
    std::vector<Lobby> results;
    bool operator==(const QueryResponse&) const = default;
};

struct Region {
    std::string id;
    bool operator==(const Region&) const = default;
};

struct RegionsResponse {
    std::vector<Region> regions;
    bool operator==(const RegionsResponse&) const = default;
};

struct CreateAllocationRequest {
    int maxConnections = 0;
    std::string region;  // "" for the first region
    bool operator==(const CreateAllocationRequest&) const = default;
};

struct RelayServer {
    std::string connectionType;  // "dtls"
    std::string host;
    int port = 0;
    bool operator==(const RelayServer&) const = default;
};

// An allocation as created for a host, or as joined by a client (then with the host's token).
struct Allocation {
    std::string allocationId;  // UUID text
    std::vector<std::uint8_t> allocationTag;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> relayToken;
    std::vector<std::uint8_t> hostRelayToken;  // empty for a host's own allocation
    std::vector<RelayServer> servers;
    std::string region;
    bool operator==(const Allocation&) const = default;
};

struct JoinCodeResponse {
    std::string joinCode;
    bool operator==(const JoinCodeResponse&) const = default;
};

struct JoinRelayRequest {
    std::string joinCode;
    bool operator==(const JoinRelayRequest&) const = default;
};

struct ErrorResponse {
    std::string error;
    bool operator==(const ErrorResponse&) const = default;
};

// JSON forms. FromJson throws WireError naming the field.
// NOLINTBEGIN(bugprone-macro-parentheses): T names a type, which cannot be parenthesised
#define TETRAD_WIRE_TYPE(T)                \
    nlohmann::json ToJson(const T& value); \
    void FromJson(const nlohmann::json& json, T& out);
// NOLINTEND(bugprone-macro-parentheses)
TETRAD_WIRE_TYPE(DataObject)
TETRAD_WIRE_TYPE(Lobby)
TETRAD_WIRE_TYPE(SignInResponse)
TETRAD_WIRE_TYPE(CreateLobbyRequest)
TETRAD_WIRE_TYPE(QueryRequest)
TETRAD_WIRE_TYPE(QueryResponse)
TETRAD_WIRE_TYPE(RegionsResponse)
TETRAD_WIRE_TYPE(CreateAllocationRequest)
TETRAD_WIRE_TYPE(Allocation)
TETRAD_WIRE_TYPE(JoinCodeResponse)
TETRAD_WIRE_TYPE(JoinRelayRequest)
TETRAD_WIRE_TYPE(ErrorResponse)
#undef TETRAD_WIRE_TYPE

// The outcome of decoding a body: the value, or the sentence that says what is wrong with it.
template <class T>
struct Decoded {
    std::optional<T> value;
    std::string error;
    std::string field;
    explicit operator bool() const { return value.has_value(); }
};

// Parses and validates a whole body; never throws. An empty body counts as `{}`.
template <class T>
Decoded<T> Decode(std::string_view body) {
    Decoded<T> result;
    try {
        nlohmann::json json = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body);
        T value{};
        FromJson(json, value);
        result.value = std::move(value);
    } catch (const nlohmann::json::parse_error& e) {
        result.error = "malformed JSON at byte " + std::to_string(e.byte);
    } catch (const WireError& e) {
        result.error = e.what();
        result.field = e.field();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

// Throws std::invalid_argument when a text of the value is not valid UTF-8.
std::string Dump(const nlohmann::json& json);
template <class T>
std::string Encode(const T& value) {
    return Dump(ToJson(value));
}

// Microseconds since the Unix epoch as RFC 3339 UTC text ("2026-12-24T03:36:34.123456Z"), and
// back (any RFC 3339 time with 'Z' or an offset, fraction optional).
std::string FormatTimestamp(std::int64_t unixMicros);
std::optional<std::int64_t> ParseTimestamp(std::string_view text);

// Query fields: the lobby's own and the data index slots.
bool IsQueryField(std::string_view field);
bool IsNumericQueryField(std::string_view field);
bool IsQueryOp(std::string_view op);
// A number as a filter value carries it: an optional '-' and decimal digits, or for N1..N5 any
// finite decimal.
std::optional<double> ParseNumber(std::string_view text, bool integerOnly);

}  // namespace tetrad::wire
