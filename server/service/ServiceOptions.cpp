#include "service/ServiceOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/engine/base/DataDir.h"
#include "relay/RelayToken.h"

#ifndef TETRAD_VERSION
#define TETRAD_VERSION "0.0.0"
#endif

namespace tetrad::service {
namespace {

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    for (char c : text) {
        if (c == ',') {
            if (!item.empty()) {
                out.push_back(item);
            }
            item.clear();
        } else if (c != ' ') {
            item += c;
        }
    }
    if (!item.empty()) {
        out.push_back(item);
    }
    return out;
}

bool ParseNumber(const std::string& text, double lo, double hi, double& out) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(v) || v < lo || v > hi) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

std::optional<HostPort> ParseHostPort(const std::string& text, bool allowPortZero) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return std::nullopt;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 host needs brackets
    }
    const std::string digits = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        port > 65535 || (port == 0 && !allowPortZero)) {
        return std::nullopt;
    }
    return HostPort{host, static_cast<std::uint16_t>(port)};
}

ParseResult ParseServiceOptions(const std::vector<std::string>& args,
                                const Environment& environment) {
    ParseResult result;
    ServiceOptions& o = result.options;
    auto fail = [&](const std::string& text) {
        if (result.error.empty()) {
            result.error = text;
        }
    };

    // Each setting: its flag, its variable, and how a value is taken.
    struct Setting {
        const char* flag;
        const char* variable;
        std::function<bool(const std::string&)> take;
        const char* expected;
        bool repeatable = false;
    };
    bool regionsGiven = false;
    bool endpointsGiven = false;
    auto number = [&](double& target, double lo, double hi) {
        return [&target, lo, hi](const std::string& v) { return ParseNumber(v, lo, hi, target); };
    };
    auto integer = [&](int& target, int lo, int hi) {
        return [&target, lo, hi](const std::string& v) {
            double d = 0;
            if (!ParseNumber(v, lo, hi, d) || d != std::floor(d)) {
                return false;
            }
            target = static_cast<int>(d);
            return true;
        };
    };
    auto hostPort = [](HostPort& target) {
        return [&target](const std::string& v) {
            auto parsed = ParseHostPort(v, true);
            if (parsed) {
                target = *parsed;
            }
            return parsed.has_value();
        };
    };
    int maxBody = static_cast<int>(o.api.maxBodyBytes);
    int relayNode = 0;
    const std::vector<Setting> settings = {
        {"--listen", "TETRAD_LISTEN", hostPort(o.listen), "HOST:PORT"},
        {"--store", "TETRAD_STORE",
         [&](const std::string& v) {
             o.store = v;
             return v.rfind("sqlite:", 0) == 0 || v.rfind("redis://", 0) == 0;
         },
         "sqlite:PATH or redis://HOST:PORT"},
        {"--data-dir", "TETRAD_DATA_DIR",
         [&](const std::string& v) {
             o.dataDir = v;
             return !v.empty();
         },
         "a directory"},
        {"--max-body", "TETRAD_MAX_BODY", integer(maxBody, 256, 64 * 1024 * 1024),
         "a byte count from 256 to 67108864"},
        {"--rate", "TETRAD_RATE", number(o.api.ratePerSecond, 0, 1e6),
         "requests a second (0 turns limiting off)"},
        {"--rate-burst", "TETRAD_RATE_BURST", number(o.api.rateBurst, 1, 1e6),
         "a request count of at least 1"},
        {"--lobby-lifetime", "TETRAD_LOBBY_LIFETIME", number(o.api.lobbyLifetimeSeconds, 1, 86400),
         "seconds from 1 to 86400"},
        {"--allocation-lifetime", "TETRAD_ALLOCATION_LIFETIME",
         number(o.api.allocationLifetimeSeconds, 10, 7 * 86400), "seconds from 10 to 604800"},
        {"--token-lifetime", "TETRAD_TOKEN_LIFETIME",
         number(o.api.tokenLifetimeSeconds, 60, 365 * 86400), "seconds from 60 to 31536000"},
        {"--max-query-count", "TETRAD_MAX_QUERY_COUNT", integer(o.api.maxQueryCount, 1, 1000),
         "a count from 1 to 1000"},
        {"--threads", "TETRAD_THREADS", integer(o.api.threads, 1, 4096),
         "a thread count from 1 to 4096"},
        {"--header-timeout", "TETRAD_HEADER_TIMEOUT", number(o.api.headerTimeoutSeconds, 0.1, 3600),
         "seconds from 0.1 to 3600"},
        {"--body-timeout", "TETRAD_BODY_TIMEOUT", number(o.api.bodyTimeoutSeconds, 0.1, 3600),
         "seconds from 0.1 to 3600"},
        {"--max-connections", "TETRAD_MAX_CONNECTIONS", integer(o.api.maxConnections, 1, 1000000),
         "a connection count from 1 to 1000000"},
        {"--max-connections-per-address", "TETRAD_MAX_CONNECTIONS_PER_ADDRESS",
         integer(o.api.maxConnectionsPerAddress, 1, 1000000),
         "a connection count from 1 to 1000000"},
        {"--region", "TETRAD_REGIONS",
         [&](const std::string& v) {
             if (!regionsGiven) {
                 o.api.regions.clear();
                 regionsGiven = true;
             }
             for (const auto& r : SplitList(v)) {
                 o.api.regions.push_back(r);
             }
             return !o.api.regions.empty();
         },
         "a region name", true},
        {"--relay-listen", "TETRAD_RELAY_LISTEN", hostPort(o.relayListen), "HOST:PORT"},
        {"--relay-endpoint", "TETRAD_RELAY_ENDPOINTS",
         [&](const std::string& v) {
             if (!endpointsGiven) {
                 o.relayEndpoints.clear();
                 endpointsGiven = true;
             }
             for (const auto& item : SplitList(v)) {
                 auto hp = ParseHostPort(item, false);
                 if (!hp) {
                     return false;
                 }
                 o.relayEndpoints.push_back(*hp);
             }
             return !o.relayEndpoints.empty();
         },
         "HOST:PORT", true},
        {"--relay-node", "TETRAD_RELAY_NODE", integer(relayNode, 0, 65535),
         "a node number from 0 to 65535"},
        {"--relay-idle-timeout", "TETRAD_RELAY_IDLE_TIMEOUT",
         number(o.relayIdleTimeoutSeconds, 1, 86400), "seconds from 1 to 86400"},
        {"--relay-secret-file", "TETRAD_RELAY_SECRET_FILE",
         [&](const std::string& v) {
             o.relaySecretFile = v;
             return !v.empty();
         },
         "a file path"},
    };

    // The environment first, so that flags override it.
    for (const auto& s : settings) {
        const char* value = environment ? environment(s.variable) : nullptr;
        if (value != nullptr && *value != '\0' && !s.take(value)) {
            fail(std::string(s.variable) + "=\"" + value + "\": expected " + s.expected);
        }
    }
    if (environment) {
        if (const char* v = environment("TETRAD_NO_RELAY");
            v != nullptr && std::strcmp(v, "1") == 0) {
            o.relay = false;
        }
    }
    // A repeatable flag on the command line replaces what the environment listed.
    regionsGiven = false;
    endpointsGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--no-relay") {
            o.relay = false;
            continue;
        }
        const Setting* setting = nullptr;
        for (const auto& s : settings) {
            if (arg == s.flag) {
                setting = &s;
            }
        }
        if (setting == nullptr) {
            fail("unknown option \"" + args[i] + "\"");
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            fail(std::string(setting->flag) + " needs a value: " + setting->expected);
            continue;
        }
        if (!setting->take(value)) {
            fail(std::string(setting->flag) + " \"" + value + "\": expected " + setting->expected);
        }
    }
    o.api.maxBodyBytes = static_cast<std::size_t>(maxBody);
    o.relayNode = static_cast<std::uint16_t>(relayNode);
    if (o.help || o.version) {
        result.error.clear();
        return result;
    }
    if (o.dataDir.empty()) {
        const std::filesystem::path base =
            environment ? DataDirFrom(environment("XDG_DATA_HOME"), environment("HOME"))
                        : DefaultDataDir();
        if (base.empty()) {
            fail("no data directory: set --data-dir, XDG_DATA_HOME or HOME");
        } else {
            o.dataDir = base / "services";
        }
    }
    if (o.store.empty() && !o.dataDir.empty()) {
        o.store = "sqlite:" + (o.dataDir / "services.db").string();
    }
    if (!o.relay && o.relayEndpoints.empty()) {
        // Nothing to hand out: allocations answer that no relay is configured.
    } else if (o.relay && !o.relayEndpoints.empty() && o.relayNode >= o.relayEndpoints.size()) {
        fail("--relay-node " + std::to_string(o.relayNode) + " is not an index into the " +
             std::to_string(o.relayEndpoints.size()) + " --relay-endpoint entries");
    }
    const bool shared = o.store.rfind("redis://", 0) == 0;
    const bool handsOutAllocations = o.relay || !o.relayEndpoints.empty();
    if (shared && handsOutAllocations && o.relaySecretFile.empty()) {
        fail("a Redis store needs --relay-secret-file: every node must use the same relay secret");
    }
    return result;
}

