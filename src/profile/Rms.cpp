/*
 * Stores the local player's name, score and round counts through Settings, and works out grade,
 * title, progress and win rate from them on request. For an online game ChargeGameStart must run
 * first and SettleGame once afterwards, because the settlement assumes the stake has already been
 * taken. The static GradeOf and TitleOf touch no store, so they serve other records too.
 */
#include "profile/Rms.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>

#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"

namespace tetrad {
namespace {

constexpr std::string_view kDefaultName = "新用户";

std::string Key(std::string_view base) {
    return std::string(base) + std::string(Rms::sign);
}

// A damaged store may hold a score at the edge of the range: saturate instead of wrapping.
int ClampedSum(int a, int b) {
    // Widened before adding, because the int sum could itself overflow: INT_MAX and 10 give
    // INT_MAX.
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<int>(std::clamp<std::int64_t>(sum, INT_MIN, INT_MAX));
}

// Shortest decimal text of a float ("20", not "20.000000").
std::string FloatText(float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero, so the text is cut at the end pointer it returns.
    return std::string(buf, res.ptr);
}

}  // namespace

std::string Rms::UserName() {
    return Settings::GetString(Key("name"), kDefaultName);
}

void Rms::UserName(std::string_view value) {
    Log::Info("rms set name=" + std::string(value));
    Settings::SetString(Key("name"), value);
}

int Rms::Score() {
    return Settings::GetInt(Key("score"), 0);
}
void Rms::Score(int value) {
    Settings::SetInt(Key("score"), value);
}
int Rms::WinRounds() {
    return Settings::GetInt(Key("winRound"), 0);
}
void Rms::WinRounds(int value) {
    Settings::SetInt(Key("winRound"), value);
}
int Rms::TotalRounds() {
    return Settings::GetInt(Key("totalRound"), 0);
}
void Rms::TotalRounds(int value) {
    Settings::SetInt(Key("totalRound"), value);
}

void Rms::AddScore() {
    Score(ClampedSum(Score(), score_round));
}
void Rms::reduceScore() {
    Score(ClampedSum(Score(), -score_round));
}

void Rms::ChargeGameStart() {
    reduceScore();
    TotalRounds(TotalRounds() + 1);
    Log::Info("total rounds=" + std::to_string(TotalRounds()));
}

// From a score of 50 the start charge leaves 40: a win adds two steps to reach 60, a draw returns
// to 50, a loss stays at 40. The result is a constant for the outcome, measured against the score
// before the charge.
int Rms::SettleGame(GameOutcome outcome) {
    switch (outcome) {
        case GameOutcome::Win:
            AddScore();
            AddScore();
            WinRounds(WinRounds() + 1);
            return score_round;
        case GameOutcome::Draw:
            AddScore();
            return 0;
        case GameOutcome::Loss:
            break;
    }
    return -score_round;
}

// The grade is the index of the first threshold above the score, so reaching a threshold already
// gives the next grade: 19 is grade 0, 20 is grade 1, 10000 is grade 10. Negative scores are grade
// 0. The thresholds must stay in ascending order.
int Rms::GradeOf(int score) {
    for (std::size_t i = 0; i < grade_nob.size(); ++i) {
        if (score < grade_nob[i]) {
            return static_cast<int>(i);
        }
    }
    return static_cast<int>(grade_nob.size());
}

std::string Rms::TitleOf(int grade) {
    const int g = std::clamp(grade, 0, static_cast<int>(titlesName.size()) - 1);
    return std::string(titlesName[static_cast<std::size_t>(g)]);
}

int Rms::GetGrade() {
    return GradeOf(Score());
}
std::string Rms::GetTitle() {
    return TitleOf(GetGrade());
}

// Progress between the two thresholds around the score: 60 is grade 2, which spans 40 to 80, so
// the rate is 20 / 40 = 0.5.
float Rms::GetScoreRate() {
    const int score = Score();
    const int g = GradeOf(score);
    // Grade 0 has no threshold below it, and index i - 1 would leave the table, so it is measured
    // from 0.
    if (g == 0) {
        return static_cast<float>(score) / static_cast<float>(grade_nob[0]);
    }
    if (g >= static_cast<int>(grade_nob.size())) {
        return 1.0f;  // the top grade has no next threshold: its bar is full
    }
    const auto i = static_cast<std::size_t>(g);
    const auto lower = static_cast<float>(grade_nob[i - 1]);
    const float inv = static_cast<float>(grade_nob[i]) - lower;
    Log::Info("inv=" + FloatText(inv) + "grade0=" + FloatText(lower));
    if (inv < 0) {
        Log::Error("err=" + FloatText(inv));
    }
    return (static_cast<float>(score) - lower) / inv;
}

float Rms::GetWinPer() {
    const int total = TotalRounds();
    if (total == 0) {
        return 0.0f;
    }
    return static_cast<float>(WinRounds()) / static_cast<float>(total);
}

}  // namespace tetrad
