// The only translation unit that includes the torch headers: they cost many seconds to compile.
#include "platform/agents/torch/TorchTrainers.h"

#include <torch/torch.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <string>

#include "platform/agents/torch/PolicyExport.h"

namespace tetrad::agents {

namespace {

// Targets are held this far inside tanh's bounds, which it reaches only in the limit.
constexpr float kTargetMargin = 1e-3f;
// About 0.919: the constant term, per output, of a normal distribution's log density. Decide and
// Update both subtract it, so their log probabilities can be compared.
const float kHalfLog2Pi = 0.5f * std::log(2.0f * std::numbers::pi_v<float>);

// Where row `row` of `width` values starts in a flat buffer, as an iterator offset.
std::ptrdiff_t Offset(std::size_t row, int width) {
    return static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(width));
}

// A network with one hidden ReLU layer. Logits stops before the output function, which lets
// imitation fit there; forward adds tanh for a policy, whose outputs must lie within -1 and 1, and
// leaves the value network unbounded.
struct MlpImpl : torch::nn::Module {
    MlpImpl(int in, int hidden, int out, bool tanhOut)
        : l1(register_module("l1", torch::nn::Linear(in, hidden))),
          l2(register_module("l2", torch::nn::Linear(hidden, out))),
          tanhOut_(tanhOut) {}
    torch::Tensor forward(torch::Tensor x) {
        x = Logits(x);
        return tanhOut_ ? torch::tanh(x) : x;
    }
    torch::Tensor Logits(torch::Tensor x) { return l2->forward(torch::relu(l1->forward(x))); }
    torch::nn::Linear l1, l2;