std::string ServiceUsage() {
    return "Usage: tetrad-services [OPTION]...\n"
           "The online backend of Tetrad: anonymous sign-in, lobbies and relay allocations over\n"
           "HTTP/1.1 + JSON, and the relay itself.\n"
           "\n"
           "  --listen HOST:PORT           API address (default 127.0.0.1:7770; port 0: any)\n"
           "  --store SPEC                 sqlite:PATH (default DATA_DIR/services.db) or\n"
           "                               redis://HOST:PORT (several nodes share one state)\n"
           "  --data-dir DIR               default $XDG_DATA_HOME/tetrad/services\n"
           "  --max-body BYTES             largest request body (default 16384; more: 413)\n"
           "  --rate N                     requests a second per client address (default 20;\n"
           "                               0 turns limiting off; more: 429)\n"
           "  --rate-burst N               requests a client may make at once (default 40)\n"
           "  --lobby-lifetime SECONDS     a lobby ends this long after its creation, or earlier\n"
           "                               with its host's relay allocation (default 120)\n"
           "  --allocation-lifetime SECONDS  relay allocations (default 3600)\n"
           "  --token-lifetime SECONDS     sign-in tokens (default 86400)\n"
           "  --max-query-count N          most lobbies a query returns (default 100)\n"
           "  --threads N                  threads that serve requests (default 16)\n"
           "  --header-timeout SECONDS     a request's header must arrive within this time of\n"
           "                               the connection's start or last answer (default 10)\n"
           "  --body-timeout SECONDS       a request's body must arrive within this (default 10)\n"
           "  --max-connections N          open connections at most (default 10000; more: 503)\n"
           "  --max-connections-per-address N  open connections from one client address at\n"
           "                               most (default 128; more: 429)\n"
           "  --region ID                  relay region, repeatable (default local)\n"
           "  --relay-listen HOST:PORT     this process's relay (default 127.0.0.1:7771)\n"
           "  --no-relay                   run no relay in this process\n"
           "  --relay-endpoint HOST:PORT   relay node handed to clients, repeatable; the node\n"
           "                               number is its place in the list (default: the local\n"
           "                               relay)\n"
           "  --relay-node N               this process's relay node number (default 0)\n"
           "  --relay-idle-timeout SECONDS allocations idle this long end (default 60)\n"
           "  --relay-secret-file PATH     the 32-byte relay secret shared by all nodes (default:\n"
           "                               DATA_DIR/relay.secret, created when missing; required\n"
           "                               with a Redis store)\n"
           "  -h, --help                   show this help and exit\n"
           "      --version                show the version and exit\n"
           "\n"
           "Every option has an environment variable: TETRAD_LISTEN, TETRAD_STORE,\n"
           "TETRAD_DATA_DIR, TETRAD_MAX_BODY, TETRAD_RATE, TETRAD_RATE_BURST,\n"
           "TETRAD_LOBBY_LIFETIME, TETRAD_ALLOCATION_LIFETIME, TETRAD_TOKEN_LIFETIME,\n"
           "TETRAD_MAX_QUERY_COUNT, TETRAD_THREADS, TETRAD_HEADER_TIMEOUT, TETRAD_BODY_TIMEOUT,\n"
           "TETRAD_MAX_CONNECTIONS, TETRAD_MAX_CONNECTIONS_PER_ADDRESS,\n"
           "TETRAD_REGIONS (comma-separated),\n"
           "TETRAD_RELAY_LISTEN, TETRAD_NO_RELAY=1, TETRAD_RELAY_ENDPOINTS (comma-separated),\n"
           "TETRAD_RELAY_NODE, TETRAD_RELAY_IDLE_TIMEOUT, TETRAD_RELAY_SECRET_FILE.\n"
           "Options on the command line win. SIGTERM or SIGINT stops the service gracefully.\n";
}

