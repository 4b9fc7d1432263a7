#include "Replay.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "arena/Arena.h"
#include "game/GameMenu.h"
#include "platform/engine/Layout.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Environment.h"
#include "shell/MainMenu.h"

namespace tetrad {
namespace {

// "FILE:N" when what follows the last colon is a whole number of at least 1, else all is FILE.
void SplitSpec(const std::string& spec, std::string& file, long& n) {
    file = spec;
    n = 1;
    // The last colon counts, so earlier ones stay in the file name: "a:b.rec:12" is game 12 of
    // "a:b.rec".
    const std::size_t colon = spec.rfind(':');
    if (colon == std::string::npos || colon + 1 == spec.size()) {
        return;
    }
    long value = 0;
    const char* first = spec.data() + colon + 1;
    const char* last = spec.data() + spec.size();
    const auto res = std::from_chars(first, last, value);
    // A number that is too large or has trailing text leaves the whole spec as the file name.
    // "FILE:0" does split here, and StartReplay then refuses it.
    if (res.ec == std::errc() && res.ptr == last) {
        file = spec.substr(0, colon);
        n = value;
    }
}

}  // namespace

std::string StartReplay(Engine& engine, const std::string& spec) {
    std::string file;
    long n = 1;
    SplitSpec(spec, file, n);
    if (n < 1) {
        return "--replay: game numbers start at 1";
    }
    if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
        return "--replay: \"" + file + "\" is a folder, not a record file";
    }
    std::ifstream in(file);
    if (!in) {
        return "--replay: cannot read \"" + file + "\": " + SystemErrorText(errno);
    }
    std::string line;
    long seen = 0;
    while (seen < n && std::getline(in, line)) {
        ++seen;
    }
    if (in.bad()) {
        return "--replay: cannot read \"" + file + "\"";
    }
    // Every record ends with its newline: a last line without one is what a writer stopped
    // mid-line left, and its moves may be cut short too.
    if (seen == n && in.eof()) {
        return "--replay: " + file + " line " + std::to_string(n) +
               " is cut short (no end of line): not a whole record";
    }
    if (seen < n) {
        return "--replay: \"" + file + "\" has " + std::to_string(seen) + " game" +
               (seen == 1 ? "" : "s") + ", no game " + std::to_string(n);
    }
    arena::GameRecord record;
    try {
        record = arena::GameRecord::Parse(line);
    } catch (const std::invalid_argument& e) {
        return "--replay: " + file + " line " + std::to_string(n) + ": " + e.what();
    }

    // No mode of play: the screen starts no game of its own.
    MainMenu::gameMode = "replay";
    try {
        engine.scenes().LoadSceneNow("GameMenu");
    } catch (const LayoutError& e) {
        return std::string("cannot load scene \"GameMenu\": ") + e.what();
    }
    if (!GameMenu::instance) {
        return "--replay: the game screen did not start";
    }
    GameMenu::instance->ShowReplay(record.moves, record.firstMover);
    return {};
}

}  // namespace tetrad
