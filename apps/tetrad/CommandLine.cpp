#include "CommandLine.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "platform/services/ServicesHttp.h"

namespace tetrad {
namespace {

// Kept in step with project(... VERSION ...) in the top CMakeLists.txt; a test compares the two.
constexpr const char* kVersion = "0.1.0";

bool ParseSeed(std::string_view text, std::uint64_t& out) {
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return false;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

}  // namespace

std::optional<FieldOverride> ParseFieldOverride(const std::string& text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    const std::string target = text.substr(0, eq);
    const std::size_t dot = target.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == target.size() ||
        target.find('.', dot + 1) != std::string::npos) {
        return std::nullopt;
    }
    FieldOverride out;
    out.behaviour = target.substr(0, dot);
    out.field = target.substr(dot + 1);
    out.value = text.substr(eq + 1);
    return out;
}

CommandLineResult ParseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return ParseCommandLine(args);
}

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineResult result;
    CommandLine& o = result.options;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // The value of an option that takes one: "--x=v" or "--x v".
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        auto flag = [&](bool& out) {
            if (inlineValue) {
                return false;
            }
            out = true;
            return true;
        };

        std::string v;
        if (arg == "--help" || arg == "-h") {
            if (!flag(o.help)) {
                return fail(arg + " takes no value");
            }
        } else if (arg == "--version") {
            if (!flag(o.version)) {
                return fail(arg + " takes no value");
            }
        } else if (arg == "--headless") {
            if (!flag(o.headless)) {
                return fail(arg + " takes no value");
            }
        } else if (arg == "--offline") {
            if (!flag(o.offline)) {
                return fail(arg + " takes no value");
            }
        } else if (arg == "--verbose") {
            if (!flag(o.verbose)) {
                return fail(arg + " takes no value");
            }
        } else if (arg == "--seed") {
            std::uint64_t seed = 0;
            if (!value(v)) {
                return fail("--seed needs a number");
            }
            if (!ParseSeed(v, seed)) {
                return fail("--seed: \"" + v + "\" is not a non-negative whole number");
            }
            o.seed = seed;
        } else if (arg == "--data-dir") {
            if (!value(v) || v.empty()) {
                return fail("--data-dir needs a directory");
            }
            o.dataDir = v;
        } else if (arg == "--assets") {
            if (!value(v) || v.empty()) {
                return fail("--assets needs a directory");
            }
            o.assetDir = v;
        } else if (arg == "--scene") {
            if (!value(v) || v.empty()) {
                return fail("--scene needs a scene name");
            }
            o.scene = v;
        } else if (arg == "--script") {
            if (!value(v) || v.empty()) {
                return fail("--script needs a file (or - for standard input)");
            }
            o.script = v;
        } else if (arg == "--replay") {
            if (!value(v) || v.empty()) {
                return fail("--replay needs a record file, FILE or FILE:N");
            }
            o.replay = v;
        } else if (arg == "--services") {
            if (!value(v) || v.empty()) {
                return fail("--services needs a URL");
            }
            try {
                services::ParseBaseUrl(v);
            } catch (const std::invalid_argument& e) {
                return fail("--services: " + std::string(e.what()));
            }
            o.services = v;
        } else if (arg == "--set") {
            if (!value(v)) {
                return fail("--set needs Component.field=value");
            }
            auto override = ParseFieldOverride(v);
            if (!override) {
                return fail("--set: \"" + v + "\" is not of the form Component.field=value");
            }
            o.overrides.push_back(std::move(*override));
        } else if (arg.rfind("-", 0) == 0) {
            return fail("unknown option " + arg);
        } else {
            return fail("unexpected argument \"" + arg + "\"");
        }
    }

    if (o.help || o.version) {
        return result;
    }
    if (o.headless && !o.script) {
        return fail("--headless needs --script FILE (or --script - for standard input)");
    }
    if (o.script && !o.headless) {
        return fail("--script runs only with --headless");
    }
    return result;
}

std::string UsageText() {
    return "Usage: tetrad [OPTION]...\n"
           "Tetrad: take the four corners of a square on an 11 x 11 board.\n"
           "\n"
           "  --headless              run without a window, on a virtual clock\n"
           "  --script FILE           with --headless: read driver commands from FILE (- = stdin)\n"
           "  --scene NAME            start in scene NAME (default GameStart)\n"
           "  --seed N                seed the random generator, so a run replays exactly\n"
           "  --data-dir DIR          keep the settings in DIR (default $XDG_DATA_HOME/tetrad)\n"
           "  --assets DIR            read layouts, images and sounds from DIR\n"
           "  --set Type.field=value  set a field of every Type behaviour a scene creates\n"
           "                          (repeatable)\n"
           "  --offline               behave as if the network were unreachable\n"
           "  --verbose               also show information entries on the terminal (warnings\n"
           "                          and errors only by default; the driver prints every entry)\n"
           "  --replay FILE[:N]       show game N (default 1) of an arena record file\n"
           "  --services URL          the online backend (default http://127.0.0.1:7770)\n"
           "  -h, --help              show this help and exit\n"
           "      --version           show the version and exit\n"
           "\n"
           "Driver commands, one a line: tap PATH, wait SECONDS, type PATH TEXT, key NAME,\n"
           "dump [PATH], screenshot FILE, scene, settings, until SECONDS TEXT (real time, until a\n"
           "log entry holds TEXT). Every log entry and answer is printed as one JSON line.\n"
           "\n"
           "Exit status: 0 success, 1 no display, 2 bad command line, scene or script line,\n"
           "3 the game failed while the script ran.\n";
}

std::string VersionText() {
    return std::string("tetrad ") + kVersion + "\n";
}

}  // namespace tetrad
