#pragma once
// The game screen with the real assets and the shell's behaviours, on a fresh settings store and
// the virtual clock, from the same clean process state as the shell's tests. Start(mode, first)
// opens the screen the way the app does (start-up scene, then the main menu, then the game screen)
// with the first mover fixed by the seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/GameMenu.h"
#include "game/GameRegistration.h"
#include "platform/engine/Components.h"
#include "platform/engine/EngineFixture.h"
#include "platform/engine/base/Random.h"
#include "platform/engine/base/Settings.h"
#include "shell/MainMenu.h"
#include "shell/shell_fixture.h"

namespace tetrad::testing {

// Index of (row, column).
constexpr int At(int r, int c) {
    return r * 11 + c;
}

// How the cells draw an empty point and the two stones.
constexpr Color kGrey{0.5f, 0.5f, 0.5f, 1.0f};
constexpr Color kBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

inline bool IsOpeningCell(int index) {
    const int r = index / 11;
    const int c = index % 11;
    return r < 2 || r > 8 || c < 2 || c > 8;
}

// A seed whose first Random::Range(0, 2) gives `draw`: 0 lets black (the player) open, 1 white.
inline std::uint64_t SeedGiving(int draw) {
    for (std::uint64_t seed = 1;; ++seed) {
        Random::Seed(seed);
        if (Random::Range(0, 2) == draw) {
            return seed;
        }
    }
}

enum class First { Player, Computer, Any };

class GameWorld : protected ShellState, public test::EngineFixture {
  protected:
    GameWorld() {
        RegisterGameBehaviours();
        Settings::SetInt("flash", 1);  // straight to the main menu
    }

    // Start-up scene (sound and advertising kept alive), the main menu, then the game screen.
    // Later calls open a new game screen in the same run.
    GameMenu& Start(const std::string& mode, First first = First::Any) {
        if (!scenes().Find("/GameStart")) {
            LoadScene("GameStart");
            Frames(1);
            EXPECT_EQ(scenes().CurrentScene(), "MainMenu");
        }
        MainMenu::gameMode = mode;
        if (first != First::Any) {
            Random::Seed(SeedGiving(first == First::Player ? 0 : 1));
        }
        LoadScene("GameMenu");
        EXPECT_NE(GameMenu::instance, nullptr);
        return *GameMenu::instance;
    }

    GameMenu& gm() { return *GameMenu::instance; }
    Object* Cell(int index) { return gm().CellAt(index); }
    Color CellColour(int index) { return Cell(index)->Get<Image>()->color; }
    int Stone(int index) { return gm().board->data[static_cast<std::size_t>(index)]; }

    // Taps what is drawn over the cell's centre; true when the cell itself took it.
    bool TapCell(int index) {
        const bool took = engine().TapObject(Cell(index));
        Frames(1);
        return took;
    }

    // Frame by frame until pred holds; false when it does not within maxSeconds.
    template <class Pred>
    bool RunUntil(Pred pred, double maxSeconds = 10.0) {
        for (int i = 0; i < static_cast<int>(maxSeconds * 60.0); ++i) {
            if (pred()) {
                return true;
            }
            Frames(1);
        }
        return pred();
    }

    // A tap at a canvas point, and the frame that applies it.
    void TapAt(Vec2 canvas) {
        engine().Tap(canvas);
        Frames(1);
    }

    Object* Marker() { return Find("GameMenu/chessTime"); }
    std::string MarkerText() { return gm().chessTime_text->text; }
    bool SignShown() { return gm().forbit_sign->ActiveInHierarchy(); }
    std::string Text(std::string_view path) { return Find(path)->Get<tetrad::Text>()->text; }

    int Played(std::string_view clip) {
        int n = 0;
        for (const auto& c : audio().Played()) {
            n += c == clip ? 1 : 0;
        }
        return n;
    }

    // Places stones straight through the controller, then hands the move to `toMove`.
    void PlaceStones(const std::vector<std::pair<int, int>>& stones, int toMove) {
        for (const auto& [index, colour] : stones) {
            gm().Chess(index, colour, false);
        }
        gm().nextChessType = toMove;
    }
};

}  // namespace tetrad::testing
