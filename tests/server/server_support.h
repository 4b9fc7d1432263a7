#pragma once
// What the backend's tests share: a Redis server of their own on a free port, a store of either
// kind, an HTTP client that speaks the API, and backend processes to start and kill.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/Httplib.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/Store.h"
#include "support/Child.h"
#include "support/FreePort.h"
#include "support/TempDir.h"

namespace tetrad::testing {

// A child process; killed (SIGKILL) and reaped when the object goes unless it has ended.
class ChildProcess {
  public:
    ChildProcess() = default;
    // With `output`, standard output and error go to that file.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& output = std::string()) {
        ChildOptions options;
        if (!output.empty()) {
            options.out = {output, -1, true};
            options.errToOut = true;
        }
        pid_ = StartChild(program, args, options);
    }
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        std::swap(pid_, other.pid_);
        return *this;
    }
    ~ChildProcess() { Kill(SIGKILL); }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Sends the signal and waits for the end; returns the wait status (-1 if nothing ran).
    int Kill(int signal) {
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);  // the raw status: callers look at WIFSIGNALED and the like
        pid_ = -1;
        return status;
    }
    // Waits up to `seconds` for the process to end by itself; the wait status, or nothing.
    std::optional<int> WaitFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Looks at least once, so WaitFor(0) asks whether it has ended already.
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= end) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
};

// redis-server on a free loopback port, without persistence, for one test.
class RedisServer {
  public:
    RedisServer() { Start(0); }
    // Kills the server (SIGKILL: nothing is saved) and starts an empty one on the same port.
    bool Restart() {
        process_.Kill(SIGKILL);
        ready_ = false;
        Start(port_);
        return ready_;
    }
    void Stop() {
        process_.Kill(SIGKILL);
        ready_ = false;
    }
    // SIGSTOP: connections stay open and nothing answers, as a server stuck on its disk does.
    void Freeze() { ::kill(process_.Pid(), SIGSTOP); }
    void Thaw() { ::kill(process_.Pid(), SIGCONT); }
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return port_; }
    std::string Spec() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    void Start(std::uint16_t fixedPort) {
        for (int attempt = 0; attempt < 5 && !ready_; ++attempt) {
            port_ = fixedPort != 0 ? fixedPort : FreeTcpPort();
            process_ = ChildProcess(
                "redis-server", {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
                                 "", "--appendonly", "no", "--loglevel", "warning"});
            if (!process_.Started()) {
                continue;
            }
            for (int i = 0; i < 200 && !ready_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                ready_ = Ping();
            }
            if (!ready_) {
                process_.Kill(SIGKILL);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    bool Ping() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        bool ok = false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const char ping[] = "PING\r\n";
            char reply[16] = {};
            ok = write(fd, ping, sizeof ping - 1) == sizeof ping - 1 && read(fd, reply, 5) == 5 &&
                 std::string(reply, 5) == "+PONG";
        }
        close(fd);
        return ok;
    }

    ChildProcess process_;
    std::uint16_t port_ = 0;
    bool ready_ = false;
};

// One answer of the API: the status and the body as JSON (null when empty or not JSON).
struct Answer {  // NOLINT(bugprone-exception-escape): json and string move without throwing
    int status = 0;
    nlohmann::json body;
    std::string raw;
    std::string Error() const {
        return body.is_object() && body.contains("error") && body["error"].is_string()
                   ? body["error"].get<std::string>()
                   : std::string();
    }
};

// A player's HTTP connection to one node.
class ApiClient {
  public:
    explicit ApiClient(std::uint16_t port, std::string host = "127.0.0.1")
        : http_(std::make_unique<httplib::Client>(host, port)) {
        http_->set_connection_timeout(5);
        http_->set_read_timeout(10);
        http_->set_keep_alive(true);
        http_->set_tcp_nodelay(true);
    }

