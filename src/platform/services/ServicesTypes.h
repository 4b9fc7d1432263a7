#pragma once
// Values the online backend sends and takes: lobbies with their data entries, the lobby query,
// relay regions and allocations. Plain structs; their JSON forms are in ServicesWire.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tetrad::services {

// A lobby member. The backend knows a member by the bearer token, so only the id travels.
struct Player {
    std::string id;
    bool operator==(const Player&) const = default;
};

// Who may read a lobby data entry: everyone who queries or joins, members only, or the host only.
enum class Visibility { Public, Member, Private };

// The indexed slot an entry is stored in, so that a query can filter on it; None for no index.
enum class DataIndex { None, S1, S2, S3, S4, S5, N1, N2, N3, N4, N5 };

struct DataObject {
    std::string value;
    Visibility visibility = Visibility::Public;
    DataIndex index = DataIndex::None;
    bool operator==(const DataObject&) const = default;
};

struct Lobby {
    std::string id;
    std::string lobbyCode;
    std::string name;
    std::string hostId;
    int maxPlayers = 0;
    int availableSlots = 0;
    bool isPrivate = false;
    std::vector<Player> players;
    std::map<std::string, DataObject> data;  // only the entries this player may read
    std::string created;                     // as the backend wrote it (text, or a number's digits)
    bool operator==(const Lobby&) const = default;
};

struct CreateLobbyOptions {
    bool isPrivate = false;
    // When set, must be the signed-in player: the backend makes the token's player the host.
    std::optional<Player> player;
    std::map<std::string, DataObject> data;
};

struct JoinLobbyByIdOptions {
    std::optional<Player> player;  // as for CreateLobbyOptions
};

// Lobby fields a query can filter or order on.
enum class LobbyField { AvailableSlots, MaxPlayers, Name, Created, S1, S2, S3, S4, S5 };

enum class FilterOp { EQ, NE, LT, LE, GT, GE };

struct QueryFilter {
    LobbyField field = LobbyField::AvailableSlots;
    FilterOp op = FilterOp::GT;
    std::string value;  // compared as the field's type; sent as text
};

struct QueryOrder {
    LobbyField field = LobbyField::Created;
    bool asc = false;
};

struct QueryLobbiesOptions {
    std::vector<QueryFilter> filters;
    std::vector<QueryOrder> order;
    std::optional<int> count;  // the backend caps it
};

struct QueryResponse {
    std::vector<Lobby> results;  // in the requested order
};

struct Region {
    std::string id;
    bool operator==(const Region&) const = default;
};

struct RelayServerEndpoint {
    std::string connectionType;  // "dtls", "udp", ...
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const RelayServerEndpoint&) const = default;
};

inline constexpr std::size_t kAllocationIdSize = 16;
inline constexpr std::size_t kAllocationKeySize = 32;
inline constexpr std::size_t kConnectionDataSize = 44;

struct Allocation {
    std::string allocationId;                     // UUID text, for the join code call
    std::vector<std::uint8_t> allocationIdBytes;  // 16 bytes
    std::vector<std::uint8_t> key;                // 32 bytes: the DTLS pre-shared key
    std::vector<std::uint8_t> connectionData;     // 44 bytes: the relay token
    std::vector<RelayServerEndpoint> servers;
    bool operator==(const Allocation&) const = default;
};

struct JoinAllocation : Allocation {
    std::vector<std::uint8_t> hostConnectionData;  // 44 bytes: the host's relay token
    bool operator==(const JoinAllocation&) const = default;
};

const char* ToString(Visibility visibility);
const char* ToString(DataIndex index);
const char* ToString(LobbyField field);
const char* ToString(FilterOp op);

}  // namespace tetrad::services
