// The API's one codec, as both ends use it: the backend decodes requests and the game decodes
// answers, and each refusal names the field that is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/base/Base64.h"
#include "platform/wire/Wire.h"

namespace tetrad::wire {
namespace {

// `n` counts the decoded bytes, not the base64 characters, so `B64(15, 1)` makes well-formed text
// that fails only a check on the decoded length.
std::string B64(std::size_t n, std::uint8_t fill) {
    return EncodeBase64(std::vector<std::uint8_t>(n, fill));
}

// `changed` is raw JSON placed just before the closing brace, so it must start with a comma or be
// empty. A test overrides a field by repeating its key: `,"maxPlayers":"2"` follows the valid
// `"maxPlayers":2`, and the expected errors depend on the later duplicate being the one that
// counts.
std::string LobbyBody(const std::string& changed) {
    return R"({"id":"L","lobbyCode":"ABCDEF","name":"新用户","hostId":"h","maxPlayers":2,)"
           R"("availableSlots":1,"isPrivate":false,"players":[{"id":"h"}],"created":"t",)"
           R"("data":{"RelayJoinCode":{"value":"XYZ234","visibility":"public","index":"S1"}})" +
           changed + "}";
}

// `idBytes` is the base64 text of allocationTag; allocationId is fixed. `servers` must be a whole
// JSON array, since it is pasted in unquoted, and `extra` follows the same leading-comma rule as
// in `LobbyBody`.
std::string AllocationBody(const std::string& idBytes, const std::string& servers,
                           const std::string& extra = "") {
    return R"({"allocationId":"00010203-0405-0607-0809-0a0b0c0d0e0f","allocationTag":")" + idBytes +
           R"(","key":")" + B64(32, 7) + R"(","relayToken":")" + B64(wire::kRelayTokenBytes, 9) +
           R"(","servers":)" + servers + extra + "}";
}

// A valid list for the cases that break another field, so the server entries cannot be what is
// refused.
const std::string kServers = R"([{"connectionType":"dtls","host":"h","port":9000}])";

TEST(Wire, AnswersDecodeToWhatTheBackendEncodes) {
    Lobby lobby;
    lobby.id = "0f0e0d0c-0b0a-0908-0706-050403020100";
    lobby.lobbyCode = "ABCDEF";
    lobby.name = "新用户";
    lobby.hostId = "h";
    lobby.maxPlayers = 2;
    lobby.availableSlots = 1;
    lobby.players = {{"h"}};
    lobby.data["RelayJoinCode"] = {"XYZ234", "public", "S1"};
    // Microseconds since the Unix epoch.
    lobby.created = FormatTimestamp(1798083394123456);
    // The lobby travels through the real JSON text inside a query answer, which covers the nested
    // decoding of lobbies, players and data as well.
    const auto query = Decode<QueryResponse>(Encode(QueryResponse{{lobby}}));
    ASSERT_TRUE(query) << query.error;
    EXPECT_EQ(query.value->results, std::vector<Lobby>{lobby});

    Allocation allocation;
    allocation.allocationId = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    // Each length must be the codec's own constant, because decoding refuses any other size. The
    // fill bytes differ so that swapping the two relay tokens, which have equal lengths, would
    // break the final comparison.
    allocation.allocationTag.assign(kAllocationTagBytes, 1);
    allocation.key.assign(kAllocationKeyBytes, 2);
    allocation.relayToken.assign(kRelayTokenBytes, 3);
    allocation.hostRelayToken.assign(kRelayTokenBytes, 4);
    allocation.servers = {{"udp", "127.0.0.1", 9000}, {"dtls", "127.0.0.1", 9001}};
    allocation.region = "local";
    const auto decoded = Decode<Allocation>(Encode(allocation));
    // The check has to stop the test here, since the next line dereferences the value.
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(*decoded.value, allocation);
}

