/*
 * Writes a network with one hidden layer as an ONNX model file. SaveMlpOnnx validates the weights,
 * builds the graph in memory with the small helpers, has the ONNX checker approve it, and only
 * then touches the disk. Nodes and initializers are joined purely by name, so a name used as an
 * input must match the one under which the tensor was added.
 */
#include "platform/inference/MlpOnnx.h"

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>

#include <fstream>
#include <string>

#include "platform/inference/OnnxModel.h"

namespace tetrad::inference {

namespace {

void AddFloats(onnx::GraphProto& graph, const std::string& name, std::vector<std::int64_t> dims,
               const std::vector<float>& values) {
    auto* t = graph.add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) {
        t->add_dims(d);
    }
    for (float v : values) {
        t->add_float_data(v);
    }
}

void SetShape(onnx::ValueInfoProto& info, const std::string& name,
              std::initializer_list<std::int64_t> dims) {
    info.set_name(name);
    auto* tensor = info.mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) {
        tensor->mutable_shape()->add_dim()->set_dim_value(d);
    }
}

// The output name doubles as the node name. The returned reference points into the graph, which
// owns the node, so attributes can still be added.
onnx::NodeProto& AddNode(onnx::GraphProto& graph, const std::string& op,
                         std::initializer_list<std::string> inputs, const std::string& output) {
    auto* n = graph.add_node();
    n->set_op_type(op);
    n->set_name(output);
    for (const auto& in : inputs) {
        n->add_input(in);
    }
    n->add_output(output);
    return *n;
}

// Gemm computes A * B + C. The weights are stored one row per output, so B has to be transposed: a
// 1 x inputs row times the transpose of hidden x inputs gives 1 x hidden.
void TransB(onnx::NodeProto& gemm) {
    auto* a = gemm.add_attribute();
    a->set_name("transB");
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(1);
}

}  // namespace

void SaveMlpOnnx(const MlpWeights& w, const std::filesystem::path& file) {
    try {
        // Turns a validation failure into a ModelError that names the file, the same type the
        // later failures throw.
        w.Validate();
    } catch (const std::invalid_argument& e) {
        throw ModelError("model " + file.string() + ": " + e.what());
    }
    onnx::ModelProto model;
    model.set_ir_version(onnx::IR_VERSION);
    model.set_producer_name("tetrad");
    auto* opset = model.add_opset_import();
    opset->set_domain("");
    opset->set_version(13);
    auto& g = *model.mutable_graph();
    g.set_name("policy");
    SetShape(*g.add_input(), "input", {1, 1, 1, w.inputs});
    SetShape(*g.add_output(), "output", {1, w.outputs});

    // Reshape takes its target shape as an int64 tensor, not as an attribute. This one turns the 1
    // x 1 x 1 x inputs input into 1 x inputs, because Gemm accepts only two-dimensional matrices.
    auto* shape = g.add_initializer();
    shape->set_name("flat_shape");
    shape->set_data_type(onnx::TensorProto::INT64);
    shape->add_dims(2);
    shape->add_int64_data(1);
    shape->add_int64_data(w.inputs);
    AddFloats(g, "w1", {w.hidden, w.inputs}, w.w1);
    AddFloats(g, "b1", {w.hidden}, w.b1);
    AddFloats(g, "w2", {w.outputs, w.hidden}, w.w2);
    AddFloats(g, "b2", {w.outputs}, w.b2);

    // ONNX wants nodes in topological order, so each one comes after the node whose output it
    // reads. The last output must carry the name declared as the graph's output.
    AddNode(g, "Reshape", {"input", "flat_shape"}, "flat");
    TransB(AddNode(g, "Gemm", {"flat", "w1", "b1"}, "hidden_linear"));
    AddNode(g, "Relu", {"hidden_linear"}, "hidden");
    TransB(AddNode(g, "Gemm", {"hidden", "w2", "b2"}, "output_linear"));
    AddNode(g, "Tanh", {"output_linear"}, "output");

    try {
        // Runs before any file is opened, so a rejected model leaves an existing file as it was.
        onnx::checker::check_model(model);
    } catch (const std::exception& e) {
        throw ModelError("model " + file.string() + ": rejected by the ONNX checker (" + e.what() +
                         ")");
    }
    // Written beside and renamed over, so a failed write never leaves half a model behind.
    auto partial = file;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const bool written = out && model.SerializeToOstream(&out);
        // What the buffer still held reaches the disk only here: a full disk can show at close.
        out.close();
        if (!written || out.fail()) {
            std::error_code ec;
            std::filesystem::remove(partial, ec);
            throw ModelError("model " + file.string() + ": cannot be written");
        }
    }
    std::error_code ec;
    // The partial file sits in the same directory, so the rename stays within one file system and
    // replaces an older model in one step.
    std::filesystem::rename(partial, file, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw ModelError("model " + file.string() + ": cannot be written (" + ec.message() + ")");
    }
}

}  // namespace tetrad::inference
