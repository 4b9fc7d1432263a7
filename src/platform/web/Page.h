#pragma once
// The game as a page: the browser's frame callback drives the window's frames, the data folder is
// kept in the browser's IndexedDB, and the page's script reaches the game through a few exported
// calls (back, the pointer mapping, the scripted driver).
#include <filesystem>
#include <memory>

#include "platform/render/Window.h"

namespace tetrad::web {

// Where the page's script mounted the IndexedDB-backed folder before the game started.
inline constexpr const char* kDataDir = "/data";

// Writes the data folder back to IndexedDB whenever a file in it changed. The check is a look at
// the folder's entries in memory, cheap enough for every few frames; the write itself is the
// browser's, in the background.
class StoreSync {
  public:
    explicit StoreSync(std::filesystem::path dir) : dir_(std::move(dir)) {}
    // Call every frame; looks at the folder every `everyFrames` frames.
    void Tick(int everyFrames = 15);
    // Writes now if anything changed since the last write.
    void Flush();
    unsigned Writes() const { return writes_; }

  private:
    std::size_t Signature() const;
    std::filesystem::path dir_;
    std::size_t last_ = 0;
    int frames_ = 0;
    unsigned writes_ = 0;
};

// The game's window in the page's canvas, its frames from the browser's frame callback. Returns at
// once; the page keeps running after main has returned. The engine must outlive the page.
GameWindow* StartPageLoop(Engine& engine, WindowOptions options);

// The running page's window and store (null before StartPageLoop).
GameWindow* PageWindow();

}  // namespace tetrad::web
