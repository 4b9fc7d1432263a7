#pragma once
// Devices of online play in one test process: each is an engine of its own (so MyNet's state is
// its own), stepped in turn on the real clock while the backend answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/MyNet.h"
#include "platform/engine/Engine.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/settings_temp_dir.h"

namespace tetrad::testing {

class Device {
  public:
    explicit Device(const std::string& servicesUrl) : engine_(Options()) {
        EngineScope scope(engine_);
        MyNet::SetServicesUrl(servicesUrl);
        // Departures show within a second or two instead of the default ten.
        transport::EndpointOptions endpoint;
        endpoint.channel.timeoutSeconds = 2.0;
        MyNet::SetEndpointOptions(endpoint);
    }

    Engine& engine() { return engine_; }

    // Runs f with this device's engine current.
    template <class F>
    decltype(auto) On(F&& f) {
        EngineScope scope(engine_);
        return std::forward<F>(f)();
    }

  private:
    static EngineOptions Options() {
        EngineOptions o;
        o.assetDir = TETRAD_TEST_ASSET_DIR;
        o.screenWidth = 1080;
        o.screenHeight = 1920;
        return o;
    }
    Engine engine_;
};

// Frames of every device, in step with the wall clock, until `done` or the time is up.
inline bool RunUntil(const std::vector<Device*>& devices, const std::function<bool()>& done,
                     double seconds = 15.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (Device* d : devices) {
            d->engine().Frame(Engine::kFrame);
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The messages of the captured log, in order.
inline std::vector<std::string> Messages(const CaptureSink& log) {
    std::vector<std::string> out;
    for (const LogEntry& e : log.Entries()) {
        out.push_back(e.msg);
    }
    return out;
}

inline int CountStartingWith(const CaptureSink& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& m : Messages(log)) {
        n += m.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

// Index of the first message starting with `prefix` at or after `from`, or -1.
inline int Find(const CaptureSink& log, const std::string& prefix, int from = 0) {
    const std::vector<std::string> all = Messages(log);
    for (std::size_t i = static_cast<std::size_t>(from); i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

inline bool Seen(const CaptureSink& log, const std::string& prefix) {
    return Find(log, prefix) >= 0;
}

}  // namespace tetrad::testing
