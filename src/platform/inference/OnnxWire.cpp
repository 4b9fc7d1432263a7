/*
 * Decodes the protobuf bytes of an ONNX model into plain structs and then tests whether the graph
 * is the two-layer policy. ParseOnnxGraph opens a Reader on the model and further Readers on the
 * byte spans of nested messages, while ReadNode, ReadTensor and ReadValue fill the graph's
 * entries. Readers only borrow the caller's bytes, but the resulting graph owns copies.
 * RecogniseWireMlp works on that graph alone, following tensor names from node to node and using
 * ReadGemm to bring both weight matrices into the runner's layout. Malformed bytes and graphs of
 * another shape both end in an empty optional, not an exception.
 */
#include "platform/inference/OnnxWire.h"

#include <cstring>
#include <string_view>

namespace tetrad::inference {
namespace {

// Field numbers of the ONNX messages read here.
constexpr int kModelGraph = 7;
// Field numbers are local to their message, so the same number recurs with different meanings and
// must be compared only with the Reader of that message.
constexpr int kGraphNode = 1, kGraphInitializer = 5, kGraphInput = 11, kGraphOutput = 12;
constexpr int kNodeInput = 1, kNodeOutput = 2, kNodeOp = 4, kNodeAttribute = 5;
constexpr int kAttrName = 1, kAttrFloat = 2, kAttrInt = 3;
constexpr int kTensorDims = 1, kTensorType = 2, kTensorFloats = 4, kTensorInts = 7, kTensorName = 8,
              kTensorRaw = 9;
constexpr int kValueName = 1, kValueType = 2, kTypeTensor = 1, kTensorShape = 2, kShapeDim = 1,
              kDimValue = 1;
constexpr int kFloat = 1, kInt64 = 7;

// The low three bits of a field's tag, which tell how its value is laid out and therefore how to
// skip it.
enum Wire { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

// One protobuf message, read field by field. A malformed message sets `bad` and ends the reading.
class Reader {
  public:
    // Keeps pointers into the given bytes, so they must outlive the Reader and the spans it
    // returns.
    explicit Reader(std::span<const std::uint8_t> bytes)
        : p_(bytes.data()), end_(p_ + bytes.size()) {}