std::string ServiceVersion() {
    return std::string("tetrad-services ") + TETRAD_VERSION + "\n";
}

std::vector<std::uint8_t> LoadRelaySecret(const std::string& file,
                                          const std::filesystem::path& dataDir) {
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read the relay secret " + path.string() + ": " +
                                     std::strerror(errno));
        }
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        if (bytes.size() != 32) {
            throw std::runtime_error("the relay secret " + path.string() + " must be exactly 32 " +
                                     "bytes, not " + std::to_string(bytes.size()));
        }
        return bytes;
    };
    if (!file.empty()) {
        return read(file);
    }
    const std::filesystem::path path = dataDir / "relay.secret";
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        return read(path);
    }
    const std::vector<std::uint8_t> secret = relay::RandomBytes(32);
    // Created exclusively and readable by the owner only; written whole before it is used.
    const std::filesystem::path partial = dataDir / "relay.secret.new";
    std::filesystem::remove(partial, ec);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create the relay secret " + partial.string() + ": " +
                                 std::strerror(errno));
    }
    const bool written =
        ::write(fd, secret.data(), secret.size()) == static_cast<ssize_t>(secret.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        std::filesystem::remove(partial, ec);
        throw std::runtime_error("cannot write the relay secret " + partial.string());
    }
    // Another process that raced us keeps its secret: link fails when the file exists.
    if (::link(partial.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::filesystem::remove(partial, ec);
        if (error == EEXIST) {
            return read(path);
        }
        throw std::runtime_error("cannot create the relay secret " + path.string() + ": " +
                                 std::strerror(error));
    }
    std::filesystem::remove(partial, ec);
    return secret;
}

std::function<void(const relay::AllocationId&)> AllocationClosedHandler(store::Store& store,
                                                                        api::LogSink log) {
    return [&store, log = std::move(log)](const relay::AllocationId& id) {
        const std::string uuid = relay::ToUuid(id);
        try {
            const int dropped = store.DropLobbiesOfAllocation(uuid);
            if (dropped > 0 && log) {
                log(api::LogLevel::Info, "allocation " + uuid + " ended; dropped " +
                                             std::to_string(dropped) + " lobby(s)");
            }
        } catch (const std::exception& e) {
            if (log) {
                log(api::LogLevel::Error,
                    "cannot drop the lobbies of allocation " + uuid + ": " + e.what());
            }
        }
    };
}

}  // namespace tetrad::service
