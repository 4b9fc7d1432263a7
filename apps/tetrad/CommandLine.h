#pragma once
// The game's command line. Parsed before anything touches SDL, so --help and --version work on a
// machine without a display.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Scene.h"

namespace tetrad {

struct CommandLine {
    bool headless = false;
    bool offline = false;
    // The window's terminal shows information entries too, not only warnings and errors.
    bool verbose = false;
    std::optional<std::uint64_t> seed;
    std::optional<std::string> dataDir;
    std::optional<std::string> assetDir;
    std::string scene = "GameStart";
    // "-" reads the script from standard input.
    std::optional<std::string> script;
    // FILE[:N]: game N (from 1) of an arena record file, shown on the board.
    std::optional<std::string> replay;
    // The online backend; http://HOST[:PORT][/PATH] or https://...
    std::string services = "http://127.0.0.1:7770";
    // Reach the relay through its WebSocket entry, as the page does, instead of DTLS.
    bool relaySocket = false;
    std::vector<FieldOverride> overrides;
};

// nullopt: the game goes on with `out`. Otherwise the exit status, after the help or the version
// (0) or a one-line usage error (2) was printed.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, CommandLine& out);

// `Type.field=value` into its parts; nullopt when it does not have that shape.
std::optional<FieldOverride> ParseFieldOverride(const std::string& text);

}  // namespace tetrad