    // The next field; false at the end or once the message turned out malformed.
    bool Next() {
        if (bad || p_ == end_) {
            return false;
        }
        // The tag packs the field number above the wire type: byte 0x3A is 58, which gives field
        // 58 >> 3 = 7 and wire type 58 & 7 = 2, the model's graph. Field number 0 and numbers
        // above 29 bits are not legal in protobuf.
        std::uint64_t tag = 0;
        if (!Varint(tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) {
            return Fail();
        }
        field = static_cast<int>(tag >> 3);
        wire = static_cast<int>(tag & 7);
        switch (wire) {
            case kVarint:
                return Varint(value) || Fail();
            case kFixed64:
                return Take(8) || Fail();
            case kFixed32:
                return Take(4) || Fail();
            case kBytes: {
                std::uint64_t n = 0;
                // The length is compared as 64 bits before it is narrowed to size_t, so a huge
                // value cannot wrap into a small one that seems to fit.
                if (!Varint(n) || n > static_cast<std::uint64_t>(end_ - p_)) {
                    return Fail();
                }
                return Take(static_cast<std::size_t>(n));
            }
            // Without a known layout the end of the field can't be found, so nothing after it
            // could be read either.
            default:
                return Fail();
        }
    }

    // Holds the payload of the latest length-delimited or fixed-width field. A varint field leaves
    // the earlier span in place, so check `wire` before using it.
    std::span<const std::uint8_t> Bytes() const { return bytes_; }
    std::string Text() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    // Needs a field with wire type kFixed32, whose payload is four bytes. memcpy is used because
    // those bytes may lie at an unaligned address.
    float Float() const {
        float f = 0;
        std::memcpy(&f, bytes_.data(), 4);
        return f;
    }

    // Varints of a packed field, or the one value of an unpacked one.
    bool Int64s(std::vector<std::int64_t>& out) {
        if (wire == kVarint) {
            out.push_back(static_cast<std::int64_t>(value));
            return true;
        }
        if (wire != kBytes) {
            return Fail();
        }
        // Packed bytes 80 01 05 yield 128 and 5. A broken varint here marks the outer reader as
        // bad, which matters because ReadTensor ignores the return value and tests r.bad after its
        // loop.
        Reader packed(bytes_);
        while (packed.p_ != packed.end_) {
            std::uint64_t v = 0;
            if (!packed.Varint(v)) {
                return Fail();
            }
            out.push_back(static_cast<std::int64_t>(v));
        }
        return true;
    }
    bool Floats(std::vector<float>& out) {
        if (wire == kFixed32) {
            out.push_back(Float());
            return true;
        }
        // The payload must divide into whole floats: 12 bytes give three values, 10 bytes fail.
        if (wire != kBytes || bytes_.size() % 4 != 0) {
            return Fail();
        }
        // Appends instead of replacing, since protobuf lets a repeated field arrive in several
        // pieces.
        const std::size_t start = out.size();
        out.resize(start + bytes_.size() / 4);
        std::memcpy(out.data() + start, bytes_.data(), bytes_.size());
        return true;
    }

    int field = 0;
    int wire = 0;
    std::uint64_t value = 0;
    bool bad = false;

  private:
    bool Fail() {
        bad = true;
        return false;
    }
    // Seven bits per byte, lowest group first, with the top bit meaning that more follow: 96 01 is
    // 22 + (1 << 7) = 150. Gives up when the bytes run out or when a tenth byte still asks for
    // another. It doesn't set `bad` itself, so callers go through Fail.
    bool Varint(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p_ != end_; shift += 7) {
            const std::uint8_t b = *p_++;
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }
    bool Take(std::size_t n) {
        if (n > static_cast<std::size_t>(end_ - p_)) {
            return false;
        }
        bytes_ = {p_, n};
        p_ += n;
        return true;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::span<const std::uint8_t> bytes_;
};

bool IsBytes(const Reader& r) {
    return r.wire == kBytes;
}

// Accepts values from the typed lists or from the raw bytes. The dimensions aren't compared with
// the number of values here; ReadGemm does that for the tensors it uses.
bool ReadTensor(std::span<const std::uint8_t> bytes, WireTensor& t) {
    Reader r(bytes);
    // The raw bytes are only remembered during the loop, because the data type needed to interpret
    // them may come later in the message.
    std::span<const std::uint8_t> raw;
    bool hasRaw = false;
    while (r.Next()) {
        if (r.field == kTensorDims) {
            r.Int64s(t.dims);
        } else if (r.field == kTensorType && r.wire == kVarint) {
            t.dataType = static_cast<int>(r.value);
        } else if (r.field == kTensorFloats) {
            r.Floats(t.floats);
        } else if (r.field == kTensorInts) {
            r.Int64s(t.ints);
        } else if (r.field == kTensorName && IsBytes(r)) {
            t.name = r.Text();
        } else if (r.field == kTensorRaw && IsBytes(r)) {
            raw = r.Bytes();
            hasRaw = true;
        }
    }
    if (r.bad) {
        return false;
    }
    // Raw data replaces anything the typed lists held. 24 bytes become six floats or three int64
    // values; another type or an uneven size fails the tensor, and with it the whole parse.
    if (hasRaw) {
        if (t.dataType == kFloat && raw.size() % 4 == 0) {
            t.floats.resize(raw.size() / 4);
            std::memcpy(t.floats.data(), raw.data(), raw.size());
        } else if (t.dataType == kInt64 && raw.size() % 8 == 0) {
            t.ints.resize(raw.size() / 8);
            std::memcpy(t.ints.data(), raw.data(), raw.size());
        } else {
            return false;
        }
    }
    return true;
}

// Fields may come in any order, so the result depends only on what was collected by the end.
// Attributes that are absent leave the defaults of WireNode: factors of 1 and no transposition.
bool ReadNode(std::span<const std::uint8_t> bytes, WireNode& n) {
    Reader r(bytes);
    while (r.Next()) {
        if (r.field == kNodeInput && IsBytes(r)) {
            n.inputs.push_back(r.Text());
        } else if (r.field == kNodeOutput && IsBytes(r)) {
            n.outputs.push_back(r.Text());
        } else if (r.field == kNodeOp && IsBytes(r)) {
            n.op = r.Text();
        } else if (r.field == kNodeAttribute && IsBytes(r)) {
            Reader a(r.Bytes());
            std::string name;
            // Name and value are gathered first and matched after the loop, as the value may
            // precede the name. The optionals distinguish an absent value from a stored zero.
            std::optional<float> f;
            std::optional<std::int64_t> i;
            while (a.Next()) {
                if (a.field == kAttrName && IsBytes(a)) {
                    name = a.Text();
                } else if (a.field == kAttrFloat && a.wire == kFixed32) {
                    f = a.Float();
                } else if (a.field == kAttrInt && a.wire == kVarint) {
                    i = static_cast<std::int64_t>(a.value);
                }
            }
            if (a.bad) {
                return false;
            }
            if (name == "alpha" && f) {
                n.alpha = *f;
            } else if (name == "beta" && f) {
                n.beta = *f;
            } else if (name == "transA" && i) {
                n.transA = *i;
            } else if (name == "transB" && i) {
                n.transB = *i;
            }
        }
    }
    return !r.bad;
}

// Descends from the value through its type, tensor type and shape to the single dimensions. Each
// level has its own Reader with its own `bad`, so each must be checked for a fault deep inside to
// reach the caller.
bool ReadValue(std::span<const std::uint8_t> bytes, WireValue& v) {
    Reader r(bytes);
    while (r.Next()) {
        if (r.field == kValueName && IsBytes(r)) {
            v.name = r.Text();
        } else if (r.field == kValueType && IsBytes(r)) {
            Reader type(r.Bytes());
            while (type.Next()) {
                if (type.field != kTypeTensor || !IsBytes(type)) {
                    continue;
                }
                v.tensor = true;
                Reader tensor(type.Bytes());
                while (tensor.Next()) {
                    if (tensor.field != kTensorShape || !IsBytes(tensor)) {
                        continue;
                    }
                    Reader shape(tensor.Bytes());
                    while (shape.Next()) {
                        if (shape.field != kShapeDim || !IsBytes(shape)) {
                            continue;
                        }
                        // Stays -1 when the dimension has a name or nothing instead of a number,
                        // so the rank is kept: a shape N×20 becomes {-1, 20}.
                        std::int64_t dim = -1;
                        Reader d(shape.Bytes());
                        while (d.Next()) {
                            if (d.field == kDimValue && d.wire == kVarint) {
                                dim = static_cast<std::int64_t>(d.value);
                            }
                        }
                        if (d.bad) {
                            return false;
                        }
                        v.dims.push_back(dim);
                    }
                    if (shape.bad) {
                        return false;
                    }
                }
                if (tensor.bad) {
                    return false;
                }
            }
            if (type.bad) {
                return false;
            }
        }
    }
    return !r.bad;
}

struct Gemm {
    int in = 0, out = 0;
    std::vector<float> w, b;  // w: out × in
};

// Reads one Gemm node whose weights and bias are both constants in the graph. `in` is the width
// the preceding step delivers, and the matrix must match it. The data input, inputs[0], is not
// examined here because the caller's chain walk has already tied it to the previous node.
std::optional<Gemm> ReadGemm(const WireGraph& g, const WireNode& node, int in) {
    if (node.op != "Gemm" || node.inputs.size() != 3 || node.transA != 0) {
        return std::nullopt;
    }
    const WireTensor* wt = g.Initializer(node.inputs[1]);
    const WireTensor* bt = g.Initializer(node.inputs[2]);
    if (!wt || !bt || wt->dataType != kFloat || bt->dataType != kFloat || wt->dims.size() != 2) {
        return std::nullopt;
    }
    const std::int64_t rows = wt->dims[0], cols = wt->dims[1];
    if (rows <= 0 || cols <= 0 || static_cast<std::int64_t>(wt->floats.size()) != rows * cols) {
        return std::nullopt;
    }
    Gemm gemm;
    gemm.in = in;
    // With transB the stored matrix is out × in, otherwise in × out. For in = 20 and out = 128
    // that means 128×20 or 20×128.
    gemm.out = static_cast<int>(node.transB ? rows : cols);
    if ((node.transB ? cols : rows) != in || static_cast<int>(bt->floats.size()) != gemm.out) {
        return std::nullopt;
    }
    gemm.w.resize(wt->floats.size());
    for (int o = 0; o < gemm.out; ++o) {
        for (int i = 0; i < in; ++i) {
            // Both layouts end up as out × in. With in = 3 and out = 2, the weight for output 1
            // and input 0 goes to w[3]; it is read from index 3 with transB and from index 1
            // without.
            const std::size_t stored = node.transB ? static_cast<std::size_t>(o) * in + i
                                                   : static_cast<std::size_t>(i) * gemm.out + o;
            // Folding alpha into the weights, and beta into the bias below, leaves a plain W · x +
            // b, which is all the runner evaluates.
            gemm.w[static_cast<std::size_t>(o) * in + i] = node.alpha * wt->floats[stored];
        }
    }
    gemm.b = bt->floats;
    for (float& v : gemm.b) {
        v *= node.beta;
    }
    return gemm;
}

}  // namespace

// Null when no tensor has the name. The pointer refers into `initializers`, so it is valid only
// while that vector is left unchanged.
const WireTensor* WireGraph::Initializer(const std::string& name) const {
    for (const WireTensor& t : initializers) {
        if (t.name == name) {
            return &t;
        }
    }
    return nullptr;
}

// ONNX permits weights to be listed among the graph inputs as well, so the first entry isn't
// necessarily the data. Null if every input is an initializer or there are none.
const WireValue* WireGraph::ModelInput() const {
    for (const WireValue& v : inputs) {
        if (!Initializer(v.name)) {
            return &v;
        }
    }
    return nullptr;
}

// A model without a graph field gives an empty result, and if the field occurs more than once the
// last graph is kept.
std::optional<WireGraph> ParseOnnxGraph(std::span<const std::uint8_t> bytes) {
    Reader model(bytes);
    std::optional<WireGraph> graph;
    while (model.Next()) {
        if (model.field != kModelGraph || !IsBytes(model)) {
            continue;
        }
        WireGraph g;
        Reader r(model.Bytes());
        bool ok = true;
        while (ok && r.Next()) {
            if (!IsBytes(r)) {
                continue;
            }
            if (r.field == kGraphNode) {
                // The entry is added first and filled in place. If reading fails, the half-filled
                // entry disappears with g, because the function returns nothing.
                ok = ReadNode(r.Bytes(), g.nodes.emplace_back());
            } else if (r.field == kGraphInitializer) {
                ok = ReadTensor(r.Bytes(), g.initializers.emplace_back());
            } else if (r.field == kGraphInput) {
                ok = ReadValue(r.Bytes(), g.inputs.emplace_back());
            } else if (r.field == kGraphOutput) {
                ok = ReadValue(r.Bytes(), g.outputs.emplace_back());
            }
        }
        if (!ok || r.bad) {
            return std::nullopt;
        }
        graph = std::move(g);
    }
    if (model.bad) {
        return std::nullopt;
    }
    return graph;
}

std::optional<MlpWeights> RecogniseWireMlp(const WireGraph& graph, int inputSize) {
    static const char* kChain[] = {"Reshape", "Gemm", "Relu", "Gemm", "Tanh"};
    const WireValue* input = graph.ModelInput();
    if (!input || graph.nodes.size() != 5 || graph.outputs.empty()) {
        return std::nullopt;
    }
    std::string prev = input->name;
    // Each node must take the previous node's only output as its first input, so the right
    // operators in the right order are not enough if they are wired differently. The first node
    // must read the model input.
    for (int k = 0; k < 5; ++k) {
        const WireNode& n = graph.nodes[static_cast<std::size_t>(k)];
        if (n.op != kChain[k] || n.inputs.empty() || n.inputs[0] != prev || n.outputs.size() != 1) {
            return std::nullopt;
        }
        prev = n.outputs[0];
    }
    // The Tanh result has to be the model's first output, as that is the one the runner
    // reproduces.
    if (graph.outputs[0].name != prev) {
        return std::nullopt;
    }
    const WireNode& reshape = graph.nodes[0];
    const WireTensor* shape =
        reshape.inputs.size() == 2 ? graph.Initializer(reshape.inputs[1]) : nullptr;
    if (!shape || shape->dataType != kInt64 || shape->ints.size() != 2) {
        return std::nullopt;
    }
    const std::int64_t s0 = shape->ints[0], s1 = shape->ints[1];
    // For inputSize 20 this admits [1, 20], [-1, 20] and [1, -1], which all flatten a single input
    // to one row. [-1, -1] is refused, since only one dimension can be inferred.
    if (!(s0 == 1 || s0 == -1) || !(s1 == inputSize || (s1 == -1 && s0 == 1))) {
        return std::nullopt;
    }
    // The matrix width must equal inputSize, which also settles the case where the reshape left
    // that dimension as -1.
    auto g1 = ReadGemm(graph, graph.nodes[1], inputSize);
    if (!g1) {
        return std::nullopt;
    }
    // The first layer's output count is the second one's required input width, so the hidden sizes
    // agree by construction.
    auto g2 = ReadGemm(graph, graph.nodes[3], g1->out);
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

}  // namespace tetrad::inference
