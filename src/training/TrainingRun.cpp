/*
 * Trains a policy by imitating the search in generations. Worker threads each run an engine and
 * play boards with the current prior, while Record stores the rewards and examples of their
 * decisions. Train, the learner, waits for the workers, hands their examples to the trainer in
 * worker order, takes its steps and exports a model, which becomes the prior of the next
 * generation. The two sides meet in Shared: the learner raises the generation number, and workers
 * report back through a counter under the same mutex. The remaining functions derive position
 * targets and write the reward curve as CSV and SVG.
 */
#include "training/TrainingRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>

#include "ai/Policy.h"
#include "ai/onnx/OnnxReader.h"
#include "ai/training/FourAgent.h"
#include "game/GameMenu.h"
#include "game/GameRegistration.h"
#include "platform/agents/DecisionScheduler.h"
#include "platform/agents/torch/TorchTrainers.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/ThreadPool.h"

namespace tetrad::training {
namespace {

using Clock = std::chrono::steady_clock;

// Tree positions learnt from per search, for the targets read off the position.
constexpr std::size_t kTreeExamples = 16;

// The SplitMix64 step: an additive constant, then shifts and multiplications that wrap modulo
// 2^64. Inputs that differ by one, such as neighbouring worker indexes, come out far apart.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Serves the boards' decisions from the trainer's policy; learning happens between generations,
// in one place and one order, so that a run is reproducible.
class Serve final : public agents::Trainer {
  public:
    // Keeps a reference only, so the trainer has to outlive this object. Train declares the two in
    // that order.
    explicit Serve(agents::ImitationTrainer& t) : t_(t) {}
    void Decide(std::span<const agents::DecisionRequest> requests,
                std::span<agents::ActionValues> actions) override {
        t_.Decide(requests, actions);
    }
    void EpisodeEnded(const agents::EpisodeEnd&) override {}

  private:
    agents::ImitationTrainer& t_;
};

// The last 1000 rewards of the whole run, for the progress line.
class Recent {
  public:
    void Add(float r) {
        // Workers add while the learner asks for the mean, hence the lock in both methods. The
        // running sum spares Mean a pass over the queue.
        std::lock_guard lock(m_);
        q_.push_back(r);
        sum_ += r;
        if (q_.size() > 1000) {
            sum_ -= q_.front();
            q_.pop_front();
        }
    }
    double Mean() const {
        std::lock_guard lock(m_);
        return q_.empty() ? 0.0 : sum_ / static_cast<double>(q_.size());
    }