  private:
    bool tanhOut_;
};
TORCH_MODULE(Mlp);

// The policy starts close to 0 everywhere, so early actions are near the middle of their range.
Mlp MakePolicy(const PolicyShape& s) {
    Mlp m(s.inputs, s.hidden, s.outputs, true);
    torch::NoGradGuard guard;
    // Edited in place under the guard, since autograd refuses in-place changes to leaf parameters
    // that need gradients.
    m->l2->weight.mul_(0.1);
    m->l2->bias.zero_();
    return m;
}

void CheckShape(const PolicyShape& s) {
    if (s.inputs <= 0 || s.hidden <= 0 || s.outputs <= 0) {
        throw std::invalid_argument("policy: every layer needs at least one unit");
    }
}

void CheckSize(std::span<const float> values, int want, const char* what) {
    if (static_cast<int>(values.size()) != want) {
        throw std::invalid_argument(std::string(what) + " has " + std::to_string(values.size()) +
                                    " values, the policy takes " + std::to_string(want));
    }
}

std::string ShapeText(const PolicyShape& s) {
    return std::to_string(s.inputs) + "-" + std::to_string(s.hidden) + "-" +
           std::to_string(s.outputs);
}

// from_blob only borrows the vector's memory, so the clone is what lets the tensor outlive flat.
// The data is row-major and flat must hold rows * cols values.
torch::Tensor Rows(const std::vector<float>& flat, int rows, int cols) {
    return torch::from_blob(const_cast<float*>(flat.data()), {rows, cols}, torch::kFloat32).clone();
}

std::vector<float> Values(const torch::Tensor& t) {
    auto c = t.contiguous();
    return {c.data_ptr<float>(), c.data_ptr<float>() + c.numel()};
}

// Row i holds the observation of requests[i]. The size check matters beyond its message: Rows
// takes the total for granted, and a short observation would shift the ones after it.
torch::Tensor Observations(std::span<const DecisionRequest> requests, int inputs) {
    std::vector<float> flat;
    flat.reserve(requests.size() * inputs);
    for (const auto& r : requests) {
        CheckSize(r.observation, inputs, "observation");
        flat.insert(flat.end(), r.observation.begin(), r.observation.end());
    }
    return Rows(flat, static_cast<int>(requests.size()), inputs);
}

// Called before a trainer changes its state or writes an action, so that a wrongly sized agent
// fails the batch as a whole.
void CheckActions(std::span<ActionValues> actions, int outputs) {
    for (auto& a : actions) {
        if (static_cast<int>(a.continuous.size()) != outputs) {
            throw std::invalid_argument("agent has " + std::to_string(a.continuous.size()) +
                                        " continuous actions, the policy gives " +
                                        std::to_string(outputs));
        }
    }
}

inference::MlpWeights WeightsOf(Mlp& m, const PolicyShape& s) {
    torch::NoGradGuard guard;
    inference::MlpWeights w;
    w.inputs = s.inputs;
    w.hidden = s.hidden;
    w.outputs = s.outputs;
    // torch::nn::Linear stores its weight as outputs by inputs, so w1 comes out with one row of
    // `inputs` values per hidden unit, and w2 with one row of `hidden` values per output.
    w.w1 = Values(m->l1->weight);
    w.b1 = Values(m->l1->bias);
    w.w2 = Values(m->l2->weight);
    w.b2 = Values(m->l2->bias);
    return w;
}

std::vector<float> OutputOf(Mlp& m, std::span<const float> observation, int inputs) {
    CheckSize(observation, inputs, "observation");
    torch::NoGradGuard guard;
    std::vector<float> x(observation.begin(), observation.end());
    return Values(m->forward(Rows(x, 1, inputs)));
}

// Checkpoints are written beside and renamed over, so a failed save keeps the last good one.
void SaveArchive(torch::serialize::OutputArchive& archive, const std::filesystem::path& file) {
    auto staged = file;
    staged += ".partial";
    try {
        archive.save_to(staged.string());
    } catch (const std::exception& e) {
        std::error_code ec;
        std::filesystem::remove(staged, ec);
        throw CheckpointError("checkpoint " + file.string() + ": cannot be written (" + e.what() +
                              ")");
    }
    std::error_code ec;
    std::filesystem::rename(staged, file, ec);
    if (ec) {
        std::filesystem::remove(staged, ec);
        throw CheckpointError("checkpoint " + file.string() + ": cannot be written (" +
                              ec.message() + ")");
    }
}

void WriteHeader(torch::serialize::OutputArchive& archive, int kind, const PolicyShape& s,
                 int updates) {
    archive.write("kind", torch::tensor({static_cast<std::int64_t>(kind)}));
    archive.write("shape", torch::tensor({static_cast<std::int64_t>(s.inputs),
                                          static_cast<std::int64_t>(s.hidden),
                                          static_cast<std::int64_t>(s.outputs)}));
    archive.write("updates", torch::tensor({static_cast<std::int64_t>(updates)}));
}

// Opens a checkpoint and checks it was made by the same kind of trainer for the same shape;
// returns its update count.
int ReadHeader(torch::serialize::InputArchive& archive, const std::filesystem::path& file, int kind,
               const PolicyShape& s) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw CheckpointError("checkpoint " + file.string() + ": file not found");
    }
    archive.load_from(file.string());
    torch::Tensor k, shape, updates;
    archive.read("kind", k);
    archive.read("shape", shape);
    archive.read("updates", updates);
    if (k.numel() != 1 || k.item<std::int64_t>() != kind) {
        throw CheckpointError("checkpoint " + file.string() + ": made by another trainer");
    }
    const PolicyShape found{static_cast<int>(shape[0].item<std::int64_t>()),
                            static_cast<int>(shape[1].item<std::int64_t>()),
                            static_cast<int>(shape[2].item<std::int64_t>())};
    if (found.inputs != s.inputs || found.hidden != s.hidden || found.outputs != s.outputs) {
        throw CheckpointError("checkpoint " + file.string() + ": made for a " + ShapeText(found) +
                              " policy, this one is " + ShapeText(s));
    }
    return static_cast<int>(updates.item<std::int64_t>());
}

// Runs load and lets one exception type out for what torch or the standard library throws. A
// CheckpointError already has its own message and passes unchanged; the text of others is cut to
// 200 characters, since torch messages can carry a long backtrace.
template <typename F>
void AsCheckpointError(const std::filesystem::path& file, F&& load) {
    try {
        load();
    } catch (const CheckpointError&) {
        throw;
    } catch (const std::exception& e) {
        throw CheckpointError("checkpoint " + file.string() + ": unreadable (" +
                              std::string(e.what()).substr(0, 200) + ")");
    }
}

// The kind a checkpoint's header names, so that one trainer never loads another's.
constexpr int kPpoCheckpoint = 1;
constexpr int kImitationCheckpoint = 2;

