/*
 * Turns an ONNX file into a network that can be evaluated, and chooses between two ways of doing
 * so. Load reads the bytes once as protobuf, to check the input shape and recognise the graph, and
 * once through OpenCV, to build the net; a trial run on zeros then fixes the output size. If the
 * graph is the expected five-node chain and the runner matches OpenCV on the probe inputs, Run
 * uses the runner from then on, otherwise OpenCV. Forward overwrites the one blob kept in Impl, so
 * two evaluations of the same model must not overlap.
 */
#include "platform/inference/OnnxModel.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "platform/inference/MlpRunner.h"

namespace tetrad::inference {

namespace {

// How far the specialised runner may stray from OpenCV on any output before it is not used.
constexpr float kAgreement = 1e-5f;

// Being noreturn, it lets callers go on after a failed check without a return of their own.
[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
    throw ModelError("model " + file.string() + ": " + what);
}

// Fixed sizes print as numbers, symbolic ones by name and unset ones as "?": 1, N and an unset
// dimension give "1xNx?". A shape with no dimensions leaves the text empty and is reported as a
// scalar.
std::string DimsText(const onnx::TensorShapeProto& shape) {
    std::string text;
    for (int k = 0; k < shape.dim_size(); ++k) {
        if (k > 0) {
            text += "x";
        }
        const auto& dim = shape.dim(k);
        text += dim.has_dim_value() ? std::to_string(dim.dim_value())
                                    : (dim.dim_param().empty() ? "?" : dim.dim_param());
    }
    return text.empty() ? "a scalar" : text;
}

const onnx::TensorProto* FindInitializer(const onnx::GraphProto& graph, const std::string& name) {
    for (const auto& init : graph.initializer()) {
        if (init.name() == name) {
            return &init;
        }
    }
    return nullptr;
}

// The graph's real input: the first input that is not also a weight.
const onnx::ValueInfoProto* ModelInput(const onnx::GraphProto& graph) {
    // ONNX files may list their weights among the graph inputs too, so the first entry cannot
    // simply be taken as the data input.
    for (const auto& in : graph.input()) {
        if (FindInitializer(graph, in.name()) == nullptr) {
            return &in;
        }
    }
    return nullptr;
}

// A tensor keeps its numbers either as raw bytes or in the typed field. Both forms are accepted
// only when their length matches the product of the dimensions, so callers can index by those
// dimensions.
std::optional<std::vector<float>> FloatValues(const onnx::TensorProto& t) {
    if (t.data_type() != onnx::TensorProto::FLOAT) {
        return std::nullopt;
    }
    // Starting at 1 makes a tensor without dimensions a single value.
    long count = 1;
    for (auto d : t.dims()) {
        count *= d;
    }
    std::vector<float> values;
    if (t.has_raw_data()) {
        // Four bytes per float: a 2x3 tensor needs exactly 24.
        if (static_cast<long>(t.raw_data().size()) != count * 4) {
            return std::nullopt;
        }
        values.resize(count);
        std::memcpy(values.data(), t.raw_data().data(), t.raw_data().size());
    } else {
        if (t.float_data_size() != count) {
            return std::nullopt;
        }
        values.assign(t.float_data().begin(), t.float_data().end());
    }
    return values;
}

// Unlike FloatValues this does not compare the length with the dimensions; the caller checks how
// many entries it got.
std::optional<std::vector<long>> IntValues(const onnx::TensorProto& t) {
    std::vector<long> values;
    if (t.data_type() != onnx::TensorProto::INT64) {
        return std::nullopt;
    }
    if (t.has_raw_data()) {
        if (t.raw_data().size() % 8 != 0) {
            return std::nullopt;
        }
        // Copied through 64-bit integers first because long is only 32 bits on some platforms,
        // where a direct memcpy would misplace the values.
        std::vector<std::int64_t> raw(t.raw_data().size() / 8);
        std::memcpy(raw.data(), t.raw_data().data(), t.raw_data().size());
        values.assign(raw.begin(), raw.end());
    } else {
        values.assign(t.int64_data().begin(), t.int64_data().end());
    }
    return values;
}

// The defaults are the ones ONNX gives to omitted Gemm attributes. Once ReadGemm returns, alpha
// and beta are already multiplied into w and b and must not be applied again.
struct GemmParts {
    float alpha = 1, beta = 1;
    int transA = 0, transB = 0;
    std::vector<float> w;  // out × in, whatever the stored form
    std::vector<float> b;
    int in = 0, out = 0;
};

// Reduces a Gemm node, alpha * A * B + beta * C, to a plain w * x + b for a single input row of
// length `in`. Gives nothing when the node has no bias, or when weights or bias are not stored in
// the graph as float constants.
std::optional<GemmParts> ReadGemm(const onnx::GraphProto& graph, const onnx::NodeProto& node,
                                  int in) {
    if (node.op_type() != "Gemm" || node.input_size() != 3) {
        return std::nullopt;
    }
    GemmParts g;
    for (const auto& a : node.attribute()) {
        if (a.name() == "alpha") {
            g.alpha = a.f();
        } else if (a.name() == "beta") {
            g.beta = a.f();
        } else if (a.name() == "transA") {
            g.transA = static_cast<int>(a.i());
        } else if (a.name() == "transB") {
            g.transB = static_cast<int>(a.i());
        }
    }
    const auto* wt = FindInitializer(graph, node.input(1));
    const auto* bt = FindInitializer(graph, node.input(2));
    if (g.transA != 0 || wt == nullptr || bt == nullptr || wt->dims_size() != 2) {
        return std::nullopt;
    }
    auto w = FloatValues(*wt);
    auto b = FloatValues(*bt);
    if (!w || !b) {
        return std::nullopt;
    }
    // With transB the stored matrix is out x in, otherwise in x out, so the output count is read
    // from the other dimension.
    const long rows = wt->dims(0), cols = wt->dims(1);
    g.in = in;
    g.out = static_cast<int>(g.transB ? rows : cols);
    // The bias needs one value per output; a shorter one that ONNX would broadcast is not
    // accepted.
    if ((g.transB ? cols : rows) != in || static_cast<long>(b->size()) != g.out) {
        return std::nullopt;
    }
    g.w.resize(w->size());
    // Brings both layouts to out x in. For 3 inputs and 2 outputs without transB, the weight from
    // input 2 to output 0 is stored at 2 * 2 + 0 = 4 and moves to 0 * 3 + 2 = 2.
    for (int o = 0; o < g.out; ++o) {
        for (int i = 0; i < in; ++i) {
            const float v = g.transB ? (*w)[static_cast<size_t>(o) * in + i]
                                     : (*w)[static_cast<size_t>(i) * g.out + o];
            g.w[static_cast<size_t>(o) * in + i] = g.alpha * v;
        }
    }
    g.b = *b;
    for (auto& v : g.b) {
        v *= g.beta;
    }
    return g;
}

// The weights of our exported MLP when the graph is exactly that chain, otherwise nothing.
std::optional<MlpWeights> RecogniseMlp(const onnx::GraphProto& graph, const std::string& input,
                                       int inputSize) {
    static const char* kChain[] = {"Reshape", "Gemm", "Relu", "Gemm", "Tanh"};
    // The count is exact, so a graph that holds its shape or weights in separate Constant nodes is
    // not recognised either.
    if (graph.node_size() != 5 || graph.output_size() < 1) {
        return std::nullopt;
    }
    std::string prev = input;
    // Each node must take the previous node's output as its first input, starting from the graph
    // input. Matching operator names alone would also accept a graph wired differently.
    for (int k = 0; k < 5; ++k) {
        const auto& n = graph.node(k);
        if (n.op_type() != kChain[k] || n.input_size() < 1 || n.input(0) != prev ||
            n.output_size() != 1) {
            return std::nullopt;
        }
        prev = n.output(0);
    }
    // The chain must end in the graph's first output, since that is the one Load prefers to
    // evaluate.
    if (graph.output(0).name() != prev) {
        return std::nullopt;
    }
    const auto& reshape = graph.node(0);
    const auto* shapeInit =
        reshape.input_size() == 2 ? FindInitializer(graph, reshape.input(1)) : nullptr;
    auto shape = shapeInit ? IntValues(*shapeInit) : std::nullopt;
    // Accepts only shapes that turn the input into one row of inputSize values. For 64 inputs
    // these are (1, 64), (-1, 64) and (1, -1), where -1 is inferred from the element count.
    if (!shape || shape->size() != 2 || !((*shape)[0] == 1 || (*shape)[0] == -1) ||
        !((*shape)[1] == inputSize || ((*shape)[1] == -1 && (*shape)[0] == 1))) {
        return std::nullopt;
    }
    auto g1 = ReadGemm(graph, graph.node(1), inputSize);
    if (!g1) {
        return std::nullopt;
    }
    // The first layer's output count is the second layer's required input count; a mismatch ends
    // the recognition here.
    auto g2 = ReadGemm(graph, graph.node(3), g1->out);
    if (!g2) {
        return std::nullopt;
    }
    MlpWeights w;
    w.inputs = inputSize;
    w.hidden = g1->out;
    w.outputs = g2->out;
    w.w1 = std::move(g1->w);
    w.b1 = std::move(g1->b);
    w.w2 = std::move(g2->w);
    w.b2 = std::move(g2->b);
    return w;
}

// Inputs on which the runner must agree with OpenCV: empty, board-like one-hot patterns, dense.
std::vector<std::vector<float>> ProbeInputs(int size) {
    // Six probes in all: one of zeros, four of zeros and ones, and one of values spread over -1 to
    // 1.
    std::vector<std::vector<float>> probes;
    probes.emplace_back(size, 0.0f);
    // The fixed seed gives repeated loads the same probes under a given standard library, so the
    // choice of runner does not vary by chance.
    std::mt19937 gen(20240611);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (int p = 0; p < 4; ++p) {
        std::vector<float> x(size, 0.0f);
        for (auto& v : x) {
            // The draw covers a range of length 2 and exceeds 0.6 on 0.4 of it, so about one entry
            // in five becomes 1.
            v = uniform(gen) > 0.6f ? 1.0f : 0.0f;
        }
        probes.push_back(std::move(x));
    }
    std::vector<float> dense(size);
    for (auto& v : dense) {
        v = uniform(gen);
    }
    probes.push_back(std::move(dense));
    return probes;
}

}  // namespace

// Every failure gives an empty result instead of a ModelError, and the weights are returned
// without the comparison against OpenCV that Load makes.
std::optional<MlpWeights> OnnxModel::ReadMlpWeights(const std::filesystem::path& file,
                                                    int inputSize) {
    std::ifstream in(file, std::ios::binary);
    onnx::ModelProto model;
    if (!in.is_open() || !model.ParseFromIstream(&in) || !model.has_graph()) {
        return std::nullopt;
    }
    const auto* input = ModelInput(model.graph());
    if (input == nullptr) {
        return std::nullopt;
    }
    return RecogniseMlp(model.graph(), input->name(), inputSize);
}

// Load fills this in step by step. The blob must be allocated before the first Forward, and runner
// stays empty unless the agreement check passes.
struct OnnxModel::Impl {
    std::filesystem::path file;
    int inputSize = 0;
    int outputSize = 0;
    cv::dnn::Net net;
    std::string outputName;
    cv::Mat blob;
    std::optional<MlpRunner> runner;