  private:
    mutable std::mutex m_;
    std::deque<float> q_;
    double sum_ = 0;
};

// What the learner and the workers share. The fields generation, done and prior are read and
// written under m; stop, played and games are atomics, so they can also be read in the middle of
// play or from the progress report without the lock.
struct Shared {
    const TrainingOptions* options = nullptr;
    Serve* serve = nullptr;
    Recent recent;
    std::mutex m;
    std::condition_variable cv;
    int generation = 0;  // the generation workers may play; raised by the learner
    int done = 0;        // workers done with the current generation
    std::atomic<bool> stop{false};
    std::filesystem::path prior;  // the policy of the current generation; empty: constant
    std::atomic<long long> played{0};
    std::atomic<long long> games{0};
};

// One worker's buffers. The worker fills them while it plays, and the learner empties them between
// generations, so they need no lock of their own; the handover goes through Shared's mutex and its
// done counter.
struct Worker {
    int index = 0;
    long long quota = 0;  // decisions of this worker in each generation
    std::vector<float> rewards, observations, targets;
    std::vector<int> playouts;
    long long games = 0;
    std::exception_ptr error;
};

// Runs for each decision a worker's agents report. The reward and the playout count are stored
// unconditionally, so those two vectors stay the same length, while the examples depend on the
// target and may be none or several.
void Record(Shared& sh, Worker& w, const FourAgent::Imitation& im) {
    w.rewards.push_back(im.reward);
    // One is taken off the node's count, and a decision without a node counts as 0 playouts.
    // SearchedRewards later leaves out the decisions with 0.
    w.playouts.push_back(im.agent->collectNode ? im.agent->collectNode->simulate_times - 1 : 0);
    sh.recent.Add(im.reward);
    sh.played.fetch_add(1, std::memory_order_relaxed);
    // A game is counted at the decision whose node has no last move (-1), so the total is of games
    // begun, not finished.
    if (im.agent->collectNode && im.agent->collectNode->GetLastIndex() == -1) {
        ++w.games;
        sh.games.fetch_add(1, std::memory_order_relaxed);
    }
    const Target target = sh.options->target;
    if (target == Target::scored || target == Target::wins || target == Target::threats) {
        // These targets are read off the position, so any node has one. The policy is asked at
        // the tree's expanded nodes, not only at game roots (where, after the search's blocks, a
        // finishing stone is rare), so it learns from a spread of those as well.
        std::vector<const MCTSNode*> expanded;
        // An explicit stack walks the tree depth first, so a deep tree cannot exhaust the call
        // stack. Nodes without children are dropped, and the root, when it has children, is the
        // first one kept.
        std::vector<const MCTSNode*> open{im.agent->collectNode.get()};
        while (!open.empty()) {
            const MCTSNode* n = open.back();
            open.pop_back();
            if (n->children().empty()) {
                continue;
            }
            expanded.push_back(n);
            for (const MCTSNode& c : n->children()) {
                open.push_back(&c);
            }
        }
        // A root that was never expanded still gives one example, the position itself.
        if (expanded.empty()) {
            expanded.push_back(im.agent->collectNode.get());
        }
        const std::size_t take = std::min<std::size_t>(expanded.size(), kTreeExamples);
        std::array<float, ChessBoard::inputDataLenght> input{};
        for (std::size_t k = 0; k < take; ++k) {
            // Spreads the picks evenly over the walk: with 40 expanded nodes and 16 to take, the
            // indexes run 0, 2, 5, 7 and so on up to 37. As take never exceeds the size, no node
            // is picked twice.
            const MCTSNode& n = *expanded[k * expanded.size() / take];
            const auto data = n.data();
            const auto chessed = n.chessedIndexList();
            ChessBoard::ChangeInputData(data, n.GetLastIndex(), n.chessType, input);
            // The side to move is the opposite of the node's own chessType, so the targets are
            // worked out for the inverted colour.
            const auto t =
                PositionTargets(target, data, chessed, ChessBoard::InverType(n.chessType));
            w.observations.insert(w.observations.end(), input.begin(), input.end());
            w.targets.insert(w.targets.end(), t.begin(), t.end());
        }
        return;
    }
    const float sum = std::accumulate(im.shares.begin(), im.shares.end(), 0.0f);
    if (!(sum > 0.0f)) {
        // A shortcut ended the search before any playout: nothing to imitate.
        return;
    }
    const float top = *std::max_element(im.shares.begin(), im.shares.end());
    // Except for plain shares, the values are divided by the largest, so the most visited move
    // gets 1. Shares of 0.5, 0.3 and 0.2 become 1, 0.6 and 0.4, and the raised target then lifts
    // them to 1, 0.8 and 0.7, never below 0.5.
    const float scale = target == Target::shares ? 1.0f : 1.0f / top;
    w.observations.insert(w.observations.end(), im.observation.begin(), im.observation.end());
    for (const float p : im.shares) {
        w.targets.push_back(target == Target::raised ? 0.5f + 0.5f * p * scale : p * scale);
    }
}

// The body of one worker thread for the whole run: it sets up an engine and its boards once, then
// plays a quota of decisions per generation. Errors leave as exceptions, which the task in Train
// catches and stores. The scheduler is declared before the engine, so it is destroyed after it.
void Play(Shared& sh, Worker& w) {
    const TrainingOptions& o = *sh.options;
    agents::DecisionScheduler scheduler;
    EngineOptions eo;
    eo.assetDir = o.assetDir;
    // Mixing the run's seed with the worker's index gives each worker its own engine seed, and the
    // same one again when the run is repeated with the same seed.
    eo.seed = SplitMix(o.seed * 0x100000001b3ULL + static_cast<std::uint64_t>(w.index));
    Engine engine(eo);
    FourAgent::scheduler = &scheduler;
    scheduler.SetTrainer("FourAgent", sh.serve);
    FourAgent::onImitation = [&sh, &w](const FourAgent::Imitation& im) { Record(sh, w, im); };
    // The overrides go in before the scene is loaded. A count of 0 adds none, which leaves the
    // value to the scene itself.
    if (o.boards > 0) {
        engine.scenes().AddFieldOverride({"TrainCopy", "copyCount", std::to_string(o.boards)});
    }
    if (o.playouts > 0) {
        engine.scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", std::to_string(o.playouts)});
    }
    engine.scenes().LoadSceneNow(o.scene);
    std::vector<GameMenu*> boards;
    for (Object* root : engine.scenes().Roots()) {
        root->ForEach([&](Object& obj) {
            if (auto* gm = obj.Get<GameMenu>()) {
                boards.push_back(gm);
            }
        });
    }
    if (boards.empty()) {
        throw TrainingError("scene \"" + o.scene + "\" has no training board (GameMenu)");
    }
    // Counts along with the learner's own loop. There is no upper bound here because the worker
    // leaves through the check after the wait.
    for (int gen = 1;; ++gen) {
        std::filesystem::path prior;
        {
            std::unique_lock lock(sh.m);
            // Sleeps until the learner opens this generation. After the last one the awaited
            // number never comes, and it is stop, set by Train on its way out, that wakes the
            // worker.
            sh.cv.wait(lock, [&] { return sh.generation >= gen || sh.stop; });
            if (sh.stop || gen > o.generations) {
                return;
            }
            // Copied under the lock because the learner replaces the path between generations; the
            // model itself is then loaded without holding up the other workers.
            prior = sh.prior;
        }
        std::shared_ptr<Policy> policy;
        if (prior.empty()) {
            policy = std::make_shared<ConstantPolicy>();
        } else {
            policy = std::make_shared<OnnxReader>(prior);
        }
        // The worker's boards share one policy object, and assigning the new one lets go of the
        // previous generation's.
        for (GameMenu* gm : boards) {
            gm->onnx_reader = policy;
        }
        const std::size_t start = w.rewards.size();
        // Rewards double as the decision counter, since Record adds exactly one per decision. The
        // quota is checked only between frames, so a frame in which several boards decide can go
        // past it; the extra decisions are kept.
        while (static_cast<long long>(w.rewards.size() - start) < w.quota && !sh.stop) {
            engine.Frame(Engine::kFrame);
            scheduler.Step();
        }
        // Taking the mutex here also publishes the worker's buffers: a learner that sees the new
        // count under the same mutex sees what was written before it.
        std::lock_guard lock(sh.m);
        ++sh.done;
        sh.cv.notify_all();
    }
}

// Everything that can be refused before a thread starts or a file is written; then the output
// folder.
void CheckRun(const TrainingOptions& o) {
    // Fewer decisions than threads would leave some workers with a quota of 0.
    if (o.threads < 1 || o.generations < 1 || o.decisions < o.threads) {
        throw TrainingError(
            "a run needs at least one thread, one generation and one decision "
            "per thread");
    }
    if (o.outDir.empty()) {
        throw TrainingError("a run needs a directory for its generations");
    }
    if (!o.initModel.empty()) {
        // Checked here, so that a bad model is one clear error before any thread starts.
        try {
            // Built only to see whether it loads, then discarded; each worker opens the file again
            // for itself.
            OnnxReader check(o.initModel);
        } catch (const PolicyError& e) {
            throw TrainingError(e.what());
        }
    }
    // Before anything is created: a misspelt scene leaves no empty output folder behind.
    if (SceneHost(o.assetDir).SceneFile(o.scene).empty()) {
        throw TrainingError("no layout for scene \"" + o.scene + "\" under " +
                            (o.assetDir / "layouts").string());
    }
    std::error_code ec;
    // A directory that already exists is not an error, so a run can write into an earlier run's
    // folder and replace generation files of the same name.
    std::filesystem::create_directories(o.outDir, ec);
    if (ec) {
        throw TrainingError("cannot create " + o.outDir.string() + ": " + ec.message());
    }
}

// What the workers played in generation `gen`, in worker order: their rewards into the result,
// their examples into the trainer. Returns the examples added.
long long CollectGeneration(std::vector<Worker>& workers, int gen,
                            agents::ImitationTrainer& trainer, TrainingResult& result) {
    long long added = 0;
    // Going by worker index, not by who finished first, keeps the order of the examples
    // independent of thread timing.
    for (auto& w : workers) {
        result.rewards.insert(result.rewards.end(), w.rewards.begin(), w.rewards.end());
        // Repeats the generation number once per reward, so rewards, generationOf and playouts
        // stay parallel; the curve writers index them together.
        result.generationOf.insert(result.generationOf.end(), w.rewards.size(), gen);
        result.playouts.insert(result.playouts.end(), w.playouts.begin(), w.playouts.end());
        // Record appends an observation and a target together, so the count taken from the targets
        // holds for the observations too. Example k starts at k times the respective row length in
        // each vector.
        const std::size_t n = w.targets.size() / ChessBoard::dataLenght;
        for (std::size_t k = 0; k < n; ++k) {
            trainer.AddExample(
                std::span<const float>(w.observations)
                    .subspan(k * ChessBoard::inputDataLenght, ChessBoard::inputDataLenght),
                std::span<const float>(w.targets).subspan(k * ChessBoard::dataLenght,
                                                          ChessBoard::dataLenght));
        }
        added += static_cast<long long>(n);
        result.games += w.games;
        // Clearing keeps the capacity for the next generation. The workers do not touch these
        // buffers until the learner raises the generation number.
        w.rewards.clear();
        w.playouts.clear();
        w.observations.clear();
        w.targets.clear();
        w.games = 0;
    }
    return added;
}

// The imitation trainer's settings for a run.
agents::ImitationSettings LearnerSettings(const TrainingOptions& o) {
    agents::ImitationSettings is;
    is.batchSize = o.batch;
    is.capacity = o.capacity;
    is.learningRate = o.learningRate;
    is.seed = o.seed;
    is.threads = o.threads;
    is.minExamples = 1;
    is.targetSpace = agents::TargetSpace::Prior;
    return is;
}

// A worker's or the learner's failure, as the one error type a run throws.
[[noreturn]] void RethrowAsTrainingError(const std::exception_ptr& failure) {
    // A TrainingError passes through as it is, and other standard exceptions are rebuilt from
    // their message. Anything not derived from std::exception matches neither handler and goes on
    // unchanged.
    try {
        std::rethrow_exception(failure);
    } catch (const TrainingError&) {
        throw;
    } catch (const std::exception& e) {
        throw TrainingError(e.what());
    }
}

// The threat view of the position on `board` for the side to move.
std::array<float, ChessBoard::dataLenght> ThreatTargets(ChessBoard& board, int toMove) {
    // The order of the values is the ranking: finishing a square, then stopping one, then making
    // or spoiling a three, then the remaining empty cells at 0.5. Occupied cells stay at 0.
    constexpr float kWin = 1.0f, kBlock = 0.9f, kThreeLow = 0.6f, kThreeHigh = 0.8f;
    std::array<float, ChessBoard::dataLenght> out{};
    board.FlushScore(toMove);
    // A copy taken before the trial stones below, so the ranks come from the position as it
    // stands.
    const auto scores = board.scores;
    std::array<bool, ChessBoard::dataLenght> three{};
    int best = 0;
    for (int c = 0; c < ChessBoard::dataLenght; ++c) {
        const auto i = static_cast<std::size_t>(c);
        auto& cell = board.data[i];
        if (cell != ChessBoard::noChess) {
            continue;
        }
        // Puts a stone down for the side to move, lets the board refresh its records for this
        // cell, and takes the stone off again. The records are read afterwards, and the next trial
        // starts from the same stones.
        cell = toMove;
        board.FlushChessPt(c);
        cell = ChessBoard::noChess;
        if (!board.freeRecInfo_AtIndex[3].empty()) {
            out[i] = kWin;
        } else if (!board.blockRecInfo_AtIndex[3].empty()) {
            out[i] = kBlock;
        } else if (!board.freeRecInfo_AtIndex[2].empty() ||
                   !board.blockRecInfo_AtIndex[2].empty()) {
            three[i] = true;
            // Ranks need the best score among these cells, which is known only after the whole
            // pass, so their values are filled in by the second loop.
            best = std::max(best, scores[i]);
        } else {
            out[i] = 0.5f;
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (three[i]) {
            // A cell's score relative to the best places it between 0.6 and 0.8: with a best of
            // 200, a score of 50 gives rank 0.25 and a target of 0.65. Negative scores count as 0,
            // and when no score is positive each such cell gets the full 0.8.
            const float rank =
                best > 0 ? static_cast<float>(std::max(0, scores[i])) / static_cast<float>(best)
                         : 1.0f;
            out[i] = kThreeLow + (kThreeHigh - kThreeLow) * rank;
        }
    }
    return out;
}

}  // namespace

std::array<float, ChessBoard::dataLenght> PositionTargets(
    Target target, std::span<const int, ChessBoard::dataLenght> data, std::span<const int> chessed,
    int toMove) {
    // Rebuilds the position on a fresh board by setting the listed cells in list order. Each entry
    // of chessed must be a valid cell index, as it is used on data unchecked.
    ChessBoard board;
    for (const int x : chessed) {
        board.SetData_(x, data[static_cast<std::size_t>(x)]);
    }
    std::array<float, ChessBoard::dataLenght> out{};
    if (target == Target::wins) {
        // Exploration is left as the constant prior has it; only the search's reach for a
        // finishing stone is sped up, on both sides of the tree.
        out.fill(0.5f);
        for (int c = 0; c < ChessBoard::dataLenght; ++c) {
            auto& cell = board.data[static_cast<std::size_t>(c)];
            if (cell != ChessBoard::noChess) {
                continue;
            }
            // The same trial stone as in ThreatTargets, but only a finishing move is raised, to 1.
            // Cells that are occupied keep the 0.5 of the fill.
            cell = toMove;
            board.FlushChessPt(c);
            cell = ChessBoard::noChess;
            if (!board.freeRecInfo_AtIndex[3].empty()) {
                out[static_cast<std::size_t>(c)] = 1.0f;
            }
        }
        return out;
    }
    if (target == Target::threats) {
        return ThreatTargets(board, toMove);
    }
    if (target != Target::scored) {
        throw std::invalid_argument("PositionTargets: not a target read off the position");
    }
    board.FlushScore(toMove);
    // The best score is taken over empty cells only and becomes the unit: with a best of 40, a
    // score of 10 gives 0.25. If no score is positive, each empty cell gets 1, which also avoids
    // dividing by zero. Occupied cells stay at 0.
    int best = 0;
    for (int c = 0; c < ChessBoard::dataLenght; ++c) {
        if (board.data[static_cast<std::size_t>(c)] == ChessBoard::noChess) {
            best = std::max(best, board.scores[static_cast<std::size_t>(c)]);
        }
    }
    for (int c = 0; c < ChessBoard::dataLenght; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (board.data[i] == ChessBoard::noChess) {
            out[i] =
                best > 0 ? static_cast<float>(board.scores[i]) / static_cast<float>(best) : 1.0f;
        }
    }
    return out;
}

void CopyModel(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    if (to.has_parent_path()) {
        // A failure here is not reported by itself: ec is overwritten by the copy, which then
        // fails for lack of the directory and gives the error.
        std::filesystem::create_directories(to.parent_path(), ec);
    }
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        throw TrainingError("cannot write " + to.string() + ": " + ec.message());
    }
}

double MeanReward(const std::vector<float>& rewards, std::size_t from, std::size_t to) {
    // The range is half open and cut to the data: with 500 rewards, 400 to 1000 averages the last
    // 100. An empty range gives 0.
    to = std::min(to, rewards.size());
    if (from >= to) {
        return 0.0;
    }
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += rewards[i];
    }
    return sum / static_cast<double>(to - from);
}

