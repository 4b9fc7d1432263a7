#pragma once
// The game screen's controller. It owns the board and the 121 cell buttons that show it, starts
// the game of the current mode, and places every stone of every mode through Chess().
#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/MCTSNode.h"
#include "ai/training/FourAgent.h"
#include "board/ChessBoard.h"
#include "game/gameResult.h"
#include "match/Match.h"
#include "net/NetMatchScreen.h"
#include "net/NetPlayer.h"
#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"
#include "platform/engine/base/Context.h"
#include "platform/engine/base/Log.h"
#include "shell/Menu.h"
#include "shell/Tool.h"

namespace tetrad {

class GameMenu : public Menu, public TrainingHost, public NetMatchScreen {
  public:
    // The controller of the loaded game screen; cleared when it is destroyed.
    inline static EngineLocal<GameMenu*> instance{nullptr};  // per engine

    ComponentRef<Text> title;        // move counter, the child "title"
    std::vector<ObjectRef> players;  // side 0 and side 1 panels (scene)
    int step = 0;                    // white stones placed in this game
    ChessBoard* board = nullptr;     // the match's board, once GetBoard has set it up
    ObjectRef board_tr;              // the board panel; child i is cell i (scene)
    ObjectRef rec_sign;              // last-move marker (scene)
    ObjectRef forbit_sign;           // forbidden-area sign, a button (scene)
    ObjectRef winRecs;               // four markers of a won square (scene)
    bool canChess = false;
    bool randomChess = false;           // the stone being placed came from a random move
    bool usedResNet = false;            // copied into the board (scene)
    int MCTS_TIMES = 0;                 // tree-search iterations (scene)
    int ownerId = 0;                    // the local player's side; 0 in local modes
    int otherId = 0;                    // the opponent's side
    std::weak_ptr<NetPlayer> vsPlayer;  // the opponent's networked player
    bool otherConn = false;             // the opponent asked for a rematch
    bool isPlaying = false;
    int firstChessType = 0;
    int nextChessType = 0;
    DateTime startTime{};
    bool logInfo = false;                 // lets Log() write (scene)
    std::vector<ObjectRef> order_trs;     // cells of the stones drawn, in order
    std::string order_obj = "orderText";  // template of the overlay labels (scene)
    bool showScore = false;               // score overlay switch (scene)
    std::vector<int> cur_chess;           // moves of the current game against the computer
    ComponentRef<Text> chessTime_text;    // countdown text; its parent is the confirm marker
    int chessTime_limit = 3;
    int selfChessType = -1;        // colour of the next stone in the two-player mode
    int single_grade = 3;          // computer's grade in a single game, 1..3
    int MathineChess_no = 0;       // cell of the last square-extension move
    bool showWarn = false;         // tint threat cells after each move (scene)
    float randomChess_aph = 1.0f;  // opacity of a randomly placed stone (scene)

    GameMenu();

    void Bind(FieldBinder& b) override;
    void Init() override;
    void OnTeardown() override;

    // ---- controller ----
    ChessBoard& GetBoard() override;
    void SetButtons();
    void Reset();
    int SetFirstChessType();
    void ShowFirstChess_text(int side);
    void IntoSingleGame();
    void IntoSelfPlayGame();
    gameResult Chess(int index, int chessType, bool simulate);
    void DoChess(int index);
    // Runs func after t seconds unless the controller's object has its tweens killed first.
    void Delay_do(std::function<void()> func, float t);
    void Log(const std::string& s) const;
    int GetWarnCount() const;

    // ---- local turn flow ----
    void ButtonChess(Object* tr);
    Routine BtChess(Object* tr);
    void ButtonChess(int index);
    void SingleChess();
    void SetSingleGrade(int a);
    void ShowForbit(bool b);
    Routine ShowForbit_2();
    void SetChessUiColor(int index, float r, float g, float b, float a);
    void ShowWarnIndex(const std::vector<int>& warn_index, int chessType);

    // ---- confirm marker and move timer ----
    void ChessTimeColor(float r, float g, float b, float a);
    void StopChessTimer();

