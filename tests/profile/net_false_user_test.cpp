#include "profile/NetFalseUser.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "platform/engine/base/Settings.h"
#include "platform/engine/base/settings_temp_dir.h"

namespace tetrad {
namespace {

using testing::TempSettings;

TEST(NetFalseUser, EachDrawTakesOneRangeDrawOverTheWholeRoster) {
    EXPECT_EQ(NetFalseUser::names[8], "黑人");
    EXPECT_EQ(NetFalseUser::names[11], "黑人");
    std::set<int> seen;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        Random::Seed(seed);
        const int index = Random::Range(0, 30);
        const int next = Random::Range(0, 1000);
        Random::Seed(seed);
        const std::string drawn = NetFalseUser::GetNetFlaseUserName();
        ASSERT_EQ(drawn, NetFalseUser::names[static_cast<std::size_t>(index)]) << seed;
        EXPECT_EQ(NetFalseUser::name, drawn);
        EXPECT_EQ(Random::Range(0, 1000), next) << "the draw must use exactly one number";
        seen.insert(index);
    }
    EXPECT_EQ(seen.size(), 30u);
}

TEST(NetFalseUser, NewOpponentHasAnEmptyRecord) {
    TempSettings store;
    NetFalseUser::name = "夜行客";
    EXPECT_EQ(NetFalseUser::GetInfo(), "0,0,0");
    EXPECT_EQ(NetFalseUser::GetRounds(), 0);
    EXPECT_EQ(NetFalseUser::GetWinPer(), 0.0f);
    EXPECT_EQ(NetFalseUser::GetScore(), 0);
    EXPECT_EQ(NetFalseUser::GetGrade(), 0);
    EXPECT_EQ(NetFalseUser::GetTitle(), "幼稚园");
    EXPECT_FALSE(Settings::HasKey("夜行客"));
}

TEST(NetFalseUser, SettlementsAccumulateUnderTheNameItself) {
    TempSettings store;
    NetFalseUser::name = "风月";
    NetFalseUser::AddRound();
    EXPECT_EQ(Settings::GetString("风月"), "1,0,0");
    NetFalseUser::AddScore(-1);  // the player won
    EXPECT_EQ(Settings::GetString("风月"), "1,0,-10");
    EXPECT_EQ(NetFalseUser::GetScore(), -10);
    EXPECT_EQ(NetFalseUser::GetGrade(), 0);

    NetFalseUser::AddScore(1);  // then lost
    NetFalseUser::AddRound();
    NetFalseUser::AddWinRound();
    EXPECT_EQ(NetFalseUser::GetInfo(), "2,1,0");

    // Two wins and a loss for the opponent, from scratch.
    NetFalseUser::name = "www";
    for (int lost : {0, 1, 0}) {
        NetFalseUser::AddScore(lost ? -1 : 1);
        NetFalseUser::AddRound();
        if (!lost) {
            NetFalseUser::AddWinRound();
        }
    }
    EXPECT_EQ(NetFalseUser::GetInfo(), "3,2,10");
    EXPECT_EQ(NetFalseUser::GetScore(), 10);
    EXPECT_EQ(NetFalseUser::GetRounds(), 3);
    EXPECT_FLOAT_EQ(NetFalseUser::GetWinPer(), 2.0f / 3.0f);
    EXPECT_EQ(Settings::GetString("风月"), "2,1,0");  // each name its own record

    // Both roster entries of "黑人" are one record.
    NetFalseUser::name = std::string(NetFalseUser::names[8]);
    NetFalseUser::AddRound();
    NetFalseUser::name = std::string(NetFalseUser::names[11]);
    NetFalseUser::AddRound();
    EXPECT_EQ(NetFalseUser::GetRounds(), 2);
}

TEST(NetFalseUser, UntouchedFieldsAreWrittenBackAsRead) {
    TempSettings store;
    NetFalseUser::name = "boss";
    Settings::SetString("boss", "3,007,-0");
    NetFalseUser::AddRound();
    EXPECT_EQ(NetFalseUser::GetInfo(), "4,007,-0");

    Settings::SetString("boss", "2147483647,0,0");
    NetFalseUser::AddRound();  // saturates instead of overflowing
    EXPECT_EQ(NetFalseUser::GetInfo(), "2147483647,0,0");
}

TEST(NetFalseUser, DamagedValueIsLoggedResetAndUsedAsEmpty) {
    TempSettings store;
    enum class Op { AddRound, AddWinRound, AddScoreDown, GetRounds, GetWinPer, GetScore, GetTitle };
    struct Case {
        Op op;
        const char* stored;
        std::string log;
        const char* after;
    };
    const Case cases[] = {
        {Op::AddRound, "1,2", "info=1,2", "1,0,0"},
        {Op::AddRound, "1,2,3,4", "info=1,2,3,4", "1,0,0"},
        {Op::AddWinRound, "x,1,1", "dkjkf:info=x,1,1", "0,1,0"},
        {Op::AddWinRound, "", "dkjkf:info=", "0,1,0"},
        {Op::AddScoreDown, "1,,0", "info=1,,0name=dkjkf", "0,0,-10"},
        {Op::AddScoreDown, "99999999999,0,0", "info=99999999999,0,0name=dkjkf", "0,0,-10"},
        {Op::GetRounds, "5;2;0", "info=5;2;0", "0,0,0"},
        {Op::GetWinPer, "4,2", "info=4,2", "0,0,0"},
        {Op::GetScore, "1,0,ten", "err info=1,0,tenname=dkjkf", "0,0,0"},
        {Op::GetScore, "1,0", "err info=1,0name=dkjkf", "0,0,0"},
        {Op::GetTitle, "1,0,1 0", "err info=1,0,1 0name=dkjkf", "0,0,0"},
    };
    NetFalseUser::name = "dkjkf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        Settings::SetString("dkjkf", c.stored);
        ScopedLogCapture log;
        switch (c.op) {
            case Op::AddRound:
                NetFalseUser::AddRound();
                break;
            case Op::AddWinRound:
                NetFalseUser::AddWinRound();
                break;
            case Op::AddScoreDown:
                NetFalseUser::AddScore(-1);
                break;
            case Op::GetRounds:
                EXPECT_EQ(NetFalseUser::GetRounds(), 0);
                break;
            case Op::GetWinPer:
                EXPECT_EQ(NetFalseUser::GetWinPer(), 0.0f);
                break;
            case Op::GetScore:
                EXPECT_EQ(NetFalseUser::GetScore(), 0);
                break;
            case Op::GetTitle:
                EXPECT_EQ(NetFalseUser::GetTitle(), "幼稚园");
                break;
        }
        const auto entries = log->Entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].msg, c.log);
        EXPECT_EQ(entries[0].level, LogLevel::Error);
        EXPECT_EQ(Settings::GetString("dkjkf"), c.after);
    }
}

}  // namespace
}  // namespace tetrad
