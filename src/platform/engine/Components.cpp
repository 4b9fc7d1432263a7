#include "platform/engine/Components.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Registry.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Utf8.h"

namespace tetrad {
namespace {

// Copies a layout call for a cloned button or input field. A target or argument inside the cloned
// subtree becomes its copy, so the clone acts on its own parts. hasTarget is carried over
// unchanged, so a call made for a fixed object never turns into a lookup by type.
PersistentCall RemapCall(const PersistentCall& call, const std::function<Object*(Object*)>& remap) {
    PersistentCall copy = call;
    if (call.hasTarget) {
        copy.target = ObjectRef(remap(call.target.get()));
    }
    if (call.arg.kind == CallArg::Kind::Object) {
        copy.arg.object = ObjectRef(remap(call.arg.object.get()));
    }
    return copy;
}

// Stops any exception from leaving the handler, so the loop in RunHandlers can go on to the next
// one.
template <class Fn>
void RunHandler(const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Log::Error(std::string(what) + " handler failed: " + e.what());
    } catch (...) {
        Log::Error(std::string(what) + " handler failed: unknown exception");
    }
}

// Runs the handlers there were when it began, in order, until one tears the owner down. The
// owner is kept alive meanwhile; handlers added on the way wait for the next run.
template <class Handlers, class Fn>
void RunHandlers(Object* owner, const Handlers& handlers, const char* what, Fn&& run) {
    // A component without an owner still runs its handlers, just without the check for
    // destruction.
    std::shared_ptr<Object> keep = owner ? owner->shared_from_this() : nullptr;
    // Fixing the count makes additions wait: with two handlers, a third added by the first isn't
    // reached. The second bound in the loop covers a list that shrinks meanwhile.
    const std::size_t count = handlers.size();
    for (std::size_t i = 0; i < count && i < handlers.size(); ++i) {
        if (keep && keep->Destroyed()) {
            break;
        }
        // A copy of the shared pointer, not a reference into the vector: a handler that adds
        // another may make the vector reallocate while it is still running.
        const auto h = handlers[i];
        RunHandler(what, [&] { run(*h); });
    }
}

std::string CallName(const PersistentCall& call) {
    return call.behaviour + "." + call.method;
}

}  // namespace

// `self` is the object passed for a Self argument, and eventText is null when the event has no
// text. An exception from the called method isn't caught here; for Click and EndEdit it ends up in
// RunHandler.
bool InvokePersistentCall(const PersistentCall& call, Object* self, const std::string* eventText) {
    Behaviour* target = nullptr;
    if (call.hasTarget) {
        Object* obj = call.target.get();
        if (!obj) {
            Log::Error("call " + CallName(call) + ": its target object is gone");
            return false;
        }
        for (Behaviour* b : obj->GetAll<Behaviour>()) {
            if (b->TypeName() == call.behaviour) {
                target = b;
                break;
            }
        }
    } else if (Engine* engine = Engine::Current()) {
        // With no current engine target stays null, and the call fails in the check below.
        target = engine->scenes().FindBehaviour(call.behaviour);
    }
    if (!target) {
        Log::Error("call " + CallName(call) + ": no " + call.behaviour + " to call");
        return false;
    }
    const BehaviourRegistry::MethodEntry* entry =
        BehaviourRegistry::FindMethod(call.behaviour, call.method);
    if (!entry) {
        Log::Error("call " + CallName(call) + ": no such method");
        return false;
    }
    // Stays unset unless a case below finds a stored kind that fits the parameter; the check after
    // the switch relies on this.
    CallValue value;
    const CallArg& arg = call.arg;
    switch (entry->param) {
        case CallParam::None:
            break;
        case CallParam::Object:
            if (arg.kind == CallArg::Kind::Self) {
                value = self;
            } else if (arg.kind == CallArg::Kind::Object) {
                // A null object still counts as a value, so the method is called with null instead
                // of being refused.
                value = arg.object.get();
            }
            break;
        case CallParam::String:
            // A button click brings no text, so an Event argument on a button leaves the value
            // unset and the call is refused.
            if (arg.kind == CallArg::Kind::Event && eventText) {
                value = *eventText;
            } else if (arg.kind == CallArg::Kind::String) {
                value = arg.text;
            }
            break;
        case CallParam::Int:
            if (arg.kind == CallArg::Kind::Int) {
                value = static_cast<int>(arg.number);
            }
            break;
        case CallParam::Float:
            // A whole number is accepted for a float parameter, but a stored Float isn't accepted
            // for an int one.
            if (arg.kind == CallArg::Kind::Float || arg.kind == CallArg::Kind::Int) {
                value = static_cast<float>(arg.number);
            }
            break;
        case CallParam::Bool:
            if (arg.kind == CallArg::Kind::Bool) {
                value = arg.flag;
            }
            break;
    }
    if (entry->param != CallParam::None && std::holds_alternative<std::monostate>(value)) {
        Log::Error("call " + CallName(call) + ": the stored argument does not fit the method");
        return false;
    }
    entry->fn(*target, value);
    return true;
}

// The copy constructor takes the base's owner_ along, so a fresh copy names the original's object.
std::unique_ptr<Component> Image::Clone(const std::function<Object*(Object*)>&) const {
    return std::make_unique<Image>(*this);
}

std::unique_ptr<Component> Text::Clone(const std::function<Object*(Object*)>&) const {
    return std::make_unique<Text>(*this);
}

// An empty function is ignored. The handler is tied to the object that carries `by`, not to the
// component itself.
void Button::AddHandler(std::function<void()> fn, const Component* by) {
    if (fn) {
        handlers_.push_back(std::make_shared<Handler>(
            Handler{std::move(fn), std::nullopt, by ? ObjectRef(by->owner()) : ObjectRef()}));
    }
}

