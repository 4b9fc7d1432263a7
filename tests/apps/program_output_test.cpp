// What every program prints for --help and --version must arrive, or the program says it failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

// The comma after TETRAD_SERVICES_BINARY is valid at the end of an initializer list, so this
// compiles whether or not TETRAD_TRAIN_BINARY is defined.
std::vector<std::string> Programs() {
    return {TETRAD_BINARY, TETRAD_ARENA_BINARY, TETRAD_SERVICES_BINARY,
#ifdef TETRAD_TRAIN_BINARY
            TETRAD_TRAIN_BINARY
#endif
    };
}

TEST(ProgramOutput, HelpAndVersionOnAFullDeviceFail) {
    for (const std::string& program : Programs()) {
        for (const char* option : {"--version", "--help"}) {
            AppOptions options;
            // /dev/full opens normally and fails each write with ENOSPC; buffered output may meet
            // that error only when it is flushed.
            options.stdoutTo = "/dev/full";
            const AppRun full = RunApp({option}, options, program);
            EXPECT_EQ(full.code, 1) << program << " " << option;
            EXPECT_NE(full.err.find("cannot write to standard output"), std::string::npos)
                << program << " " << option << ": " << full.err;

            // The same option with its output captured must succeed, which ties the failure above
            // to the device.
            const AppRun fine = RunApp({option}, {}, program);
            EXPECT_EQ(fine.code, 0) << program << " " << option;
            EXPECT_FALSE(fine.out.empty()) << program << " " << option;
        }
    }
}

}  // namespace
}  // namespace tetrad::testing
