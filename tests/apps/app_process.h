#pragma once
// Runs the real game binary with arguments and a standard input, and collects its exit code, its
// output and the JSON lines it printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Child.h"
#include "support/TempDir.h"

namespace tetrad::testing {

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct AppRun {
    int code = -1;  // exit status; 128 + signal when killed
    std::string out;
    std::string err;
    std::vector<nlohmann::json> lines;  // stdout, one JSON value a line
    std::vector<std::string> badLines;  // stdout lines that are not JSON

    // Answers of one kind, in order.
    std::vector<nlohmann::json> Answers(const std::string& kind) const {
        std::vector<nlohmann::json> found;
        for (const auto& l : lines) {
            if (l.is_object() && l.value("answer", "") == kind) {
                found.push_back(l);
            }
        }
        return found;
    }
    // The one answer of this kind; fails the test when there is not exactly one.
    nlohmann::json Answer(const std::string& kind) const {
        auto found = Answers(kind);
        EXPECT_EQ(found.size(), 1u) << "answers \"" << kind << "\" in:\n" << out;
        return found.empty() ? nlohmann::json() : found.front();
    }
    // Log lines of a level.
    std::vector<std::string> Log(const std::string& level) const {
        std::vector<std::string> found;
        for (const auto& l : lines) {
            if (l.is_object() && l.value("level", "") == level) {
                found.push_back(l.value("msg", ""));
            }
        }
        return found;
    }
};

struct AppOptions {
    std::string stdinText;
    std::vector<std::string> unsetEnv;
    std::vector<std::string> setEnv;  // "NAME=value", replacing any value of NAME
    int timeoutSeconds = 60;          // then the run is killed and the test fails
    std::string cwd;                  // empty: the test's own
    std::string stdoutTo;             // standard output to this file (/dev/full ...), not kept
    // Polled while the program runs: once it says so, `signal` is sent (one time).
    std::function<bool()> signalWhen;
    int signal = SIGINT;
};

// Output goes through files, so a chatty run can never block on a full pipe.
inline AppRun RunApp(const std::vector<std::string>& args, const AppOptions& options = {},
                     const std::string& program = TETRAD_BINARY) {
    AppRun run;
    TempDir io;
    const std::string inPath = io / "stdin", outPath = io / "stdout", errPath = io / "stderr";
    WriteFile(inPath, options.stdinText);

    ChildOptions child;
    child.cwd = options.cwd;
    child.in.file = inPath;
    child.out.file = options.stdoutTo.empty() ? outPath : options.stdoutTo;
    child.err.file = errPath;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool drop = false;
        for (const auto& name : options.unsetEnv) {
            drop = drop || entry.rfind(name + "=", 0) == 0;
        }
        for (const auto& set : options.setEnv) {
            drop = drop || entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0;
        }
        if (!drop) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    child.env = std::move(env);

    std::string why;
    const pid_t pid = StartChild(program, args, child, &why);
    if (pid < 0) {
        ADD_FAILURE() << why;
        return run;
    }
    int status = 0;
    bool signalled = false;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (!signalled && options.signalWhen && options.signalWhen()) {
            kill(pid, options.signal);
            signalled = true;
        }
        if (waited >= options.timeoutSeconds * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "killed after " << options.timeoutSeconds << " s";
            break;
        }
        usleep(10000);
    }
    run.code = ExitCodeOf(status);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);

    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded()) {
            run.badLines.push_back(line);
        } else {
            run.lines.push_back(std::move(value));
        }
    }
    return run;
}

// The binary on two pipes, for a conversation: a line in, then its answer out, as a program that
// drives the game would hold one.
class LiveApp {
  public:
    explicit LiveApp(const std::vector<std::string>& args) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        ChildOptions child;
        child.in.fd = in[0];
        child.out.fd = out[1];
        std::string why;
        pid_ = StartChild(TETRAD_BINARY, args, child, &why);
        close(in[0]);
        close(out[1]);
        toApp_ = in[1];
        fromApp_ = out[0];
        if (pid_ < 0) {
            ADD_FAILURE() << why;
        }
    }
    ~LiveApp() {
        CloseInput();
        if (fromApp_ >= 0) {
            close(fromApp_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LiveApp(const LiveApp&) = delete;
    LiveApp& operator=(const LiveApp&) = delete;

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(toApp_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next answer line (log lines are skipped); nullopt when none comes within the time.
    std::optional<nlohmann::json> NextAnswer(int timeoutMs = 20000) {
        while (true) {
            const std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                auto value = nlohmann::json::parse(buffer_.substr(0, nl), nullptr, false);
                buffer_.erase(0, nl + 1);
                if (value.is_object() && value.contains("answer")) {
                    return value;
                }
                continue;
            }
            pollfd p{fromApp_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = read(fromApp_, chunk, sizeof chunk);
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Ends the script and waits for the exit code.
    int Finish() {
        CloseInput();
        const int code = WaitChild(pid_);
        pid_ = -1;
        return code;
    }

  private:
    void CloseInput() {
        if (toApp_ >= 0) {
            close(toApp_);
            toApp_ = -1;
        }
    }

    pid_t pid_ = -1;
    int toApp_ = -1;
    int fromApp_ = -1;
    std::string buffer_;
};

}  // namespace tetrad::testing