// A trainer's checkpoint: the header, its networks under `netName` and its optimiser.
void SaveTrainer(const std::filesystem::path& file, int kind, const PolicyShape& shape, int updates,
                 const char* netName, const torch::nn::Module& net,
                 const torch::optim::Optimizer& optimizer) {
    torch::serialize::OutputArchive archive, netArchive, optimizerArchive;
    WriteHeader(archive, kind, shape, updates);
    net.save(netArchive);
    optimizer.save(optimizerArchive);
    archive.write(netName, netArchive);
    archive.write("optimizer", optimizerArchive);
    SaveArchive(archive, file);
}

// Reads what SaveTrainer wrote into the fresh `net` and a fresh Adam optimiser over it; returns
// the update count. Only `net` and `optimizer` change, so a refused file leaves the trainer as it
// was.
int LoadTrainer(const std::filesystem::path& file, int kind, const PolicyShape& shape,
                const char* netName, torch::nn::Module& net, float learningRate,
                std::unique_ptr<torch::optim::Adam>& optimizer) {
    int updates = 0;
    AsCheckpointError(file, [&] {
        torch::serialize::InputArchive archive, netArchive, optimizerArchive;
        updates = ReadHeader(archive, file, kind, shape);
        archive.read(netName, netArchive);
        net.load(netArchive);
        // Built over net's own parameters, which load has filled: an optimiser made for another
        // network would go on updating that one. Loading then restores its running averages.
        optimizer = std::make_unique<torch::optim::Adam>(net.parameters(),
                                                         torch::optim::AdamOptions(learningRate));
        archive.read("optimizer", optimizerArchive);
        optimizer->load(optimizerArchive);
    });
    return updates;
}

// The thread count is torch's and process-wide, so a later trainer's setting replaces an earlier
// one; 0 or less leaves it as it is.
void SetThreads(int threads) {
    if (threads > 0) {
        torch::set_num_threads(threads);
    }
}

// ---- PPO ----

struct PpoNetImpl : torch::nn::Module {
    // Policy, value network and spread are registered in one module, so parameters() gives the
    // optimiser the lot and one archive saves them. The spread is one learnt number per output,
    // independent of the observation, kept as a logarithm so that exp makes it positive: an
    // initial 0.5 is stored as about -0.693.
    PpoNetImpl(const PolicyShape& s, float initialStd)
        : policy(register_module("policy", MakePolicy(s))),
          value(register_module("value", Mlp(s.inputs, s.hidden, 1, false))) {
        logStd = register_parameter("log_std", torch::full({s.outputs}, std::log(initialStd)));
    }
    Mlp policy, value;
    torch::Tensor logStd;
};
TORCH_MODULE(PpoNet);

// One decision as PPO needs it later. action is the sample before clamping and logp its log
// density summed over the outputs, both from the policy that acted; nextValue is the estimate for
// the state that followed and counts for nothing when terminal is set.
struct Transition {
    std::vector<float> obs, action;
    float logp = 0, value = 0, reward = 0, nextValue = 0;
    bool terminal = false;
};

// What one agent has in progress. A decision waits in pending until the next decision or the
// episode's end brings its reward, then moves to segment, which stays in order of time, as the
// backward pass in Update needs.
struct Track {
    std::optional<Transition> pending;  // acted, reward not known yet
    std::vector<Transition> segment;    // finished transitions of the running episode
};

}  // namespace

// The state behind one mutex. Callers of Value, Finish and Update must already hold it, since
// std::mutex cannot be locked twice by one thread. ready counts the transitions in the segments of
// tracks and closed together; a pending one is not included.
struct PpoTrainer::Impl {
    PolicyShape shape;
    PpoSettings s;
    PpoNet net{nullptr};
    std::unique_ptr<torch::optim::Adam> optimizer;
    std::map<int, Track> tracks;
    std::vector<std::vector<Transition>> closed;  // segments of episodes that are over
    int ready = 0;                                // finished transitions not yet learnt from
    std::mt19937_64 gen;
    bool deterministic = false;
    int updates = 0;
    PpoUpdateStats last;
    mutable std::mutex mutex;

    float Value(std::span<const float> obs) {
        torch::NoGradGuard guard;
        std::vector<float> x(obs.begin(), obs.end());
        return net->value->forward(Rows(x, 1, shape.inputs)).item<float>();
    }

    void Finish(Track& track, Transition t) {
        track.segment.push_back(std::move(t));
        ++ready;
    }