    // Does not check the length: the callers must pass exactly inputSize values, or the copy would
    // not match the blob. OpenCV exceptions pass through, and the caller words the error.
    void Forward(std::span<const float> input, std::vector<float>& output) {
        std::copy(input.begin(), input.end(), blob.ptr<float>());
        net.setInput(blob);
        cv::Mat out = net.forward(outputName);
        // Rows of a non-continuous matrix have gaps between them; cloning packs them, so that
        // total() floats can be read from one pointer.
        const cv::Mat flat = out.isContinuous() ? out : out.clone();
        output.assign(flat.ptr<float>(), flat.ptr<float>() + flat.total());
    }
};

OnnxModel::OnnxModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the unique_ptr's Impl needs the complete type, which the header
// only declares.
OnnxModel::~OnnxModel() = default;

std::unique_ptr<OnnxModel> OnnxModel::Load(const std::filesystem::path& file, int inputSize,
                                           int minOutputs) {
    // The error_code overloads keep file system errors from throwing their own exception type, so
    // that they too end in a ModelError.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        Fail(file, std::filesystem::exists(file, ec) ? "not a regular file" : "file not found");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        Fail(file, "cannot be opened");
    }
    // The whole file is kept in memory because two parsers read it, protobuf here and OpenCV
    // further down.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        Fail(file, "cannot be read");
    }

    onnx::ModelProto model;
    // Protobuf can parse a message whose fields are absent, so a successful parse alone does not
    // prove there is a graph.
    if (bytes.empty() || !model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
        !model.has_graph()) {
        Fail(file, "unreadable model (not an ONNX model)");
    }
    const auto& graph = model.graph();
    const auto* input = ModelInput(graph);
    if (input == nullptr || !input->type().has_tensor_type()) {
        Fail(file, "unreadable model (no tensor input)");
    }
    const auto& shape = input->type().tensor_type().shape();
    // dim_value() is 0 for a symbolic dimension, so a model exported with a variable batch size is
    // refused and the message shows that dimension's name.
    const bool shapeOk = shape.dim_size() == 4 && shape.dim(0).dim_value() == 1 &&
                         shape.dim(1).dim_value() == 1 && shape.dim(2).dim_value() == 1 &&
                         shape.dim(3).dim_value() == inputSize;
    if (!shapeOk) {
        Fail(file, "wrong input shape " + DimsText(shape) + ", expected 1x1x1x" +
                       std::to_string(inputSize));
    }

    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->inputSize = inputSize;
    try {
        impl->net =
            cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // Pinning backend and target keeps evaluation on OpenCV's own CPU code whatever else the
        // library was built with.
        impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    } catch (const cv::Exception& e) {
        Fail(file, std::string("unreadable model (") + e.what() + ")");
    }
    if (impl->net.empty()) {
        Fail(file, "unreadable model (no layers)");
    }
    const auto outs = impl->net.getUnconnectedOutLayersNames();
    if (outs.empty()) {
        Fail(file, "unreadable model (no output)");
    }
    impl->outputName = outs.front();
    // Prefers the first output the graph declares over the first one OpenCV lists. If OpenCV lists
    // "value", "policy" and the graph declares "policy" first, "policy" is evaluated.
    if (graph.output_size() > 0 &&
        std::find(outs.begin(), outs.end(), graph.output(0).name()) != outs.end()) {
        impl->outputName = graph.output(0).name();
    }
    const int blobShape[] = {1, 1, 1, inputSize};
    impl->blob.create(4, blobShape, CV_32F);

    // The trial run makes a model that parses but cannot be evaluated fail at load time, and its
    // result gives the output size.
    std::vector<float> first;
    const std::vector<float> zeros(inputSize, 0.0f);
    try {
        impl->Forward(zeros, first);
    } catch (const cv::Exception& e) {
        Fail(file, std::string("cannot be run on a 1x1x1x") + std::to_string(inputSize) +
                       " input (" + e.what() + ")");
    }
    if (static_cast<int>(first.size()) < minOutputs) {
        Fail(file, "first output has " + std::to_string(first.size()) + " values, at least " +
                       std::to_string(minOutputs) + " needed");
    }
    // Even a zero input can expose damaged weights, since NaN or infinity times 0 is NaN.
    if (!std::all_of(first.begin(), first.end(), [](float v) { return std::isfinite(v); })) {
        Fail(file, "gives outputs that are not numbers (damaged weights?)");
    }
    impl->outputSize = static_cast<int>(first.size());

    // Equal output counts are required before comparing, because the loop below indexes both
    // result vectors up to outputSize.
    if (auto weights = RecogniseMlp(graph, input->name(), inputSize);
        weights && weights->outputs == impl->outputSize) {
        MlpRunner runner(*weights);
        bool agrees = true;
        std::vector<float> reference, mine(impl->outputSize);
        for (const auto& probe : ProbeInputs(inputSize)) {
            impl->Forward(probe, reference);
            runner.Run(probe, mine);
            for (int o = 0; o < impl->outputSize && agrees; ++o) {
                // The tolerance is absolute: 0.5 against 0.500005 passes, 0.5 against 0.5001 does
                // not. A NaN on either side compares false and so counts as disagreement. Once
                // false, agrees stays false for the remaining probes.
                agrees = std::abs(reference[o] - mine[o]) <= kAgreement;
            }
        }
        // On disagreement the runner is discarded without an error and the model stays on OpenCV.
        if (agrees) {
            impl->runner.emplace(std::move(runner));
        }
    }
    return std::unique_ptr<OnnxModel>(new OnnxModel(std::move(impl)));
}

