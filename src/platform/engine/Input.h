#pragma once
// Pointer, key and text input. Events are queued (by the renderer, the scripted driver or tests)
// and applied at the start of the next frame, after the main-thread queue.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Geometry.h"
#include "platform/engine/Object.h"

namespace tetrad {

class SceneHost;

// The topmost object under a canvas point that takes taps: an clickable Button or InputField,
// or an Image that blocks taps. Later siblings and children are drawn over earlier ones; only
// objects active in hierarchy count.
Object* Pick(const SceneHost& scenes, Vec2 canvas);
// The topmost tap-taker if it is an clickable button, else nullptr (also when something that
// is not a button covers the point).
Object* HitTest(const SceneHost& scenes, Vec2 canvas);

class Input {
  public:
    void QueueTap(Vec2 canvas);  // press and release at one point
    void QueuePointerDown(Vec2 canvas);
    void QueuePointerUp(Vec2 canvas);
    // Key names are lower case: "s", "return", "backspace", "escape", ...
    void QueueKey(std::string name);
    void QueueText(std::string utf8);

    // During a frame: the key went down in this frame.
    bool KeyDown(std::string_view name) const;
    // The current engine's input.
    static bool GetKeyDown(std::string_view name);

    // The input field being edited, if any.
    Object* FocusedField() const { return focused_.get(); }
    bool PointerHeld() const { return pressed_.get() != nullptr; }

    // Engine: applies the queued events of this frame.
    void Apply(SceneHost& scenes);
    std::size_t Pending() const { return queue_.size(); }

  private:
    struct Event {
        enum class Kind { Down, Up, Key, Text } kind;
        Vec2 point;
        std::string text;
    };
    void PointerDown(SceneHost& scenes, Vec2 point);
    void PointerUp(SceneHost& scenes, Vec2 point);
    void Key(const std::string& name);
    void EndEdit();

    std::deque<Event> queue_;
    std::vector<std::string> keysDown_;
    ObjectRef pressed_;  // button under the pointer since it went down
    ObjectRef focused_;
};

}  // namespace tetrad
