#pragma once
// The online backend in the test's own process: a SQLite store in a temporary directory, the relay
// and the HTTP API on free loopback ports. A clock offset lets a test age tokens and lobbies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/Httplib.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/ApiServer.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"
#include "store/Store.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

namespace tetrad::testing {

class LocalBackend {
  public:
    explicit LocalBackend(api::ApiOptions options = {}) {
        std::vector<std::uint8_t> secret(32);
        for (std::size_t i = 0; i < secret.size(); ++i) {
            secret[i] = static_cast<std::uint8_t>(i * 13 + 5);
        }
        store_ = store::OpenStore("sqlite:" + dir_ / "services.db");
        relay::RelayOptions relayOptions;
        relayOptions.secret = secret;
        relayOptions.onAllocationClosed = [this](const relay::AllocationTag& id) {
            store_->DropLobbiesOfAllocation(relay::ToUuid(id));
        };
        relay_ = std::make_unique<relay::RelayServer>(relayOptions);
        relay_->Start();

        options.relaySecret = secret;
        options.relayEndpoints = {{"127.0.0.1", relay_->Port()}};
        options.ratePerSecond = 0;
        options.logRequests = false;
        options.log = [](api::LogLevel, const std::string&) {};
        options.clock = [this] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count() +
                   offset_.load();
        };
        api_ = std::make_unique<api::ApiServer>(options, *store_);
        port_ = api_->Bind("127.0.0.1", 0);
        api_->Start();
    }
    ~LocalBackend() {
        api_->Stop();
        relay_->Stop();
    }
    LocalBackend(const LocalBackend&) = delete;
    LocalBackend& operator=(const LocalBackend&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t Port() const { return port_; }
    // Adds to the offset, so calls accumulate and a negative value goes back; 1.5 seconds become
    // 1,500,000.
    void Advance(double seconds) { offset_ += static_cast<store::Micros>(seconds * 1e6); }

    // Another player, straight through the API: a token.
    std::string SignIn() const {
        httplib::Client c("127.0.0.1", port_);
        auto res = c.Post("/v1/auth/anonymous", "", "application/json");
        EXPECT_TRUE(res && res->status == 200);
        return res ? nlohmann::json::parse(res->body).value("token", "") : "";
    }

    // A lobby of another player: naming a live relay allocation of theirs by its join code (the
    // backend takes no other), or with no join code entry when `withJoinCode` is false. The
    // lobby, or null when the backend refused it.
    nlohmann::json CreateLobby(const std::string& name, bool withJoinCode = true) const {
        const std::string token = SignIn();
        httplib::Client c = Client(token);
        nlohmann::json body{{"name", name}, {"maxPlayers", 2}, {"isPrivate", false}};
        body["data"] = nlohmann::json::object();
        if (withJoinCode) {
            auto allocation =
                c.Post("/v1/relay/allocations", R"({"maxConnections":2,"region":"local"})",
                       "application/json");
            EXPECT_TRUE(allocation && allocation->status == 200);
            if (!allocation || allocation->status != 200) {
                return nullptr;
            }
            const std::string id =
                nlohmann::json::parse(allocation->body).value("allocationId", "");
            auto code =
                c.Post("/v1/relay/allocations/" + id + "/joincode", "{}", "application/json");
            EXPECT_TRUE(code && code->status == 200);
            body["data"]["RelayJoinCode"] = {
                {"value", code ? nlohmann::json::parse(code->body).value("joinCode", "") : ""},
                {"visibility", "public"},
                {"index", "S1"}};
        }
        auto res = c.Post("/v1/lobbies", body.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 201) << (res ? res->body : "no answer");
        return res && res->status == 201 ? nlohmann::json::parse(res->body) : nlohmann::json();
    }

    // The open lobbies, as any player's query lists them (newest first).
    std::vector<nlohmann::json> OpenLobbies() const {
        // Full lobbies are left out, and at most 50 come back.
        const nlohmann::json query{
            {"filters", {{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "0"}}}},
            {"order", {{{"field", "Created"}, {"asc", false}}}},
            {"count", 50}};
        auto res = Client(SignIn()).Post("/v1/lobbies/query", query.dump(), "application/json");
        EXPECT_TRUE(res && res->status == 200);
        std::vector<nlohmann::json> out;
        if (res) {
            const nlohmann::json answer = nlohmann::json::parse(res->body);
            for (const auto& l : answer["results"]) {
                out.push_back(l);
            }
        }
        return out;
    }

    // Whether the open lobbies are none within `seconds`: a query's answer may be kept a moment
    // after a lobby went with its relay allocation, which is no write through the API.
    bool NoOpenLobbyWithin(double seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!OpenLobbies().empty()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

  private:
    httplib::Client Client(const std::string& token) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_bearer_token_auth(token);
        return c;
    }

    TempDir dir_;
    std::unique_ptr<store::Store> store_;
    std::unique_ptr<relay::RelayServer> relay_;
    std::unique_ptr<api::ApiServer> api_;
    std::uint16_t port_ = 0;
    // Atomic because the server may read it while the test's thread moves it.
    std::atomic<store::Micros> offset_{0};
};

}  // namespace tetrad::testing
