#pragma once
// Where the game's assets (layouts, sounds, ad creatives) are found when --assets names none.
#include <filesystem>
#include <vector>

namespace tetrad {

// The places looked at, in order: <exe dir>/assets (a build tree or an unpacked copy),
// <exe dir>/../share/tetrad (an installed copy), then <dir>/tetrad for each XDG data directory:
// $XDG_DATA_HOME (else ~/.local/share), then each entry of $XDG_DATA_DIRS (else /usr/local/share
// and /usr/share). Relative XDG entries are ignored, as the XDG rules ask.
std::vector<std::filesystem::path> AssetDirCandidates(const std::filesystem::path& exeDir,
                                                      const char* xdgDataHome, const char* home,
                                                      const char* xdgDataDirs);

// The first candidate holding the start scene's layout; empty when none does.
std::filesystem::path FindAssetDir(const std::vector<std::filesystem::path>& candidates);

// The directory of the running program (from /proc/self/exe, else argv0); empty when unknown.
std::filesystem::path ExecutableDir(const char* argv0);

}  // namespace tetrad
