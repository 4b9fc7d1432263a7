/*
 * Turns a lobby's player list and data entries into JSON text and back, and cuts a lobby down to
 * what one reader may see. PlayersJson and DataJson write the two texts that ReadLobbyJson parses
 * again. PublicLobbyJson goes through ViewOfLobby, which asks IsMember about the reader. The
 * functions share no state and work on their arguments alone.
 */
#include "store/LobbyJson.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tetrad::store {

using nlohmann::json;

std::string PlayersJson(const std::vector<std::string>& players) {
    return json(players).dump();
}

std::string DataJson(const wire::DataMap& data) {
    // Starts as an object, so that a lobby without entries gives {} and not null, which
    // ReadLobbyJson refuses.
    json j = json::object();
    for (const auto& [key, entry] : data) {
        j[key] = wire::ToJson(entry);
    }
    return j.dump();
}

void ReadLobbyJson(std::string_view store, const std::string& players, const std::string& data,
                   LobbyRecord& lobby) {
    try {
        lobby.players = json::parse(players).get<std::vector<std::string>>();
        const json entries = json::parse(data);
        if (!entries.is_object()) {
            throw std::runtime_error("the data entries are no JSON object");
        }
        lobby.data.clear();
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            wire::FromJson(it.value(), lobby.data[it.key()]);
        }
    } catch (const std::exception& e) {
        // The message names lobby.id, so the caller fills in the id before the call. The players
        // may already be replaced when the data text fails.
        throw StoreError(std::string(store) + ": damaged lobby " + lobby.id + ": " + e.what());
    }
}

bool IsMember(const LobbyRecord& lobby, const std::string& reader) {
    return reader == lobby.hostId ||
           std::find(lobby.players.begin(), lobby.players.end(), reader) != lobby.players.end();
}

wire::Lobby ViewOfLobby(const LobbyRecord& lobby, const std::string& reader) {
    const bool isHost = reader == lobby.hostId;
    const bool isMember = IsMember(lobby, reader);
    wire::Lobby view;
    view.id = lobby.id;
    view.lobbyCode = lobby.code;
    view.name = lobby.name;
    view.hostId = lobby.hostId;
    view.maxPlayers = lobby.maxPlayers;
    view.availableSlots = std::max(0, lobby.AvailableSlots());
    view.isPrivate = lobby.isPrivate;
    for (const auto& p : lobby.players) {
        view.players.push_back({p});
    }
    for (const auto& [key, entry] : lobby.data) {
        // An entry with any other visibility value reaches the host alone.
        const bool visible = entry.visibility == wire::kVisibilityPublic ||
                             (entry.visibility == wire::kVisibilityMember && isMember) || isHost;
        if (visible) {
            view.data.emplace(key, entry);
        }
    }
    view.created = wire::FormatTimestamp(lobby.created);
    return view;
}

std::string PublicLobbyJson(const LobbyRecord& lobby) {
    return wire::Dump(wire::ToJson(ViewOfLobby(lobby, std::string())));
}

}  // namespace tetrad::store
