#pragma once
// Small decorative components: the camera's 9:16 shape, a spinning decoration and the settings
// screen's (behaviour-less) component.
#include "platform/engine/Behaviour.h"
#include "platform/engine/Geometry.h"

namespace tetrad {

class CameraFix : public Behaviour {
  public:
    void OnCreate() override;
};

class Rotate : public Behaviour {
  public:
    Vec3 angle;  // Euler angles in degrees, applied every frame

    void Bind(FieldBinder& b) override;
    void Start() override;
    void Update() override;
};

class SetMenu : public Behaviour {};

}  // namespace tetrad
