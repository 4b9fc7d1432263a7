/*
 * Checks how a player snapshot is filled: empty by default, from the local player's stored values,
 * or from the comma-separated record kept under a simulated opponent's name. The snapshot tests
 * write into a TempSettings store first and build the User afterwards, since its fields are
 * compared with what the store held at that moment. The byte limit of FixedText is tested on its
 * own.
 */
#include "profile/User.h"

#include <gtest/gtest.h>

#include "platform/engine/base/Settings.h"
#include "platform/engine/base/settings_temp_dir.h"
#include "profile/NetFalseUser.h"
#include "profile/Rms.h"

namespace tetrad {
namespace {

using testing::TempSettings;

TEST(User, EmptyRecord) {
    const User u;
    EXPECT_EQ(u.level, 0);
    EXPECT_EQ(u.score, 0);
    EXPECT_EQ(u.winPer, 0.0f);
    EXPECT_EQ(u.totalRound, 0);
    EXPECT_TRUE(u.name.empty());
    EXPECT_TRUE(u.title.empty());
}

TEST(FixedText, KeepsAtMost29BytesOfWholeCharacters) {
    const std::string ten = "一二三四五六七八九十";
    struct Case {
        std::string text;
        std::string kept;
    };
    // Each of these Chinese characters takes 3 bytes in UTF-8, so ten need 30 and only nine (27)
    // fit. After "ab" nine still fit exactly, 2 + 27 = 29; after "abc" they would need 30, so
    // eight remain.
    const Case cases[] = {
        {ten, "一二三四五六七八九"},
        {"ab" + ten, "ab一二三四五六七八九"},
        {"abc" + ten, "abc一二三四五六七八"},
        {std::string(29, 'x'), std::string(29, 'x')},
        {std::string(30, 'x'), std::string(29, 'x')},
        {"新用户", "新用户"},
    };
    for (const Case& c : cases) {
        const FixedText fromString = c.text;
        const FixedText fromView = std::string_view(c.text);
        EXPECT_EQ(fromString, c.kept);
        EXPECT_EQ(fromView, c.kept);
        EXPECT_LE(fromString.size(), FixedText::kMaxBytes);
    }
}

TEST(User, LocalSnapshotReadsTheStoredRecord) {
    TempSettings store;
    const std::string ten = "一二三四五六七八九十";
    Rms::UserName(ten);
    Rms::Score(30);
    Rms::WinRounds(3);
    Rms::TotalRounds(4);

    const User u(0);
    EXPECT_EQ(u.name, ten);  // all 30 bytes: the card shows the whole name
    EXPECT_EQ(u.level, 1);
    EXPECT_EQ(u.score, 30);
    EXPECT_FLOAT_EQ(u.winPer, 0.75f);
    EXPECT_EQ(u.totalRound, 4);
    EXPECT_EQ(u.title, "小学");

    Settings::DeleteAll();
    const User fresh(1);
    EXPECT_EQ(fresh.name, "新用户");
    EXPECT_EQ(fresh.title, "幼稚园");
    EXPECT_EQ(fresh.level, 0);
    // With no rounds stored the ratio must come out as 0, not as the result of 0 / 0.
    EXPECT_EQ(fresh.winPer, 0.0f);
}

TEST(User, SimulatedOpponentSnapshotReadsItsRosterRecord) {
    TempSettings store;
    NetFalseUser::name = "黑人";
    // The record holds rounds, wins and score in that order: 2 wins in 3 rounds give 2/3.
    Settings::SetString("黑人", "3,2,10");
    const User u = User::FromNetFalseUser();
    EXPECT_EQ(u.name, "黑人");
    EXPECT_EQ(u.level, 0);
    EXPECT_EQ(u.score, 10);
    EXPECT_FLOAT_EQ(u.winPer, 2.0f / 3.0f);
    EXPECT_EQ(u.totalRound, 3);
    EXPECT_EQ(u.title, "幼稚园");

    NetFalseUser::name = "王者荣耀";
    Settings::SetString("王者荣耀", "40,30,2560");
    const User strong = User::FromNetFalseUser();
    EXPECT_EQ(strong.level, 8);
    EXPECT_EQ(strong.title, "博士");
    EXPECT_FLOAT_EQ(strong.winPer, 0.75f);
    EXPECT_NE(strong, u);
}

}  // namespace
}  // namespace tetrad