    void Update();
};

PpoTrainer::PpoTrainer(PolicyShape shape, PpoSettings settings) : impl_(std::make_unique<Impl>()) {
    CheckShape(shape);
    SetThreads(settings.threads);
    // Seeds torch's global generator before the network is built, because the initial weights are
    // drawn from it; action noise and shuffling use gen instead.
    torch::manual_seed(settings.seed);
    impl_->shape = shape;
    impl_->s = settings;
    impl_->net = PpoNet(shape, settings.initialStd);
    impl_->optimizer = std::make_unique<torch::optim::Adam>(
        impl_->net->parameters(), torch::optim::AdamOptions(settings.learningRate));
    impl_->gen.seed(settings.seed);
}

PpoTrainer::~PpoTrainer() = default;

void PpoTrainer::Decide(std::span<const DecisionRequest> requests,
                        std::span<ActionValues> actions) {
    std::lock_guard lock(impl_->mutex);
    auto& m = *impl_;
    const int n = static_cast<int>(requests.size());
    if (n == 0) {
        return;
    }
    // Size checks and both forward passes come before the loop, so a bad batch throws with the
    // tracks unchanged.
    CheckActions(actions, m.shape.outputs);
    const auto obs = Observations(requests, m.shape.inputs);
    std::vector<float> mean, value, stdev;
    {
        torch::NoGradGuard guard;
        mean = Values(m.net->policy->forward(obs));
        value = Values(m.net->value->forward(obs));
        stdev = Values(m.net->logStd.exp());
    }
    const int out = m.shape.outputs;
    std::normal_distribution<float> normal;
    for (int i = 0; i < n; ++i) {
        const auto& r = requests[i];
        Track& track = m.tracks[r.agentId];
        if (track.pending) {
            // The new state's value doubles as the previous decision's nextValue, which saves
            // another pass. Without hasPrevious the pending decision belongs to an episode that is
            // over and its reward is unknown, so it is dropped.
            if (r.hasPrevious) {
                track.pending->reward = r.reward;
                track.pending->nextValue = value[i];
                m.Finish(track, std::move(*track.pending));
            }
            // Needed after the move too: a moved-from optional still counts as holding a value.
            track.pending.reset();
        }
        auto& a = actions[i].continuous;
        // Plays the mean, already within -1 and 1 through tanh. No transition is stored, so
        // nothing is learnt from these decisions.
        if (m.deterministic) {
            for (int k = 0; k < out; ++k) {
                a[k] = mean[static_cast<size_t>(i) * out + k];
            }
            continue;
        }
        Transition t;
        t.obs.assign(r.observation.begin(), r.observation.end());
        t.action.resize(out);
        t.value = value[i];
        for (int k = 0; k < out; ++k) {
            const float mu = mean[static_cast<size_t>(i) * out + k];
            const float eps = normal(m.gen);
            const float sample = mu + stdev[k] * eps;
            t.action[k] = sample;
            // Log density of the sample, summed over outputs; eps is already (sample - mu) /
            // stdev. With a stdev of 0.5 and eps 0, one output adds 0.693 - 0.919 = -0.226. Update
            // must use the same formula on the unclamped action, or its ratio would be off.
            t.logp += -0.5f * eps * eps - std::log(stdev[k]) - kHalfLog2Pi;
            a[k] = std::clamp(sample, -1.0f, 1.0f);  // the agent sees the valid range only
        }
        track.pending = std::move(t);
    }
}

void PpoTrainer::EpisodeEnded(const EpisodeEnd& end) {
    std::lock_guard lock(impl_->mutex);
    auto& m = *impl_;
    auto it = m.tracks.find(end.agentId);
    if (it == m.tracks.end()) {
        return;
    }
    Track& track = it->second;
    if (track.pending) {
        Transition t = std::move(*track.pending);
        track.pending.reset();
        t.reward = end.reward;
        // The value of the state it was cut in estimates the rewards that would have followed. An
        // interruption without an observation of the right size is closed like a real end, with
        // nothing added for the future.
        if (end.interrupted && static_cast<int>(end.observation.size()) == m.shape.inputs) {
            t.nextValue = m.Value(end.observation);  // cut short: its future still counts
        } else {
            t.terminal = true;
        }
        m.Finish(track, std::move(t));
    }
    if (!track.segment.empty()) {
        m.closed.push_back(std::move(track.segment));
    }
    // Erasing ends the agent's chain, so its next episode starts a new segment; track refers into
    // the map and is invalid from here.
    m.tracks.erase(it);
}

