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
    bool help = false;
    bool version = false;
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
    std::vector<FieldOverride> overrides;
};

struct CommandLineResult {
    CommandLine options;
    // Empty when the command line is good; otherwise what is wrong, for stderr.
    std::string error;
};

CommandLineResult ParseCommandLine(int argc, const char* const* argv);
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

// `Type.field=value` into its parts; nullopt when it does not have that shape.
std::optional<FieldOverride> ParseFieldOverride(const std::string& text);

std::string UsageText();
std::string VersionText();

}  // namespace tetrad
