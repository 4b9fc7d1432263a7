/*
 * Turns queued pointer, key and text events into presses, clicks and edits on the object tree. The
 * queue methods only store events; once a frame Apply takes the whole queue and hands the events
 * on in order. A pointer event looks up its target in the tree as it stands at that moment, so an
 * earlier event of the same frame can change what a later one hits. Between events the state is
 * the pressed button and the focused field, both held as ObjectRef and checked for null on use.
 */
#include "platform/engine/Input.h"

#include <algorithm>
#include <cctype>

#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"

namespace tetrad {
namespace {

bool TakesTaps(const Object& obj) {
    // A disabled button or field still covers what is under it; it just does nothing.
    if (obj.Get<Button>() || obj.Get<InputField>()) {
        return true;
    }
    const Image* img = obj.Get<Image>();
    return img && img->blocksTaps;
}

// Depth-first walk in draw order in which each later match overwrites hit, so the last one
// standing is the topmost. A hidden or dying object cuts off its whole subtree.
void PickIn(Object& obj, Vec2 p, Object*& hit) {
    if (!obj.IsShown() || obj.DestroyPending()) {
        return;
    }
    if (TakesTaps(obj) && obj.WorldRect().Contains(p.x, p.y)) {
        hit = &obj;  // later in draw order wins
    }
    // Children are tried even when the point is outside the parent, so a child that sticks out of
    // its parent can still be hit.
    for (std::size_t i = 0; i < obj.ChildCount(); ++i) {
        PickIn(*obj.Child(i), p, hit);
    }
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

Object* Pick(const SceneHost& scenes, Vec2 canvas) {
    Object* hit = nullptr;
    for (Object* root : scenes.Roots()) {
        PickIn(*root, canvas, hit);
    }
    return hit;
}

Object* HitTest(const SceneHost& scenes, Vec2 canvas) {
    Object* hit = Pick(scenes, canvas);
    if (!hit) {
        return nullptr;
    }
    const Button* button = hit->Get<Button>();
    // Whatever lies on top decides: a button under a tap-blocking image or an input field gives
    // nullptr, and so does a disabled button.
    return button && button->clickable ? hit : nullptr;
}

void Input::QueueTap(Vec2 canvas) {
    queue_.push_back({Event::Kind::Down, canvas, {}});
    queue_.push_back({Event::Kind::Up, canvas, {}});
}

void Input::QueuePointerDown(Vec2 canvas) {
    queue_.push_back({Event::Kind::Down, canvas, {}});
}

void Input::QueuePointerUp(Vec2 canvas) {
    queue_.push_back({Event::Kind::Up, canvas, {}});
}

void Input::QueueKey(std::string name) {
    queue_.push_back({Event::Kind::Key, {}, Lower(std::move(name))});
}

void Input::QueueText(std::string utf8) {
    queue_.push_back({Event::Kind::Text, {}, std::move(utf8)});
}

bool Input::KeyDown(std::string_view name) const {
    // Queued names were lowered too, so "Return" and "return" match the same key.
    const std::string key = Lower(std::string(name));
    return std::find(keysDown_.begin(), keysDown_.end(), key) != keysDown_.end();
}

bool Input::GetKeyDown(std::string_view name) {
    Engine* engine = Engine::Current();
    return engine && engine->input().KeyDown(name);
}

void Input::Apply(SceneHost& scenes) {
    // Key presses last one frame; those of the previous Apply are dropped here even when no new
    // event came.
    keysDown_.clear();
    // Events that handlers queue now belong to the next frame.
    std::deque<Event> events;
    events.swap(queue_);
    for (Event& e : events) {
        switch (e.kind) {
            case Event::Kind::Down:
                PointerDown(scenes, e.point);
                break;
            case Event::Kind::Up:
                PointerUp(scenes, e.point);
                break;
            case Event::Kind::Key:
                Key(e.text);
                break;
            case Event::Kind::Text:
                if (Object* f = focused_.get()) {
                    if (auto* field = f->Get<InputField>()) {
                        field->Insert(e.text);
                    }
                }
                break;
        }
    }
}

void Input::PointerDown(SceneHost& scenes, Vec2 point) {
    Object* target = Pick(scenes, point);
    if (focused_.get() && focused_.get() != target) {
        EndEdit();  // tapping elsewhere leaves the field
    }
    if (!target) {
        return;
    }
    // A disabled field gets no focus, yet as the target it has already ended the edit of another
    // field.
    if (auto* field = target->Get<InputField>(); field && field->clickable) {
        field->Focus();
        focused_ = ObjectRef(target);
    }
    if (auto* button = target->Get<Button>(); button && button->clickable) {
        button->pressed = true;
        pressed_ = ObjectRef(target);
    }
}

void Input::PointerUp(SceneHost& scenes, Vec2 point) {
    Object* pressed = pressed_.get();
    // Cleared before the click, so a handler run by Click sees PointerHeld() as false.
    pressed_ = ObjectRef();
    if (!pressed) {
        return;
    }
    auto* button = pressed->Get<Button>();
    if (!button) {
        return;
    }
    button->pressed = false;
    // A click needs the release over the same button, still live and clickable.
    if (Pick(scenes, point) == pressed && button->clickable && pressed->ActiveInHierarchy()) {
        button->Click();
    }
}

void Input::Key(const std::string& name) {
    // Recorded before the focus check, so KeyDown also reports keys that go to a field being
    // edited.
    keysDown_.push_back(name);
    Object* f = focused_.get();
    auto* field = f ? f->Get<InputField>() : nullptr;
    if (!field) {
        return;
    }
    if (name == "backspace") {
        field->Backspace();
    } else if (name == "return" || name == "enter" || name == "kp_enter" || name == "escape") {
        EndEdit();
    }
}

void Input::EndEdit() {
    Object* f = focused_.get();
    // Focus is dropped first, so whatever the field's EndEdit calls finds no focused field.
    focused_ = ObjectRef();
    if (f) {
        if (auto* field = f->Get<InputField>()) {
            field->EndEdit();
        }
    }
}

}  // namespace tetrad