void PpoTrainer::EndStep() {
    std::lock_guard lock(impl_->mutex);
    // ready can pass the threshold within a step, as several agents finish together. Update takes
    // them all: with bufferSize 100, going from 98 to 103 learns from 103.
    if (!impl_->deterministic && impl_->ready >= impl_->s.bufferSize) {
        impl_->Update();
    }
}

// Estimates advantages per segment, joins the segments into flat rows, then runs `epochs` passes
// of clipped PPO over shuffled minibatches. It empties the segments but leaves pending decisions,
// which carry their own logp and value and go into a later update.
void PpoTrainer::Impl::Update() {
    std::vector<std::vector<Transition>> segments = std::move(closed);
    closed.clear();
    for (auto& [id, track] : tracks) {
        if (!track.segment.empty()) {
            // Running episodes give what they have finished so far; their later transitions start
            // a new segment.
            segments.push_back(std::move(track.segment));
            track.segment.clear();
        }
    }
    const int in = shape.inputs, out = shape.outputs;
    std::vector<float> obs, act, oldLogp, adv, ret;
    for (const auto& seg : segments) {
        std::vector<float> segAdv(seg.size());
        float next = 0.0f;  // beyond the segment: bootstrapped through nextValue only
        for (int t = static_cast<int>(seg.size()) - 1; t >= 0; --t) {
            const auto& tr = seg[t];
            const float live = tr.terminal ? 0.0f : 1.0f;
            // Walks backwards so that an advantage builds on the one after it (generalised
            // advantage estimation). With gamma 0.9 and lambda 0.5, a terminal step of reward 1
            // and value 0.4 gives 0.6; the step before, with reward 0, value 0.3 and nextValue
            // 0.4, gives 0.06 + 0.45 * 0.6 = 0.33.
            const float delta = tr.reward + s.gamma * tr.nextValue * live - tr.value;
            next = delta + s.gamma * s.lambda * live * next;
            segAdv[t] = next;
        }
        for (size_t t = 0; t < seg.size(); ++t) {
            obs.insert(obs.end(), seg[t].obs.begin(), seg[t].obs.end());
            act.insert(act.end(), seg[t].action.begin(), seg[t].action.end());
            oldLogp.push_back(seg[t].logp);
            adv.push_back(segAdv[t]);
            // The value network's target: advantage plus old estimate, 0.33 + 0.3 = 0.63 in the
            // example above.
            ret.push_back(segAdv[t] + seg[t].value);
        }
    }
    const int n = static_cast<int>(oldLogp.size());
    ready = 0;
    if (n == 0) {
        return;
    }
    const auto obsT = Rows(obs, n, in);
    const auto actT = Rows(act, n, out);
    // Squeezed to one dimension to match logp after sum(1); an n×1 tensor against one of n would
    // broadcast to n×n without an error.
    const auto oldT = Rows(oldLogp, n, 1).squeeze(1);
    auto advT = Rows(adv, n, 1).squeeze(1);
    const auto retT = Rows(ret, n, 1).squeeze(1);
    // The spread of a single sample is not a number, as std divides by n - 1. The small term keeps
    // equal advantages from dividing by 0.
    if (n > 1) {
        advT = (advT - advT.mean()) / (advT.std() + 1e-8);
    }

    std::vector<std::int64_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    PpoUpdateStats stats;
    int batches = 0;
    for (int epoch = 0; epoch < s.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), gen);
        for (int start = 0; start < n; start += s.batchSize) {
            const int len = std::min(s.batchSize, n - start);
            const auto idx = torch::from_blob(order.data() + start, {len}, torch::kInt64).clone();
            const auto o = obsT.index_select(0, idx);
            const auto a = actT.index_select(0, idx);
            const auto mean = net->policy->forward(o);
            const auto logStd = net->logStd;
            const auto z = (a - mean) / logStd.exp();
            // The log density of the stored actions under the current weights; before the first
            // optimiser step the ratio is 1 for transitions sampled with these weights.
            const auto logp = (-0.5 * z * z - logStd - kHalfLog2Pi).sum(1);
            const auto ratio = torch::exp(logp - oldT.index_select(0, idx));
            const auto advB = advT.index_select(0, idx);
            // The smaller of the two products removes the gain from moving the ratio past the clip
            // range. With clip 0.2, ratio 1.5 and advantage 2 it is 2.4, not 3, and passes no
            // gradient; with advantage -2 it is -3, so a harmful move is still pushed back.
            const auto policyLoss =
                -torch::min(ratio * advB, torch::clamp(ratio, 1.0 - s.clip, 1.0 + s.clip) * advB)
                     .mean();
            const auto v = net->value->forward(o).squeeze(1);
            const auto valueLoss = (retT.index_select(0, idx) - v).pow(2).mean();
            const auto entropy = (0.5 + kHalfLog2Pi + logStd).sum();
            const auto loss = policyLoss + s.valueCoef * valueLoss - s.entropyCoef * entropy;
            optimizer->zero_grad();
            loss.backward();
            // Scales the gradients of policy, value network and logStd by one common factor when
            // their joint norm exceeds the limit; it belongs between backward and step.
            torch::nn::utils::clip_grad_norm_(net->parameters(), s.maxGradNorm);
            optimizer->step();
            stats.policyLoss += policyLoss.item<float>();
            stats.valueLoss += valueLoss.item<float>();
            stats.entropy += entropy.item<float>();
            ++batches;
        }
    }
    stats.policyLoss /= static_cast<float>(batches);
    stats.valueLoss /= static_cast<float>(batches);
    stats.entropy /= static_cast<float>(batches);
    stats.transitions = n;
    last = stats;
    ++updates;
}

