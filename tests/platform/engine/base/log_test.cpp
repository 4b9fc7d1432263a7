/*
 * Checks the log through capture sinks: entries keep their order, level and the installed clock's
 * time, and a removed sink receives nothing more.
 */
#include "platform/engine/base/Log.h"

#include <gtest/gtest.h>

namespace tetrad {

TEST(Log, CaptureSinkSeesLevelsAndClock) {
    ScopedLogCapture capture;
    Log::SetClock([] { return 1.25; });
    Log::Info("hello");
    Log::Warning("careful");
    Log::Error("err:121");
    // The clock is shared by the whole process, so it is removed before the first ASSERT can leave
    // the test.
    Log::SetClock(nullptr);
    const auto entries = capture->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].t, 1.25);
    EXPECT_EQ(entries[1].level, LogLevel::Warning);
    EXPECT_TRUE(capture->ContainsExact("err:121", LogLevel::Error));
    EXPECT_FALSE(capture->ContainsExact("err:121", LogLevel::Info));
}

TEST(Log, RemovedSinkGetsNothing) {
    auto sink = std::make_shared<CaptureSink>();
    Log::AddSink(sink);
    Log::Info("a");
    Log::RemoveSink(sink);
    Log::Info("b");
    EXPECT_EQ(sink->Entries().size(), 1u);
}

}  // namespace tetrad
