// The controller's side of the tree search: the seam it offers the search, the model reader, the
// rebuild of the real game after a search, and the self-play loop.
#include <filesystem>
#include <string>

#include "ai/MCTSNode.h"
#include "ai/onnx/OnnxReader.h"
#include "game/GameMenu.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "shell/MainMenu.h"

namespace tetrad {
namespace {

// The search plays on the controller's own board through its Chess and draws from the game's
// generator.
class GameMenuSearcher final : public SearchHost {
  public:
    explicit GameMenuSearcher(GameMenu& gm) : gm_(gm) {}

    ChessBoard& GetBoard() override { return gm_.GetBoard(); }
    int Chess(int index, int chessType, bool simulate) override {
        return static_cast<int>(gm_.Chess(index, chessType, simulate));
    }
    int MathineChessIndex(int chess_type) override { return gm_.MathineChessIndex(chess_type); }
    int LastMathineChess() const override { return gm_.MathineChess_no; }
    void Log(std::string_view s) override { gm_.Log(std::string(s)); }
    SearchSwitches Switches() const override {
        return {gm_.MCTS_TIMES, gm_.mcts_exp, gm_.train, gm_.logInfo};
    }
    Policy& GetPolicy() override { return gm_.GetOnnxReader(); }
    RandomSource& Random() override { return tetrad::Random::Source(); }

  private:
    GameMenu& gm_;
};

}  // namespace

SearchHost& GameMenu::Searcher() {
    if (!searcher_) {
        searcher_ = std::make_unique<GameMenuSearcher>(*this);
    }
    return *searcher_;
}

Policy& GameMenu::GetOnnxReader() {
    if (!onnx_reader) {
        if (onnx.empty()) {
            throw PolicyError("no policy model is set for the search (GameMenu.onnx)");
        }
        std::filesystem::path file = onnx;
        if (file.is_relative()) {
            if (Engine* engine = Engine::Current()) {
                file = engine->scenes().AssetDir() / file;
            }
        }
        onnx_reader = std::make_shared<OnnxReader>(file);
    }
    return *onnx_reader;
}

int GameMenu::SearchMove(int lastMover, std::shared_ptr<MCTSNode>* rootOut) {
    ChessBoard& b = GetBoard();
    auto root = MCTSNode::NewRoot(Searcher(), lastMover);
    root->CopyData(b.data, b.chessedIndexs_list);
    const int cell = MCTSRUN(root, Searcher()).GetAction();
    if (cell >= 0) {
        cur_chess.push_back(cell);
    }
    if (rootOut) {
        *rootOut = std::move(root);
    }
    return cell;
}

int GameMenu::Cur_ChessBoard() {
    Reset();
    int colour = firstChessType;
    for (const int cell : cur_chess) {
        if (Chess(cell, colour, false) != gameResult::contiue) {
            return 1;
        }
        colour = ChessBoard::InverType(colour);
    }
    canChess = true;
    return 0;
}

void GameMenu::PriSensorData() {
    tetrad::Log::Info(GetBoard().SensorDataText());
}

Routine GameMenu::AutoMCTSRUN() {
    co_await Wait(1.0f);
    int type = ChessBoard::whiteChess;
    bool newGame = true;
    while (true) {
        if (newGame) {
            // White "moved last", so black opens; the rebuild replays from black.
            type = ChessBoard::whiteChess;
            firstChessType = ChessBoard::blackChess;
            if (train) {
                chessInv = 0.01f;
            }
            newGame = false;
        }
        std::shared_ptr<MCTSNode> root;
        std::string failure;
        try {
            SearchMove(type, &root);
        } catch (const PolicyError& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            // Every further search would fail alike: say so and stop the loop.
            tetrad::Log::Error(failure);
            ShowErrInfo(failure, 3.0f);
            Cur_ChessBoard();
            co_return;
        }
        if (train && agent0) {
            // The learning agent takes the root off the queue once it has been rewarded.
            outPut_data.push_back(std::move(root));
            agent0->QueueDecision();
            while (!outPut_data.empty()) {
                co_await Wait(chessInv);
            }
        } else if (train && !trainWarned_) {
            // Nobody would ever take the root: play on rather than wait for ever.
            trainWarned_ = true;
            tetrad::Log::Error("self-play with training on, but the board has no agent0");
        }
        const int over = Cur_ChessBoard();
        co_await Wait(chessInv);
        if (over == 1) {
            cur_chess.clear();
            Reset();
            newGame = true;
        } else {
            type = ChessBoard::InverType(type);
        }
    }
}

}  // namespace tetrad
