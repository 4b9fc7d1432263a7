#pragma once
// The local player's record in the stored settings: name, score, online games begun and won,
// and what follows from them (grade, title, progress to the next grade, win rate). Nothing is
// cached: every call reads or writes the store, so every caller sees the latest value.
#include <array>
#include <string>
#include <string_view>

namespace tetrad {

// How a game that was settled came out for the one whose record is settled.
enum class GameOutcome { Win, Loss, Draw };

class Rms {
  public:
    // Suffix of every key of the record (the score lives under "score" + sign).
    static constexpr std::string_view sign = "_qd5xsf";
    // Points of one step of score.
    static constexpr int score_round = 10;
    // Score a player must reach for grades 1..10.
    static constexpr std::array<int, 10> grade_nob = {20,  40,   80,   160,  320,
                                                      640, 1280, 2560, 5000, 10000};
    static constexpr std::array<std::string_view, 11> titlesName = {
        "幼稚园", "小学",   "初中", "高中",   "高三",    "大专",
        "本科",   "研究生", "博士", "博士后", "独孤求败"};

    static std::string UserName();
    static void UserName(std::string_view value);
    static int Score();
    static void Score(int value);
    static int WinRounds();
    static void WinRounds(int value);
    static int TotalRounds();
    static void TotalRounds(int value);

    static void AddScore();
    static void reduceScore();

    // The stake of an online game, taken when it begins: one step of score and a game begun.
    static void ChargeGameStart();
    // The one settlement of a begun game: a win pays the stake back twice and counts a game won,
    // a draw pays it back, a loss leaves it taken. Returns the game's net change of the score.
    static int SettleGame(GameOutcome outcome);

    static int GetGrade();
    static std::string GetTitle();
    static float GetScoreRate();
    static float GetWinPer();

    // The grade of any score and the title of any grade, shared with the opponent roster.
    static int GradeOf(int score);
    static std::string TitleOf(int grade);
};

}  // namespace tetrad