    Answer Call(const std::string& method, const std::string& path,
                const std::string& body = std::string(), bool withToken = true) {
        httplib::Headers headers;
        if (withToken && !token.empty()) {
            headers.emplace("Authorization", "Bearer " + token);
        }
        httplib::Result r = method == "GET" ? http_->Get(path.c_str(), headers)
                            : method == "DELETE"
                                ? http_->Delete(path.c_str(), headers)
                                : http_->Post(path.c_str(), headers, body, "application/json");
        Answer a;
        if (!r) {
            a.status = -1;
            return a;
        }
        a.status = r->status;
        a.raw = r->body;
        a.body = nlohmann::json::parse(r->body, nullptr, false);
        if (a.body.is_discarded()) {
            a.body = nullptr;
        }
        return a;
    }
    Answer Post(const std::string& path, const nlohmann::json& body) {
        return Call("POST", path, body.dump());
    }

    // Signs in and keeps the token; false when that failed.
    bool SignIn() {
        Answer a = Call("POST", "/v1/auth/anonymous", "", false);
        if (a.status != 200) {
            return false;
        }
        token = a.body["token"];
        playerId = a.body["playerId"];
        return true;
    }

    Answer CreateLobby(const std::string& name, int maxPlayers, bool isPrivate = false,
                       nlohmann::json data = nlohmann::json::object()) {
        return Post("/v1/lobbies", {{"name", name},
                                    {"maxPlayers", maxPlayers},
                                    {"isPrivate", isPrivate},
                                    {"data", std::move(data)}});
    }
    Answer Query(nlohmann::json body) { return Post("/v1/lobbies/query", body); }
    Answer Join(const std::string& id) { return Call("POST", "/v1/lobbies/" + id + "/join"); }
    Answer Delete(const std::string& id) { return Call("DELETE", "/v1/lobbies/" + id); }
    Answer Get(const std::string& id) { return Call("GET", "/v1/lobbies/" + id); }

    std::string token;
    std::string playerId;

  private:
    std::unique_ptr<httplib::Client> http_;
};

// Every racer asks to join lobby `id` at the same moment; how many answers had each status.
inline std::map<int, int> JoinAtOnce(std::vector<ApiClient>& racers, const std::string& id) {
    std::mutex mutex;
    std::map<int, int> statuses;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& r : racers) {
        threads.emplace_back([&] {
            while (!go) {
                std::this_thread::yield();
            }
            const int status = r.Join(id).status;
            std::lock_guard lock(mutex);
            ++statuses[status];
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    return statuses;
}

// A tetrad-services process on a free port; Ready() once it answers /healthz.
class ServiceNode {
  public:
    ServiceNode(const std::string& binary, const std::vector<std::string>& args,
                const std::string& log) {
        // Another test may take the free port first; the node then exits and gets another one.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            port_ = FreeTcpPort();
            std::vector<std::string> all{"--listen", "127.0.0.1:" + std::to_string(port_)};
            all.insert(all.end(), args.begin(), args.end());
            process_ = ChildProcess(binary, all, log);
            for (int i = 0; i < 500 && process_.Started() && !ready_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                httplib::Client probe("127.0.0.1", port_);
                probe.set_connection_timeout(1);
                auto r = probe.Get("/healthz");
                ready_ = r && r->status == 200;
                if (!ready_ && process_.WaitFor(0)) {
                    break;  // it ended: the port was taken, or the options are bad
                }
            }
        }
    }
    // SIGSTOP: connections stay open and nothing answers, as a server stuck on its disk does.
    void Freeze() { ::kill(process_.Pid(), SIGSTOP); }
    void Thaw() { ::kill(process_.Pid(), SIGCONT); }
    bool Ready() const { return ready_; }
    std::uint16_t Port() const { return port_; }
    ChildProcess& Process() { return process_; }

  private:
    std::uint16_t port_ = 0;
    ChildProcess process_;
    bool ready_ = false;
};

// The query the game sends: open lobbies, newest first, at most `count`.
inline nlohmann::json OpenLobbiesQuery(int count = 10) {
    return {{"filters", {{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "0"}}}},
            {"order", {{{"field", "Created"}, {"asc", false}}}},
            {"count", count}};
}

}  // namespace tetrad::testing
