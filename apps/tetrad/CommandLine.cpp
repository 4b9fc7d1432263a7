/*
 * Turns argv into a CommandLine, or into an exit status when the program should stop at once.
 * ParseCommandLine registers the options on a CLI11 app whose callbacks write straight into the
 * caller's struct, so a value is checked for shape at the moment it is parsed. Only after a parse
 * that gave no exit status does CheckCombination look at the options against one another, since no
 * single callback can know what follows it on the line. ParseFieldOverride stands apart from
 * CLI11, so it can be called without an app.
 */
#include "CommandLine.h"

#include <filesystem>
#include <limits>
#include <stdexcept>

#include "cli/ProgramCli.h"
#include "platform/services/ServicesHttp.h"

namespace tetrad {
namespace {

constexpr const char* kProgram = "tetrad";

// Shown after the option list by --help. It repeats the command words of ParseScriptLine and the
// exit codes of ScriptDriver, so a change to either must be made here too.
constexpr const char* kFooter =
    "Driver commands, one a line: tap PATH, wait SECONDS, type PATH TEXT, key NAME,\n"
    "dump [PATH], screenshot FILE, scene, settings, until SECONDS TEXT (real time, until a\n"
    "log entry holds TEXT). Every log entry and answer is printed as one JSON line.\n"
    "For online play: network off|on, speed N (frames per real frame for until and\n"
    "autoplay), move CELL|random, autoplay SECONDS (random moves until the game is settled).\n"
    "\n"
    "Exit status: 0 success, 1 no display, 2 bad command line, scene or script line,\n"
    "3 the game failed while the script ran.";

// A text option that must not be empty; `what` says what it names.
CLI::Option* AddText(CLI::App& app, const std::string& name, std::optional<std::string>& out,
                     const std::string& typeName, const std::string& what,
                     const std::string& description) {
    // The callback runs later, while the app parses: `name` and `what` are copied because they may
    // be temporaries of the caller, while `out` is held by reference and must outlive the parse.
    // An option that is not given leaves `out` without a value, so an explicit empty argument has
    // to be refused here to keep "not given" the only empty case.
    return app
        .add_option_function<std::string>(
            name,
            [&out, name, what](const std::string& v) {
                if (v.empty()) {
                    throw cli::UsageProblem(name + " needs " + what);
                }
                out = v;
            },
            description)
        ->type_name(typeName);
}

// The callbacks keep references into `o`, so it must stay in place until the app has parsed.
void AddOptions(CLI::App& app, CommandLine& o) {
    app.add_flag("--headless", o.headless, "run without a window, on a virtual clock");
    AddText(app, "--script", o.script, "FILE", "a file (or - for standard input)",
            "with --headless: read driver commands from FILE (- = stdin)");
    // Not AddText: the scene is a plain string whose default must survive when the option is
    // absent.
    app.add_option_function<std::string>(
           "--scene",
           [&o](const std::string& v) {
               if (v.empty()) {
                   throw cli::UsageProblem("--scene needs a scene name");
               }
               o.scene = v;
           },
           "start in scene NAME (default GameStart)")
        ->type_name("NAME");
    cli::AddWhole(app, "--seed", o.seed, std::numeric_limits<std::uint64_t>::max(),
                  "seed the random generator, so a run replays exactly");
    AddText(app, "--data-dir", o.dataDir, "DIR", "a directory",
            "keep the settings in DIR (default $XDG_DATA_HOME/tetrad)");
    AddText(app, "--assets", o.assetDir, "DIR", "a directory",
            "read layouts, images and sounds from DIR");
    // trigger_on_parse runs the callback at each occurrence instead of once at the end, so `--set
    // A.x=1 --set B.y=2` appends two entries, in command-line order.
    app.add_option_function<std::string>(
           "--set",
           [&o](const std::string& v) {
               auto override = ParseFieldOverride(v);
               if (!override) {
                   throw cli::UsageProblem("--set: \"" + v +
                                           "\" is not of the form Component.field=value");
               }
               o.overrides.push_back(std::move(*override));
           },
           "set a field of every Type behaviour a scene creates (repeatable)")
        ->type_name("Type.field=value")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->trigger_on_parse();
    app.add_flag("--offline", o.offline, "behave as if the network were unreachable");
    app.add_flag("--verbose", o.verbose,
                 "also show information entries on the terminal (warnings and errors only by "
                 "default; the driver prints every entry)");
    AddText(app, "--replay", o.replay, "FILE[:N]", "a record file, FILE or FILE:N",
            "show game N (default 1) of an arena record file");
    app.add_option_function<std::string>(
           "--services",
           [&o](const std::string& v) {
               if (v.empty()) {
                   throw cli::UsageProblem("--services needs a URL");
               }
               // Called only for the exception it throws on a malformed URL; its result is dropped
               // and the text is kept as typed.
               try {
                   services::ParseBaseUrl(v);
               } catch (const std::invalid_argument& e) {
                   throw cli::UsageProblem("--services: " + std::string(e.what()));
               }
               o.services = v;
           },
           "the online backend, http:// or https:// (default http://127.0.0.1:7770)")
        ->type_name("URL");
    app.add_flag("--relay-socket", o.relaySocket,
                 "reach the relay through its WebSocket entry (ws://), as the page does, instead "
                 "of DTLS");
}

// What the options say together.
std::string CheckCombination(const CommandLine& o) {
    // The first problem found is the one reported; an empty string means the options fit together.
    if (o.headless && !o.script) {
        return "--headless needs --script FILE (or --script - for standard input)";
    }
    if (o.script && !o.headless) {
        return "--script runs only with --headless";
    }
    // A path that does not exist yet passes; only an existing file or other non-directory is
    // refused. The error_code overloads keep a path that cannot be examined from throwing here.
    if (o.dataDir) {
        std::error_code ec;
        if (std::filesystem::exists(*o.dataDir, ec) &&
            !std::filesystem::is_directory(*o.dataDir, ec)) {
            return "--data-dir: \"" + *o.dataDir + "\" is not a directory";
        }
    }
    return {};
}

}  // namespace

// The first '=' ends the target, so the value may hold more of them, or dots, or be empty:
// "A.b=1.5=x" gives behaviour "A", field "b" and value "1.5=x".
std::optional<FieldOverride> ParseFieldOverride(const std::string& text) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    const std::string target = text.substr(0, eq);
    const std::size_t dot = target.find('.');
    // Exactly one dot with text on both sides: ".b=1", "A.=1" and "A.b.c=1" are all refused.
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

std::optional<int> ParseCommandLine(int argc, const char* const* argv, CommandLine& out) {
    CLI::App app;
    cli::Prepare(app, kProgram, "Tetrad: take the four corners of a square on an 11 x 11 board.");
    app.footer(kFooter);
    AddOptions(app, out);
    // A status from the parser ends the call before the combination check, so `--headless --help`
    // still prints the help. `out` may be partly filled by then and is not meant to be used.
    if (auto exit = cli::Parse(app, argc, argv)) {
        return exit;
    }
    if (const std::string problem = CheckCombination(out); !problem.empty()) {
        return cli::UsageError(kProgram, problem);
    }
    return std::nullopt;
}

}  // namespace tetrad
