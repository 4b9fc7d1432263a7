#pragma once
// Shared by the renderer's tests: the fixture scene drawn headless and pixel helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/engine/EngineFixture.h"
#include "platform/render/Headless.h"

namespace tetrad {

inline std::ostream& operator<<(std::ostream& os, const RGBA8& c) {
    return os << "rgba(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a)
              << ")";
}

namespace test {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::filesystem::path RenderAssets() {
    return std::filesystem::path(TETRAD_TEST_SOURCE_DIR) / "fixtures" / "render";
}

inline bool Near(const RGBA8& p, const Color& c, int tolerance = 10) {
    const RGBA8 q = ToRGBA8(c);
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
           std::abs(p.b - q.b) <= tolerance;
}

inline float Luma(const RGBA8& p) {
    return (0.299f * static_cast<float>(p.r) + 0.587f * static_cast<float>(p.g) +
            0.114f * static_cast<float>(p.b)) /
           255.0f;
}

inline constexpr Color kPaper{0.96f, 0.92f, 0.84f, 1.0f};

// The "Probe" scene on a 720 x 1280 screen, drawn by the software renderer.
class HeadlessScene : public EngineFixture {
  protected:
    HeadlessScene() : EngineFixture(RenderAssets()) {
        LoadScene("Probe");
        engine().Frame(Engine::kFrame);
        headless_ = std::make_unique<HeadlessRenderer>(engine());
    }

    HeadlessRenderer& headless() { return *headless_; }

    // The pixel under a canvas point, after drawing the scene as it is now.
    RGBA8 At(float x, float y) {
        headless_->Draw();
        return Peek(x, y);
    }
    // The same without drawing again.
    RGBA8 Peek(float x, float y) const {
        return headless_->Pixel(static_cast<int>(std::lround(360.0f + x)),
                                static_cast<int>(std::lround(640.0f - y)));
    }

  private:
    std::unique_ptr<HeadlessRenderer> headless_;
};

}  // namespace test
}  // namespace tetrad