void PpoTrainer::SetDeterministic(bool deterministic) {
    std::lock_guard lock(impl_->mutex);
    impl_->deterministic = deterministic;
}

int PpoTrainer::Updates() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->updates;
}

PpoUpdateStats PpoTrainer::LastUpdate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last;
}

std::vector<float> PpoTrainer::PolicyOutput(std::span<const float> observation) const {
    std::lock_guard lock(impl_->mutex);
    return OutputOf(impl_->net->policy, observation, impl_->shape.inputs);
}

inference::MlpWeights PpoTrainer::PolicyWeights() const {
    std::lock_guard lock(impl_->mutex);
    return WeightsOf(impl_->net->policy, impl_->shape);
}

void PpoTrainer::ExportOnnx(const std::filesystem::path& file) const {
    // The lock is left to PolicyWeights and PolicyOutput: held here, it would be taken twice by
    // one thread, which std::mutex does not allow.
    ExportCheckedPolicy(
        PolicyWeights(), [this](std::span<const float> x) { return PolicyOutput(x); }, file);
}

void PpoTrainer::SaveCheckpoint(const std::filesystem::path& file) const {
    std::lock_guard lock(impl_->mutex);
    SaveTrainer(file, kPpoCheckpoint, impl_->shape, impl_->updates, "net", *impl_->net,
                *impl_->optimizer);
}

void PpoTrainer::LoadCheckpoint(const std::filesystem::path& file) {
    std::lock_guard lock(impl_->mutex);
    auto& m = *impl_;
    PpoNet net(m.shape, m.s.initialStd);
    std::unique_ptr<torch::optim::Adam> optimizer;
    const int updates =
        LoadTrainer(file, kPpoCheckpoint, m.shape, "net", *net, m.s.learningRate, optimizer);
    // Reached only when the whole file was read. Assigning the holder shares the module, so the
    // optimiser still refers to the parameters in use.
    m.net = net;
    m.optimizer = std::move(optimizer);
    m.updates = updates;
    // Experience gathered under the old weights is dropped with them.
    m.tracks.clear();
    m.closed.clear();
    m.ready = 0;
}

// ---- Imitation ----

struct ImitationTrainer::Impl {
    PolicyShape shape;
    ImitationSettings s;
    mutable Mlp policy{nullptr};
    std::unique_ptr<torch::optim::Adam> optimizer;
    std::vector<float> obs, targets;  // ring buffers of examples
    int count = 0, next = 0;
    std::map<int, std::vector<float>> lastObservation;
    std::mt19937_64 gen;
    int updates = 0;
    mutable std::mutex mutex;