TEST(Wire, MalformedBodiesAreRefusedNamingTheField) {
    const auto lobbyError = [](const std::string& body) { return Decode<Lobby>(body).error; };
    const auto allocationError = [](const std::string& body) {
        return Decode<Allocation>(body).error;
    };
    const auto signInError = [](const std::string& body) {
        return Decode<SignInResponse>(body).error;
    };
    // Each pair owns its error text, as the decoded results are gone once the table is built. In
    // the first case the input ends after 12 bytes, so the error points at byte 13, one past the
    // end. Array elements are named by a zero-based index, and data entries by their key.
    const std::pair<std::string, const char*> cases[] = {
        {signInError("{\"playerId\":"), "malformed JSON at byte 13"},
        {signInError("[1, 2]"), "the body must be a JSON object"},
        {signInError(R"({"playerId":"p","token":""})"), "field \"token\": must not be empty"},
        {Decode<RegionsResponse>(R"({"regions":{"id":"r"}})").error,
         "field \"regions\": must be an array"},
        {Decode<RegionsResponse>(R"({"regions":[{"id":"a"},{"id":3}]})").error,
         "field \"regions[1].id\": must be a string"},
        {Decode<QueryResponse>(R"({"results":[{"id":1}]})").error,
         "field \"results[0].id\": must be a string"},
        {lobbyError(LobbyBody(R"(,"maxPlayers":"2")")), "field \"maxPlayers\": must be an integer"},
        {lobbyError(LobbyBody(R"(,"availableSlots":-1)")),
         "field \"availableSlots\": must be from 0 to 2147483647"},
        {lobbyError(LobbyBody(R"(,"data":{"K":{"value":"v","visibility":"everyone"}})")),
         "field \"data.K.visibility\": must be \"public\", \"member\" or \"private\""},
        {lobbyError(LobbyBody(R"(,"data":{"K":{"visibility":"public"}})")),
         "field \"data.K.value\": is missing"},
        {allocationError(AllocationBody("AAAA*AAA", kServers)),
         "field \"allocationTag\": must be base64"},
        {allocationError(AllocationBody(B64(15, 1), kServers)),
         "field \"allocationTag\": must hold 16 bytes, not 15"},
        {allocationError(AllocationBody(B64(16, 1), kServers, R"(,"hostRelayToken":"AA==")")),
         "field \"hostRelayToken\": must hold 44 bytes, not 1"},
        {allocationError(AllocationBody(B64(16, 1),
                                        R"([{"connectionType":"udp","host":"h","port":1},)"
                                        R"({"connectionType":"dtls","host":"h","port":65536}])")),
         "field \"servers[1].port\": must be from 1 to 65535"},
        {allocationError(
             AllocationBody(B64(16, 1), R"([{"connectionType":"dtls","host":"","port":9}])")),
         "field \"servers[0].host\": must not be empty"},
        {Decode<CreateLobbyRequest>(R"({"name":"","maxPlayers":2})").error,
         "field \"name\": must be 1 to 64 characters"},
        {Decode<QueryRequest>(R"({"filters":[{"field":"Colour","op":"EQ","value":"x"}]})").error,
         "field \"filters[0].field\": is not a field a query can filter by"},
        {Decode<QueryRequest>(R"({"filters":[{"field":"N1","op":"GT","value":"x"}]})").error,
         "field \"filters[0].value\": must be a number"},
        {Decode<CreateAllocationRequest>(R"({"maxConnections":0})").error,
         "field \"maxConnections\": must be from 1 to 100"},
    };
    for (const auto& [error, expected] : cases) {
        EXPECT_EQ(error, expected) << expected;
    }
    // The unaltered body decodes, which ties the allocation refusals above to the one part each
    // case changed. It also shows that hostRelayToken may be absent.
    EXPECT_TRUE(Decode<Allocation>(AllocationBody(B64(16, 1), kServers)));
}

TEST(Wire, RequestsWithTextThatIsNotUtf8AreRefusedBeforeSending) {
    // The bytes 0xff and 0xfe never occur in UTF-8, so this name has no valid JSON form and
    // encoding throws instead of returning a body.
    CreateLobbyRequest request{"\xff\xfe", 2, false, {}};
    EXPECT_THROW(Encode(request), std::invalid_argument);
}

TEST(Timestamp, FormatsUtcWithMicrosecondsAndParsesOffsets) {
    EXPECT_EQ(FormatTimestamp(0), "1970-01-01T00:00:00.000000Z");
    EXPECT_EQ(FormatTimestamp(1798083394123456), "2026-12-24T03:36:34.123456Z");
    EXPECT_EQ(ParseTimestamp("2026-12-24T03:36:34.123456Z"), 1798083394123456);
    // The offset is subtracted to reach UTC: 04:36:34 at +01:00 is 03:36:34Z, the same instant as
    // the line above.
    EXPECT_EQ(ParseTimestamp("2026-12-24T04:36:34.123456+01:00"), 1798083394123456);
    EXPECT_EQ(ParseTimestamp("2026-12-24T03:36:34Z"), 1798083394000000);
    // Fraction digits count from the decimal point, so `.5` is 500000 microseconds, not 5.
    EXPECT_EQ(ParseTimestamp("2026-12-24T03:36:34.5Z"), 1798083394500000);
    // In order: no time, no zone, month 13, a point without digits, text after the zone, and no
    // date at all.
    for (const char* bad : {"2026-12-24", "2026-12-24T03:36:34", "2026-13-24T03:36:34Z",
                            "2026-12-24T03:36:34.Z", "2026-12-24T03:36:34Zjunk", "yesterday"}) {
        EXPECT_FALSE(ParseTimestamp(bad)) << bad;
    }
}

}  // namespace
}  // namespace tetrad::wire
