/*
 * Turns layer messages into wire frames and back, and holds the parts of Writer and Reader that
 * are not inline. Encode writes the version and type bytes, lets EncodeBody append the fields of
 * whichever message the variant holds, and then checks the total length. Decode walks the same
 * layout in the same order and copies what it keeps, so a decoded message does not depend on the
 * frame's memory. Both sides apply the same limits on type names and variable counts, so a field
 * added or moved on one side must change on the other too.
 */
#include "platform/netlayer/NetMessages.h"

#include <limits>

#include "platform/engine/base/Utf8.h"

namespace tetrad::netlayer {

// Out of line and by memcpy: GCC 12 at -O3 reports a false out-of-bounds in the inlined
// vector::insert of a span.
void Writer::Raw(std::span<const std::uint8_t> bytes) {
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes.empty()) {
        return;
    }
    // The old size is the write position. The target pointer is taken after the resize, which may
    // move the buffer; for the same reason the span must not point into this writer.
    const std::size_t at = out_.size();
    out_.resize(at + bytes.size());
    std::memcpy(out_.data() + at, bytes.data(), bytes.size());
}

void Writer::Text(std::string_view text, std::size_t maxBytes) {
    // The count is taken after the cut, so it matches the bytes that follow: "aé" is 3 bytes, and
    // cut to 2 it travels as count 1 and "a".
    std::string cut = Utf8TruncateBytes(text, maxBytes);
    I32(static_cast<std::int32_t>(cut.size()));
    Raw({reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size()});
}

// Reads the bits as unsigned and converts, which undoes Writer::I32: FF FF FF FF comes back as -1.
bool Reader::I32(std::int32_t& v) {
    std::uint32_t u = 0;
    if (!U32(u)) {
        return false;
    }
    v = static_cast<std::int32_t>(u);
    return true;
}

bool Reader::I64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!U64(u)) {
        return false;
    }
    v = static_cast<std::int64_t>(u);
    return true;
}

bool Reader::F32(float& v) {
    std::uint32_t bits = 0;
    if (!U32(bits)) {
        return false;
    }
    // Copies the bit pattern, so infinities and NaNs arrive as they were sent; a codec that cannot
    // use them has to check for itself.
    std::memcpy(&v, &bits, sizeof v);
    return true;
}

// Hands out a view into the frame, not a copy; it is valid only as long as the frame's buffer is.
// Comparing with Remaining() avoids the sum pos_ + n, which could overflow.
bool Reader::Raw(std::size_t n, std::span<const std::uint8_t>& out) {
    if (Remaining() < n) {
        // Using up the data makes later field reads fail as well. AtEnd() is then true too, so it
        // cannot stand in for checking the results.
        pos_ = data_.size();
        return false;
    }
    out = data_.subspan(pos_, n);
    pos_ += n;
    return true;
}

