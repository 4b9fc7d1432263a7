#pragma once
// The yardstick of the backend's benchmarks: a redis-server of the benchmark's own and what
// redis-benchmark measures on it with as many connections as the benchmark uses.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/Store.h"
#include "support/FreePort.h"

extern char** environ;

namespace tetrad::bench {

// Starts `args` with standard output (and error) to `output`; -1 when it cannot start.
inline pid_t Spawn(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A redis-server of the benchmark's own, without persistence.
struct Redis {
    Redis() {
        port = testing::FreeTcpPort();
        pid = Spawn({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                     "--save", "", "--appendonly", "no"},
                    "/dev/null");
        for (int i = 0; i < 300 && pid > 0 && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            try {
                store = tetrad::store::OpenStore(Spec());
                ready = true;
            } catch (const std::exception&) {
            }
        }
    }
    ~Redis() {
        store.reset();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Spec() const { return "redis://127.0.0.1:" + std::to_string(port); }
    std::uint16_t port = 0;
    pid_t pid = -1;
    bool ready = false;
    std::unique_ptr<tetrad::store::Store> store;
};

inline Redis& SharedRedis() {
    static Redis redis;
    return redis;
}

struct RawRate {
    double rps = 0;
    double p99us = 0;
};

// redis-benchmark's SET and GET on the shared server with `connections` clients, run once each.
inline const std::map<std::string, RawRate>& RedisBenchmark(int connections) {
    static std::map<int, std::map<std::string, RawRate>> cache;
    if (auto it = cache.find(connections); it != cache.end()) {
        return it->second;
    }
    return cache[connections] = [connections] {
        std::map<std::string, RawRate> out;
        Redis& redis = SharedRedis();
        if (!redis.ready) {
            return out;
        }
        const std::string file =
            (std::filesystem::temp_directory_path() / "tetrad-redis-benchmark.csv").string();
        const pid_t pid =
            Spawn({"redis-benchmark", "-h", "127.0.0.1", "-p", std::to_string(redis.port), "-c",
                   std::to_string(connections), "-n", "200000", "-t", "set,get", "--csv"},
                  file);
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return out;
        }
        std::FILE* f = std::fopen(file.c_str(), "r");
        char line[512];
        while (f && std::fgets(line, sizeof line, f)) {
            // "test","rps","avg_latency_ms","min_latency_ms","p50_latency_ms","p95_latency_ms",
            // "p99_latency_ms","max_latency_ms"
            std::vector<std::string> fields;
            std::stringstream ss(line);
            std::string field;
            while (std::getline(ss, field, ',')) {
                field.erase(std::remove(field.begin(), field.end(), '"'), field.end());
                fields.push_back(field);
            }
            if (fields.size() >= 7 && (fields[0] == "SET" || fields[0] == "GET")) {
                out[fields[0]] = {std::atof(fields[1].c_str()),
                                  std::atof(fields[6].c_str()) * 1000};
            }
        }
        if (f) {
            std::fclose(f);
        }
        std::filesystem::remove(file);
        return out;
    }();
}

}  // namespace tetrad::bench
