#pragma once
// The roster of simulated online opponents and the stored record of each: games played, games
// won by the opponent and its score, kept as the text "played,won,score" under the name itself.
// Every operation acts on the record of the current `name`.
#include <array>
#include <string>
#include <string_view>

#include "platform/engine/base/Context.h"
#include "profile/Rms.h"

namespace tetrad {

class NetFalseUser {
  public:
    // "黑人" stands twice: it is drawn twice as often and both entries share one record.
    static constexpr std::array<std::string_view, 30> names = {
        "夜行客", "333",    "风月", "心一动", "小燕子", "东子",     "yeyeye", "嘿嘿",
        "黑人",   "棉花糖", "www",  "黑人",   "hehe",   "mmp",      "qwer",   "aaaa",
        "12345",  "boss",   "who",  "fffff",  "我是王", "王者荣耀", "您好",   "吼吼",
        "嗯呢",   "Lbb",    "zsh",  "dkjkf",  "money",  "ABC"};

    // The current opponent; changes only with a new draw.
    static inline EngineLocal<std::string> name{"新用户~"};  // per engine

    // Draws one roster entry uniformly (one Random::Range(0, 30) draw) and makes it current.
    static std::string GetNetFlaseUserName();

    static void AddRound();
    static void AddWinRound();
    // score + type * 10.
    static void AddScore(int type);
    // The opponent's side of a settled game, as it came out for the opponent: a game played, and
    // the player's stake won (score + 10, a game won) or lost (score - 10); a draw moves no score.
    static void SettleGame(GameOutcome outcome);

    static int GetRounds();
    static float GetWinPer();
    static int GetScore();
    static int GetGrade();
    static std::string GetTitle();
    // The stored value for `name`, "0,0,0" when there is none.
    static std::string GetInfo();
};

}  // namespace tetrad
