#pragma once
// How both stores keep a lobby's player list and data entries: as JSON text beside its other
// fields.
#include <string>
#include <string_view>
#include <vector>

#include "store/Store.h"

namespace tetrad::store {

std::string PlayersJson(const std::vector<std::string>& players);
std::string DataJson(const wire::DataMap& data);

// Fills `lobby.players` and `lobby.data` from that text; throws StoreError naming the store and
// the lobby when the text is damaged.
void ReadLobbyJson(std::string_view store, const std::string& players, const std::string& data,
                   LobbyRecord& lobby);

}  // namespace tetrad::store
