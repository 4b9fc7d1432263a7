// The frame loop, engine time, sound and the platform helpers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "EngineFixture.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Components.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Routine.h"
#include "platform/engine/Tween.h"

namespace tetrad {
namespace {

// Drives the engine by hand through the fixture, one frame or a stretch of virtual time at a time,
// and compares what happened with exact frame numbers and times. Small behaviours note when the
// engine calls them, so the order of start, update, taps, tweens and routines can be read back
// afterwards. Other cases cover sounds, opening web addresses, network reachability and
// screenshots, mostly through hooks or recorders in place of the real system.
class EngineTest : public test::EngineFixture {};

class Recorder : public Behaviour {
  public:
    std::vector<std::string>* out = nullptr;
    // Update notes itself before throwing, so a failing update still shows up in the record.
    bool throwInUpdate = false;
    void OnCreate() override { Note("awake"); }
    void Start() override { Note("start"); }
    void Update() override {
        Note("update");
        if (throwInUpdate) {
            throw std::runtime_error("boom");
        }
    }
    // Stays silent while out is null. The test sets out only after Add returns, which is why no
    // "awake" entry is expected.
    void Note(const std::string& what) {
        if (out) {
            out->push_back(object().Name() + " " + what + " " +
                           std::to_string(Engine::Current()->clock().FrameCount()));
        }
    }
};

TEST_F(EngineTest, StartRunsOnceBeforeTheFirstUpdateOfAnActiveObject) {
    std::vector<std::string> seen;
    Object* a = scenes().CreateRoot("a");
    Object* b = scenes().CreateRoot("b");
    b->SetShown(false);
    for (Object* o : {a, b}) {
        auto& r = o->Add<Recorder>();
        r.out = &seen;
        r.Note("added");
    }
    // Frames 1 and 2 run with b hidden, so only a starts and updates. Once shown, b gets its start
    // in frame 3, just ahead of its first update.
    Frames(2);
    b->SetShown(true);
    b->Get<Recorder>()->throwInUpdate = true;
    Frames(2);
    // b throws in frame 3 and is still updated in frame 4, and a is unaffected: an exception costs
    // only that one call.
    EXPECT_EQ(seen, (std::vector<std::string>{"a added 0", "b added 0", "a start 1", "a update 1",
                                              "a update 2", "b start 3", "a update 3", "b update 3",
                                              "a update 4", "b update 4"}));
    EXPECT_TRUE(log().Contains("Update failed: boom", LogLevel::Error));
}

class Tapped : public Behaviour {
  public:
    // -1 stands for "not yet", which no frame count can equal.
    int resumedAt = -1;
    int completedAt = -1;
    // The coroutine keeps only the pointer across the wait, so the behaviour must still exist when
    // it resumes.
    static Routine WaitOne(Tapped* self) {
        co_await Wait(1.0f);
        self->resumedAt = static_cast<int>(Engine::Current()->clock().FrameCount());
    }
};

TEST_F(EngineTest, WorkStartedByATapStartsCountingNextFrame) {
    Object* obj = scenes().CreateRoot("button");
    auto& tapped = obj->Add<Tapped>();
    obj->Add<Button>().AddHandler([obj, &tapped] {
        // 60 units in one second at 60 frames a second makes one unit per frame, so positions can
        // be checked frame by frame.
        MoveBy(*obj, 60.0f, 0.0f, 1.0f).OnComplete([&tapped] {
            tapped.completedAt = static_cast<int>(Engine::Current()->clock().FrameCount());
        });
        tapped.StartRoutine("wait", Tapped::WaitOne(&tapped));
    });
    Frames(9);
    engine().TapObject(obj);
    Frames(1);  // frame 10: the tap
    // The tween is created during frame 10 but takes no step in it; its first step comes in frame
    // 11.
    EXPECT_EQ(obj->position.x, 0.0f);
    Frames(1);
    EXPECT_FLOAT_EQ(obj->position.x, 1.0f);
    // Ends on frame 69, one short of the full second, so neither the tween nor the wait may have
    // finished.
    Frames(58);
    EXPECT_EQ(tapped.completedAt, -1);
    EXPECT_EQ(tapped.resumedAt, -1);
    Frames(1);  // frame 70: exactly one second after the tap
    EXPECT_EQ(tapped.completedAt, 70);
    EXPECT_EQ(tapped.resumedAt, 70);
    EXPECT_FLOAT_EQ(obj->position.x, 60.0f);
}

TEST_F(EngineTest, EngineTimeAndDatesFollowTheVirtualClock) {
    const DateTime start = engine().Now();
    RunFor(180.0);
    EXPECT_EQ(engine().clock().FrameCount(), 180 * 60);
    EXPECT_NEAR(engine().clock().Time(), 180.0, 1e-6);
    const auto elapsed = std::chrono::duration<double>(Time::Now() - start).count();
    EXPECT_NEAR(elapsed, 180.0, 1e-3);
    Log::Info("stamped");
    EXPECT_NEAR(log().Entries().back().t, 180.0, 1e-6);

    // Scaling slows engine time but not dates: two more seconds of frames add 1 to the clock (181)
    // and 2 to the date (182).
    Time::SetTimeScale(0.5f);
    RunFor(2.0);
    EXPECT_NEAR(engine().clock().Time(), 181.0, 1e-6);
    EXPECT_NEAR(std::chrono::duration<double>(Time::Now() - start).count(), 182.0, 1e-3);
}

TEST_F(EngineTest, OneSourcePlaysOneSoundAtATime) {
    Object* obj = scenes().CreateRoot("Sound");
    auto& source = obj->Add<AudioSource>();
    source.clip = "click";
    source.Play();
    source.clip = "win";
    // A source holds one sound, so the second Play cuts "click" short. Each Play uses the clip
    // name set at that moment.
    source.Play();
    EXPECT_TRUE(source.Playing());
    EXPECT_EQ(audio().Played(), (std::vector<std::string>{"click", "win"}));
    EXPECT_EQ(audio().Cut(), std::vector<std::string>{"click"});
    Discard(obj);
    // Discard takes effect at the end of a frame, so "win" is cut only once this one has run.
    Frames(1);
    EXPECT_EQ(audio().Cut(), (std::vector<std::string>{"click", "win"}));
}

TEST_F(EngineTest, OnlyWebAddressesAreOpened) {
    // An empty text, other schemes, something that reads like a command option, a scheme with no
    // host, and an address containing a line break must all be refused before the opener is
    // called.
    for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "-h", "https://",
                            "https://a.example/\nrm"}) {
        EXPECT_FALSE(Platform::OpenUrl(bad)) << bad;
    }
    EXPECT_TRUE(OpenedUrls().empty());
    EXPECT_TRUE(log().Contains("not a web address", LogLevel::Error));
    EXPECT_TRUE(Platform::OpenUrl("https://a.example/x"));
    EXPECT_EQ(OpenedUrls(), std::vector<std::string>{"https://a.example/x"});
}

