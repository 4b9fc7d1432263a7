#pragma once
// Where the game keeps its files when no --data-dir is given.
#include <filesystem>

namespace tetrad {

// $XDG_DATA_HOME/tetrad when that variable is an absolute path, else <home>/.local/share/tetrad,
// with home from $HOME (when absolute) or the password database. Empty when no home is known.
std::filesystem::path DefaultDataDir();

// The same rule on given values (either may be null).
std::filesystem::path DataDirFrom(const char* xdgDataHome, const char* home);

}  // namespace tetrad
