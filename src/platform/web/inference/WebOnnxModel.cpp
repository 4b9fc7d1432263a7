// The policy model in the page: no OpenCV there, so only our own two-layer format is run, on the
// specialised runner, read by the protobuf-free reader. Another model is refused when loaded.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/inference/OnnxModel.h"
#include "platform/inference/OnnxWire.h"

namespace tetrad::inference {
namespace {

// Throws ModelError with the file's path in front, so a message names the model it is about. Being
// noreturn, it lets Load go on after a check without an else.
[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& what) {
    throw ModelError("model " + file.string() + ": " + what);
}

// Returns nullopt when the file cannot be opened. An empty file is not that case: it gives an
// empty vector, which Load turns down on its own.
std::optional<std::vector<std::uint8_t>> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        return std::nullopt;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

// The runner is optional because it is built last, once Load has weights that passed the checks.
struct OnnxModel::Impl {
    std::filesystem::path file;
    int inputSize = 0;
    int outputSize = 0;
    std::optional<MlpRunner> runner;
};

OnnxModel::OnnxModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr's deleter needs the full type.
OnnxModel::~OnnxModel() = default;

// Answers nullopt for a file that cannot be opened, parsed or recognised, without saying which.
// Unlike Load, it neither calls Validate nor makes a trial run.
std::optional<MlpWeights> OnnxModel::ReadMlpWeights(const std::filesystem::path& file,
                                                    int inputSize) {
    const auto bytes = ReadBytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    const auto graph = ParseOnnxGraph(*bytes);
    return graph ? RecogniseWireMlp(*graph, inputSize) : std::nullopt;
}

// Checks in order: file, graph, input shape, layers, weights, output count, trial run. The first
// to fail throws ModelError, so a model that is returned has passed them all.
std::unique_ptr<OnnxModel> OnnxModel::Load(const std::filesystem::path& file, int inputSize,
                                           int minOutputs) {
    std::error_code ec;
    // The error_code overloads report a file system error as false instead of throwing, so the
    // caller gets a ModelError here too.
    if (!std::filesystem::is_regular_file(file, ec)) {
        Fail(file, std::filesystem::exists(file, ec) ? "not a regular file" : "file not found");
    }
    const auto bytes = ReadBytes(file);
    if (!bytes) {
        Fail(file, "cannot be read");
    }
    const auto graph = bytes->empty() ? std::nullopt : ParseOnnxGraph(*bytes);
    if (!graph) {
        Fail(file, "unreadable model (not an ONNX model)");
    }
    const WireValue* input = graph->ModelInput();
    if (!input || !input->tensor) {
        Fail(file, "unreadable model (no tensor input)");
    }
    // The shape must match exactly: with inputSize 10, only 1x1x1x10 passes, not a plain 10 or an
    // open batch size.
    const std::vector<std::int64_t> want{1, 1, 1, inputSize};
    if (input->dims != want) {
        std::string dims;
        for (std::size_t k = 0; k < input->dims.size(); ++k) {
            // A negative dimension is shown as a question mark: {-1, 3} becomes "?x3".
            dims += (k ? "x" : "") +
                    (input->dims[k] < 0 ? std::string("?") : std::to_string(input->dims[k]));
        }
        Fail(file, "wrong input shape " + (dims.empty() ? std::string("a scalar") : dims) +
                       ", expected 1x1x1x" + std::to_string(inputSize));
    }
    auto weights = RecogniseWireMlp(*graph, inputSize);
    if (!weights) {
        Fail(file,
             "this build runs only the two-layer policy format (Reshape, Gemm, Relu, Gemm, Tanh)");
    }
    try {
        weights->Validate();
    } catch (const std::invalid_argument& e) {
        Fail(file, std::string("unreadable model (") + e.what() + ")");
    }
    // More outputs than needed are accepted, and all of them are kept: outputSize is the model's
    // own count, not minOutputs.
    if (weights->outputs < minOutputs) {
        Fail(file, "first output has " + std::to_string(weights->outputs) + " values, at least " +
                       std::to_string(minOutputs) + " needed");
    }
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    impl->inputSize = inputSize;
    impl->outputSize = weights->outputs;
    impl->runner.emplace(*weights);
    // One run on zeros before the model is handed out, so that weights giving NaN or infinity here
    // are refused at load and not during play.
    std::vector<float> zeros(static_cast<std::size_t>(inputSize), 0.0f);
    std::vector<float> first(static_cast<std::size_t>(impl->outputSize));
    impl->runner->Run(zeros, first);
    if (!std::all_of(first.begin(), first.end(), [](float v) { return std::isfinite(v); })) {
        Fail(file, "gives outputs that are not numbers (damaged weights?)");
    }
    return std::unique_ptr<OnnxModel>(new OnnxModel(std::move(impl)));
}

void OnnxModel::Run(std::span<const float> input, std::vector<float>& output) {
    if (static_cast<int>(input.size()) != impl_->inputSize) {
        throw std::invalid_argument("model " + impl_->file.string() + ": input has " +
                                    std::to_string(input.size()) + " values, expected " +
                                    std::to_string(impl_->inputSize));
    }
    // Sized to the model's output count whatever the caller passed in; a vector reused between
    // calls needs no new allocation.
    output.resize(static_cast<std::size_t>(impl_->outputSize));
    impl_->runner->Run(input, output);
}

void OnnxModel::RunOpenCv(std::span<const float>, std::vector<float>&) {
    Fail(impl_->file, "this build has no OpenCV");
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
// Load refuses a model the specialised runner cannot take, so there is no other case.
bool OnnxModel::UsesSpecialisedRunner() const {
    return true;
}

}  // namespace tetrad::inference
