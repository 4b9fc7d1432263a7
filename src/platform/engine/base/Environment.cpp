#include "platform/engine/base/Environment.h"

#include <cstdlib>
#include <system_error>

namespace tetrad {

const char* EnvironmentValue(const char* name) {
    // Unsafe only against a concurrent setenv, which Tetrad never makes (see the header).
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
}

std::string SystemErrorText(int err) {
    return std::generic_category().message(err);
}

}  // namespace tetrad
