/*
 * Fits a camera's viewport to a centred 9:16 area once, at creation, and turns an object about its
 * y axis frame by frame.
 */
#include "shell/Effects.h"

#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

void CameraFix::OnCreate() {
    Camera* camera = object().Get<Camera>();
    if (!camera) {
        Log::Warning("CameraFix: no camera on \"" + object().Name() + "\"");
        return;
    }
    const int width = Screen::Width();
    const int height = Screen::Height();
    if (width <= 0 || height <= 0) {
        return;
    }
    // Screen shape relative to 9:16. Below 1 the screen is narrower, so the height shrinks:
    // 1080x2400 gives 0.45 / 0.5625 = 0.8, a band from 0.1 to 0.9. Above 1 the width shrinks in
    // the same way.
    const float r = (static_cast<float>(width) / static_cast<float>(height)) / 0.5625f;
    if (r < 1.0f) {
        Log::Info("pc screen");
        camera->viewport = Rect{0.0f, (1.0f - r) / 2.0f, 1.0f, r};
        return;
    }
    const float s = 1.0f / r;
    if (s < 1.0f) {
        camera->viewport = Rect{(1.0f - s) / 2.0f, 0.0f, s, 1.0f};
    }
}

void Rotate::Bind(FieldBinder& b) {
    b.Field("angle", angle);
}

void Rotate::Start() {
    angle = object().euler;
}

void Rotate::Update() {
    // Scaled by frame time, so the turn is 100 degrees a second at any frame rate.
    angle.y += 100.0f * Time::DeltaTime();
    object().euler = angle;
}

}  // namespace tetrad