    // The fit is made before the tanh, against the targets carried back through it: on the
    // outputs themselves, targets near a bound (most visit shares are near 0) sit where tanh is
    // flat, and the units overshoot into saturation and stop learning.
    torch::Tensor Predict(const torch::Tensor& x) const { return policy->Logits(x); }
    float TargetLogit(float t) const {
        // Prior targets run from 0 to 1 and are stretched to tanh's range. A target of 0 becomes
        // -1, is held at -0.999 and gives about -3.8, where atanh(-1) would be infinite; 0.5 gives
        // 0.
        const float v = s.targetSpace == TargetSpace::Prior ? 2.0f * t - 1.0f : t;
        return std::atanh(std::clamp(v, -1.0f + kTargetMargin, 1.0f - kTargetMargin));
    }

    void Add(std::span<const float> o, std::span<const float> t) {
        // Sizes and values are checked before the buffers change, so a refused example leaves no
        // half-written slot. NaN must be caught here, since clamp lets it through.
        CheckSize(o, shape.inputs, "observation");
        CheckSize(t, shape.outputs, "target");
        if (!std::all_of(t.begin(), t.end(), [](float v) { return std::isfinite(v); }) ||
            !std::all_of(o.begin(), o.end(), [](float v) { return std::isfinite(v); })) {
            throw std::invalid_argument("imitation example holds a value that is not a number");
        }
        // Fills slots in order, then overwrites the oldest: with capacity 3, four examples go to
        // 0, 1, 2 and 0, leaving next at 1.
        const size_t at = static_cast<size_t>(count < s.capacity ? count : next);
        if (count < s.capacity) {
            obs.resize(obs.size() + shape.inputs);
            targets.resize(targets.size() + shape.outputs);
            ++count;
        }
        std::copy(o.begin(), o.end(), obs.begin() + Offset(at, shape.inputs));
        std::transform(t.begin(), t.end(), targets.begin() + Offset(at, shape.outputs),
                       [this](float v) { return TargetLogit(v); });
        next = (static_cast<int>(at) + 1) % s.capacity;
    }

    // One Adam step on examples drawn with replacement, so one may occur twice in a batch. Returns
    // the loss before the step, or NaN without counting an update when there are no examples.
    float Step() {
        if (count == 0) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        const int len = std::min(s.batchSize, count);
        std::uniform_int_distribution<int> pick(0, count - 1);
        std::vector<float> bo(static_cast<size_t>(len) * shape.inputs);
        std::vector<float> bt(static_cast<size_t>(len) * shape.outputs);
        for (int k = 0; k < len; ++k) {
            const size_t e = static_cast<size_t>(pick(gen));
            std::copy_n(obs.begin() + Offset(e, shape.inputs), shape.inputs,
                        bo.begin() + Offset(static_cast<size_t>(k), shape.inputs));
            std::copy_n(targets.begin() + Offset(e, shape.outputs), shape.outputs,
                        bt.begin() + Offset(static_cast<size_t>(k), shape.outputs));
        }
        const auto loss =
            torch::mse_loss(Predict(Rows(bo, len, shape.inputs)), Rows(bt, len, shape.outputs));
        optimizer->zero_grad();
        loss.backward();
        optimizer->step();
        ++updates;
        return loss.item<float>();
    }

    // Mean squared error before the tanh over the stored examples, on the same scale as Step's
    // loss, being divided by examples times outputs. Works through chunks to limit memory: 10000
    // examples run as 4096, 4096 and 1808.
    float Evaluate() const {
        if (count == 0) {
            return std::numeric_limits<float>::quiet_NaN();
        }
        torch::NoGradGuard guard;
        double sum = 0;
        // Borrowed without a clone: the tensors are only read, and the vectors do not change while
        // the caller holds the mutex.
        const auto all = torch::from_blob(const_cast<float*>(obs.data()), {count, shape.inputs},
                                          torch::kFloat32);
        const auto want = torch::from_blob(const_cast<float*>(targets.data()),
                                           {count, shape.outputs}, torch::kFloat32);
        for (int start = 0; start < count; start += 4096) {
            const int len = std::min(4096, count - start);
            const auto d = Predict(all.narrow(0, start, len)) - want.narrow(0, start, len);
            sum += (d * d).sum().item<double>();
        }
        return static_cast<float>(sum / (static_cast<double>(count) * shape.outputs));
    }
};

