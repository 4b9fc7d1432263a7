#include "profile/User.h"

#include "platform/engine/base/Utf8.h"
#include "profile/NetFalseUser.h"
#include "profile/Rms.h"

namespace tetrad {

FixedText::FixedText(std::string_view text) : text_(Utf8TruncateBytes(text, kMaxBytes)) {}

// Grade and title follow from the score read once, not from a store read each.
User::User([[maybe_unused]] int a) {
    name = Rms::UserName();
    score = Rms::Score();
    level = Rms::GradeOf(score);
    winPer = Rms::GetWinPer();
    totalRound = Rms::TotalRounds();
    title = Rms::TitleOf(level);
}

User User::FromNetFalseUser() {
    User u;
    u.name = NetFalseUser::name.Get();
    u.score = NetFalseUser::GetScore();
    u.level = Rms::GradeOf(u.score);
    u.winPer = NetFalseUser::GetWinPer();
    u.totalRound = NetFalseUser::GetRounds();
    u.title = Rms::TitleOf(u.level);
    return u;
}

}  // namespace tetrad
