// The game's look through the renderer: how a board cell is drawn, and the palette.
#include "art/GameArt.h"

#include "platform/render/Headless.h"
#include "platform/render/Renderer.h"
#include "platform/render/render_test_util.h"

namespace tetrad::test {
namespace {

// The renderer's probe scene, with the game's art registered.
class GameArtScene : public HeadlessScene {
  protected:
    GameArtScene() { RegisterGameArt(); }
    ~GameArtScene() override { RenderArt::Clear(); }
};

TEST_F(GameArtScene, BoardCellsShowPointsStonesAndTints) {
    headless().Draw();
    const Color wood{0.86f, 0.70f, 0.46f, 1};
    const Color grey{0.5f, 0.5f, 0.5f, 1};
    // Cell "0" (empty, the grey colour) at board (-50, 50) + (100, -450).
    const RGBA8 dot = Peek(50, -400);
    EXPECT_LT(Luma(dot), 0.35f) << "the intersection point " << dot;
    EXPECT_TRUE(Near(Peek(62, -412), wood)) << "an empty cell must not be a grey box";
    EXPECT_FALSE(Near(Peek(62, -412), grey, 20));
    // Black and white stones: dark and light at their centres, covering most of the cell.
    EXPECT_LT(Luma(Peek(100, -400)), 0.35f);
    EXPECT_LT(Luma(Peek(115, -400)), 0.35f);
    EXPECT_GT(Luma(Peek(150, -400)), 0.80f);
    EXPECT_GT(Luma(Peek(135, -400)), 0.75f);
    // The stone is round: the corner of its cell is board or grid, not stone.
    EXPECT_GT(Luma(Peek(77, -377)), 0.45f);
    // A translucent blue tint shows blue over the wood.
    const RGBA8 tint = Peek(60, -440);  // off the grid lines
    EXPECT_GT(tint.b, tint.r) << tint;
    EXPECT_GT(tint.b, 150) << tint;
    // Grid lines run through the cell centres: between two points the line is the grid colour.
    EXPECT_TRUE(Near(Peek(125, -500), Color{0.36f, 0.24f, 0.13f, 1}, 25)) << Peek(125, -500);
    EXPECT_TRUE(Near(Peek(125, -480), wood)) << Peek(125, -480);
}

TEST_F(GameArtScene, ThePaletteIsTheGames) {
    const RenderPalette& palette = RenderArt::Palette();
    EXPECT_EQ(palette.paper, gameArt::kPaper);
    EXPECT_EQ(palette.bars, gameArt::kBars);
    EXPECT_EQ(palette.ink, gameArt::kInk);
}

TEST(GameArt, TintsAreReadAsTheBoardMeansThem) {
    struct Case {
        Color tint;
        gameArt::CellLook look;
    } cases[] = {
        {{0.5f, 0.5f, 0.5f, 1}, gameArt::CellLook::EmptyPoint},
        {{0.46f, 0.46f, 0.46f, 1}, gameArt::CellLook::EmptyPoint},
        {{0.5f, 0.5f, 0.5f, 0.6f}, gameArt::CellLook::TintedDisc},  // a blinking empty cell
        {{0.5f, 0.5f, 0.6f, 1}, gameArt::CellLook::TintedDisc},
        {{0, 0, 0, 1}, gameArt::CellLook::BlackStone},
        {{0, 0, 0, 0.4f}, gameArt::CellLook::BlackStone},  // a stone placed at random, drawn faint
        {{1, 1, 1, 1}, gameArt::CellLook::WhiteStone},
        {{0, 0, 1, 0.7f}, gameArt::CellLook::TintedDisc},
        {{0, 1, 1, 0.7f}, gameArt::CellLook::TintedDisc},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gameArt::ClassifyCell(c.tint), c.look)
            << c.tint.r << " " << c.tint.g << " " << c.tint.b << " " << c.tint.a;
    }
}

}  // namespace
}  // namespace tetrad::test