ImitationTrainer::ImitationTrainer(PolicyShape shape, ImitationSettings settings)
    : impl_(std::make_unique<Impl>()) {
    CheckShape(shape);
    // Add takes a remainder by capacity, and a batch of 0 would give a loss of NaN.
    if (settings.capacity <= 0 || settings.batchSize <= 0) {
        throw std::invalid_argument("imitation: capacity and batch size must be positive");
    }
    SetThreads(settings.threads);
    torch::manual_seed(settings.seed);
    impl_->shape = shape;
    impl_->s = settings;
    impl_->policy = MakePolicy(shape);
    impl_->optimizer = std::make_unique<torch::optim::Adam>(
        impl_->policy->parameters(), torch::optim::AdamOptions(settings.learningRate));
    impl_->gen.seed(settings.seed);
}

ImitationTrainer::~ImitationTrainer() = default;

void ImitationTrainer::Decide(std::span<const DecisionRequest> requests,
                              std::span<ActionValues> actions) {
    std::lock_guard lock(impl_->mutex);
    auto& m = *impl_;
    if (requests.empty()) {
        return;
    }
    CheckActions(actions, m.shape.outputs);
    std::vector<float> out;
    {
        torch::NoGradGuard guard;
        out = Values(m.policy->forward(Observations(requests, m.shape.inputs)));
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(i * m.shape.outputs), m.shape.outputs,
                    actions[i].continuous.begin());
        // Kept so that AddTarget can pair a target that arrives after the decision with what the
        // agent saw; a newer decision replaces it.
        m.lastObservation[requests[i].agentId].assign(requests[i].observation.begin(),
                                                      requests[i].observation.end());
    }
}

void ImitationTrainer::EpisodeEnded(const EpisodeEnd&) {}

void ImitationTrainer::EndStep() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->count >= impl_->s.minExamples) {
        for (int k = 0; k < impl_->s.updatesPerStep; ++k) {
            impl_->Step();
        }
    }
}

void ImitationTrainer::AddExample(std::span<const float> observation,
                                  std::span<const float> target) {
    std::lock_guard lock(impl_->mutex);
    impl_->Add(observation, target);
}

// False when the agent has made no decision here yet. A target of the wrong size or with a value
// that is not finite throws from Add.
bool ImitationTrainer::AddTarget(int agentId, std::span<const float> target) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->lastObservation.find(agentId);
    if (it == impl_->lastObservation.end()) {
        return false;
    }
    impl_->Add(it->second, target);
    return true;
}

float ImitationTrainer::TrainStep() {
    std::lock_guard lock(impl_->mutex);
    return impl_->Step();
}

float ImitationTrainer::Loss() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->Evaluate();
}

int ImitationTrainer::Examples() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->count;
}

int ImitationTrainer::Updates() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->updates;
}

std::vector<float> ImitationTrainer::PolicyOutput(std::span<const float> observation) const {
    std::lock_guard lock(impl_->mutex);
    return OutputOf(impl_->policy, observation, impl_->shape.inputs);
}

inference::MlpWeights ImitationTrainer::PolicyWeights() const {
    std::lock_guard lock(impl_->mutex);
    return WeightsOf(impl_->policy, impl_->shape);
}

void ImitationTrainer::ExportOnnx(const std::filesystem::path& file) const {
    ExportCheckedPolicy(
        PolicyWeights(), [this](std::span<const float> x) { return PolicyOutput(x); }, file);
}

void ImitationTrainer::SaveCheckpoint(const std::filesystem::path& file) const {
    std::lock_guard lock(impl_->mutex);
    SaveTrainer(file, kImitationCheckpoint, impl_->shape, impl_->updates, "policy", *impl_->policy,
                *impl_->optimizer);
}

void ImitationTrainer::LoadCheckpoint(const std::filesystem::path& file) {
    std::lock_guard lock(impl_->mutex);
    auto& m = *impl_;
    Mlp policy(m.shape.inputs, m.shape.hidden, m.shape.outputs, true);
    std::unique_ptr<torch::optim::Adam> optimizer;
    const int updates = LoadTrainer(file, kImitationCheckpoint, m.shape, "policy", *policy,
                                    m.s.learningRate, optimizer);
    // The examples stay, unlike PpoTrainer's experience: their targets do not depend on the
    // weights that were replaced.
    m.policy = policy;
    m.optimizer = std::move(optimizer);
    m.updates = updates;
}

}  // namespace tetrad::agents
