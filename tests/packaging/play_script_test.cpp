// scripts/play on a machine without a display: one line that says so, before anything is built
// or a backend is started.
#include <gtest/gtest.h>

#include <string>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

TEST(PlayScript, WithoutADisplayItSaysSoBeforeBuildingAnything) {
    AppOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    options.timeoutSeconds = 30;
    const std::string script = std::string(TETRAD_TEST_SOURCE_DIR) + "/../scripts/play";
    const AppRun run = RunApp({script}, options, "bash");
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "") << "nothing was set up or built";
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("xvfb-run -a scripts/play"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tetrad::testing
