// The wire library as the game's services client uses it: base64 both ways, timestamps, and the
// decoders of the backend's answers.
#include <gtest/gtest.h>

#include "wire/Base64.h"
#include "wire/Wire.h"

namespace tetrad::wire {
namespace {

// Widening char to uint8_t turns "\xfb" into the byte 0xFB whether or not char is signed here.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, MatchesKnownVectorsAndRefusesAnyOtherText) {
    // Inputs of one, two and three bytes give two, one and no padding signs. The last pair reaches
    // both signs in which the alphabets differ: FB FF splits into 62, 63 and 60, which is "+/8"
    // here and "-_8" in the URL form.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(EncodeBase64(Bytes(plain)), encoded);
        EXPECT_EQ(DecodeBase64(encoded), Bytes(plain)) << encoded;
    }
    EXPECT_EQ(EncodeBase64Url(Bytes("\xfb\xff")), "-_8");
    EXPECT_EQ(DecodeBase64Url("-_8"), Bytes("\xfb\xff"));
    // "Zh==" has full padding but stray bits: h is 33, and its low four bits, 0001, lie beyond the
    // one decoded byte. Accepting it would give "f" a second spelling.
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zh==", "Zm9v!", "Zm=v", "-_8="}) {
        EXPECT_FALSE(DecodeBase64(bad)) << bad;
    }
    // The URL form refuses padding, and a lone "A" holds six bits, too few for a byte.
    for (const char* bad : {"Zg==", "+/8", "Zh", "A"}) {
        EXPECT_FALSE(DecodeBase64Url(bad)) << bad;
    }
}

TEST(Timestamp, FormatsUtcWithMicrosecondsAndParsesOffsets) {
    EXPECT_EQ(FormatTimestamp(0), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(FormatTimestamp(1798083394123456), "2026-12-24T03:36:34.123456Z");
    EXPECT_EQ(ParseTimestamp("2026-12-24T03:36:34.123456Z"), 1798083394123456);
    // An offset is subtracted: 04:36 at +01:00 is 03:36 UTC, so the count equals the one above.
    EXPECT_EQ(ParseTimestamp("2026-12-24T04:36:34.123456+01:00"), 1798083394123456);
    EXPECT_EQ(ParseTimestamp("2026-12-24T03:36:34Z"), 1798083394000000);
    // The fraction counts by place, not as a whole number: .5 is 500000 microseconds, not 5.
    EXPECT_EQ(ParseTimestamp("2026-12-24T03:36:34.5Z"), 1798083394500000);
    for (const char* bad : {"2026-12-24", "2026-12-24T03:36:34", "2026-13-24T03:36:34Z",
                            "2026-12-24T03:36:34.Z", "2026-12-24T03:36:34Zjunk", "yesterday"}) {
        EXPECT_FALSE(ParseTimestamp(bad)) << bad;
    }
}

TEST(Decode, ReadsTheBackendsAnswersAndNamesWhatIsWrong) {
    auto lobby = Decode<QueryResponse>(
        R"({"results":[{"id":"i","lobbyCode":"ABCDEF","name":"n","hostId":"h","maxPlayers":2,)"
        R"("availableSlots":1,"isPrivate":false,"players":[{"id":"h"}],)"
        R"("data":{"RelayJoinCode":{"value":"XYZ234","visibility":"public","index":"S1"}},)"
        R"("created":"2026-12-24T03:36:34.123456Z"}]})");
    ASSERT_TRUE(lobby) << lobby.error;
    ASSERT_EQ(lobby.value->results.size(), 1u);
    EXPECT_EQ(lobby.value->results[0].data.at("RelayJoinCode").value, "XYZ234");

    auto alloc = Decode<Allocation>(
        R"({"allocationId":"a","allocationIdBytes":"AAE=","key":"Ag==","connectionData":"Aw==",)"
        R"("hostConnectionData":"BA==","servers":[{"connectionType":"dtls","host":"h","port":7771}]})");
    ASSERT_TRUE(alloc) << alloc.error;
    // "AAE=" is 0, 0, 4 in six-bit groups, which makes the bytes 00 01.
    EXPECT_EQ(alloc.value->allocationIdBytes, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(alloc.value->hostConnectionData, (std::vector<std::uint8_t>{4}));
    EXPECT_EQ(alloc.value->servers.at(0).port, 7771);

    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"results":[{"id":1}]})", "results[0].id"},
        {R"({"results":{}})", "results"},
        {R"({"allocationId":"a","allocationIdBytes":"not base64","key":"","connectionData":"",)"
         R"("servers":[]})",
         "allocationIdBytes"},
        {R"({"allocationId":"a","allocationIdBytes":"","key":"","connectionData":"",)"
         R"("servers":[{"connectionType":"dtls","host":"h","port":70000}]})",
         "servers[0].port"},
    };
    // The table does not say which type a body is meant for, so each one is decoded as both, and
    // one of the two errors has to name the field.
    for (const auto& [body, field] : bad) {
        auto a = Decode<QueryResponse>(body);
        auto b = Decode<Allocation>(body);
        const std::string error = !a ? a.error : "";
        const std::string other = !b ? b.error : "";
        EXPECT_TRUE(error.find(field) != std::string::npos ||
                    other.find(field) != std::string::npos)
            << body << " -> " << error << " / " << other;
    }
    // Bytes count from one: the brace is byte 1 and the o, where a quoted key should begin, is
    // byte 2.
    EXPECT_EQ(Decode<ErrorResponse>("{oops").error, "malformed JSON at byte 2");
}

}  // namespace
}  // namespace tetrad::wire
