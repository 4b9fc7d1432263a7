// A machine whose only network is loopback plays online against its own backend: the game and
// tetrad-services in a network namespace of their own, where loopback is the one interface.
#include <gtest/gtest.h>

#include <string>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

// Runs `script` (bash, the game as $1 and the backend as $2) in a new user and network namespace
// with loopback up; a non-zero code when this machine gives no such namespace.
AppRun InLoopbackOnlyNamespace(const std::string& script, const std::string& input) {
    AppOptions options;
    options.stdinText = input;
    options.timeoutSeconds = 90;
    return RunApp({"-rn", "bash", "-c", "ip link set lo up || exit 1; " + script, "namespace",
                   TETRAD_BINARY, TETRAD_SERVICES_BINARY},
                  options, "unshare");
}

TEST(LoopbackOnly, TheGameSignsInToItsOwnBackend) {
    const AppRun probe = InLoopbackOnlyNamespace("true", "");
    if (probe.code != 0) {
        GTEST_SKIP() << "no user and network namespace here: " << probe.err;
    }
    TempDir dir;
    const std::string data = dir.path().string();
    // The backend in the background, the game once it answers; both in the namespace.
    const std::string script =
        "\"$2\" --listen 127.0.0.1:7770 --relay-listen 127.0.0.1:7771 --data-dir '" + data +
        "/services' 2>'" + data +
        "/services.log' & svc=$!; "
        "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/7770) 2>/dev/null && break; "
        "sleep 0.1; done; "
        "\"$1\" --headless --scene MainMenu --data-dir '" +
        data +
        "/game' --services http://127.0.0.1:7770 --script -; code=$?; kill $svc; wait $svc; exit "
        "$code";
    const AppRun run = InLoopbackOnlyNamespace(script, "tap Canvas/net\nuntil 20 login ok\n");
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    const auto until = run.Answer("until");
    EXPECT_EQ(until["found"], true) << "no sign-in with loopback alone:\n" << run.out;
    EXPECT_EQ(run.out.find("网络异常"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tetrad::testing