std::vector<float> SearchedRewards(const TrainingResult& r) {
    std::vector<float> out;
    // Relies on playouts having one entry per reward.
    for (std::size_t i = 0; i < r.rewards.size(); ++i) {
        if (r.playouts[i] > 0) {
            out.push_back(r.rewards[i]);
        }
    }
    return out;
}

TrainingResult Train(const TrainingOptions& o,
                     const std::function<void(const Progress&)>& progress) {
    // Comes first so that a refused run has started no thread and built no trainer.
    CheckRun(o);
    RegisterGameBehaviours();

    agents::ImitationTrainer trainer(
        {ChessBoard::inputDataLenght, o.hidden, ChessBoard::dataLenght}, LearnerSettings(o));
    Serve serve(trainer);

    Shared sh;
    sh.options = &o;
    sh.serve = &serve;
    sh.prior = o.initModel;
    // The tasks below keep references to these elements and to sh, so the vector must not be
    // resized once they are submitted. Both are declared before the pool and so outlive it.
    std::vector<Worker> workers(static_cast<std::size_t>(o.threads));
    for (int t = 0; t < o.threads; ++t) {
        workers[t].index = t;
        // The remainder goes one each to the first workers: 10 decisions on 4 threads give 3, 3, 2
        // and 2.
        workers[t].quota = o.decisions / o.threads + (t < o.decisions % o.threads ? 1 : 0);
    }
    // Each worker keeps its engine for the whole run: one long task per pool thread.
    ThreadPool pool(o.threads);
    std::vector<std::future<void>> running;
    for (auto& w : workers) {
        running.push_back(pool.Submit([&sh, &w] {
            try {
                Play(sh, w);
            } catch (...) {
                // Stored before the lock is taken, so a learner that sees the raised count under
                // the mutex also sees the error.
                w.error = std::current_exception();
                std::lock_guard lock(sh.m);
                sh.stop = true;
                ++sh.done;
                sh.cv.notify_all();
            }
        }));
    }

    TrainingResult result;
    const auto t0 = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    const long long planned = static_cast<long long>(o.decisions) * o.generations;
    Progress pr;
    pr.generations = o.generations;
    pr.totalDecisions = planned;
    const auto report = [&](const char* phase) {
        pr.phase = phase;
        pr.games = sh.games.load();
        pr.decisions = sh.played.load();
        pr.meanReward = sh.recent.Mean();
        pr.seconds = elapsed();
        pr.decisionsPerSecond = pr.seconds > 0 ? static_cast<double>(pr.decisions) / pr.seconds : 0;
        // Extrapolates from the average pace so far: 200 of 1000 decisions in 10 seconds is 20 per
        // second, so 40 seconds are left. A limit of 30 seconds would cut that to the 20 that
        // remain.
        pr.secondsLeft = pr.decisionsPerSecond > 0
                             ? static_cast<double>(planned - pr.decisions) / pr.decisionsPerSecond
                             : 0;
        if (o.maxSeconds > 0) {
            pr.secondsLeft = std::min(pr.secondsLeft, std::max(0.0, o.maxSeconds - pr.seconds));
        }
        if (progress) {
            progress(pr);
        }
    };

    std::exception_ptr failure;
    try {
        for (int gen = 1; gen <= o.generations; ++gen) {
            pr.generation = gen;
            {
                std::unique_lock lock(sh.m);
                sh.done = 0;
                sh.generation = gen;
                sh.cv.notify_all();
                while (sh.done < o.threads) {
                    // The timeout wakes the learner four times a second even when no worker has
                    // finished, so progress and the time limit are still looked at. The lock is
                    // released meanwhile, because the progress callback is the caller's code and
                    // would otherwise hold up workers trying to report.
                    sh.cv.wait_for(lock, std::chrono::milliseconds(250));
                    lock.unlock();
                    if (o.maxSeconds > 0 && elapsed() > o.maxSeconds && !sh.stop) {
                        // Workers see the flag after their current frame and stop short of their
                        // quota. What they have played is still learnt from and exported below
                        // before the loop ends.
                        sh.stop = true;
                        result.stoppedByTime = true;
                        sh.cv.notify_all();
                    }
                    report("play");
                    lock.lock();
                }
            }
            // Looked at before any learning, so a generation in which a worker failed adds no
            // examples and writes no model.
            for (auto& w : workers) {
                if (w.error) {
                    std::rethrow_exception(w.error);
                }
            }
            // Learn from this generation, in worker order.
            const long long added = CollectGeneration(workers, gen, trainer, result);
            result.examples += added;
            // Enough batches to go through the new examples epochs times, rounded up: 1000
            // examples, 2 epochs and batches of 64 make 31.25, so 32 steps. Without examples there
            // are no steps, but a model is still exported.
            const long long steps = static_cast<long long>(
                std::ceil(static_cast<double>(added) * o.epochs / static_cast<double>(o.batch)));
            for (long long s = 0; s < steps; ++s) {
                trainer.TrainStep();
                if (s % 50 == 0) {
                    report("learn");
                }
            }
            const auto file = o.outDir / ("gen-" + std::to_string(gen) + ".onnx");
            trainer.ExportOnnx(file);
            result.model = file;
            result.generations = gen;
            {
                std::lock_guard lock(sh.m);
                // The file is complete before its path is published, and the path is set before
                // the next generation opens, so workers load a finished model.
                sh.prior = file;
            }
            if (sh.stop) {
                break;
            }
        }
    } catch (...) {
        // Held back instead of leaving at once: the workers still use sh, the trainer and their
        // buffers, so they have to be stopped and waited for first.
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(sh.m);
        sh.stop = true;
        sh.cv.notify_all();
    }
    for (auto& r : running) {
        // The tasks store their exceptions in Worker::error, so the futures serve only to wait.
        r.wait();
    }
    // Picks up a worker's error that the loop above has not already raised. The learner's own
    // failure takes precedence, and among workers the lowest index does.
    if (!failure) {
        for (auto& w : workers) {
            if (w.error) {
                failure = w.error;
                break;
            }
        }
    }
    if (failure) {
        RethrowAsTrainingError(failure);
    }
    // The last generation's model is copied, not moved, so the output folder keeps its full
    // series; the result then names the copy.
    if (!o.model.empty() && !result.model.empty()) {
        CopyModel(result.model, o.model);
        result.model = o.model;
    }
    result.seconds = elapsed();
    report("done");
    return result;
}

