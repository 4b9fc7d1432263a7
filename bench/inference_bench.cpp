// One evaluation of the policy MLP (484 inputs, 121 outputs, 128 or 256 hidden units) through
// OpenCV DNN and through the specialised runner, beside plain matrix-vector products of the same
// layers; the same for the shipped model (TETRAD_POLICY_MODEL to name another). The input is a
// 20-stone position, with black or white having moved last (the side plane is all zeros or all
// ones, so 21 or 142 of the 484 inputs are 1).
//
// OpenCV runs on as many threads as it likes by default (the machine's cores), the runner and the
// plain products on one: the OpenCV benchmarks run both ways, "threads:1" being the like-for-like
// figure and "threads:0" OpenCV's own default (the counter says how many that was).
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "PolicyModelPath.h"
#include "platform/inference/MlpOnnx.h"
#include "platform/inference/MlpRunner.h"
#include "platform/inference/OnnxModel.h"

namespace {

using tetrad::inference::MlpWeights;
using tetrad::inference::OnnxModel;

MlpWeights RandomWeights(int hidden) {
    std::mt19937 gen(static_cast<unsigned>(hidden));
    std::normal_distribution<float> n(0.0f, 0.1f);
    MlpWeights w{484, hidden, 121, {}, {}, {}, {}};
    for (auto* v : {&w.w1, &w.b1, &w.w2, &w.b2}) {
        const size_t count = v == &w.w1   ? size_t(hidden) * 484
                             : v == &w.w2 ? size_t(hidden) * 121
                             : v == &w.b1 ? size_t(hidden)
                                          : 121u;
        v->resize(count);
        for (auto& x : *v) {
            x = n(gen);
        }
    }
    return w;
}

std::vector<float> Position(bool whiteMovedLast) {
    std::vector<float> x(484, 0.0f);
    std::mt19937 gen(20);
    std::vector<int> cells(121);
    for (int c = 0; c < 121; ++c) {
        cells[c] = c;
    }
    std::shuffle(cells.begin(), cells.end(), gen);
    for (int k = 0; k < 20; ++k) {
        x[(k % 2 ? 121 : 0) + cells[k]] = 1.0f;
    }
    x[242 + cells[whiteMovedLast ? 19 : 18]] = 1.0f;
    if (whiteMovedLast) {
        std::fill(x.begin() + 363, x.end(), 1.0f);
    }
    return x;
}

// Models written once per width into a temporary folder.
OnnxModel& Model(int hidden) {
    static std::map<int, std::unique_ptr<OnnxModel>> models;
    auto& m = models[hidden];
    if (!m) {
        const auto file =
            std::filesystem::temp_directory_path() /
            ("tetrad-bench-" + std::to_string(getpid()) + "-" + std::to_string(hidden) + ".onnx");
        tetrad::inference::SaveMlpOnnx(RandomWeights(hidden), file);
        m = OnnxModel::Load(file, 484, 121);
        std::filesystem::remove(file);
        if (!m->UsesSpecialisedRunner()) {
            throw std::runtime_error("the specialised runner was not taken");
        }
    }
    return *m;
}

// OpenCV's thread count for one benchmark: `threads` (0: the library's default), restored after.
class OpenCvThreads {
  public:
    explicit OpenCvThreads(benchmark::State& state, int threads) : before_(cv::getNumThreads()) {
        if (threads > 0) {
            cv::setNumThreads(threads);
        }
        state.counters["opencv_threads"] = cv::getNumThreads();
    }
    ~OpenCvThreads() { cv::setNumThreads(before_); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

  private:
    int before_;
};

void BM_OpenCv(benchmark::State& state) {
    auto& model = Model(static_cast<int>(state.range(0)));
    const auto x = Position(state.range(1) != 0);
    const OpenCvThreads threads(state, static_cast<int>(state.range(2)));
    std::vector<float> out;
    for (auto _ : state) {
        model.RunOpenCv(x, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_SpecialisedRunner(benchmark::State& state) {
    auto& model = Model(static_cast<int>(state.range(0)));
    const auto x = Position(state.range(1) != 0);
    std::vector<float> out;
    for (auto _ : state) {
        model.Run(x, out);
        benchmark::DoNotOptimize(out.data());
    }
}

// The same two layers as a dense product, accumulated a column at a time (vectorises without
// reordering any sum), every input and hidden unit included.
struct Dense {
    explicit Dense(const MlpWeights& w)
        : w_(w), h_(w.hidden), w1t_(w.w1.size()), w2t_(w.w2.size()) {
        for (int j = 0; j < w.hidden; ++j) {
            for (int i = 0; i < w.inputs; ++i) {
                w1t_[size_t(i) * w.hidden + j] = w.w1[size_t(j) * w.inputs + i];
            }
            for (int o = 0; o < w.outputs; ++o) {
                w2t_[size_t(j) * w.outputs + o] = w.w2[size_t(o) * w.hidden + j];
            }
        }
    }
    __attribute__((target_clones("avx2", "default"))) void Columns(const float* x, float* out) {
        const int in = w_.inputs, hid = w_.hidden, outs = w_.outputs;
        float* h = h_.data();
        std::copy(w_.b1.begin(), w_.b1.end(), h);
        for (int i = 0; i < in; ++i) {
            const float xi = x[i];
            const float* col = w1t_.data() + size_t(i) * hid;
            for (int j = 0; j < hid; ++j) {
                h[j] += xi * col[j];
            }
        }
        std::copy(w_.b2.begin(), w_.b2.end(), out);
        for (int j = 0; j < hid; ++j) {
            const float hj = std::max(h[j], 0.0f);
            const float* col = w2t_.data() + size_t(j) * outs;
            for (int o = 0; o < outs; ++o) {
                out[o] += hj * col[o];
            }
        }
        for (int o = 0; o < outs; ++o) {
            out[o] = std::tanh(out[o]);
        }
    }
    // Row by row, one dot product per unit: the sums are not reordered, so not vectorised.
    void Rows(const float* x, float* out) {
        const int in = w_.inputs, hid = w_.hidden, outs = w_.outputs;
        for (int j = 0; j < hid; ++j) {
            float s = w_.b1[j];
            for (int i = 0; i < in; ++i) {
                s += w_.w1[size_t(j) * in + i] * x[i];
            }
            h_[j] = std::max(s, 0.0f);
        }
        for (int o = 0; o < outs; ++o) {
            float s = w_.b2[o];
            for (int j = 0; j < hid; ++j) {
                s += w_.w2[size_t(o) * hid + j] * h_[j];
            }
            out[o] = std::tanh(s);
        }
    }
    const MlpWeights& w_;
    std::vector<float> h_, w1t_, w2t_;
};

void BM_PlainProduct(benchmark::State& state) {
    const auto w = RandomWeights(static_cast<int>(state.range(0)));
    Dense dense(w);
    const auto x = Position(state.range(1) != 0);
    std::vector<float> out(121);
    for (auto _ : state) {
        dense.Columns(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_PlainProductRows(benchmark::State& state) {
    const auto w = RandomWeights(static_cast<int>(state.range(0)));
    Dense dense(w);
    const auto x = Position(state.range(1) != 0);
    std::vector<float> out(121);
    for (auto _ : state) {
        dense.Rows(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// The shipped model and its weights; the benchmarks skip when it cannot be read.
struct Shipped {
    std::unique_ptr<OnnxModel> model;
    std::optional<MlpWeights> weights;
};

Shipped& ShippedModel() {
    static Shipped s = [] {
        const std::string file = tetrad::bench::PolicyModelPath();
        Shipped r;
        try {
            r.model = OnnxModel::Load(file, 484, 121);
        } catch (const std::exception&) {
            return r;
        }
        r.weights = OnnxModel::ReadMlpWeights(file, 484);
        return r;
    }();
    return s;
}

// The shipped model through OpenCV or through Run (the specialised runner when it was taken).
void RunShipped(benchmark::State& state, bool openCv) {
    auto& s = ShippedModel();
    if (!s.model) {
        state.SkipWithError("the shipped model cannot be loaded");
        return;
    }
    const auto x = Position(state.range(0) != 0);
    std::optional<OpenCvThreads> threads;
    if (openCv) {
        threads.emplace(state, static_cast<int>(state.range(1)));
    }
    std::vector<float> out;
    for (auto _ : state) {
        if (openCv) {
            s.model->RunOpenCv(x, out);
        } else {
            s.model->Run(x, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["hidden"] = s.weights ? s.weights->hidden : 0;
    state.counters["specialised"] = !openCv && s.model->UsesSpecialisedRunner();
}

void BM_ShippedOpenCv(benchmark::State& state) {
    RunShipped(state, true);
}

void BM_ShippedRunner(benchmark::State& state) {
    RunShipped(state, false);
}

void BM_ShippedPlainProduct(benchmark::State& state) {
    auto& s = ShippedModel();
    if (!s.weights) {
        state.SkipWithError("the shipped model is not our MLP");
        return;
    }
    Dense dense(*s.weights);
    const auto x = Position(state.range(0) != 0);
    std::vector<float> out(121);
    for (auto _ : state) {
        dense.Columns(x.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// Arguments: hidden units, and whether white moved last (the side plane all ones).
void Shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"hidden", "white_last"});
    for (int hidden : {128, 256}) {
        for (int side : {0, 1}) {
            b->Args({hidden, side});
        }
    }
}

// The same, with OpenCV on one thread and on its default.
void OpenCvShapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"hidden", "white_last", "threads"});
    for (int hidden : {128, 256}) {
        for (int side : {0, 1}) {
            for (int threads : {1, 0}) {
                b->Args({hidden, side, threads});
            }
        }
    }
}

void ShippedOpenCvShapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"white_last", "threads"});
    for (int side : {0, 1}) {
        for (int threads : {1, 0}) {
            b->Args({side, threads});
        }
    }
}

}  // namespace

BENCHMARK(BM_OpenCv)->Apply(OpenCvShapes);
BENCHMARK(BM_SpecialisedRunner)->Apply(Shapes);
BENCHMARK(BM_PlainProduct)->Apply(Shapes);
BENCHMARK(BM_PlainProductRows)->Apply(Shapes);
BENCHMARK(BM_ShippedOpenCv)->Apply(ShippedOpenCvShapes);
BENCHMARK(BM_ShippedRunner)->ArgName("white_last")->Arg(0)->Arg(1);
BENCHMARK(BM_ShippedPlainProduct)->ArgName("white_last")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