    // ---- online match (GameMenuOnline.cpp) ----
    void ShowMatchMenu();
    void HideMatchMenu();
    void StartNetGame(bool showWaiting);
    Routine WaitNetGameStart();
    void IntoNetGame();
    void ChangeChessTimer(int toId);
    // The move clock of side toId: shows it and hands the match each of its seconds.
    Routine NetChessTimer(int toId);
    bool PlayersOnline() const;
    void ShowPlayers();
    void HidePlayer(int side);
    std::shared_ptr<NetPlayer> GetLocalPlayer() const;
    static bool IsServer();

    // What the networked players hand over (NetMatchScreen).
    void OwnPlayerSpawned(int side, const User& own) override;
    void OpponentSpawned(int side, std::weak_ptr<NetPlayer> player) override;
    void SetPlayerName(int side, const std::string& name, const std::string& caption) override;
    void NetFirstMover(int fromSide, int firstSide) override;
    void NetTimerStart(int fromSide, int timerSide) override;
    void NetResult(int fromSide, int winSide) override;
    void NetMove(int fromSide, int index, int col) override;
    void NetRematchAsked(int fromSide) override;
    void PlayerLeft(int side) override;

    // ---- online result and rematch (GameMenuNetResult.cpp) ----
    // Draws the online result screen for win_id (-1: a draw); the match has settled it.
    void ShowNetOverMenu(int win_id);
    Routine ContinuseVs();
    Routine SetConBtActive(ObjectRef continue_bt);

    // ---- simulated match (GameMenuNetFalse.cpp) ----
    void IntoNetGame_false(bool changName);
    void NetFalseChess(int index);

    // Where the current game stands: every end settles at most once.
    using NetGame = match::Phase;
    NetGame NetGameState() const { return match_.phase(); }
    // The side to move in the current game; -1 before the host's banner and after the end.
    int NetTurn() const { return match_.Turn(); }
    const match::Match& Match() const { return match_; }

    // ---- end of a game ----
    void WinAn(std::array<int, 4> indexs, int chessType);
    void ShowOverMenu(bool win);
    // The board full without a square: nobody won.
    void ShowDrawnOverMenu();

    // ---- overlays ----
    void ShowOrderText();
    void ShowScore();
    void ClearOrderText();

    // ---- computer moves for the search ----
    int MathineChessIndex(int chess_type);
    int MctsRandomChess(int chessType);

    // ---- tree search and its model (GameMenuSearch.cpp) ----
    float mcts_exp = 0.5f;   // exploration weight (scene)
    bool train = false;      // search imitation (scene)
    bool self_play = false;  // the computer plays itself from Init (scene)
    std::string onnx;        // the policy model, under the assets unless absolute (scene)
    std::shared_ptr<Policy> onnx_reader;                 // made by GetOnnxReader
    std::vector<std::shared_ptr<MCTSNode>> outPut_data;  // roots queued for the agent
    SearchHost& Searcher();
    // Throws PolicyError naming the model file and what is wrong with it.
    Policy& GetOnnxReader();
    // Searches the move after lastMover's on the real position and appends it to cur_chess.
    int SearchMove(int lastMover, std::shared_ptr<MCTSNode>* rootOut = nullptr);
    int Cur_ChessBoard();
    Routine AutoMCTSRUN();
    void PriSensorData();
    // Lays a recorded game out with its move numbers (GameMenuReplay.cpp); the moves placed.
    int ShowReplay(const std::vector<int>& moves, int firstMover);

    // ---- training boards (GameMenuTraining.cpp) ----
    ComponentRef<FourAgent> agent0, agent1;  // the board's agents (scene)
    int randamRate = 0;                      // random moves of the match driver
    void selfPlayBegin();
    int RandomChess(int chessType) override;
    void BlackChess() override;
    void BlackChessWin(int index);
    TrainingSwitches Training() const override;
    std::vector<std::shared_ptr<MCTSNode>>& OutPutData() override { return outPut_data; }

    // The object of cell `index` (child `index` of board_tr).
    Object* CellAt(int index) const;

  private:
    // A general delay that finds this controller again when it fires, and does nothing when the
    // screen has gone meanwhile.
    template <class F>
    void Later(float t, F fn) {
        ObjectRef self(&object());
        Tool::Delay_do(
            [self, fn = std::move(fn)]() mutable {
                Object* obj = self.get();
                if (!obj || obj->DestroyPending()) {
                    return;
                }
                if (GameMenu* gm = obj->Get<GameMenu>()) {
                    fn(*gm);
                }
            },
            t);
    }

