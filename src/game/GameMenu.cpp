/*
 * Runs one board screen: it lays out the cells, starts the game that the current mode asks for,
 * and carries each stone from the rules to the picture. Init builds the board and cells before
 * Reset clears them, and only then starts a game. A move enters at DoChess, which splits online
 * play from local play; Chess puts a stone on the board and ShowStone settles turn and result
 * before drawing. The board comes from match_, so the match rules and the screen work on the same
 * stones. Delayed steps hang on the controller's object and end with its tweens.
 */
#include "game/GameMenu.h"

#include <string>

#include "net/MyNet.h"
#include "net/NetMatchScreen.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "profile/User.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"

namespace tetrad {
namespace {

// The colour Reset gives every cell, so a cell without a stone shows it.
constexpr Color kEmpty{0.5f, 0.5f, 0.5f, 1.0f};
// Used for the board's size and for the cell positions, which are measured from its centre.
constexpr float kBoardSide = 550.0f;

}  // namespace

// Reserves capacity only; both lists start empty, and order_trs may grow past 10.
GameMenu::GameMenu() {
    order_trs.reserve(10);
    cur_chess.reserve(ChessBoard::dataLenght);
}

// The string is the key handed to the binder, separate from the member's own name, so renaming a
// member need not change its key.
void GameMenu::Bind(FieldBinder& b) {
    b.Field("players", players);
    b.Field("board_tr", board_tr);
    b.Field("rec_sign", rec_sign);
    b.Field("forbit_sign", forbit_sign);
    b.Field("winRecs", winRecs);
    b.Field("usedResNet", usedResNet);
    b.Field("MCTS_TIMES", MCTS_TIMES);
    b.Field("firstChess_text", firstChess_text);
    b.Field("logInfo", logInfo);
    b.Field("order_obj", order_obj);
    b.Field("showScore", showScore);
    b.Field("chessTime_text", chessTime_text);
    b.Field("showWarn", showWarn);
    b.Field("randomChess_aph", randomChess_aph);
    b.Field("mcts_exp", mcts_exp);
    b.Field("train", train);
    b.Field("self_play", self_play);
    b.Field("chessInv", chessInv);
    b.Field("onnx", onnx);
    b.Field("priSensorData", priSensorData);
    b.Field("agent0", agent0);
    b.Field("agent1", agent1);
    b.Field("playrDo", playrDo);
}

void GameMenu::Init() {
    Log::Info("game menu init");
    instance = this;
    if (Object* t = Child("title")) {
        title = t->Get<Text>();
    }

    NetMatchScreen::current = this;
    // A tap on a player panel shows that player's record, without renaming (online modes only).
    WirePlayerCards();

    // A tap on this sign plays a sound and makes no move.
    if (forbit_sign) {
        Tool::SetButton(forbit_sign.get(), [] {
            if (Sound::instance) {
                Sound::instance->SoundNo();
            }
        });
    }

    // This order matters: the board gets its settings first, SetButtons then creates the cells,
    // and Reset colours those cells.
    GetBoard();
    SetButtons();
    Time::SetTimeScale(1.0f);
    if (self_play) {
        StartRoutine("AutoMCTSRUN", AutoMCTSRUN());
    }
    Reset();
    LoadPolicyEarly();

    // A replay or a training board starts no game of its own.
    const std::optional<match::Kind> kind = ModeKind();
    // A mode without a kind is treated as Simulated, the case that starts nothing.
    switch (kind.value_or(match::Kind::Simulated)) {
        case match::Kind::Single:
            IntoSingleGame();
            break;
        case match::Kind::TwoPlayer:
            IntoSelfPlayGame();
            break;
        case match::Kind::Online:
            ShowMatchMenu();
            break;
        case match::Kind::Simulated:
            // Reached from online matching only.
            break;
    }
}

// Reads the mode afresh on each call and keeps no copy; empty when the mode maps to no kind of
// match.
std::optional<match::Kind> GameMenu::ModeKind() {
    return match::KindOfMode(MainMenu::gameMode.Get());
}

void GameMenu::LoadPolicyEarly() {
    // Only the search uses the model: the simulated opponent (reached from online play) and
    // self-play. Loaded with the screen, so the first reply does not hold its frame for it.
    const std::optional<match::Kind> kind = ModeKind();
    // An empty kind equals neither value, so a screen without a match kind loads a model only for
    // self_play.
    const bool staked = kind == match::Kind::Online || kind == match::Kind::Simulated;
    if (!staked && !self_play) {
        return;
    }
    // A scene that names no model has its policy handed to it (the trainer's boards): nothing to
    // load, and nothing wrong.
    if (onnx.empty() || onnx_reader) {
        return;
    }
    // A model that fails to load is logged and the screen still opens.
    try {
        GetOnnxReader();
    } catch (const std::exception& e) {
        tetrad::Log::Error(std::string("policy model not loaded: ") + e.what());
    }
}

// Each global pointer is cleared only while it still names this screen. If another screen has
// registered itself in the meantime, its pointer must survive this teardown.
void GameMenu::OnTeardown() {
    if (instance == this) {
        instance = nullptr;
    }
    if (NetMatchScreen::current == static_cast<NetMatchScreen*>(this)) {
        NetMatchScreen::current = nullptr;
    }
    Menu::OnTeardown();
}

// The first call sets the board up and later calls return the same one. usedResNet is copied at
// that moment, so a later change to the field does not reach the board from here.
ChessBoard& GameMenu::GetBoard() {
    if (!board) {
        board = &match_.Board();
        board->usedResNet = usedResNet;
        // The live sound player, whichever it is when the stone goes down.
        board->stoneSound = [] {
            if (Sound::instance) {
                Sound::instance->SoundFu();
            }
        };
    }
    return *board;
}

void GameMenu::SetButtons() {
    Tool::SetButton(
        "back",
        [this] {
            // Left: nothing settles the game, the start charge stays.
            Apply(match_.Leave());
            if (ModeKind() == match::Kind::Online) {
                MyNet::CloseServer();
            }
            // Killing the object's tweens drops every pending Delay_do of the controller.
            Tweens::Kill(&object());
            Tool::LoadScene("MainMenu");
        },
        this);

    // Child 0 is the template for missing cells, so at least one must exist. Without it the back
    // button still works, since it is wired above.
    if (!board_tr || board_tr->ChildCount() == 0) {
        Log::Error("board has no cell to copy");
        return;
    }
    board_tr->size = {kBoardSide, kBoardSide};
    // Counted before the loop, because cloning adds children.
    const std::size_t n = board_tr->ChildCount();
    const float cell = kBoardSide / ChessBoard::COL;
    for (int k = 0; k < ChessBoard::dataLenght; ++k) {
        Object* tr = nullptr;
        // Cells already in the scene are reused and the rest are cloned. CellAt finds a cell by
        // child position, so child k must stand for board index k.
        if (static_cast<std::size_t>(k) < n) {
            tr = board_tr->Child(static_cast<std::size_t>(k));
        } else {
            tr = board_tr->Child(0)->Clone(board_tr.get());
            tr->scale = {1.0f, 1.0f, 1.0f};
        }
        tr->SetName(std::to_string(k));
        // The cells lie on the grid's intersections, row 0 at the top.
        const auto [r, c] = ChessBoard::GetRC(k);
        tr->size = {cell, cell};
        // Positions are cell centres measured from the board's centre, with y pointing up. Column
        // 0 lies half a cell right of -275, row 0 half a cell below 275.
        tr->position = {(static_cast<float>(c) + 0.5f) * cell - kBoardSide / 2.0f,
                        kBoardSide / 2.0f - (static_cast<float>(r) + 0.5f) * cell};
    }
}

// Clears the counters, the marks and the board, but does not itself set isPlaying, canChess or the
// colour to move; the methods that start a game do that afterwards.
void GameMenu::Reset() {
    ClearOrderText();
    randomChess = false;
    step = 0;
    if (title) {
        title->text = "0";
    }
    // Cell indices start at 0, so -1 names no cell.
    lastBlackChessIndex = -1;
    selfChessType = -1;
    for (int k = 0; k < ChessBoard::dataLenght; ++k) {
        SetChessUiColor(k, kEmpty.r, kEmpty.g, kEmpty.b, kEmpty.a);
    }
    if (winRecs) {
        winRecs->SetShown(false);
    }
    GetBoard().clearData();
    if (rec_sign) {
        // The marker of the last move belongs to the game that placed it.
        rec_sign->SetShown(false);
    }
    if (ModeKind() == match::Kind::Online) {
        otherConn = false;
    }
}

// The upper bound of Range is left out, so draw is 0 or 1: 1 gives white, 0 gives black. The
// colour to move is set along with it.
int GameMenu::SetFirstChessType() {
    const int draw = Random::Range(0, 2);
    firstChessType = draw == 1 ? ChessBoard::whiteChess : ChessBoard::blackChess;
    nextChessType = firstChessType;
    return firstChessType;
}

// Tells the player whether they move first, and opens the board only when side is this device's
// ownerId.
void GameMenu::ShowFirstChess_text(int side) {
    Object* banner = firstChess_text ? firstChess_text->owner()->Parent() : nullptr;
    if (banner) {
        banner->SetShown(true);
    }
    // Closed first, so the player who moves second cannot place a stone yet.
    canChess = false;
    if (side == ownerId) {
        canChess = true;
        if (firstChess_text) {
            firstChess_text->text = "先手";
        }
        // Stopped before it is started, so that two copies of the routine do not run side by side.
        StopRoutine("ShowForbit_2");
        StartRoutine("ShowForbit_2", ShowForbit_2());
    } else if (firstChess_text) {
        firstChess_text->text = "后手";
    }
    // Only hiding the banner waits for this second; canChess is already settled. The text is
    // looked up again because it may be unset by then.
    Later(1.0f, [](GameMenu& gm) {
        if (gm.firstChess_text) {
            if (Object* b = gm.firstChess_text->owner()->Parent()) {
                b->SetShown(false);
            }
        }
    });
}

void GameMenu::IntoSingleGame() {
    startTime = Time::Now();
    // Replaces the value that Bind may have filled from the scene.
    MCTS_TIMES = 2000;
    Reset();
    SetFirstChessType();
    isPlaying = true;
    // Sides are numbered 0 for black and 1 for white.
    const int first = firstChessType == ChessBoard::blackChess ? 0 : 1;
    // The banner: the player may move at once when it opens.
    BeginMatch(match::Kind::Single, 0, true, first);
    // When white starts, the opening move is set off by code and not by a tap, after the same
    // second for which ShowFirstChess_text keeps its banner up.
    if (first == 1) {
        Later(1.0f, [](GameMenu& gm) { gm.ButtonChess(0); });
    }
}

// Black opens without a draw, and no side is tied to this device.
void GameMenu::IntoSelfPlayGame() {
    startTime = Time::Now();
    Reset();
    firstChessType = ChessBoard::blackChess;
    nextChessType = ChessBoard::blackChess;
    isPlaying = true;
    BeginMatch(match::Kind::TwoPlayer, match::kNoSide, true, 0);
    // Set after BeginMatch, so the board accepts a stone whatever that call left in canChess.
    canChess = true;
    ChessTimeColor(0.0f, 0.0f, 0.0f, 1.0f);
    StopRoutine("ShowForbit_2");
    StartRoutine("ShowForbit_2", ShowForbit_2());
}

// simulate does not keep the stone off the board: SetData runs either way, and the flag holds back
// only the turn change and the drawing in ShowStone.
gameResult GameMenu::Chess(int index, int chessType, bool simulate) {
    ShowForbit(false);
    ChessBoard& b = GetBoard();
    const boardResult::Code r = b.SetData(index, chessType);
    // An occupied cell ends the move here, before the turn, counter or picture changes.
    if (r == boardResult::repeat) {
        return gameResult::repeat;
    }
    return ShowStone(index, chessType, r, simulate);
}

// Expects the stone to be on the board already, with r the code that placing it returned.
gameResult GameMenu::ShowStone(int index, int chessType, boardResult::Code r, bool simulate) {
    ShowForbit(false);
    ChessBoard& b = GetBoard();
    // The move itself first: board, counter, colour to move and result. Only then the drawing,
    // the animations and the overlays, each of which may fail on its own.
    const float alpha = randomChess ? randomChess_aph : 1.0f;
    // Only white's stone raises step, so it counts pairs when black opens: after black, white,
    // black it stands at 1.
    if (!simulate) {
        if (chessType == ChessBoard::blackChess) {
            nextChessType = ChessBoard::whiteChess;
        } else {
            ++step;
            nextChessType = ChessBoard::blackChess;
        }
    }
    // Asked before r is looked at, so a stone that both wins and ends the board counts as a win.
    const bool won = b.CheckWin(index, false);
    gameResult result = gameResult::contiue;
    if (won) {
        result =
            chessType == ChessBoard::blackChess ? gameResult::black_win : gameResult::white_win;
    } else if (r == boardResult::stepOver) {
        result = gameResult::stepOver;
    } else {
        // Cleared only when the game goes on; after a win or a full stop it stays set until Reset.
        // alpha was read above, so this stone still gets the random-move shade.
        randomChess = false;
    }

    if (!simulate) {
        Decorate("drawing the stone", [&] {
            const float shade = chessType == ChessBoard::blackChess ? 0.0f : 1.0f;
            SetChessUiColor(index, shade, shade, shade, alpha);
            if (chessType != ChessBoard::blackChess && title) {
                title->text = std::to_string(step);
            }
            if (Object* cell = CellAt(index)) {
                // Grows by one entry for each stone drawn.
                order_trs.emplace_back(cell);
                if (rec_sign) {
                    rec_sign->SetShown(true);
                    rec_sign->SetWorldPosition(cell->WorldPosition());
                }
            }
        });
    }
    // A win returns before the threat tint and the score overlay, which would otherwise be drawn
    // over a finished game.
    if (won) {
        if (!simulate) {
            Decorate("the win animation", [&] { WinAn(b.winIndexs, chessType); });
        }
        return result;
    }
    if (showWarn && !simulate && !b.warnIndexList.empty()) {
        Decorate("the threat tint", [&] { ShowWarnIndex(b.warnIndexList, chessType); });
    }
    if (result == gameResult::stepOver) {
        return result;
    }
    // Not tied to simulate: a simulated stone that neither wins nor ends the game refreshes the
    // overlay too.
    Decorate("the score overlay", [&] { ShowScore(); });
    if (priSensorData) {
        Decorate("the sensor dump", [&] { PriSensorData(); });
    }
    return result;
}

void GameMenu::DoChess(int index) {
    if (ModeKind() == match::Kind::Online) {
        // Only a move of this device's side, in a running game, on an empty cell, goes out.
        const int col = match::ColourOf(ownerId);
        // Check returns the reason for a refusal, or nothing when the move may go out.
        if (std::optional<std::string> why = match_.Check(ownerId, index, col)) {
            tetrad::Log::Warning("net: own move " + std::to_string(index) + " refused: " + *why);
        } else {
            std::shared_ptr<NetPlayer> own = GetLocalPlayer();
            if (IsServer()) {
                // Carried out here at once, inside the send: stone, timer, turn.
                if (!own || !own->ChessAndChangeTimer_ToClients(index, col)) {
                    tetrad::Log::Warning("net: own move " + std::to_string(index) + " not sent");
                }
            } else {
                // A guest plays the move on its own match first and then sends the request to the
                // host, so its stone does not wait for the network.
                Apply(match_.Move(ownerId, index, col));
                if (own) {
                    own->Request_ChessAndChangeTimer_ToHost(index, col);
                }
            }
        }
        chessTime_limit = 3;
        canChess = false;
        return;
    }
    // The countdown is over whatever the move's decorations do.
    chessTime_limit = 3;
    // Cleared before ButtonChess, so that a value set during that call stands.
    canChess = false;
    ButtonChess(index);
}

// func may never run, so nothing that must happen should depend on it.
void GameMenu::Delay_do(std::function<void()> func, float t) {
    // A move of nothing on the controller's own object: killing the object's tweens cancels it.
    MoveBy(object(), 0.0f, 0.0f, t).OnComplete(std::move(func));
}

void GameMenu::Log(const std::string& s) const {
    if (logInfo) {
        tetrad::Log::Info(s);
    }
}

// Reads the pointer directly and does not call GetBoard, so asking for the count never sets up a
// board; before that the answer is 0.
int GameMenu::GetWarnCount() const {
    return board ? static_cast<int>(board->warnIndexList.size()) : 0;
}

// Tints the countdown text and the image of the "chessTime" child alike; either may be absent.
void GameMenu::ChessTimeColor(float r, float g, float b, float a) {
    const Color colour{r, g, b, a};
    if (chessTime_text) {
        chessTime_text->color = colour;
    }
    if (Object* marker = Child("chessTime")) {
        if (Image* image = marker->Get<Image>()) {
            image->color = colour;
        }
    }
}

// Returns a gameResult as an int, not the cell. The chosen cell is left in MathineChess_no, which
// keeps its old value when no cell is found. The stone is simulated, so drawing it and passing the
// turn are left to the caller.
int GameMenu::MathineChessIndex(int chess_type) {
    const int cell = GetBoard().SquareExtensionCell(chess_type, Random::Source());
    if (cell < 0) {
        return static_cast<int>(gameResult::stepOver);
    }
    MathineChess_no = cell;
    return static_cast<int>(Chess(cell, chess_type, true));
}

int GameMenu::MctsRandomChess(int chessType) {
    ChessBoard& b = GetBoard();
    // Tested before the random pick, which needs at least one empty cell. Unlike
    // MathineChessIndex, this plays a full move that is drawn and passes the turn.
    if (b.nullIndexs_list.empty()) {
        return static_cast<int>(gameResult::stepOver);
    }
    const int cell = b.GetRandomNullIndex();
    return static_cast<int>(Chess(cell, chessType, false));
}

// Relies on SetButtons having put the children in board order; a negative index, meaning no cell,
// gives null.
Object* GameMenu::CellAt(int index) const {
    if (!board_tr || index < 0) {
        return nullptr;
    }
    return board_tr->Child(static_cast<std::size_t>(index));
}

// Callers test the result for null, since a scene may lack the named child.
Object* GameMenu::Child(std::string_view name) const {
    return object().Find(name);
}

// The marker is the parent of the countdown text, so without that text there is none.
Object* GameMenu::ConfirmMarker() const {
    return chessTime_text ? chessTime_text->owner()->Parent() : nullptr;
}

}  // namespace tetrad