void WriteTextFile(const std::filesystem::path& file, const std::string& text) {
    // Binary mode keeps line ends as written on every platform.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const bool opened = static_cast<bool>(out);
    out << text;
    // Closing flushes the buffer, so an error that shows only then, such as a full disk, is caught
    // by the test below.
    out.close();
    if (!opened || out.fail()) {
        // Saved before the message is built, since the string operations could change errno.
        const int err = errno;
        throw TrainingError("cannot write " + file.string() +
                            (err != 0 ? ": " + SystemErrorText(err) : std::string()));
    }
}

void WriteCurveCsv(const TrainingResult& r, const std::filesystem::path& file) {
    std::ostringstream out;
    out << "decision,generation,playouts,reward,mean_last_1000\n";
    double sum = 0;
    for (std::size_t i = 0; i < r.rewards.size(); ++i) {
        sum += r.rewards[i];
        // Slides the window along: row 1001 (i = 1000) drops the first reward. Earlier rows
        // average what there is so far, which is why n is capped at 1000 rather than fixed.
        if (i >= 1000) {
            sum -= r.rewards[i - 1000];
        }
        const double n = static_cast<double>(std::min<std::size_t>(i + 1, 1000));
        out << i + 1 << ',' << r.generationOf[i] << ',' << r.playouts[i] << ',' << r.rewards[i]
            << ',' << sum / n << '\n';
    }
    WriteTextFile(file, out.str());
}

