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

// The lobby as a reader sees it: the host sees every entry, members the public and member ones,
// everybody else the public ones.
wire::Lobby ViewOfLobby(const LobbyRecord& lobby, const std::string& reader);
bool IsMember(const LobbyRecord& lobby, const std::string& reader);
// The view of a reader who is no member, as the API writes it: what a store keeps beside a lobby
// so that a query's answer is put together from it without building each lobby's JSON again.
std::string PublicLobbyJson(const LobbyRecord& lobby);

}  // namespace tetrad::store