    // Runs one decoration of a move (drawing, overlay, animation): a failure is logged and the
    // rest of the move goes on, so the board and the turn are never left half-done.
    template <class F>
    void Decorate(const char* what, F&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            tetrad::Log::Error(std::string(what) + " failed: " + e.what());
        } catch (...) {
            tetrad::Log::Error(std::string(what) + " failed: unknown exception");
        }
    }

    // ---- the match's decisions (GameMenuMatch.cpp) ----
    // Carries out what the match decided, in order.
    void Apply(const match::Decisions& decisions);
    void Apply(const match::Decision& d);
    // A new game of kind on the match; the watch of the opponent and the network starts with it.
    void BeginMatch(match::Kind kind, int ownSide, bool decides, int first);
    // A stone of side through the match; repeat when it was refused.
    gameResult PlayMove(int side, int cell);
    // Once a second from a game's first frame to its result, on every device: the network, then
    // (online) the opponent and the layer.
    Routine WatchMatch(unsigned game);
    // Draws a stone the board already holds: counter, colour to move, the cell, the marker, the
    // win animation and the overlays.
    gameResult ShowStone(int index, int chessType, boardResult::Code placed, bool simulate);
    void ShowResult(int winner, match::End end);
    // The kind the current mode plays, if it is a match.
    static std::optional<match::Kind> ModeKind();

    // Stops every way the local player could still place a stone: the countdown, its marker, the
    // move timer and canChess.
    void StopInput();
    // The error notice of an online end, for 3 seconds.
    void Notice(const std::string& text);
    // The simulated opponent's stone, on the board as the search found it before.
    void OpponentMove(int cell);
    void ShowOverMenuText(const std::string& result);
    void WireNetOverMenu(Object* over);
    void WireBoardLook(Object* bc0, Object* bc1);
    void WirePlayerCards();
    User PlayerRecord(int side) const;
    // A name on its line, shrunk or cut to fit.
    void ShowName(Object& line, const std::string& name);
    // The continue button looks as usable as it is.
    void ShowUsable(Object& button, bool usable);
    void LoadPolicyEarly();

    // The screen's own state that nothing outside it reads.
    User ownUserInfo;                    // the local record as sent at the connection
    ComponentRef<Text> firstChess_text;  // first-mover banner text; its parent is the banner
    float wait002 = 0.02f;               // poll step of the forbidden-area sign
    int netFalseWhiteChessTime = 2;      // seconds before the simulated opponent's reply
    int lastBlackChessIndex = -1;        // the scripted black player's last cell
    float chessInv = 0.02f;              // pause between self-play steps (scene)
    bool priSensorData = false;          // dump the sensor planes after each move (scene)
    bool playrDo = false;                // black's moves by the scripted player (scene)

    match::Match match_;
    std::map<std::string, float> nameFonts_;  // each name line's size in the layout
    std::optional<Color> usableColour_;       // the continue button's colour when usable
    unsigned netGameNo_ = 0;  // counts game starts, so late delays know their game has gone
    // The panel `name` under the UI root, made from its template and given its buttons by `wire`
    // the first time it is asked for; nullptr (logged) without a root or a template.
    template <class Wire>
    Object* PanelOnce(const char* name, const char* what, Wire&& wire) {
        if (!cav_tr) {
            tetrad::Log::Error(std::string("no UI root for the ") + what);
            return nullptr;
        }
        Object* panel = cav_tr->Find(name);
        if (!panel) {
            panel = Tool::LoadTr(name, cav_tr.get());
            if (!panel) {
                return nullptr;
            }
            wire(panel);
        }
        return panel;
    }

    std::unique_ptr<SearchHost> searcher_;
    bool trainWarned_ = false;
    Object* Child(std::string_view name) const;
    Object* ConfirmMarker() const;
    void WireOverMenu(Object* over);
    // Labels under "orders" that are not already on their way out.
    std::vector<Object*> LiveLabels() const;
    Object* NewLabel(Object* orders, Object* like);
};

}  // namespace tetrad
