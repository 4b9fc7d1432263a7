#pragma once
// The position of one game on the 11 x 11 board, its rules and the computer's scorer.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/BoardResult.h"
#include "board/RecInfo.h"
#include "board/SensorLayer.h"
#include "platform/engine/base/Context.h"

namespace tetrad {

class RandomSource;

class ChessBoard {
  public:
    static constexpr int COL = 11;
    static constexpr int RAW = 11;
    static constexpr int dataLenght = 121;
    static constexpr int noChess = 0;
    static constexpr int blackChess = -1;
    static constexpr int whiteChess = 1;
    static constexpr int start_dis = 2;

    using SensorGrid = std::array<std::array<int, COL>, RAW>;
    using ResnetSensorGrid = std::array<std::array<int, COL + 4>, RAW + 4>;
    using RecList = std::vector<std::shared_ptr<RecInfo>>;

    // Played by every accepted SetData of this board; the owner installs it. A copy starts
    // without one: copies are scratch boards (searches, previews) and make no sound.
    std::function<void()> stoneSound;

    std::array<int, dataLenght> data{};
    int sensorLayerNo = 0;
    std::vector<SensorGrid> sensorData;
    std::vector<int> chessedIndexs_list;
    std::vector<int> nullIndexs_list;
    std::vector<ResnetSensorGrid> resnetSensorData;
    bool usedResNet = false;
    std::array<RecList, 4> freeRecInfo_AtIndex;
    std::array<RecList, 4> blockRecInfo_AtIndex;
    std::vector<int> freeIndex_forbit;
    std::array<int, dataLenght> scores{};
    std::vector<int> rec_list;
    std::vector<int> null_list;
    std::array<int, 4> winIndexs{};
    std::vector<int> warnIndexList;

    ChessBoard();
    // A copy gets records of its own, so scans on one board never rewrite the other's lists.
    ChessBoard(const ChessBoard& other);
    ChessBoard& operator=(const ChessBoard& other);
    ChessBoard(ChessBoard&&) noexcept = default;
    ChessBoard& operator=(ChessBoard&&) noexcept = default;
    ~ChessBoard() = default;

    // Placement.
    void Reset();
    void clearData();
    // Throws std::out_of_range for an index off the board, after logging it.
    boardResult::Code SetData(int index, int chessType);
    // No occupancy check; an index off the board still throws.
    void SetData_(int index, int chessType);
    static std::array<int, 2> GetRC(int index) { return {index / COL, index % COL}; }
    static int GetIndex(int r, int c) { return r * COL + c; }
    static bool OutBound(int r, int c) { return r < 0 || r >= RAW || c < 0 || c >= COL; }
    int GetRandomNullIndex() const;
    int GetRandomNullIndex(RandomSource& random) const;
    static int InverType(int type) { return type == blackChess ? whiteChess : blackChess; }

    // Win and threat test.
    bool CheckWin(int index, bool warnStop);
    int CheckRecIndex(const std::array<int, 4>& indexs, int type);

    // Opening restriction and shape tests.
    int GetRandomIndex_forbit() const;
    int GetRandomIndex_forbit(RandomSource& random) const;
    int IsThress_(int index, int type, int dis) const;
    int IsThress(int index, int type) const;
    bool IsTen_(int index, int type, int dis) const;
    bool IsTen(int index, int dis) const;
    bool IsTen_1(int index, int dis) const;
    static bool isTowWin(const RecList& list);

    // Square scan and scorer.
    void FlushChessPt(int index);
    void FlushScore(int type);
    std::shared_ptr<RecInfo> GetBestChess(int type) const;
    std::shared_ptr<RecInfo> GetBestChess(int type, RandomSource& random) const;
    // The square-extension cell for `type`: a random empty corner of its most advanced open
    // square, else a random empty cell; -1 when the board is full. Places nothing. The same
    // cell, log and draws as FlushChess and getNullIndex, but no records are made: the scan
    // lists keep what the last FlushChessPt left in them.
    int SquareExtensionCell(int type, RandomSource& random);
    std::shared_ptr<RecInfo> FlushChess(int type);
    std::shared_ptr<RecInfo> FlushChess(int type, RandomSource& random);
    std::shared_ptr<RecInfo> FlushBlackChess();
    std::shared_ptr<RecInfo> FlushWhiteChess();

    // Graded choice.
    int GetMaxScore(int type, bool flush);
    int GetBestIndex(int type, int grade);
    int GetBestIndex(int type, int grade, RandomSource& random);
    int GetBestIndex_forbit();

    // Encodings for learned models (ChessBoardEncoding.cpp).
    static constexpr int inputDataLenght = 4 * dataLenght;
    // The model input vector: black stones, white stones, the last move, the last mover's colour.
    static void ChangeInputData(std::span<const int> data, int lastIndex, int type,
                                std::span<float, inputDataLenght> out);
    // Sensor planes; a layer or cell off the planes throws std::out_of_range.
    void FillSensorData(int layerNo, int a);
    void ClearSensorData();
    void SetSensorDataOne(int layerNo, int index, int value);
    void To_resnetSensorData();
    // The text of the sensor dump: the padded planes when usedResNet is on, else the plain ones.
    std::string SensorDataText() const;

  private:
    static bool InBoard(int index) { return index >= 0 && index < dataLenght; }
    int Cell(int index) const { return data[static_cast<std::size_t>(index)]; }

    std::shared_ptr<RecInfo> AcquireRec(int index, int type, int dis);
    void ReleaseScanLists();
    std::shared_ptr<RecInfo> MostAdvancedOpenSquare(int type, RandomSource& random);

    // Records not handed out to anyone; reused so that scans do not allocate.
    RecList recPool_;
    // Records someone outside still holds; they return to the pool once released.
    RecList recHeld_;
};

}  // namespace tetrad