void Button::AddCall(PersistentCall call) {
    handlers_.push_back(std::make_shared<Handler>(Handler{nullptr, std::move(call), {}}));
}

void Button::Click() {
    RunHandlers(owner(), handlers_, "click", [this](const Handler& h) {
        // An Empty() reference means no owner was given, and the handler runs. A reference that
        // isn't empty but yields null had an owner that no longer exists.
        if (!h.owner.Empty() && (!h.owner || h.owner->DestroyPending())) {
            return;  // its owner is gone
        }
        if (h.fn) {
            h.fn();
        } else if (h.call) {
            InvokePersistentCall(*h.call, owner(), nullptr);
        }
    });
}

std::unique_ptr<Component> Button::Clone(const std::function<Object*(Object*)>& remap) const {
    auto copy = std::make_unique<Button>();
    copy->clickable = clickable;
    for (const auto& h : handlers_) {
        if (h->call) {
            copy->AddCall(RemapCall(*h->call, remap));
        }
    }
    return copy;
}

// Works without focus. The limit counts code points, not bytes: with a limit of 2, "éa!" becomes
// "éa", which is three bytes. A limit of zero or below cuts nothing.
void InputField::SetText(std::string text) {
    text_ = characterLimit > 0 ? Utf8TruncateChars(text, static_cast<std::size_t>(characterLimit))
                               : std::move(text);
    Refresh();
}

void InputField::Focus() {
    if (clickable) {
        focused_ = true;
    }
}

std::size_t InputField::Insert(std::string_view utf8) {
    if (!focused_ || !clickable) {
        return 0;
    }
    std::size_t length = Utf8Length(text_);
    std::size_t taken = 0;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t n = Utf8CharLength(utf8, pos);
        const unsigned char first = static_cast<unsigned char>(utf8[pos]);
        pos += n;
        if (first < 0x20 || first == 0x7f) {
            continue;  // a single-line field takes no control characters
        }
        if (characterLimit > 0 && length >= static_cast<std::size_t>(characterLimit)) {
            break;
        }
        text_.append(utf8.substr(pos - n, n));
        ++length;
        ++taken;
    }
    Refresh();
    return taken;
}

void InputField::Backspace() {
    if (!focused_ || !clickable || text_.empty()) {
        return;
    }
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < text_.size(); pos += Utf8CharLength(text_, pos)) {
        last = pos;
    }
    text_.erase(last);
    Refresh();
}

void InputField::EndEdit() {
    if (!focused_) {
        return;
    }
    // Cleared before the handlers run, so one that calls EndEdit again returns at once instead of
    // starting a second round.
    focused_ = false;
    // A copy, so that a handler calling SetText doesn't change what later handlers receive.
    const std::string text = text_;
    RunHandlers(owner(), handlers_, "end-of-edit", [this, &text](const Handler& h) {
        if (h.fn) {
            h.fn(text);
        } else if (h.call) {
            InvokePersistentCall(*h.call, owner(), &text);
        }
    });
}

void InputField::AddEndEditHandler(std::function<void(const std::string&)> fn) {
    if (fn) {
        handlers_.push_back(std::make_shared<Handler>(Handler{std::move(fn), std::nullopt}));
    }
}

void InputField::AddEndEditCall(PersistentCall call) {
    handlers_.push_back(std::make_shared<Handler>(Handler{nullptr, std::move(call)}));
}

// Null when the object is missing or carries no Text.
Text* InputField::Placeholder() const {
    Object* o = placeholderObject.get();
    return o ? o->Get<Text>() : nullptr;
}

Text* InputField::TextView() const {
    Object* o = textObject.get();
    return o ? o->Get<Text>() : nullptr;
}

void InputField::Refresh() {
    if (Text* view = TextView()) {
        view->text = text_;
    }
    if (Object* p = placeholderObject.get()) {
        p->SetShown(text_.empty());
    }
}

std::unique_ptr<Component> InputField::Clone(const std::function<Object*(Object*)>& remap) const {
    auto copy = std::make_unique<InputField>();
    copy->characterLimit = characterLimit;
    copy->clickable = clickable;
    copy->text_ = text_;
    copy->placeholderObject = ObjectRef(remap(placeholderObject.get()));
    copy->textObject = ObjectRef(remap(textObject.get()));
    for (const auto& h : handlers_) {
        if (h->call) {
            copy->AddEndEditCall(RemapCall(*h->call, remap));
        }
    }
    return copy;
}

void Slider::SetValue(float value) {
    // NaN is tested first because std::clamp would let it through: its comparisons with NaN are
    // false.
    value_ = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

std::unique_ptr<Component> Slider::Clone(const std::function<Object*(Object*)>&) const {
    return std::make_unique<Slider>(*this);
}

float ScreenFit::ScaleFactor(float viewportWidth, float viewportHeight) const {
    if (referenceResolution.x <= 0.0f || referenceResolution.y <= 0.0f || viewportWidth <= 0.0f ||
        viewportHeight <= 0.0f) {
        return 1.0f;
    }
    // Blend in log space, so a half match sits between the two scales geometrically.
    const float m = std::clamp(match, 0.0f, 1.0f);
    const float logW = std::log2(viewportWidth / referenceResolution.x);
    const float logH = std::log2(viewportHeight / referenceResolution.y);
    return std::exp2(logW + (logH - logW) * m);
}

std::unique_ptr<Component> ScreenFit::Clone(const std::function<Object*(Object*)>&) const {
    return std::make_unique<ScreenFit>(*this);
}

std::unique_ptr<Component> Camera::Clone(const std::function<Object*(Object*)>&) const {
    return std::make_unique<Camera>(*this);
}

}  // namespace tetrad
