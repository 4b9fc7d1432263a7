#pragma once
// Stored settings: integers and texts under text keys, kept in <dataDir>/settings.db.
//
// Every write is committed (and synced) before it returns, so a crash or a kill loses nothing
// that was written. A file that cannot be read as our store is logged, moved aside under
// settings.db.damaged-<UTC time> with its bytes untouched, and replaced by an empty store. When no
// file can be used at all the settings live in memory for this run, and that is logged as an error.
//
// The first use without an Open opens the default data directory (see DataDir.h).
//
// The store is the current engine's (see Context.h): an engine starts on the store that was in use
// on the thread that made it, so a store opened before the engine is the engine's. Engines on
// other threads open their own.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad {

struct SettingsStore;

class Settings {
  public:
    // Opens or creates <dataDir>/settings.db, creating the directory. Closes any store open
    // before. False when only an in-memory store could be had (the reason is logged).
    static bool Open(const std::filesystem::path& dataDir);
    static void Close();
    // The file in use; empty when nothing is open or the store is in memory.
    static std::filesystem::path Path();
    static std::filesystem::path DefaultDataDir();
    // The store in use on this thread (made, not opened, on the first call), for an engine made
    // here to share.
    static std::shared_ptr<SettingsStore> Share();

    // A key holds one value: writing an integer replaces a text under the same key and the other
    // way round. Reading a key that holds the other kind yields the default.
    static int GetInt(std::string_view key, int def = 0);
    static bool SetInt(std::string_view key, int value);
    static std::string GetString(std::string_view key, std::string_view def = {});
    static bool SetString(std::string_view key, std::string_view value);
    static bool HasKey(std::string_view key);
    static bool DeleteKey(std::string_view key);
    static bool DeleteAll();
    // Writes committed by this process so far: a copy of the file kept elsewhere (the page's
    // browser storage) knows from it that the file changed, which its size and time may not show.
    static std::uint64_t CommittedWrites();

    struct Entry {
        std::string key;
        bool isInt = false;
        int intValue = 0;
        std::string textValue;
    };
    // Every stored value, ordered by key (for dumps and diagnostics).
    static std::vector<Entry> Entries();
};

}  // namespace tetrad
