/*
 * Turns environment variables and command-line arguments into ServiceOptions, and loads or creates
 * the relay secret. One table of settings, each with a closure that parses a value and stores it
 * in the options, drives the environment pass, the CLI11 options and the help text.
 * ParseServiceOptions applies the environment, then the flags, then fills defaults and checks the
 * settings against each other, keeping the first problem as its error text. LoadRelaySecret
 * reports trouble by throwing instead. AllocationClosedHandler builds the callback that removes
 * the lobbies of an allocation that ended.
 */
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

#include "cli/ProgramCli.h"
#include "platform/engine/base/DataDir.h"
#include "platform/engine/base/Environment.h"
#include "relay/RelayToken.h"

namespace tetrad::service {
namespace {

// Splits at commas, dropping empty items and all spaces, even those inside an item: "eu, us,,a b"
// gives eu, us and ab. Text of commas and spaces alone gives an empty list, which the list
// settings refuse.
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
    // The last item has no comma after it to push it.
    if (!item.empty()) {
        out.push_back(item);
    }
    return out;
}

// The whole text must be a number, so "1.5x" fails, and so does "+5", as from_chars takes no plus
// sign. It does read "inf" and "nan", hence the isfinite test. On failure out keeps its value, so
// a default survives a bad setting.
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
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:7770"
    // splits into "[::1]" and "7770", and the brackets are then taken off.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        // Shorter than three characters means nothing stands between the brackets.
        if (host.size() < 3 || host.back() != ']') {
            return std::nullopt;
        }
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return std::nullopt;  // an IPv6 host needs brackets
    }
    const std::string digits = text.substr(colon + 1);
    // Parsed as a plain unsigned so that 70000 is seen and refused instead of wrapping to 4464 in
    // 16 bits. A minus sign is refused by from_chars, and a number too large even for unsigned
    // comes back as an error.
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        port > 65535 || (port == 0 && !allowPortZero)) {
        return std::nullopt;
    }
    return HostPort{host, static_cast<std::uint16_t>(port)};
}

std::optional<SocketAddress> ParseSocketAddress(const std::string& text) {
    SocketAddress out;
    std::string rest;
    for (const char* scheme : {"ws", "wss"}) {
        // The prefix includes "://", so "ws" does not match an address that begins with wss and at
        // most one scheme fits. A text with neither leaves out.type empty and is refused below.
        const std::string prefix = std::string(scheme) + "://";
        if (text.rfind(prefix, 0) == 0) {
            out.type = scheme;
            rest = text.substr(prefix.size());
        }
    }
    // No slash may follow the scheme, not even a closing one: an entry is a host and a port,
    // without a path.
    if (out.type.empty() || rest.empty() || rest.find('/') != std::string::npos) {
        return std::nullopt;
    }
    auto at = ParseHostPort(rest, false);
    if (!at) {  // no port: the scheme's
        // Tried when the first parse fails, whatever the reason. "[::1]" fails at first because
        // its last colon lies inside the brackets, then passes as "[::1]:443". A wrong port does
        // not slip through: "play:0" becomes "play:0:443", whose host has a colon without brackets
        // and is refused.
        at = ParseHostPort(rest + (out.type == "wss" ? ":443" : ":80"), false);
    }
    if (!at) {
        return std::nullopt;
    }
    out.at = *at;
    return out;
}

