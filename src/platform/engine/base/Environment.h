#pragma once
// The process environment and the system's error texts, read safely from any thread.
#include <string>

namespace tetrad {

// The value of the environment variable `name`, or nullptr when it is unset. Tetrad changes its
// environment only at start-up, before any thread of its own (SDL's window class), so the reading
// cannot race a writer.
const char* EnvironmentValue(const char* name);

// The system's description of the errno value `err` ("No space left on device"), without the
// buffer that strerror shares between threads.
std::string SystemErrorText(int err);

}  // namespace tetrad
