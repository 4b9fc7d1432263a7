/*
 * Builds UI tweens by handing Tweens callbacks that read and write an object through raw pointers,
 * which is why each tween is tied to the object that owns the data.
 */
#include "platform/engine/Animate.h"

#include <memory>

#include "platform/engine/Tween.h"

namespace tetrad {

Tween& Fade(Image& image, float alpha, float duration) {
    Image* img = &image;
    return Tweens::To(
        image.owner(), [img] { return img->color.a; }, [img](float a) { img->color.a = a; }, alpha,
        duration);
}

Tween& Fade(Text& text, float alpha, float duration) {
    Text* t = &text;
    return Tweens::To(
        text.owner(), [t] { return t->color.a; }, [t](float a) { t->color.a = a; }, alpha,
        duration);
}

Tween& MoveBy(Object& obj, float dx, float dy, float duration) {
    Object* o = &obj;
    if (dx == 0.0f && dy == 0.0f) {
        // A pure delay: nothing to write, so other moves of the object are left alone.
        return Tweens::Drive(o, duration, nullptr, nullptr);
    }
    // Both callbacks share this: one fills it when the tween starts, the other adds to it. From x
    // = 10 with dx = 20, p = 0.5 gives 20.
    auto start = std::make_shared<Vec2>();
    return Tweens::Drive(
        o, duration, [o, start] { *start = o->position; },
        [o, start, dx, dy](float p) {
            o->position = {start->x + dx * p, start->y + dy * p};
        });
}

}  // namespace tetrad
