#pragma once
// The UI components the renderer draws and the input code drives.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Geometry.h"
#include "platform/engine/Object.h"

namespace tetrad {

enum class ImageShape { Rect, RoundedRect, Circle };

struct Outline {
    Color color{0.0f, 0.0f, 0.0f, 1.0f};
    float width = 2.0f;
    friend bool operator==(const Outline&, const Outline&) = default;
};

class Image : public Component {
  public:
    static constexpr const char* kTypeName = "Image";
    Color color{1.0f, 1.0f, 1.0f, 1.0f};
    ImageShape shape = ImageShape::Rect;
    float radius = 0.0f;  // corner radius of a rounded rect, canvas units
    std::optional<Outline> outline;
    std::string sprite;  // optional picture under assets/images, tinted by color
    // A backdrop that swallows taps even without a button (panels over the board).
    bool blocksTaps = false;

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;
};

enum class TextAlign { Left, Center, Right };

class Text : public Component {
  public:
    static constexpr const char* kTypeName = "Text";
    std::string text;  // UTF-8
    float fontSize = 32.0f;
    Color color{0.0f, 0.0f, 0.0f, 1.0f};
    TextAlign align = TextAlign::Center;
    bool bold = false;

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;
};

// What a layout stores for a handler: call `method` of the behaviour `behaviour` on `target`.
struct CallArg {
    enum class Kind {
        None,    // no argument
        Self,    // the object that carries the button or input field (a clone passes the copy)
        Event,   // the event's own value: the text for an input field's end of edit
        Object,  // a fixed object
        String,
        Int,
        Float,
        Bool,
    };
    Kind kind = Kind::None;
    ObjectRef object;
    std::string text;
    double number = 0.0;
    bool flag = false;
};

struct PersistentCall {
    // The object that carries the behaviour; when empty the first behaviour of that type in the
    // loaded scenes is used at the time of the call.
    ObjectRef target;
    bool hasTarget = false;
    std::string behaviour;
    std::string method;
    CallArg arg;
};

// Runs a stored call; logs and returns false when its target or method is missing.
bool InvokePersistentCall(const PersistentCall& call, Object* self, const std::string* eventText);

class Button : public Component {
  public:
    static constexpr const char* kTypeName = "Button";
    bool clickable = true;
    bool pressed = false;  // the pointer is down on it (drawn darker)

    // Handlers run in the order they were added, layout calls included. Code-added handlers are
    // not copied by Clone; layout calls are. A handler with an owner (the component whose code it
    // runs, e.g. the behaviour whose `this` it captures) is skipped once that owner's object has
    // been destroyed or its destruction asked for.
    void AddHandler(std::function<void()> fn, const Component* by = nullptr);
    void AddCall(PersistentCall call);
    std::size_t HandlerCount() const { return handlers_.size(); }
    // Runs every handler; one that throws is logged and the rest still run.
    void Click();

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;

  private:
    struct Handler {
        std::function<void()> fn;
        std::optional<PersistentCall> call;
        ObjectRef owner;  // empty: no owner
    };
    std::vector<std::shared_ptr<Handler>> handlers_;
};

class InputField : public Component {
  public:
    static constexpr const char* kTypeName = "InputField";
    int characterLimit = 0;  // in code points; 0 = no limit
    bool clickable = true;

    const std::string& GetText() const { return text_; }
    // Cut to the limit.
    void SetText(std::string text);
    bool Focused() const { return focused_; }
    // Tapping the field focuses it (when clickable).
    void Focus();
    // Typed text; characters beyond the limit are refused. Returns how many were taken.
    std::size_t Insert(std::string_view utf8);
    void Backspace();
    // Leaves the field and runs the end-of-edit handlers with the text.
    void EndEdit();

    void AddEndEditHandler(std::function<void(const std::string&)> fn);
    void AddEndEditCall(PersistentCall call);

    // The text element that shows the placeholder, and the one that shows the typed text; either
    // may be missing. The placeholder is shown while the text is empty.
    ObjectRef placeholderObject;
    ObjectRef textObject;
    Text* Placeholder() const;
    Text* TextView() const;

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;

  private:
    void Refresh();
    struct Handler {
        std::function<void(const std::string&)> fn;
        std::optional<PersistentCall> call;
    };
    std::string text_;
    bool focused_ = false;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

class Slider : public Component {
  public:
    static constexpr const char* kTypeName = "Slider";
    float Value() const { return value_; }
    void SetValue(float value);  // clamped to 0..1
    Color fill{0.2f, 0.6f, 1.0f, 1.0f};
    Color background{0.8f, 0.8f, 0.8f, 1.0f};

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;

  private:
    float value_ = 0.0f;
};

// Scales the canvas to the viewport: 0 matches the width, 1 the height, between blends the two.
class ScreenFit : public Component {
  public:
    static constexpr const char* kTypeName = "ScreenFit";
    Vec2 referenceResolution{720.0f, 1280.0f};
    float match = 0.0f;

    // Canvas units per viewport pixel, inverted: pixels per canvas unit.
    float ScaleFactor(float viewportWidth, float viewportHeight) const;

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;
};

class Camera : public Component {
  public:
    static constexpr const char* kTypeName = "Camera";
    Rect viewport{0.0f, 0.0f, 1.0f, 1.0f};  // fractions of the screen, from the bottom-left
    Color background{0.0f, 0.0f, 0.0f, 1.0f};

    std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const override;
};

}  // namespace tetrad
