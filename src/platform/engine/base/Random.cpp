#include "platform/engine/base/Random.h"

#include "platform/engine/base/Context.h"

namespace tetrad {

RandomSource& Random::Source() {
    return Context::Current().random;
}

std::uint64_t RandomSource::PlainDraw(std::uint64_t span) {
    // Plain rejection sampling keeps the mapping independent of the standard library's
    // distributions, so a seed gives the same game on every toolchain.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
    std::uint64_t draw = 0;
    do {
        draw = engine_();
    } while (draw >= limit);
    return draw % span;
}

float RandomSource::Range(float min, float max) {
    if (!(max > min)) {
        return min;
    }
    const double unit = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
    const float value = static_cast<float>(min + unit * (static_cast<double>(max) - min));
    return value < max ? value : min;
}

}  // namespace tetrad
