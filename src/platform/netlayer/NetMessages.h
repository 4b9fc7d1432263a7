#pragma once
// The networking layer's wire form. One transport message carries exactly one layer message.
// All numbers are little-endian; there is no padding.
//
//   Header (every message)      u8 version (kWireVersion = 1), u8 type
//
//   type 1  Hello     client → host   (no body)
//   type 2  Welcome   host → client   u64 clientId              the client's number on the host
//   type 3  Spawn     host → client   u64 objectId, u64 ownerNumber,
//                                     u8 n, n bytes type name (1..kMaxTypeName, no NUL),
//                                     u16 count (≤ kMaxVariables), then count × (u16 len, len
//                                     bytes) the current value of each replicated variable, in
//                                     order
//   type 4  Despawn   host → client   u64 objectId
//   type 5  Rpc       both ways       u64 objectId, u32 rpcId, then the arguments (rest of the
//                                     message, each in its codec's form, in parameter order)
//   type 6  Variable  host → client   u64 objectId, u16 index, then the value (rest of the message)
//
// A message is at most kMaxMessageBytes long. Anything that is longer, shorter than its fixed
// fields, of another version or an unknown type, or has bytes left after its last field is not a
// message: the decoder refuses it and the layer drops it with a log entry.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tetrad::netlayer {

inline constexpr std::uint8_t kWireVersion = 1;
inline constexpr std::size_t kMaxMessageBytes = 1024;
inline constexpr std::size_t kMaxTypeName = 64;
inline constexpr std::size_t kMaxVariables = 32;

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian fields to a byte buffer.
class Writer {
  public:
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v) { Le(v); }
    void U32(std::uint32_t v) { Le(v); }
    void U64(std::uint64_t v) { Le(v); }
    void I32(std::int32_t v) { Le(static_cast<std::uint32_t>(v)); }
    void I64(std::int64_t v) { Le(static_cast<std::uint64_t>(v)); }
    void F32(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        Le(bits);
    }
    void Raw(std::span<const std::uint8_t> bytes);
    // A text as an i32 byte count and its bytes, cut to at most maxBytes without splitting a
    // UTF-8 sequence.
    void Text(std::string_view text, std::size_t maxBytes);

    const Bytes& Data() const { return out_; }
    Bytes Take() { return std::move(out_); }

  private:
    template <class T>
    void Le(T v) {
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    Bytes out_;
};

// Reads little-endian fields; every read fails (returns false and leaves the output alone) once
// the data runs out, so a decoder checks only its final result.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool U8(std::uint8_t& v) { return Le(v); }
    bool U16(std::uint16_t& v) { return Le(v); }
    bool U32(std::uint32_t& v) { return Le(v); }
    bool U64(std::uint64_t& v) { return Le(v); }
    bool I32(std::int32_t& v);
    bool I64(std::int64_t& v);
    bool F32(float& v);
    bool Raw(std::size_t n, std::span<const std::uint8_t>& out);
    // The form Writer::Text writes; a count below 0 or above maxBytes fails. The bytes are taken
    // as they are: texts are shown, never interpreted, and the UTF-8 helpers cope with bad ones.
    bool Text(std::string& text, std::size_t maxBytes);

    std::size_t Remaining() const { return data_.size() - pos_; }
    std::span<const std::uint8_t> Rest() const { return data_.subspan(pos_); }
    bool AtEnd() const { return pos_ == data_.size(); }

  private:
    template <class T>
    bool Le(T& v) {
        if (Remaining() < sizeof(T)) {
            pos_ = data_.size();
            return false;
        }
        T out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out = static_cast<T>(out | static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i)));
        }
        pos_ += sizeof(T);
        v = out;
        return true;
    }
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// How a value travels: Write(Writer&, const T&) and Read(Reader&, T&) -> bool. The game adds
// specialisations for its own records.
template <class T>
struct NetCodec;

template <>
struct NetCodec<std::int32_t> {
    static void Write(Writer& w, std::int32_t v) { w.I32(v); }
    static bool Read(Reader& r, std::int32_t& v) { return r.I32(v); }
};
template <>
struct NetCodec<std::uint32_t> {
    static void Write(Writer& w, std::uint32_t v) { w.U32(v); }
    static bool Read(Reader& r, std::uint32_t& v) { return r.U32(v); }
};
template <>
struct NetCodec<std::int64_t> {
    static void Write(Writer& w, std::int64_t v) { w.I64(v); }
    static bool Read(Reader& r, std::int64_t& v) { return r.I64(v); }
};
template <>
struct NetCodec<std::uint64_t> {
    static void Write(Writer& w, std::uint64_t v) { w.U64(v); }
    static bool Read(Reader& r, std::uint64_t& v) { return r.U64(v); }
};
template <>
struct NetCodec<float> {
    static void Write(Writer& w, float v) { w.F32(v); }
    static bool Read(Reader& r, float& v) { return r.F32(v); }
};
template <>
struct NetCodec<bool> {
    static void Write(Writer& w, bool v) { w.U8(v ? 1 : 0); }
    static bool Read(Reader& r, bool& v) {
        std::uint8_t b = 0;
        if (!r.U8(b) || b > 1) {
            return false;
        }
        v = b == 1;
        return true;
    }
};
// Texts of any length the message allows.
template <>
struct NetCodec<std::string> {
    static void Write(Writer& w, const std::string& v) { w.Text(v, kMaxMessageBytes); }
    static bool Read(Reader& r, std::string& v) { return r.Text(v, kMaxMessageBytes); }
};

// ---- messages ----

enum class MessageType : std::uint8_t {
    Hello = 1,
    Welcome = 2,
    Spawn = 3,
    Despawn = 4,
    Rpc = 5,
    Variable = 6,
};

const char* MessageTypeName(MessageType type);

struct HelloMsg {
    friend bool operator==(const HelloMsg&, const HelloMsg&) = default;
};
struct WelcomeMsg {
    std::uint64_t clientId = 0;
    friend bool operator==(const WelcomeMsg&, const WelcomeMsg&) = default;
};
struct SpawnMsg {
    std::uint64_t objectId = 0;
    std::uint64_t ownerNumber = 0;
    std::string typeName;
    std::vector<Bytes> variables;
    friend bool operator==(const SpawnMsg&, const SpawnMsg&) = default;
};
struct DespawnMsg {
    std::uint64_t objectId = 0;
    friend bool operator==(const DespawnMsg&, const DespawnMsg&) = default;
};
struct RpcMsg {
    std::uint64_t objectId = 0;
    std::uint32_t rpcId = 0;
    Bytes args;
    friend bool operator==(const RpcMsg&, const RpcMsg&) = default;
};
struct VariableMsg {
    std::uint64_t objectId = 0;
    std::uint16_t index = 0;
    Bytes value;
    friend bool operator==(const VariableMsg&, const VariableMsg&) = default;
};

using WireMessage = std::variant<HelloMsg, WelcomeMsg, SpawnMsg, DespawnMsg, RpcMsg, VariableMsg>;

MessageType TypeOf(const WireMessage& message);

// The message in its wire form; nullopt (with the reason in *error) when it cannot be sent
// because it would exceed a limit of the form.
std::optional<Bytes> Encode(const WireMessage& message, std::string* error = nullptr);

// The message a frame holds; nullopt (with the reason in *error) when the frame is not one.
std::optional<WireMessage> Decode(std::span<const std::uint8_t> frame,
                                  std::string* error = nullptr);

}  // namespace tetrad::netlayer
