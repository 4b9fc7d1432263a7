// The SDL sound output on the dummy audio driver (which plays at real speed into nothing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/engine/base/Log.h"
#include "platform/render/SdlAudio.h"
#include "render_test_util.h"

namespace tetrad {
namespace {

const std::filesystem::path kSounds = std::filesystem::path(TETRAD_TEST_ASSET_DIR) / "sounds";

// The longer clip has to go first. If its samples stayed queued behind the click, the queue would
// hold more than the click's own bytes, and the size check below would catch it. That check is an
// upper bound because the dummy driver keeps draining the queue while the test runs.
TEST(SdlAudio, ANewSoundCutsTheOnePlaying) {
    // Set before the backend is built, because SDL reads the variable when it opens audio. Being
    // declared first, it is also restored last, after the backend is gone.
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    SdlAudioBackend audio(kSounds);
    ASSERT_TRUE(audio.HasDevice());
    const auto winBytes = audio.ClipBytes("win");
    const auto clickBytes = audio.ClipBytes("click");
    ASSERT_GT(winBytes, clickBytes) << "the test needs the long clip first";

    const int win = audio.Play("win", 1.0f);
    ASSERT_GT(win, 0);
    EXPECT_TRUE(audio.IsPlaying(win));
    EXPECT_EQ(audio.CurrentClip(), "win");

    const int click = audio.Play("click", 1.0f);
    ASSERT_GT(click, 0);
    EXPECT_NE(click, win);
    EXPECT_FALSE(audio.IsPlaying(win)) << "one source: the first sound is cut";
    EXPECT_TRUE(audio.IsPlaying(click));
    EXPECT_EQ(audio.CurrentClip(), "click");
    // Nothing of the first clip is left in the queue.
    EXPECT_LE(audio.QueuedBytes(), clickBytes);

    audio.Stop(win);  // stopping a voice that was cut changes nothing
    EXPECT_TRUE(audio.IsPlaying(click));
    audio.Stop(click);
    EXPECT_FALSE(audio.IsPlaying(click));
    EXPECT_EQ(audio.QueuedBytes(), 0u);
}

TEST(SdlAudio, ClipsAreConvertedToMono22050) {
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    SdlAudioBackend audio(kSounds);
    ASSERT_TRUE(audio.HasDevice());
    for (const char* clip : {"click", "warn", "win", "match", "stone", "no"}) {
        const auto bytes = audio.ClipBytes(clip);
        EXPECT_GT(bytes, 0u) << clip;
        EXPECT_EQ(bytes % 2, 0u) << clip << ": whole 16-bit samples";
        // The limit is 22050 samples a second times 2 bytes times 3 seconds, 132300 bytes.
        EXPECT_LT(bytes, 22050u * 2u * 3u) << clip << ": short clips, under 3 s";
    }
}

TEST(SdlAudio, BadClipsPlayNothingAndSayWhy) {
    test::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    ScopedLogCapture log;
    SdlAudioBackend audio(kSounds);
    ASSERT_TRUE(audio.HasDevice());
    EXPECT_EQ(audio.Play("nosuch", 1.0f), 0);
    EXPECT_TRUE(log->Contains("nosuch.wav", LogLevel::Warning));
    // This path leads back to a clip that does exist, so the 0 must come from the check on the
    // name and not from a missing file.
    EXPECT_EQ(audio.Play("../sounds/click", 1.0f), 0) << "no paths out of the sound folder";
    EXPECT_TRUE(log->Contains("bad clip name", LogLevel::Warning));
    EXPECT_EQ(audio.CurrentClip(), "");
}

TEST(SdlAudio, WithoutADeviceOneWarningAndSilence) {
    test::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    // Capturing starts before the backend is built, so the count below covers the constructor as
    // well as both Play calls. A warning repeated for each Play would make it exceed one.
    ScopedLogCapture log;
    SdlAudioBackend audio(kSounds);
    EXPECT_FALSE(audio.HasDevice());
    EXPECT_EQ(audio.Play("click", 1.0f), 0);
    EXPECT_EQ(audio.Play("win", 1.0f), 0);
    // No voice was handed out, so id 1 is unknown here. Asking about it and stopping it must both
    // be harmless.
    EXPECT_FALSE(audio.IsPlaying(1));
    audio.Stop(1);
    int warnings = 0;
    for (const auto& e : log->Entries()) {
        warnings += e.level == LogLevel::Warning ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log->Contains("no audio device", LogLevel::Warning));
}

}  // namespace
}  // namespace tetrad
