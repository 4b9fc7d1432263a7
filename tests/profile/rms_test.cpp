/*
 * Checks a player's record whose static getters and setters read and write the settings store
 * directly. The same name sets a field when given an argument and reads it without one. Grade,
 * title, score rate and win rate are worked out from the stored score and round counts, so the
 * tests write raw values and compare what is derived. The last two tests follow the score through
 * a game: ten points taken at its start, then a settlement that depends on the outcome.
 */
#include "profile/Rms.h"

#include <gtest/gtest.h>

#include <climits>

#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "platform/engine/base/settings_temp_dir.h"

namespace tetrad {
namespace {

using testing::TempSettings;

TEST(Rms, FreshInstallShowsTheDefaultsAndWritesNothing) {
    TempSettings store;
    EXPECT_EQ(Rms::UserName(), "新用户");
    EXPECT_EQ(Rms::Score(), 0);
    EXPECT_EQ(Rms::WinRounds(), 0);
    EXPECT_EQ(Rms::TotalRounds(), 0);
    EXPECT_EQ(Rms::GetGrade(), 0);
    EXPECT_EQ(Rms::GetTitle(), "幼稚园");
    EXPECT_EQ(Rms::GetWinPer(), 0.0f);
    EXPECT_EQ(Rms::GetScoreRate(), 0.0f);
    // The getters above fill in defaults on reading; none of them may store what it returned.
    EXPECT_TRUE(Settings::Entries().empty());
}

TEST(Rms, FieldsLiveUnderSuffixedKeysAndAreNeverCached) {
    TempSettings store;
    Rms::Score(40);
    Rms::WinRounds(2);
    Rms::TotalRounds(5);
    Rms::UserName("风月");
    EXPECT_EQ(Settings::GetInt("score_qd5xsf"), 40);
    EXPECT_EQ(Settings::GetInt("winRound_qd5xsf"), 2);
    EXPECT_EQ(Settings::GetInt("totalRound_qd5xsf"), 5);
    EXPECT_EQ(Settings::GetString("name_qd5xsf"), "风月");

    // A change made behind the record's back shows at once.
    Settings::SetInt("score_qd5xsf", 640);
    // 640 is the lowest score of grade 6, so the grade can only come from the value just written
    // through Settings.
    EXPECT_EQ(Rms::GetGrade(), 6);
    Settings::DeleteAll();
    EXPECT_EQ(Rms::UserName(), "新用户");
    EXPECT_EQ(Rms::Score(), 0);
}

TEST(Rms, RenameIsLoggedAndStoredWhole) {
    TempSettings store;
    // In UTF-8 these characters take three bytes apiece, 30 in all, so a cut by byte count would
    // show as a shorter or broken name.
    const std::string tenChars = "一二三四五六七八九十";
    ScopedLogCapture log;
    Rms::UserName(tenChars);
    EXPECT_TRUE(log->ContainsExact("rms set name=" + tenChars, LogLevel::Info));
    EXPECT_EQ(Rms::UserName(), tenChars);
}

TEST(Rms, GradeAndTitleFollowTheThresholds) {
    TempSettings store;
    struct Case {
        int score;
        int grade;
        const char* title;
    };
    // Pairs such as 19 and 20 or 159 and 160 stand on both sides of a threshold. Thresholds double
    // from 20 up to 2560, then go to 5000 and 10000.
    const Case cases[] = {
        {INT_MIN, 0, "幼稚园"},  {-30, 0, "幼稚园"},        {0, 0, "幼稚园"},
        {19, 0, "幼稚园"},       {20, 1, "小学"},           {39, 1, "小学"},
        {40, 2, "初中"},         {80, 3, "高中"},           {159, 3, "高中"},
        {160, 4, "高三"},        {320, 5, "大专"},          {640, 6, "本科"},
        {1280, 7, "研究生"},     {2559, 7, "研究生"},       {2560, 8, "博士"},
        {4999, 8, "博士"},       {5000, 9, "博士后"},       {9999, 9, "博士后"},
        {10000, 10, "独孤求败"}, {INT_MAX, 10, "独孤求败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        Rms::Score(c.score);
        EXPECT_EQ(Rms::GetGrade(), c.grade);
        EXPECT_EQ(Rms::GetTitle(), c.title);
    }
}

TEST(Rms, ScoreRateIsTheProgressWithinTheGrade) {
    TempSettings store;
    struct Case {
        int score;
        float rate;
        const char* log;  // information entry, or null when none is written
    };
    // The rate is (score - grade0) / inv, the start and width of the grade: 60 gives (60 - 40) /
    // 40 = 0.5. Grade 0 divides by 20 without a lower clamp, so -30 gives -1.5, and the top grade
    // is fixed at 1.
    const Case cases[] = {
        {0, 0.0f, nullptr},
        {10, 0.5f, nullptr},
        {-10, -0.5f, nullptr},
        {-30, -1.5f, nullptr},
        {20, 0.0f, "inv=20grade0=20"},
        {30, 0.5f, "inv=20grade0=20"},
        {60, 0.5f, "inv=40grade0=40"},
        {2559, 1279.0f / 1280.0f, "inv=1280grade0=1280"},
        {9999, 4999.0f / 5000.0f, "inv=5000grade0=5000"},
        {10000, 1.0f, nullptr},
        {123456, 1.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        Rms::Score(c.score);
        // Opened after the score is set, so the entries counted come from GetScoreRate alone.
        ScopedLogCapture log;
        EXPECT_FLOAT_EQ(Rms::GetScoreRate(), c.rate);
        const auto entries = log->Entries();
        if (c.log) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].msg, c.log);
            EXPECT_EQ(entries[0].level, LogLevel::Info);
        } else {
            EXPECT_TRUE(entries.empty());
        }
    }
}

TEST(Rms, WinRate) {
    TempSettings store;
    struct Case {
        int won;
        int total;
        float rate;
    };
    // A total of zero gives a rate of 0 even with 5 wins, instead of a division by zero.
    const Case cases[] = {
        {3, 4, 0.75f}, {0, 0, 0.0f}, {5, 0, 0.0f}, {1, 3, 1.0f / 3.0f}, {2, 2, 1.0f}};
    for (const Case& c : cases) {
        Rms::WinRounds(c.won);
        Rms::TotalRounds(c.total);
        EXPECT_FLOAT_EQ(Rms::GetWinPer(), c.rate) << c.won << "/" << c.total;
    }
}

TEST(Rms, ScoreStepsHaveNoLowerBoundAndSaturateAtTheEdges) {
    TempSettings store;
    Rms::Score(30);
    Rms::reduceScore();
    Rms::AddScore();
    Rms::AddScore();
    EXPECT_EQ(Rms::Score(), 40);  // a won online game nets +10

    Rms::Score(0);
    Rms::reduceScore();
    Rms::reduceScore();
    EXPECT_EQ(Rms::Score(), -20);

    // Ten more would pass the limit by five; the sum must stop at INT_MAX, as signed overflow is
    // undefined.
    Rms::Score(INT_MAX - 5);
    Rms::AddScore();
    EXPECT_EQ(Rms::Score(), INT_MAX);
    Rms::Score(INT_MIN + 5);
    Rms::reduceScore();
    EXPECT_EQ(Rms::Score(), INT_MIN);
}

// The stake taken at a game's start and the one settlement of its end, from one record.
TEST(Rms, AGameBegunAndSettledNetsItsOutcome) {
    struct Case {
        GameOutcome outcome;
        int net;  // the score after both, from 100
        int won;
        // What SettleGame returns is the net of the whole game, stake included. A win lifts the
        // score from 90 to 110 yet returns 10; a loss adds nothing and returns -10.
        int returned;
    };
    const Case cases[] = {{GameOutcome::Win, 110, 1, 10},
                          {GameOutcome::Loss, 90, 0, -10},
                          {GameOutcome::Draw, 100, 0, 0}};
    for (const Case& c : cases) {
        // A new store for each outcome lets the round count be checked as exactly 1.
        TempSettings store;
        ScopedLogCapture log;
        Rms::Score(100);
        Rms::ChargeGameStart();
        EXPECT_EQ(Rms::Score(), 90);
        EXPECT_EQ(Rms::TotalRounds(), 1);
        EXPECT_TRUE(log->ContainsExact("total rounds=1", LogLevel::Info));
        EXPECT_EQ(Rms::SettleGame(c.outcome), c.returned);
        EXPECT_EQ(Rms::Score(), c.net);
        EXPECT_EQ(Rms::WinRounds(), c.won);
        EXPECT_EQ(Rms::TotalRounds(), 1) << "settling begins no game";
    }
}

}  // namespace
}  // namespace tetrad
