#pragma once
// Client of the online backend: anonymous sign-in, lobbies with data entries, the lobby query and
// the relay's regions, allocations and join codes. Requests and answers are the API's own types
// (platform/wire), encoded and checked by its one codec.
//
// Every call returns at once with a Task whose continuation runs on the main thread, in
// MainThread::Drain(), when the answer is in. The HTTP work is the platform's (ServicesSender: a
// worker thread on the desktop, the browser's fetch in the page), one request at a time in the
// order of the calls (a deletion asked before a creation reaches the backend first). A call fails
// with a ServicesError whose what() names the call and then the HTTP status with the backend's
// {"error": ...} text, or the connection failure, or the timeout. Connect and read timeouts come
// from ServicesOptions, so an unreachable backend fails a task, never hangs.
//
// Create, call and destroy the client on the main thread. Destroying it drops the calls still
// queued or in flight: their tasks never complete, so no continuation runs into whatever owned the
// client. The destructor waits for a request being sent at most for the connect timeout.
//
// The token of the sign-in is kept in memory for the life of the client and goes only into the
// Authorization header; nothing here logs it or puts it into an error text. An answer 401 to a call
// made with the current token forgets the sign-in, so the next SignInAnonymouslyAsync() gets a
// fresh one instead of every later call failing.
//
//     ServicesClient client({.baseUrl = "http://127.0.0.1:8780"});
//     co_await client.SetUpAsync();
//     co_await client.SignInAnonymouslyAsync();
//     Lobby lobby = co_await client.CreateLobbyAsync(name, 2, options);
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Task.h"
#include "platform/services/ServicesError.h"
#include "platform/wire/Wire.h"

namespace tetrad::services {

using wire::Allocation;
using wire::Lobby;
using wire::QueryRequest;
using wire::QueryResponse;
using wire::Region;

struct CreateLobbyOptions {
    bool isPrivate = false;
    // When set, must be the signed-in player: the backend makes the token's player the host.
    std::optional<wire::LobbyPlayer> player;
    wire::DataMap data;
};

struct JoinLobbyByIdOptions {
    std::optional<wire::LobbyPlayer> player;  // as for CreateLobbyOptions
};

struct ServicesOptions {
    // http://HOST[:PORT][/PATH] or https://... (certificates are verified); see wire::ParseBaseUrl.
    std::string baseUrl = {};
    double connectTimeoutSeconds = 5.0;
    double readTimeoutSeconds = 10.0;      // for each wait on the socket while sending or reading
    std::size_t maxAnswerBytes = 1 << 20;  // a longer answer fails the call
};

class ServicesClient {
  public:
    explicit ServicesClient(ServicesOptions options);
    ~ServicesClient();
    ServicesClient(const ServicesClient&) = delete;
    ServicesClient& operator=(const ServicesClient&) = delete;

    // Checks the URL and starts the worker thread. Fails (NotInitialised) for a bad URL; a second
    // call after success completes at once. Every other call fails (NotInitialised) until this has
    // been called with a good URL.
    Task<> SetUpAsync();
    bool IsInitialized() const;

    // POST /v1/auth/anonymous. A new player and token each time; on success IsSignedIn() is true
    // and PlayerId() is the backend's player id from the moment the task completes.
    Task<> SignInAnonymouslyAsync();
    bool IsSignedIn() const;
    const std::string& PlayerId() const;  // empty when not signed in

    // POST /v1/lobbies: the signed-in player becomes host and first member.
    Task<Lobby> CreateLobbyAsync(std::string name, int maxPlayers, CreateLobbyOptions options);
    // DELETE /v1/lobbies/{id}; only the host may.
    Task<> DeleteLobbyAsync(std::string lobbyId);
    // POST /v1/lobbies/query. Private lobbies are never listed.
    Task<QueryResponse> SearchLobbiesAsync(QueryRequest query);
    // POST /v1/lobbies/{id}/join: the lobby with the data this player may read. A full lobby fails
    // with status 409, an unknown one with 404.
    Task<Lobby> JoinLobbyByIdAsync(std::string lobbyId, JoinLobbyByIdOptions options = {});

    // GET /v1/relay/regions, in the backend's order (possibly empty).
    Task<std::vector<Region>> ListRegionsAsync();
    // POST /v1/relay/allocations; an empty region lets the backend choose.
    Task<Allocation> CreateAllocationAsync(int maxConnections, std::string region = {});
    // POST /v1/relay/allocations/{id}/joincode, by the allocation's owner.
    Task<std::string> GetJoinCodeAsync(std::string allocationId);
    // POST /v1/relay/join: a client allocation bound to the host's, with the host's token
    // (hostRelayToken; an answer without it fails the call).
    Task<Allocation> JoinAllocationAsync(std::string joinCode);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tetrad::services
