/*
 * Turns a lobby's player list and data entries into JSON text and back, so that a store can keep
 * each as a single string. The two writers produce what ReadLobbyJson accepts.
 */
#include "store/LobbyJson.h"

#include <nlohmann/json.hpp>

namespace tetrad::store {

using nlohmann::json;

std::string PlayersJson(const std::vector<std::string>& players) {
    return json(players).dump();
}

std::string DataJson(const wire::DataMap& data) {
    // Starts as an object, so a lobby without data is written as {}; a default json would give
    // null, which ReadLobbyJson refuses as no object.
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
        throw StoreError(std::string(store) + ": damaged lobby " + lobby.id + ": " + e.what());
    }
}

}  // namespace tetrad::store
