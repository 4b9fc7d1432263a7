#include "profile/User.h"

#include "platform/engine/base/Utf8.h"
#include "profile/NetFalseUser.h"
#include "profile/Rms.h"

namespace tetrad {

FixedText::FixedText(std::string_view text) : text_(Utf8TruncateBytes(text, kMaxBytes)) {}

User::User([[maybe_unused]] int a) {
    name = Rms::UserName();
    level = Rms::GetGrade();
    score = Rms::Score();
    winPer = Rms::GetWinPer();
    totalRound = Rms::TotalRounds();
    title = Rms::GetTitle();
}

User User::FromNetFalseUser() {
    User u;
    u.name = NetFalseUser::name;
    u.level = NetFalseUser::GetGrade();
    u.score = NetFalseUser::GetScore();
    u.winPer = NetFalseUser::GetWinPer();
    u.totalRound = NetFalseUser::GetRounds();
    u.title = NetFalseUser::GetTitle();
    return u;
}

}  // namespace tetrad