// The real opener: a stand-in xdg-open on PATH records its arguments.
TEST_F(EngineTest, TheOpenerGetsTheAddressAsOneArgumentWithoutAShell) {
    // The process id keeps test runs that overlap from sharing a directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tetrad-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "args";
    {
        std::ofstream script(dir / "xdg-open");
        // Writes one argument per line to a temporary name and then renames it, so once the file
        // "args" exists it is complete.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
               << ".tmp'\nmv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    // Removes the recording opener, so the call below really launches a program.
    Platform::SetUrlOpener(nullptr);

    // Contains characters a shell would split on or expand; they must arrive unchanged as a single
    // argument.
    const std::string url = "https://a.example/?q=1;touch${IFS}x&y=$(id)";
    EXPECT_TRUE(Platform::OpenUrl(url));
    // OpenUrl may return before the script is done, so this polls for up to 500 × 10 ms, or five
    // seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(out);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(in, line)) {
        args.push_back(line);
    }
    EXPECT_EQ(args, std::vector<std::string>{url});

    // With no xdg-open to be found on PATH, the failure has to be reported and logged.
    setenv("PATH", "/nonexistent", 1);
    EXPECT_FALSE(Platform::OpenUrl(url));
    EXPECT_TRUE(log().Contains("cannot open", LogLevel::Error));
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST(Reachability, ABackendOnThisMachineNeedsOnlyLoopback) {
    // The first flag marks a loopback interface, the second says whether it is up.
    const NetInterface loopback{true, true};
    const NetInterface loopbackDown{true, false};
    const NetInterface ethernet{false, true};
    const NetInterface ethernetDown{false, false};
    struct Case {
        std::vector<NetInterface> interfaces;
        std::string host;
        bool reaches;
        std::string why;
    };
    const std::vector<Case> cases = {
        {{loopback}, "127.0.0.1", true, ""},
        {{loopback, ethernetDown}, "[::1]", true, ""},
        {{loopback}, "localhost", true, ""},
        {{loopback}, "127.8.9.10", true, ""},
        {{loopback}, "play.example.org", false, "no network interface other than loopback"},
        {{loopback}, "128.0.0.1", false, "no network interface other than loopback"},
        {{loopback}, "", false, "no network interface other than loopback"},
        {{loopbackDown, ethernetDown}, "127.0.0.1", false, "the loopback interface is down"},
        {{loopback, ethernet}, "play.example.org", true, ""},
        {{loopbackDown, ethernet}, "127.0.0.1", true, ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(NetworkReaches(c.interfaces, c.host, &why), c.reaches) << c.host;
        // Looks for a part of the message; an empty expectation is found in any text, so
        // successful cases check nothing here.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.host << ": " << why;
    }
}

TEST_F(EngineTest, ReachabilityAndScreenshotHooks) {
    Platform::SetReachableOverride(false);
    EXPECT_FALSE(Platform::Reachable());
    Platform::SetReachableOverride(true);
    EXPECT_TRUE(Platform::Reachable());

    // With no hook set, Capture fails with a warning; with one, it returns what the hook returns.
    EXPECT_FALSE(Screen::Capture("55.png"));
    EXPECT_TRUE(log().Contains("screenshot unsupported", LogLevel::Warning));
    std::string captured;
    Screen::SetCaptureHook([&](const std::string& path) {
        captured = path;
        return true;
    });
    EXPECT_TRUE(Screen::Capture("55.png"));
    EXPECT_EQ(captured, "55.png");
    // The hook refers to the local variable captured, so it must be gone before this test returns.
    Screen::SetCaptureHook(nullptr);

    engine().SetScreenSize(1536, 2048);
    EXPECT_EQ(Screen::Width(), 1536);
    EXPECT_EQ(Screen::Height(), 2048);
}

}  // namespace
}  // namespace tetrad