namespace {

constexpr const char* kProgram = "tetrad-services";

bool IsOrigin(const std::string& v) {
    for (const char* scheme : {"http://", "https://"}) {
        const std::string s = scheme;
        if (v.rfind(s, 0) == 0 && v.size() > s.size()) {
            const std::string rest = v.substr(s.size());
            const auto slash = rest.find('/');
            // Behind the scheme one slash is allowed, and only as the last character, so an origin
            // copied with its closing slash passes and one with a path does not.
            return slash == std::string::npos || slash == rest.size() - 1;
        }
    }
    return false;
}

// One setting: its flag, its variable, how a value is taken, what it expects and its help.
struct Setting {
    const char* flag;
    const char* variable;
    // Returns false for a value it refuses. It may have stored something by then, as the store and
    // directory settings do, so a false has to end in a reported error.
    std::function<bool(const std::string&)> take;
    // Completes the message "expected ..." and also picks the value's name in the help: TypeName
    // matches on how this text begins, so rewording the start can change the name shown.
    const char* expected;
    const char* help;
    // Repeatable: the values of the flags (or of the variable) replace the default list, which
    // `clear` empties.
    bool repeatable = false;
    // Must be set wherever repeatable is true, as it is called unchecked and an empty
    // std::function throws.
    std::function<void()> clear = {};
};

// The settings of `o`; `maxBody` and `relayNode` are taken through wider integers.
std::vector<Setting> Settings(ServiceOptions& o, int& maxBody, int& relayNode) {
    // These helpers return closures that refer to the options themselves, so the table must not
    // outlive o, maxBody and relayNode. Capturing a reference parameter by reference binds the
    // option behind it, which is why the closures stay valid after the helper returns.
    auto number = [](double& target, double lo, double hi) {
        return [&target, lo, hi](const std::string& v) { return ParseNumber(v, lo, hi, target); };
    };
    auto integer = [](int& target, int lo, int hi) {
        return [&target, lo, hi](const std::string& v) {
            double d = 0;
            // Goes through double and then asks for a whole value: "1e3" is taken as 1000 and
            // "2.5" is refused. The bounds are ints, which a double holds exactly, so the cast
            // loses nothing.
            if (!ParseNumber(v, lo, hi, d) || d != std::floor(d)) {
                return false;
            }
            target = static_cast<int>(d);
            return true;
        };
    };
    // RATE[/BURST]: so many a second (0: no limit), bursts of BURST (by default twice the rate),
    // never below one datagram's worth.
    auto budget = [](std::optional<ServiceOptions::RelayBudget>& target, double minBurst) {
        return [&target, minBurst](const std::string& v) {
            const auto slash = v.find('/');
            ServiceOptions::RelayBudget b;
            // Without a slash, find gives npos and substr yields the whole text as the rate.
            if (!ParseNumber(v.substr(0, slash), 0, 1e9, b.perSecond)) {
                return false;
            }
            // The default burst, replaced when a burst is given: "2000" means 2000 a second with
            // bursts of 4000, "2000/2500" bursts of 2500.
            b.burst = 2 * b.perSecond;
            if (slash != std::string::npos && !ParseNumber(v.substr(slash + 1), 0, 1e12, b.burst)) {
                return false;
            }
            // A rate of 0 turns the limit off and is accepted as "0" or "0/0"; "0/5" is refused,
            // since a burst has no meaning without a rate.
            if (b.perSecond == 0) {
                target = ServiceOptions::RelayBudget{};
                return slash == std::string::npos || b.burst == 0;
            }
            // The default burst has to pass too. With a minimum of 2048, a bare "1000" gives a
            // burst of 2000 and is refused, while "1000/2048" is accepted.
            if (b.burst < minBurst) {
                return false;
            }
            target = b;
            return true;
        };
    };
    auto hostPort = [](HostPort& target) {
        return [&target](const std::string& v) {
            // Port 0 is allowed because these are addresses to listen on, where the system can
            // pick a free port. The endpoints handed to clients refuse it.
            auto parsed = ParseHostPort(v, true);
            if (parsed) {
                target = *parsed;
            }
            return parsed.has_value();
        };
    };
    // The order here is the order of the help and of the environment pass, so when several
    // variables are bad, the earliest entry names the error.
    return {
        {"--listen", "TETRAD_LISTEN", hostPort(o.listen), "HOST:PORT",
         "API address (default 127.0.0.1:7770; port 0: any)"},
        {"--store", "TETRAD_STORE",
         [&o](const std::string& v) {
             o.store = v;
             return v.rfind("sqlite:", 0) == 0 || v.rfind("redis://", 0) == 0;
         },
         "sqlite:PATH or redis://HOST:PORT",
         "sqlite:PATH (default DATA_DIR/services.db) or redis://HOST:PORT (several nodes share "
         "one state)"},
        {"--data-dir", "TETRAD_DATA_DIR",
         [&o](const std::string& v) {
             o.dataDir = v;
             return !v.empty();
         },
         "a directory", "default $XDG_DATA_HOME/tetrad/services"},
        {"--web-root", "TETRAD_WEB_ROOT",
         [&o](const std::string& v) {
             o.webRoot = v;
             return !v.empty();
         },
         "a directory", "the game's page (scripts/build-web), served beside the API"},
        {"--max-body", "TETRAD_MAX_BODY", integer(maxBody, 256, 64 * 1024 * 1024),
         "a byte count from 256 to 67108864",
         "largest request body in bytes (default 16384; more: 413)"},
        {"--rate", "TETRAD_RATE", number(o.api.ratePerSecond, 0, 1e6),
         "requests a second (0 turns limiting off)",
         "requests a second per client address (default 20; 0 turns limiting off; more: 429)"},
        {"--rate-burst", "TETRAD_RATE_BURST", number(o.api.rateBurst, 1, 1e6),
         "a request count of at least 1", "requests a client may make at once (default 40)"},
        {"--lobby-lifetime", "TETRAD_LOBBY_LIFETIME", number(o.api.lobbyLifetimeSeconds, 1, 86400),
         "seconds from 1 to 86400",
         "seconds until a lobby ends, or earlier with its host's relay allocation (default 120)"},
        {"--allocation-lifetime", "TETRAD_ALLOCATION_LIFETIME",
         number(o.api.allocationLifetimeSeconds, 10, 7 * 86400), "seconds from 10 to 604800",
         "seconds a relay allocation lasts (default 3600)"},
        {"--token-lifetime", "TETRAD_TOKEN_LIFETIME",
         number(o.api.tokenLifetimeSeconds, 60, 365 * 86400), "seconds from 60 to 31536000",
         "seconds a sign-in lasts (default 86400)"},
        {"--max-lobbies-per-player", "TETRAD_MAX_LOBBIES_PER_PLAYER",
         integer(o.api.maxLobbiesPerPlayer, 0, 1000000), "a lobby count from 0 to 1000000",
         "live lobbies one player may host (default 10; more: 409; 0: no limit)"},
        {"--max-query-count", "TETRAD_MAX_QUERY_COUNT", integer(o.api.maxQueryCount, 1, 1000),
         "a count from 1 to 1000", "most lobbies a query returns (default 100)"},
        {"--max-query-lobbies", "TETRAD_MAX_QUERY_LOBBIES",
         [&o](const std::string& v) {
             double d = 0;
             // The same whole-number test as in integer, written out because the target is 64 bits
             // wide.
             if (!ParseNumber(v, 100, 1e9, d) || d != std::floor(d)) {
                 return false;
             }
             o.api.maxQueryLobbies = static_cast<std::int64_t>(d);
             return true;
         },
         "a lobby count from 100 to 1000000000",
         "lobbies a query may read, expired and filtered-out ones included (default 20000; "
         "more: 400)"},
        {"--query-threads", "TETRAD_QUERY_THREADS", integer(o.api.queryThreads, 1, 256),
         "a thread count from 1 to 256",
         "threads apart from the event loops for the queries that read more than a page "
         "(default 4)"},
        {"--query-cache", "TETRAD_QUERY_CACHE", number(o.api.queryCacheSeconds, 0, 60),
         "seconds from 0 to 60",
         "seconds a query's answer is given again to the same query (default 0.1; 0: never; "
         "any change of a lobby, on any node, ends it)"},
        {"--threads", "TETRAD_THREADS", integer(o.api.threads, 1, 4096),
         "a thread count from 1 to 4096", "threads that serve requests (default 16)"},
        {"--header-timeout", "TETRAD_HEADER_TIMEOUT", number(o.api.headerTimeoutSeconds, 0.1, 3600),
         "seconds from 0.1 to 3600",
         "seconds a request's header may take from the connection's start or last answer "
         "(default 10)"},
        {"--body-timeout", "TETRAD_BODY_TIMEOUT", number(o.api.bodyTimeoutSeconds, 0.1, 3600),
         "seconds from 0.1 to 3600", "seconds a request's body may take (default 10)"},
        {"--max-connections", "TETRAD_MAX_CONNECTIONS", integer(o.api.maxConnections, 1, 1000000),
         "a connection count from 1 to 1000000",
         "open connections at most (default 10000; then the idlest of the network holding the "
         "most gives way, or 503)"},
        {"--max-connections-per-address", "TETRAD_MAX_CONNECTIONS_PER_ADDRESS",
         integer(o.api.maxConnectionsPerAddress, 1, 1000000),
         "a connection count from 1 to 1000000",
         "open connections from one client address at most (default 128; more: 429)"},
        {"--max-connections-per-prefix", "TETRAD_MAX_CONNECTIONS_PER_PREFIX",
         integer(o.api.maxConnectionsPerPrefix, 1, 1000000), "a connection count from 1 to 1000000",
         "open connections from one IPv4 /24 or IPv6 /64 at most (default 1024; more: 429)"},
        {"--region", "TETRAD_REGIONS",
         [&o](const std::string& v) {
             // Appends, because a repeated flag calls this once for each value; the default region
             // was removed by clear beforehand.
             for (const auto& r : SplitList(v)) {
                 o.api.regions.push_back(r);
             }
             return !o.api.regions.empty();
         },
         "a region name", "relay region, repeatable (default local)", true,
         [&o] { o.api.regions.clear(); }},
        {"--relay-listen", "TETRAD_RELAY_LISTEN", hostPort(o.relayListen), "HOST:PORT",
         "this process's relay (default 127.0.0.1:7771)"},
        {"--relay-endpoint", "TETRAD_RELAY_ENDPOINTS",
         [&o](const std::string& v) {
             for (const auto& item : SplitList(v)) {
                 auto hp = ParseHostPort(item, false);
                 if (!hp) {
                     return false;
                 }
                 // An endpoint's place in this list is its node number, so the order given must be
                 // kept and must be the same on every node.
                 o.relayEndpoints.push_back(*hp);
             }
             return !o.relayEndpoints.empty();
         },
         "HOST:PORT",
         "relay node handed to clients, repeatable; the node number is its place in the list "
         "(default: the local relay)",
         true, [&o] { o.relayEndpoints.clear(); }},
        {"--relay-node", "TETRAD_RELAY_NODE", integer(relayNode, 0, 65535),
         "a node number from 0 to 65535", "this process's relay node number (default 0)"},
        {"--relay-idle-timeout", "TETRAD_RELAY_IDLE_TIMEOUT",
         number(o.relayIdleTimeoutSeconds, 1, 86400), "seconds from 1 to 86400",
         "seconds after which idle allocations end (default 60)"},
        {"--relay-max-handshakes", "TETRAD_RELAY_MAX_HANDSHAKES",
         integer(o.relayMaxHandshakes, 1, 1000000), "a handshake count from 1 to 1000000",
         "half-finished relay handshakes held at most (default 1024; then the oldest of the "
         "network holding the most gives way, if older than a second)"},
        {"--relay-max-handshakes-per-address", "TETRAD_RELAY_MAX_HANDSHAKES_PER_ADDRESS",
         integer(o.relayMaxHandshakesPerAddress, 1, 1000000), "a handshake count from 1 to 1000000",
         "half-finished relay handshakes from one IP address at most (default 8; more wait)"},
        {"--relay-max-handshakes-per-prefix", "TETRAD_RELAY_MAX_HANDSHAKES_PER_PREFIX",
         integer(o.relayMaxHandshakesPerPrefix, 1, 1000000), "a handshake count from 1 to 1000000",
         "half-finished relay handshakes from one IPv4 /24 or IPv6 /64 at most (default 64)"},
        {"--relay-session-datagrams", "TETRAD_RELAY_SESSION_DATAGRAMS",
         budget(o.relaySessionDatagrams, 1),
         "RATE[/BURST]: datagrams a second from 0 (no limit) to 1000000000, a burst of at least 1",
         "datagrams a second one relay session may send, and its burst (default 2000/4000; more "
         "are dropped unread)"},
        {"--relay-session-bytes", "TETRAD_RELAY_SESSION_BYTES", budget(o.relaySessionBytes, 2048),
         "RATE[/BURST]: bytes a second from 0 (no limit) to 1000000000, a burst of at least 2048",
         "bytes a second one relay session may send, and its burst (default 2097152/4194304)"},
        {"--relay-address-datagrams", "TETRAD_RELAY_ADDRESS_DATAGRAMS",
         budget(o.relayAddressDatagrams, 1),
         "RATE[/BURST]: datagrams a second from 0 (no limit) to 1000000000, a burst of at least 1",
         "datagrams a second the relay sessions of one IP address may send together, and their "
         "burst (default 8000/16000)"},
        {"--relay-address-bytes", "TETRAD_RELAY_ADDRESS_BYTES", budget(o.relayAddressBytes, 2048),
         "RATE[/BURST]: bytes a second from 0 (no limit) to 1000000000, a burst of at least 2048",
         "bytes a second the relay sessions of one IP address may send together, and their burst "
         "(default 8388608/16777216)"},
        {"--relay-secret-file", "TETRAD_RELAY_SECRET_FILE",
         [&o](const std::string& v) {
             o.relaySecretFile = v;
             return !v.empty();
         },
         "a file path",
         "the 32-byte relay secret shared by all nodes (default: DATA_DIR/relay.secret, created "
         "when missing; required with a Redis store)"},
        {"--sign-in-key-file", "TETRAD_SIGN_IN_KEY_FILES",
         [&o](const std::string& v) {
             // Only the paths are collected here. The files are read once the command line has had
             // its say, so files named by a variable that a flag overrides are not opened.
             for (const auto& item : SplitList(v)) {
                 o.signInKeyFiles.push_back(item);
             }
             return !o.signInKeyFiles.empty();
         },
         "a file path",
         "a 32-byte key that signs sign-in tokens, repeatable: the first signs, every one is "
         "accepted (to rotate, add the new key last on every node, then first; drop the old one "
         "a token lifetime later). Default: a key drawn from the relay secret",
         true, [&o] { o.signInKeyFiles.clear(); }},
        {"--log-requests", "TETRAD_LOG_REQUESTS",
         [&o](const std::string& v) {
             // Resets the sampling first, so that "all" on the command line undoes a count such as
             // 100 from the environment.
             o.api.requestLogSample = 1;
             if (v == "all" || v == "errors" || v == "none") {
                 o.api.requestLogging = v == "all"      ? api::RequestLogging::All
                                        : v == "errors" ? api::RequestLogging::Errors
                                                        : api::RequestLogging::None;
                 return true;
             }
             double every = 0;
             // A count keeps logging at All and thins it out: "50" sets a sample of 50, and "1"
             // comes to the same as "all".
             if (!ParseNumber(v, 1, 1e9, every) || every != std::floor(every)) {
                 return false;
             }
             o.api.requestLogging = api::RequestLogging::All;
             o.api.requestLogSample = static_cast<int>(every);
             return true;
         },
         "all, errors, none or a count N from 1 to 1000000000",
         "which answers get a log line: all (the default), errors (status 400 and above), none, "
         "or N: every error and one in N of the rest"},
        {"--relay-socket-listen", "TETRAD_RELAY_SOCKET_LISTEN",
         [&o](const std::string& v) {
             auto parsed = ParseHostPort(v, true);
             if (parsed) {
                 o.relaySocketListen = *parsed;
             }
             return parsed.has_value();
         },
         "HOST:PORT",
         "this process's relay WebSocket entry, for the game in a browser (default: none)"},
        {"--relay-socket-endpoint", "TETRAD_RELAY_SOCKET_ENDPOINTS",
         [&o](const std::string& v) {
             for (const auto& item : SplitList(v)) {
                 auto address = ParseSocketAddress(item);
                 if (!address) {
                     return false;
                 }
                 o.relaySocketEndpoints.push_back(*address);
             }
             return !o.relaySocketEndpoints.empty();
         },
         "ws://HOST:PORT or wss://HOST[:PORT]",
         "relay WebSocket entry handed to clients, repeatable, in the order of --relay-endpoint "
         "(default: the local entry, ws://)",
         true, [&o] { o.relaySocketEndpoints.clear(); }},
        {"--relay-socket-max-connections-per-address", "TETRAD_RELAY_SOCKET_MAX_PER_ADDRESS",
         integer(o.relaySocketMaxPerAddress, 1, 1000000), "a connection count from 1 to 1000000",
         "open relay WebSockets from one IP address at most (default 64; more are closed)"},
        {"--cors-origin", "TETRAD_CORS_ORIGINS",
         [&o](const std::string& v) {
             for (const auto& item : SplitList(v)) {
                 if (!IsOrigin(item)) {
                     return false;
                 }
                 o.corsOrigins.push_back(item);
             }
             return !o.corsOrigins.empty();
         },
         "an origin, http://HOST[:PORT] or https://HOST[:PORT]",
         "a page origin that may call the API and open relay sockets, repeatable (default: "
         "only the page this process serves)",
         true, [&o] { o.corsOrigins.clear(); }},
    };
}

// The short name of an option's value in the help ("SECONDS"), from what it expects.
std::string TypeName(std::string_view expected) {
    const std::pair<std::string_view, const char*> names[] = {
        {"HOST:PORT", "HOST:PORT"}, {"seconds", "SECONDS"},  {"a byte count", "BYTES"},
        {"a directory", "DIR"},     {"a file path", "PATH"}, {"a region name", "ID"},
        {"all, errors", "WHICH"},   {"sqlite:", "SPEC"},     {"ws://", "URL"},
        {"an origin", "ORIGIN"}};
    // The first matching beginning wins. "seconds from 1 to 86400" gives SECONDS and "a byte count
    // from 256 to 67108864" gives BYTES, while other counts and the RATE[/BURST] budgets match
    // nothing and fall through to N.
    for (const auto& [start, name] : names) {
        if (expected.starts_with(start)) {
            return name;
        }
    }
    return "N";
}

std::string EnvironmentFooter(const std::vector<Setting>& settings) {
    std::string text = "Every option has an environment variable:";
    std::size_t column = text.size();
    for (const auto& s : settings) {
        // Every word ends in a comma, the last one too, because TETRAD_NO_RELAY=1 is added after
        // the loop: it belongs to a plain flag and has no entry in the table.
        const std::string word =
            std::string(s.variable) + (s.repeatable ? " (comma-separated)" : "") + ",";
        // Wraps at 96 columns, counting the space before the word: at column 80 a word of 15
        // characters still fits (96), one of 16 (97) starts a new line.
        if (column + word.size() + 1 > 96) {
            text += "\n";
            column = 0;
        } else {
            text += " ";
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text +
           " TETRAD_NO_RELAY=1.\nOptions on the command line win. SIGTERM or SIGINT stops the "
           "service gracefully.";
}

// The command line of tetrad-services on `app`; each option's value goes through its setting.
void Describe(CLI::App& app, const std::vector<Setting>& settings, bool& noRelay) {
    cli::Prepare(app, kProgram,
                 "The online backend of Tetrad: anonymous sign-in, lobbies and relay allocations "
                 "over HTTP/1.1 + JSON, and the relay itself.");
    // The callbacks keep references to the table's elements, so settings must stay alive and
    // unchanged for as long as app is used.
    for (const Setting& s : settings) {
        const auto refuse = [&s](const std::string& v) {
            // Thrown from inside the option's callback, so a refused value leaves app.parse as an
            // exception and the options after it are not applied.
            throw cli::UsageProblem(std::string(s.flag) + " \"" + v + "\": expected " + s.expected);
        };
        if (s.repeatable) {
            // TakeAll hands over all values of a repeated flag in one call, which the clear in the
            // callback relies on. Turning extra arguments off ties one value to each flag, so the
            // word after it is not swallowed.
            app.add_option_function<std::vector<std::string>>(
                   s.flag,
                   [&s, refuse](const std::vector<std::string>& values) {
                       // Empties what the environment put there as well: with TETRAD_REGIONS=eu,us
                       // and --region ap, only ap remains.
                       s.clear();
                       for (const auto& v : values) {
                           if (!s.take(v)) {
                               refuse(v);
                           }
                       }
                   },
                   s.help)
                ->type_name(TypeName(s.expected))
                ->allow_extra_args(false)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            app.add_option_function<std::string>(
                   s.flag,
                   [&s, refuse](const std::string& v) {
                       if (!s.take(v)) {
                           refuse(v);
                       }
                   },
                   s.help)
                ->type_name(TypeName(s.expected));
        }
    }
    // CLI11 leaves the variable alone when the flag is absent, so the value taken from
    // TETRAD_NO_RELAY stands.
    app.add_flag("--no-relay", noRelay, "run no relay in this process");
    app.footer(EnvironmentFooter(settings));
}

// CLI11's wording of a missing value and of a value given to a flag, in ours.
std::string Reworded(const std::string& message) {
    static const std::string kOverride = " was given a disallowed flag override";
    const std::size_t colon = message.find(": ");
    // Cuts the message at the first ": ", behind the option's name: "--listen: 1 required
    // HOST:PORT missing" becomes "--listen needs a value".
    if (colon != std::string::npos && message.ends_with(" missing")) {
        return message.substr(0, colon) + " needs a value";
    }
    if (message.ends_with(kOverride)) {
        // This message names the flag without its dashes, so they are put back: "no-relay was
        // given a disallowed flag override" becomes "--no-relay takes no value".
        return "--" + message.substr(0, message.size() - kOverride.size()) + " takes no value";
    }
    // Wording that matches neither pattern passes through unchanged, so a change in the library's
    // text costs only the nicer phrase.
    return message;
}

}  // namespace

ParseResult ParseServiceOptions(const std::vector<std::string>& args,
                                const Environment& environment) {
    ParseResult result;
    ServiceOptions& o = result.options;
    // Keeps the first problem only. Since the environment is read before the flags, a bad variable
    // is reported ahead of a bad argument.
    auto fail = [&](const std::string& text) {
        if (result.error.empty()) {
            result.error = text;
        }
    };
    // Starts from the default, so that writing it back after parsing changes nothing when the
    // setting was not given.
    int maxBody = static_cast<int>(o.api.maxBodyBytes);
    int relayNode = 0;
    const std::vector<Setting> settings = Settings(o, maxBody, relayNode);

    // The environment first, so that flags override it.
    for (const auto& s : settings) {
        // An empty Environment function stands for no environment at all. A variable set to
        // nothing counts as unset, so it neither fails nor empties a list.
        const char* value = environment ? environment(s.variable) : nullptr;
        if (value == nullptr || *value == '\0') {
            continue;
        }
        if (s.repeatable) {
            s.clear();
        }
        // A refused variable stays an error even when a flag sets the same option correctly later,
        // because a recorded error is cleared only for help and version.
        if (!s.take(value)) {
            fail(std::string(s.variable) + "=\"" + value + "\": expected " + s.expected);
        }
    }
    bool noRelay = false;
    if (environment) {
        const char* v = environment("TETRAD_NO_RELAY");
        // Only the exact text "1" turns the relay off; "0", "true" and "yes" leave it on.
        noRelay = v != nullptr && std::strcmp(v, "1") == 0;
    }

    CLI::App app;
    Describe(app, settings, noRelay);
    // CLI11 takes a vector of arguments last first, as it pops them off the back. The program's
    // name must not be among them.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 reports requests for help and version as exceptions derived from ParseError, so their
    // handlers have to stand before the general one or they would be taken for mistakes.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        o.help = true;
    } catch (const CLI::CallForAllHelp&) {
        o.help = true;
    } catch (const CLI::CallForVersion&) {
        o.version = true;
    } catch (const CLI::ParseError& e) {
        fail(Reworded(e.what()));
    }
    if (!o.help && !o.version) {
        for (const auto& extra : app.remaining()) {
            // A lone "-" counts as an argument, not as an option, hence the length test.
            fail(extra.size() > 1 && extra.front() == '-'
                     ? "unknown option " + extra
                     : "unexpected argument \"" + extra + "\"");
        }
    }
    o.relay = !noRelay;
    // The casts lose nothing: the settings let through only 256 to 67108864 for the body and 0 to
    // 65535 for the node.
    o.api.maxBodyBytes = static_cast<std::size_t>(maxBody);
    o.relayNode = static_cast<std::uint16_t>(relayNode);
    // A request for help or the version wins over any mistake beside it, and returns before the
    // defaults are worked out or a key file is opened.
    if (o.help || o.version) {
        result.error.clear();
        return result;
    }
    if (o.dataDir.empty()) {
        // When the caller supplies an environment, the base directory comes from that one and not
        // from the process's own, which keeps the result a function of the arguments.
        const std::filesystem::path base =
            environment ? DataDirFrom(environment("XDG_DATA_HOME"), environment("HOME"))
                        : DefaultDataDir();
        if (base.empty()) {
            fail("no data directory: set --data-dir, XDG_DATA_HOME or HOME");
        } else {
            o.dataDir = base / "services";
        }
    }
    // Has to follow the step above, as the default database lies in the data directory. Without a
    // directory an error is already recorded and the store stays empty.
    if (o.store.empty() && !o.dataDir.empty()) {
        o.store = "sqlite:" + (o.dataDir / "services.db").string();
    }
    if (!o.relay && o.relayEndpoints.empty()) {
        // Nothing to hand out: allocations answer that no relay is configured.
    } else if (o.relay && !o.relayEndpoints.empty() && o.relayNode >= o.relayEndpoints.size()) {
        // Numbers count from zero: with two endpoints 0 and 1 pass and 2 fails. A process without
        // a relay is not checked, as it has no node of its own, nor is one without an endpoint
        // list.
        fail("--relay-node " + std::to_string(o.relayNode) + " is not an index into the " +
             std::to_string(o.relayEndpoints.size()) + " --relay-endpoint entries");
    }
    const bool shared = o.store.rfind("redis://", 0) == 0;
    // Without a local relay and without endpoints no allocation is handed out, so the secret need
    // not be shared and a Redis store is accepted without the file.
    const bool handsOutAllocations = o.relay || !o.relayEndpoints.empty();
    // With each node's own generated secret, a key made by one node would fail to match on another
    // node's relay, so the file has to be named explicitly.
    if (shared && handsOutAllocations && o.relaySecretFile.empty()) {
        fail("a Redis store needs --relay-secret-file: every node must use the same relay secret");
    }
    for (const std::string& file : o.signInKeyFiles) {
        // The key is never echoed: only its file and what is wrong with it.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // Saved at once, because building the message allocates and could change errno.
            const int error = errno;
            fail("cannot read the sign-in key " + file + ": " + SystemErrorText(error));
            continue;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        // The key is raw bytes, not text: a file with a newline after 32 bytes has 33 and is
        // refused. The loop moves on to the next file, but only the first problem is reported.
        if (bytes.size() != 32) {
            fail("the sign-in key " + file + " must be exactly 32 bytes, not " +
                 std::to_string(bytes.size()));
            continue;
        }
        api::TokenSigner::Key key{};
        std::copy(bytes.begin(), bytes.end(), key.begin());
        // The keys keep the order of the files, which matters because the first one signs.
        o.api.signInKeys.push_back(key);
    }
    return result;
}

std::string ServiceUsage() {
    // The table is built only to be described. Nothing is parsed, and the help texts are fixed
    // strings, so the values of these locals do not show in the result.
    ServiceOptions o;
    int maxBody = 0;
    int relayNode = 0;
    const std::vector<Setting> settings = Settings(o, maxBody, relayNode);
    CLI::App app;
    bool noRelay = false;
    Describe(app, settings, noRelay);
    return app.help();
}

std::string ServiceVersion() {
    return std::string(kProgram) + " " + std::string(cli::Version()) + "\n";
}

// A named file must exist and is only read. Otherwise DATA_DIR/relay.secret is read, or created
// with fresh random bytes when missing. The directory itself must already exist, since nothing
// here makes it. Every failure throws std::runtime_error with the path and never the contents.
std::vector<std::uint8_t> LoadRelaySecret(const std::string& file,
                                          const std::filesystem::path& dataDir) {
    auto read = [](const std::filesystem::path& path) {
        // A folder opens as a stream and fails only at the first read, in the library's words.
        if (std::error_code ec; std::filesystem::is_directory(path, ec)) {
            throw std::runtime_error("cannot read the relay secret " + path.string() +
                                     ": it is a folder, not a file");
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const int error = errno;
            throw std::runtime_error("cannot read the relay secret " + path.string() + ": " +
                                     SystemErrorText(error));
        }
        std::vector<std::uint8_t> bytes;
        // These iterators read from the stream's buffer directly, so an exception thrown there on
        // a failed read is not absorbed by the stream's own error state and has to be caught here.
        try {
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            const int error = errno;
            throw std::runtime_error("cannot read the relay secret " + path.string() + ": " +
                                     SystemErrorText(error));
        }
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
    // An error while looking counts as missing. That does no harm to an existing secret, because
    // the link below refuses to replace a file.
    if (std::filesystem::exists(path, ec)) {
        return read(path);
    }
    const std::vector<std::uint8_t> secret = relay::RandomBytes(32);
    // Created exclusively and readable by the owner only; written whole before it is used.
    const std::filesystem::path partial = dataDir / "relay.secret.new";
    // Clears away what a process that died half-way left behind; O_EXCL would otherwise refuse to
    // create the file.
    std::filesystem::remove(partial, ec);
    // The mode is given at creation, so there is no moment at which others could open the file.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        throw std::runtime_error("cannot create the relay secret " + partial.string() + ": " +
                                 SystemErrorText(error));
    }
    // A short write counts as a failure. The fsync comes before the link, so that the final name
    // does not come to stand for contents that a crash could still lose.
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
        // Saved before the removal below, which makes system calls of its own and could overwrite
        // errno.
        const int error = errno;
        std::filesystem::remove(partial, ec);
        // The other process linked its file first, so its secret is used and the one made here is
        // discarded; both then work with the same secret. A rename would have replaced the
        // winner's file, leaving the two with different secrets.
        if (error == EEXIST) {
            return read(path);
        }
        throw std::runtime_error("cannot create the relay secret " + path.string() + ": " +
                                 SystemErrorText(error));
    }
    // Both names now lead to the same file, so removing the temporary one leaves the secret in
    // place.
    std::filesystem::remove(partial, ec);
    return secret;
}

std::function<void(const relay::AllocationTag&)> AllocationClosedHandler(store::Store& store,
                                                                         api::LogSink log) {
    // The store is held by reference and must outlive the returned handler, while the log sink is
    // moved into it.
    return [&store, log = std::move(log)](const relay::AllocationTag& id) {
        // The store knows an allocation by its UUID text, not by the raw sixteen bytes the relay
        // uses.
        const std::string uuid = relay::ToUuid(id);
        try {
            const int dropped = store.DropLobbiesOfAllocation(uuid);
            // An allocation that had no lobbies ends without a log line, and an empty log sink is
            // skipped, since calling it would throw.
            if (dropped > 0 && log) {
                log(api::LogLevel::Info, "allocation " + uuid + " ended; dropped " +
                                             std::to_string(dropped) + " lobby(s)");
            }
        } catch (const std::exception& e) {
            // A failure of the store is logged and goes no further, so it does not unwind into
            // whoever reported the end of the allocation.
            if (log) {
                log(api::LogLevel::Error,
                    "cannot drop the lobbies of allocation " + uuid + ": " + e.what());
            }
        }
    };
}

}  // namespace tetrad::service
