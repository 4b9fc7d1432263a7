// The layer's wire form: exact bytes, round trips, and what the encoder and decoder refuse.
#include <gtest/gtest.h>

#include "platform/netlayer/NetMessages.h"

namespace tetrad::netlayer {
namespace {

TEST(NetlayerWire, FieldsAreLittleEndianInTheDocumentedOrder) {
    // Version 1 and type 5 come first, then 8 bytes of object number and 4 of call number, lowest
    // byte first. The arguments 9, 8 follow without a length: they run to the end of the frame.
    auto rpc = Encode(RpcMsg{0x0102030405060708u, 0xA1B2C3D4u, {9, 8}});
    ASSERT_TRUE(rpc);
    EXPECT_EQ(*rpc, (Bytes{1, 5, 8, 7, 6, 5, 4, 3, 2, 1, 0xD4, 0xC3, 0xB2, 0xA1, 9, 8}));

    // After the header come object 2 and owner 1 in 8 bytes each, a one-byte name length with 'P',
    // and a two-byte variable count. Each variable has its own two-byte length: 1, 0, 7 is one
    // byte of value 7, and 0, 0 is an empty variable.
    auto spawn = Encode(SpawnMsg{2, 1, "P", {{7}, {}}});
    ASSERT_TRUE(spawn);
    EXPECT_EQ(*spawn, (Bytes{1, 3, 2, 0, 0, 0,   0, 0, 0, 0, 1, 0, 0, 0,
                             0, 0, 0, 0, 1, 'P', 2, 0, 1, 0, 7, 0, 0}));

    // The variable index takes two bytes, so 0x0201 becomes 1, 2; the value then runs to the end
    // of the frame.
    auto variable = Encode(VariableMsg{3, 0x0201, {5}});
    ASSERT_TRUE(variable);
    EXPECT_EQ(*variable, (Bytes{1, 6, 3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 5}));
    EXPECT_EQ(*Encode(HelloMsg{}), (Bytes{1, 1}));
    EXPECT_EQ(*Encode(WelcomeMsg{1}), (Bytes{1, 2, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(*Encode(DespawnMsg{4}), (Bytes{1, 4, 4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(NetlayerWire, EveryMessageDecodesToWhatWasEncoded) {
    // Includes the largest accepted sizes as well as empty ones. An rpc has 2 + 8 + 4 = 14 bytes
    // before its arguments, so kMaxMessageBytes - 14 argument bytes fill a frame exactly.
    const std::vector<WireMessage> messages = {
        HelloMsg{},
        WelcomeMsg{~0ull},
        SpawnMsg{1, 0, "Player", {}},
        SpawnMsg{2, 1, std::string(kMaxTypeName, 'n'),
                 std::vector<Bytes>(kMaxVariables, Bytes{1, 2})},
        DespawnMsg{2},
        RpcMsg{2, 0xF4000002u, {}},
        RpcMsg{1, 1, Bytes(kMaxMessageBytes - 14, 0xEE)},  // exactly the largest
        VariableMsg{1, 0, {0, 0, 0, 0}},
    };
    for (const auto& m : messages) {
        std::string error;
        auto bytes = Encode(m, &error);
        ASSERT_TRUE(bytes) << MessageTypeName(TypeOf(m)) << ": " << error;
        auto back = Decode(*bytes, &error);
        ASSERT_TRUE(back) << MessageTypeName(TypeOf(m)) << ": " << error;
        EXPECT_EQ(*back, m) << MessageTypeName(TypeOf(m));
    }
}

TEST(NetlayerWire, TheEncoderRefusesWhatTheDecoderWouldDrop) {
    // The size cases go one past the limits that the round trip accepts: 14 + (kMaxMessageBytes -
    // 13) is one byte too many. The name with a NUL is given its length of 3, since a plain
    // literal would end at the NUL and become a valid "a".
    const std::vector<std::pair<const char*, WireMessage>> cases = {
        {"empty type name", SpawnMsg{1, 0, "", {}}},
        {"long type name", SpawnMsg{1, 0, std::string(kMaxTypeName + 1, 'n'), {}}},
        {"NUL in type name", SpawnMsg{1, 0, std::string("a\0b", 3), {}}},
        {"too many variables", SpawnMsg{1, 0, "P", std::vector<Bytes>(kMaxVariables + 1)}},
        {"too long", RpcMsg{1, 1, Bytes(kMaxMessageBytes - 13, 0)}},
    };
    for (const auto& [what, m] : cases) {
        std::string error;
        EXPECT_FALSE(Encode(m, &error)) << what;
        // A refusal must also say why, as callers have just this text to log.
        EXPECT_FALSE(error.empty()) << what;
    }
}

TEST(NetlayerWire, TheDecoderRefusesFramesThatAreNotMessages) {
    // Grown by hand because the encoder would refuse this size. Rpc arguments may have any length
    // up to the frame limit, so nothing but the size is wrong with it.
    Bytes tooLong = *Encode(RpcMsg{1, 1, {}});
    tooLong.resize(kMaxMessageBytes + 1);
    struct Case {
        const char* what;
        Bytes frame;
        const char* reason;
    };
    // The reasons are compared exactly, so a frame must fail at the intended check. For example,
    // "rpc without call" has the header, a full object number and 2 of the 4 call bytes, and the
    // short spawn variable announces 5 bytes but carries 1.
    const std::vector<Case> cases = {
        {"empty", {}, "frame too short"},
        {"version only", {1}, "frame too short"},
        {"version 0", {0, 1}, "unknown version"},
        {"type 0", {1, 0}, "unknown message type"},
        {"type 7", {1, 7}, "unknown message type"},
        {"welcome short", {1, 2, 1, 0, 0}, "welcome too short"},
        {"welcome long", {1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "bytes after the last field"},
        {"despawn short", {1, 4, 1}, "despawn too short"},
        {"rpc without call", {1, 5, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}, "rpc too short"},
        {"variable without index", {1, 6, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "variable too short"},
        {"spawn name runs past the end",
         {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 'P'},
         "spawn too short"},
        {"spawn empty name",
         {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "bad type name"},
        {"spawn too many variables",
         {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'P', 33, 0},
         "too many variables"},
        {"spawn variable runs past the end",
         {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'P', 1, 0, 5, 0, 1},
         "spawn variable too short"},
        {"spawn bytes after the last variable",
         {1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'P', 0, 0, 0},
         "bytes after the last field"},
        {"too long", tooLong, "frame too long"},
    };
    for (const auto& [what, frame, reason] : cases) {
        std::string error;
        EXPECT_FALSE(Decode(frame, &error)) << what;
        EXPECT_EQ(error, reason) << what;
    }
}

TEST(NetlayerWire, TextsAreCutOnCharacterBoundariesAndBoundedWhenRead) {
    // The bound counts bytes, not characters. After 'a', 28 bytes remain; nine characters of 3
    // bytes take 27, and a tenth does not fit, so 28 bytes are written in all.
    Writer w;
    w.Text("a新新新新新新新新新新", 29);  // 31 bytes; 29 would split a character
    Reader r(w.Data());
    std::string text;
    ASSERT_TRUE(r.Text(text, 29));
    EXPECT_EQ(text, "a新新新新新新新新新");
    // Nothing is left over, so the written count is that of the cut text and not of the original.
    EXPECT_TRUE(r.AtEnd());

    // The count is a signed 32-bit number: four 0xFF bytes mean -1, which must not turn into a
    // huge length. The count of 30 is one over the bound passed below.
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"over the bound", {30, 0, 0, 0}},
        {"past the end", {3, 0, 0, 0, 'a', 'b'}},
        {"count cut", {1, 0}},
    };
    for (const auto& [what, bytes] : bad) {
        Reader rb(bytes);
        // The preset text shows that a refused read leaves its target untouched.
        std::string out = "kept";
        EXPECT_FALSE(rb.Text(out, 29)) << what;
        EXPECT_EQ(out, "kept") << what;
    }
}

TEST(NetlayerWire, NumbersKeepSignAndBits) {
    // The stream holds values without type tags, so the reads below must follow the same order as
    // these writes. -2 shifted by 40 needs more than 32 bits as well as its sign, and -0.375 is
    // exact in binary, so plain equality is right for it.
    Writer w;
    NetCodec<std::int32_t>::Write(w, -1);
    NetCodec<std::int64_t>::Write(w, std::int64_t{-2} << 40);
    NetCodec<float>::Write(w, -0.375f);
    NetCodec<bool>::Write(w, true);
    NetCodec<std::string>::Write(w, "新用户");
    Reader r(w.Data());
    std::int32_t i = 0;
    std::int64_t l = 0;
    float f = 0;
    bool b = false;
    std::string s;
    ASSERT_TRUE(NetCodec<std::int32_t>::Read(r, i) && NetCodec<std::int64_t>::Read(r, l) &&
                NetCodec<float>::Read(r, f) && NetCodec<bool>::Read(r, b) &&
                NetCodec<std::string>::Read(r, s));
    EXPECT_EQ(i, -1);
    EXPECT_EQ(l, std::int64_t{-2} << 40);
    EXPECT_EQ(f, -0.375f);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, "新用户");
    EXPECT_TRUE(r.AtEnd());

    Bytes two{2};
    Reader rb(two);
    EXPECT_FALSE(NetCodec<bool>::Read(rb, b));  // only 0 and 1 are booleans
}

}  // namespace
}  // namespace tetrad::netlayer