void WriteCurveSvg(const TrainingResult& r, const std::filesystem::path& file, int window) {
    constexpr double W = 900, H = 480, L = 70, R = 20, T = 40, B = 60;
    const std::size_t n = r.rewards.size();
    // A window of 0 or less would make the mean below divide by zero.
    window = std::max(1, window);
    std::vector<double> mean(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += r.rewards[i];
        if (i >= static_cast<std::size_t>(window)) {
            sum -= r.rewards[i - static_cast<std::size_t>(window)];
        }
        mean[i] = sum / static_cast<double>(std::min<std::size_t>(i + 1, window));
    }
    double lo = 0, hi = 5;
    if (n > 0) {
        // The axis is widened to the next half unit on both sides: means from 1.2 to 2.7 give 1 to
        // 3. If they all equal 2, both ends fall together and the top moves to 2.5, because y
        // divides by the difference. Without data the range stays 0 to 5.
        lo = std::floor(*std::min_element(mean.begin(), mean.end()) * 2) / 2;
        hi = std::ceil(*std::max_element(mean.begin(), mean.end()) * 2) / 2;
        if (hi <= lo) {
            hi = lo + 0.5;
        }
    }
    // Spreads the decisions over the 810 units between the margins. A single decision sits at the
    // left edge, as n - 1 would be zero.
    const auto x = [&](double i) { return L + (W - L - R) * (n > 1 ? i / double(n - 1) : 0.0); };
    // SVG counts downwards from the top, so the value is flipped: hi lands at 40 and lo at 420.
    const auto y = [&](double v) { return T + (H - T - B) * (1.0 - (v - lo) / (hi - lo)); };
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << W / 2 << "\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">"
      << "Imitation reward, mean of the last " << window << " decisions</text>\n";
    for (int k = 0; k <= 5; ++k) {
        const double v = lo + (hi - lo) * k / 5.0;
        s << "<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << y(v) << "\" y2=\"" << y(v)
          << "\" stroke=\"#ddd\"/>\n<text x=\"" << L - 8 << "\" y=\"" << y(v) + 4
          << "\" text-anchor=\"end\">" << std::round(v * 100) / 100 << "</text>\n";
    }
    // Starts at 1 because each entry is compared with the one before; the first generation gets no
    // line.
    for (std::size_t i = 1; i < n; ++i) {
        if (r.generationOf[i] != r.generationOf[i - 1]) {
            s << "<line x1=\"" << x(double(i)) << "\" x2=\"" << x(double(i)) << "\" y1=\"" << T
              << "\" y2=\"" << H - B << "\" stroke=\"#bbb\" stroke-dasharray=\"4 3\"/>\n";
        }
    }
    s << "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" points=\"";
    // Thins long curves to keep the file small: 10000 decisions are drawn with every fifth point,
    // while fewer than 4000 are drawn in full. The means were computed from the complete data, so
    // thinning changes only the drawing.
    const std::size_t stride = std::max<std::size_t>(1, n / 2000);
    for (std::size_t i = 0; i < n; i += stride) {
        s << x(double(i)) << ',' << y(mean[i]) << ' ';
    }
    s << "\"/>\n<line x1=\"" << L << "\" x2=\"" << W - R << "\" y1=\"" << H - B << "\" y2=\""
      << H - B << "\" stroke=\"black\"/>\n<line x1=\"" << L << "\" x2=\"" << L << "\" y1=\"" << T
      << "\" y2=\"" << H - B << "\" stroke=\"black\"/>\n<text x=\"" << (L + W - R) / 2 << "\" y=\""
      << H - 20 << "\" text-anchor=\"middle\">decisions (" << n
      << "); dashed lines: a new generation's prior</text>\n</svg>\n";
    WriteTextFile(file, s.str());
}

}  // namespace tetrad::training
