/*
 * Exports a policy network to an ONNX file, but lets the file appear under its final name only
 * after it has been checked. The weights go to a staged file next to the target, the model is
 * loaded back from it, and both of its run paths are compared with the reference function on a
 * fixed set of probe inputs. A mismatch or a failed rename throws, and the staged file is removed
 * on the way out.
 */
#include "platform/agents/torch/PolicyExport.h"

#include <cmath>
#include <random>
#include <string>

#include "platform/inference/MlpOnnx.h"
#include "platform/inference/OnnxModel.h"

namespace tetrad::agents {

namespace {

constexpr float kTolerance = 1e-5f;

// Builds 28 inputs: one all zero, 24 of zeros and ones whose share of ones climbs from 0.05 to
// 0.51, and 3 dense ones in [-1, 1). The fixed seed gives the same probes on every run.
std::vector<std::vector<float>> Probes(int size) {
    std::vector<std::vector<float>> probes;
    probes.emplace_back(size, 0.0f);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int p = 0; p < 24; ++p) {
        std::vector<float> x(size, 0.0f);
        const float density = 0.05f + 0.02f * static_cast<float>(p);
        for (auto& v : x) {
            // Shifts a draw from [-1, 1) into [0, 1), so it falls below density with about that
            // probability.
            v = (u(gen) + 1.0f) * 0.5f < density ? 1.0f : 0.0f;
        }
        probes.push_back(std::move(x));
    }
    for (int p = 0; p < 3; ++p) {
        std::vector<float> x(size);
        for (auto& v : x) {
            v = u(gen);
        }
        probes.push_back(std::move(x));
    }
    return probes;
}

}  // namespace

void ExportCheckedPolicy(const inference::MlpWeights& weights,
                         const std::function<std::vector<float>(std::span<const float>)>& reference,
                         const std::filesystem::path& file) {
    auto staged = file;
    staged += ".staged";
    // Also runs when an exception leaves the function. After a successful rename the path no
    // longer exists and the removal does nothing; the error code keeps the destructor from
    // throwing.
    struct Cleanup {
        const std::filesystem::path& path;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } cleanup{staged};

    inference::SaveMlpOnnx(weights, staged);
    auto model = inference::OnnxModel::Load(staged, weights.inputs, weights.outputs);
    std::vector<float> fast, cv;
    for (const auto& x : Probes(weights.inputs)) {
        const auto want = reference(x);
        model->Run(x, fast);
        model->RunOpenCv(x, cv);
        if (want.size() != fast.size() || want.size() != cv.size()) {
            throw inference::ModelError("model " + file.string() + ": exported model gives " +
                                        std::to_string(cv.size()) + " outputs, the policy " +
                                        std::to_string(want.size()));
        }
        for (size_t o = 0; o < want.size(); ++o) {
            const float diff = std::max(std::abs(want[o] - fast[o]), std::abs(want[o] - cv[o]));
            if (!(diff <= kTolerance)) {
                throw inference::ModelError(
                    "model " + file.string() + ": exported model differs from the policy by " +
                    std::to_string(diff) + " at output " + std::to_string(o));
            }
        }
    }
    std::error_code ec;
    // Reached only once every probe has passed, so until here an older model under this name stays
    // untouched.
    std::filesystem::rename(staged, file, ec);
    if (ec) {
        throw inference::ModelError("model " + file.string() + ": cannot be written (" +
                                    ec.message() + ")");
    }
}

}  // namespace tetrad::agents
