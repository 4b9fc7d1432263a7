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

// The opponent's side of one settled game, from an empty record.
TEST(NetFalseUser, OneSettlementPerGameAsItCameOutForTheOpponent) {
    struct Case {
        GameOutcome forOpponent;
        const char* record;
    };
    const Case cases[] = {
        {GameOutcome::Win, "1,1,10"}, {GameOutcome::Loss, "1,0,-10"}, {GameOutcome::Draw, "1,0,0"}};
    for (const Case& c : cases) {
        TempSettings store;
        NetFalseUser::name = "风月";
        NetFalseUser::SettleGame(c.forOpponent);
        EXPECT_EQ(NetFalseUser::GetInfo(), c.record);
    }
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

// Extra fields are read through and dropped by a write; the record is reset only where it cannot
// serve the operation: fewer than three fields, or a field it uses that is not an integer.
TEST(NetFalseUser, DamagedValuesAreUsedWhereTheyCanServe) {
    TempSettings store;
    enum class Op {
        AddRound,
        AddWinRound,
        AddScoreDown,
        GetRounds,
        GetWinPer,
        GetScore,
        GetGrade,
        GetTitle
    };
    struct Case {
        Op op;
        const char* stored;
        std::string log;  // empty: nothing logged
        const char* after;
        double result = 0;  // what a read returns
    };
    const Case cases[] = {
        // More than three fields: used through the first three, logged where the operation checks.
        {Op::AddRound, "1,2,3,4", "info=1,2,3,4", "2,2,3"},
        {Op::AddWinRound, "1,0,5,x,y", "dkjkf:info=1,0,5,x,y", "1,1,5"},
        {Op::AddScoreDown, "1,2,3,", "info=1,2,3,name=dkjkf", "1,2,-7"},
        {Op::GetRounds, "6,2,3,4", "info=6,2,3,4", "6,2,3,4", 6},
        {Op::GetWinPer, "4,1,0,9", "info=4,1,0,9", "4,1,0,9", 0.25},
        {Op::GetScore, "1,2,3,4", "", "1,2,3,4", 3},
        // A field the operation does not use is kept as it stands.
        {Op::GetScore, "x,2,30", "", "x,2,30", 30},
        {Op::GetGrade, "x,y,40", "", "x,y,40", 2},
        {Op::AddWinRound, "x,1,1", "", "x,2,1"},
        {Op::AddScoreDown, "1,,0", "", "1,,-10"},
        {Op::AddRound, "1,junk,0", "", "2,junk,0"},
        {Op::GetRounds, "5,x,y", "", "5,x,y", 5},
        // Fewer than three fields: logged and reset, then used as the empty record.
        {Op::AddRound, "1,2", "info=1,2", "1,0,0"},
        {Op::AddWinRound, "", "dkjkf:info=", "0,1,0"},
        {Op::GetRounds, "5;2;0", "info=5;2;0", "0,0,0"},
        {Op::GetWinPer, "4,2", "info=4,2", "0,0,0"},
        {Op::GetScore, "1,0", "err info=1,0name=dkjkf", "0,0,0"},
        // A used field that is not an integer (or beyond int): logged and reset.
        {Op::AddRound, "x,1,1", "info=x,1,1", "1,0,0"},
        {Op::AddScoreDown, "1,2,ten,4", "info=1,2,ten,4name=dkjkf", "0,0,-10"},
        {Op::AddScoreDown, "0,0,99999999999", "info=0,0,99999999999name=dkjkf", "0,0,-10"},
        {Op::GetWinPer, "3,+1,0", "info=3,+1,0", "0,0,0"},
        {Op::GetWinPer, "0,x,3", "info=0,x,3", "0,0,0"},
        {Op::GetScore, "1,0,ten", "err info=1,0,tenname=dkjkf", "0,0,0"},
        {Op::GetTitle, "1,0,1 0", "err info=1,0,1 0name=dkjkf", "0,0,0"},
    };
    NetFalseUser::name = "dkjkf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Settings::SetString("dkjkf", c.stored);
        ScopedLogCapture log;
        double result = 0;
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
                result = NetFalseUser::GetRounds();
                break;
            case Op::GetWinPer:
                result = NetFalseUser::GetWinPer();
                break;
            case Op::GetScore:
                result = NetFalseUser::GetScore();
                break;
            case Op::GetGrade:
                result = NetFalseUser::GetGrade();
                break;
            case Op::GetTitle:
                EXPECT_EQ(NetFalseUser::GetTitle(), "幼稚园");
                break;
        }
        EXPECT_DOUBLE_EQ(result, c.result);
        const auto entries = log->Entries();
        if (c.log.empty()) {
            EXPECT_TRUE(entries.empty()) << entries.front().msg;
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].msg, c.log);
            EXPECT_EQ(entries[0].level, LogLevel::Error);
        }
        EXPECT_EQ(Settings::GetString("dkjkf"), c.after);
    }
}

}  // namespace
}  // namespace tetrad