void OnnxModel::Run(std::span<const float> input, std::vector<float>& output) {
    if (static_cast<int>(input.size()) != impl_->inputSize) {
        throw std::invalid_argument("model " + impl_->file.string() + ": input has " +
                                    std::to_string(input.size()) + " values, expected " +
                                    std::to_string(impl_->inputSize));
    }
    if (impl_->runner) {
        // The runner gets a buffer already sized for the result; passing the same vector again
        // reuses its memory.
        output.resize(impl_->outputSize);
        impl_->runner->Run(input, output);
        return;
    }
    RunOpenCv(input, output);
}

void OnnxModel::RunOpenCv(std::span<const float> input, std::vector<float>& output) {
    // Checked here as well because this can be called directly, without going through Run.
    if (static_cast<int>(input.size()) != impl_->inputSize) {
        throw std::invalid_argument("model " + impl_->file.string() + ": input has " +
                                    std::to_string(input.size()) + " values, expected " +
                                    std::to_string(impl_->inputSize));
    }
    try {
        impl_->Forward(input, output);
    } catch (const cv::Exception& e) {
        Fail(impl_->file, std::string("evaluation failed (") + e.what() + ")");
    }
}

int OnnxModel::OutputSize() const {
    return impl_->outputSize;
}
int OnnxModel::InputSize() const {
    return impl_->inputSize;
}
const std::filesystem::path& OnnxModel::File() const {
    return impl_->file;
}
bool OnnxModel::UsesSpecialisedRunner() const {
    return impl_->runner.has_value();
}

}  // namespace tetrad::inference
