#pragma once
// Game processes for online tests: `tetrad --headless` on a script with a data directory of its
// own, and the backend as the player runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/net_backend.h"
#include "platform/engine/Platform.h"
#ifdef TETRAD_SERVICES_BINARY
#include "server/server_support.h"
#endif
#include "support/Child.h"
#include "support/TempDir.h"

namespace tetrad::testing {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `tetrad --headless` on a script, its output in a file, its data in a directory of its own.
class Game {
  public:
    Game(const std::string& services, const std::string& script, const std::string& seed = "1") {
        std::ofstream(dir_ / "script") << script;
        ChildOptions options;
        options.in.file = "/dev/null";
        options.out.file = dir_ / "stdout";
        options.err.file = dir_ / "stderr";
        std::string why;
        pid_ = StartChild(TETRAD_BINARY,
                          {"--headless", "--script", dir_ / "script", "--data-dir", dir_ / "data",
                           "--services", services, "--scene", "MainMenu", "--seed", seed},
                          options, &why);
        EXPECT_GT(pid_, 0) << why;
    }
    ~Game() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    std::string Out() const { return ReadText(dir_ / "stdout"); }

    // As a crash or the task manager would end it.
    void KillHard() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // The driver's answers of one kind, in order.
    std::vector<nlohmann::json> Answers(const std::string& kind) const {
        std::vector<nlohmann::json> found;
        std::istringstream lines(Out());
        std::string line;
        while (std::getline(lines, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("answer", "") == kind) {
                found.push_back(j);
            }
        }
        return found;
    }
    std::string Err() const { return ReadText(dir_ / "stderr"); }

    // Waits for a log entry holding `text`.
    bool WaitForLog(const std::string& text, double seconds) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (!Logged(text).empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, once the script has run out; nothing if it is still running then.
    std::optional<int> Exit(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    // The log messages holding `text`, in order.
    std::vector<std::string> Logged(const std::string& text) const {
        std::vector<std::string> found;
        std::istringstream lines(Out());
        std::string line;
        while (std::getline(lines, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("msg")) {
                const std::string msg = j["msg"];
                if (msg.find(text) != std::string::npos) {
                    found.push_back(msg);
                }
            }
        }
        return found;
    }

    // The answers of the `until` commands: whether each saw its text.
    std::vector<bool> UntilFound() const {
        std::vector<bool> found;
        std::istringstream lines(Out());
        std::string line;
        while (std::getline(lines, line)) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("answer", "") == "until") {
                found.push_back(j.value("found", false));
            }
        }
        return found;
    }

  private:
    TempDir dir_;
    pid_t pid_ = -1;
};

// The backend as the player runs it: the service binary with its own relay and data directory
// when it is built, else the same libraries inside this process.
class Backend {
  public:
    Backend() {
#ifdef TETRAD_SERVICES_BINARY
        node_ = std::make_unique<ServiceNode>(
            TETRAD_SERVICES_BINARY,
            std::vector<std::string>{"--relay-listen", "127.0.0.1:0", "--data-dir", dir_ / "data"},
            dir_ / "services.log");
        EXPECT_TRUE(node_->Ready()) << ReadText(dir_ / "services.log");
        port_ = node_->Port();
#else
        local_ = std::make_unique<LocalBackend>();
        port_ = local_->Port();
#endif
        url_ = "http://127.0.0.1:" + std::to_string(port_);
    }
    const std::string& Url() const {
        return url_;
    }
    std::uint16_t Port() const {
        return port_;
    }

  private:
    TempDir dir_;
#ifdef TETRAD_SERVICES_BINARY
    std::unique_ptr<ServiceNode> node_;
#else
    std::unique_ptr<LocalBackend> local_;
#endif
    std::string url_;
    std::uint16_t port_ = 0;
};

}  // namespace tetrad::testing