bool Reader::Text(std::string& text, std::size_t maxBytes) {
    std::int32_t n = 0;
    // The sign is tested before the cast, since -1 as a size_t would be a huge length. The text is
    // assigned only once its bytes are there, so a failure leaves it unchanged.
    if (!I32(n) || n < 0 || static_cast<std::size_t>(n) > maxBytes) {
        pos_ = data_.size();
        return false;
    }
    std::span<const std::uint8_t> bytes;
    if (!Raw(static_cast<std::size_t>(n), bytes)) {
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

const char* MessageTypeName(MessageType type) {
    switch (type) {
        case MessageType::Hello:
            return "hello";
        case MessageType::Welcome:
            return "welcome";
        case MessageType::Spawn:
            return "spawn";
        case MessageType::Despawn:
            return "despawn";
        case MessageType::Rpc:
            return "rpc";
        case MessageType::Variable:
            return "variable";
    }
    return "unknown";
}

MessageType TypeOf(const WireMessage& message) {
    // Relies on WireMessage listing its alternatives in the order of MessageType, which starts at
    // 1: HelloMsg has index 0 and type 1, VariableMsg index 5 and type 6. A new message goes at
    // the end of both.
    return static_cast<MessageType>(message.index() + 1);
}

namespace {

// Joins several lambdas into one callable for std::visit, which picks by the message's type. A
// message type without a matching lambda does not compile.
template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// Returns false so that a check can fail and give its reason in one statement; a null error
// pointer just discards the reason.
bool Fail(std::string* error, const char* why) {
    if (error) {
        *error = why;
    }
    return false;
}

// May leave a half-written body in the writer when it fails; Encode then discards the writer.
bool EncodeBody(Writer& w, const WireMessage& message, std::string* error) {
    return std::visit(Overload{
                          [](const HelloMsg&) { return true; },
                          [&](const WelcomeMsg& m) {
                              w.U64(m.clientId);
                              return true;
                          },
                          [&](const SpawnMsg& m) {
                              // The length goes out as one byte, so the limit of 64 has to be
                              // checked before the cast below.
                              if (m.typeName.empty() || m.typeName.size() > kMaxTypeName ||
                                  m.typeName.find('\0') != std::string::npos) {
                                  return Fail(error, "bad type name");
                              }
                              if (m.variables.size() > kMaxVariables) {
                                  return Fail(error, "too many variables");
                              }
                              w.U64(m.objectId);
                              w.U64(m.ownerNumber);
                              w.U8(static_cast<std::uint8_t>(m.typeName.size()));
                              w.Raw({reinterpret_cast<const std::uint8_t*>(m.typeName.data()),
                                     m.typeName.size()});
                              w.U16(static_cast<std::uint16_t>(m.variables.size()));
                              for (const Bytes& v : m.variables) {
                                  // Keeps the u16 length from wrapping. Several values that pass
                                  // here can still add up to too much, which Encode catches at the
                                  // end.
                                  if (v.size() > kMaxMessageBytes) {
                                      return Fail(error, "variable too long");
                                  }
                                  w.U16(static_cast<std::uint16_t>(v.size()));
                                  w.Raw(v);
                              }
                              return true;
                          },
                          [&](const DespawnMsg& m) {
                              w.U64(m.objectId);
                              return true;
                          },
                          [&](const RpcMsg& m) {
                              w.U64(m.objectId);
                              w.U32(m.rpcId);
                              // No length is written: the arguments run to the end of the frame,
                              // so nothing may follow them.
                              w.Raw(m.args);
                              return true;
                          },
                          [&](const VariableMsg& m) {
                              w.U64(m.objectId);
                              w.U16(m.index);
                              w.Raw(m.value);
                              return true;
                          },
                      },
                      message);
}

// The bytes up to the end of the frame (a call's arguments, a variable's value), all read.
Bytes TakeRest(Reader& r) {
    const auto rest = r.Rest();
    Bytes bytes(rest.begin(), rest.end());
    // An empty reader is at its end, which lets these messages pass Decode's final check for
    // leftover bytes.
    r = Reader({});
    return bytes;
}

}  // namespace

std::optional<Bytes> Encode(const WireMessage& message, std::string* error) {
    Writer w;
    w.U8(kWireVersion);
    w.U8(static_cast<std::uint8_t>(TypeOf(message)));
    if (!EncodeBody(w, message, error)) {
        return std::nullopt;
    }
    // The limit covers the header too. A call spends 2 + 8 + 4 = 14 bytes before its arguments, so
    // 1010 argument bytes just fit and 1011 are refused.
    if (w.Data().size() > kMaxMessageBytes) {
        Fail(error, "message too long");
        return std::nullopt;
    }
    return w.Take();
}

std::optional<WireMessage> Decode(std::span<const std::uint8_t> frame, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<WireMessage> {
        Fail(error, why);
        return std::nullopt;
    };
    if (frame.size() > kMaxMessageBytes) {
        return fail("frame too long");
    }
    Reader r(frame);
    std::uint8_t version = 0;
    std::uint8_t type = 0;
    if (!r.U8(version) || !r.U8(type)) {
        return fail("frame too short");
    }
    if (version != kWireVersion) {
        return fail("unknown version");
    }
    std::optional<WireMessage> out;
    // A byte such as 0 or 7 names no type; the cast is still well defined because the enum has a
    // fixed underlying type, and the value ends in the default case.
    switch (static_cast<MessageType>(type)) {
        case MessageType::Hello:
            out = HelloMsg{};
            break;
        case MessageType::Welcome: {
            WelcomeMsg m;
            if (!r.U64(m.clientId)) {
                return fail("welcome too short");
            }
            out = std::move(m);
            break;
        }
        case MessageType::Spawn: {
            SpawnMsg m;
            std::uint8_t nameLength = 0;
            std::span<const std::uint8_t> name;
            std::uint16_t count = 0;
            // The short-circuit keeps the reads in wire order, so nameLength is already read when
            // Raw uses it.
            if (!r.U64(m.objectId) || !r.U64(m.ownerNumber) || !r.U8(nameLength) ||
                !r.Raw(nameLength, name) || !r.U16(count)) {
                return fail("spawn too short");
            }
            m.typeName.assign(reinterpret_cast<const char*>(name.data()), name.size());
            if (m.typeName.empty() || m.typeName.size() > kMaxTypeName ||
                m.typeName.find('\0') != std::string::npos) {
                return fail("bad type name");
            }
            if (count > kMaxVariables) {
                return fail("too many variables");
            }
            // Grows the list one value at a time, each backed by bytes really present in the
            // frame. A length of 0 gives an empty value, which still holds its place in the order.
            for (std::uint16_t i = 0; i < count; ++i) {
                std::uint16_t length = 0;
                std::span<const std::uint8_t> value;
                if (!r.U16(length) || !r.Raw(length, value)) {
                    return fail("spawn variable too short");
                }
                m.variables.emplace_back(value.begin(), value.end());
            }
            out = std::move(m);
            break;
        }
        case MessageType::Despawn: {
            DespawnMsg m;
            if (!r.U64(m.objectId)) {
                return fail("despawn too short");
            }
            out = std::move(m);
            break;
        }
        case MessageType::Rpc: {
            RpcMsg m;
            if (!r.U64(m.objectId) || !r.U32(m.rpcId)) {
                return fail("rpc too short");
            }
            m.args = TakeRest(r);
            out = std::move(m);
            break;
        }
        case MessageType::Variable: {
            VariableMsg m;
            if (!r.U64(m.objectId) || !r.U16(m.index)) {
                return fail("variable too short");
            }
            m.value = TakeRest(r);
            out = std::move(m);
            break;
        }
        default:
            return fail("unknown message type");
    }
    // Catches, for example, a hello with a body or a despawn longer than its 8-byte number.
    if (!r.AtEnd()) {
        return fail("bytes after the last field");
    }
    return out;
}

}  // namespace tetrad::netlayer
