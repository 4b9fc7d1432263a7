/*
 * These tests feed in-memory text to the wire layer's base64 codec, JSON decoders, error-body
 * formatter and URL parser, with no engine or network involved. Accepted input is checked field by
 * field. Refused input has to throw: decoders raise DecodeError, whose full message is compared,
 * and the URL parser raises std::invalid_argument, of which a fragment is compared. The allocation
 * bodies are built with Base64Encode, so a broken encoder shows up in the decoding tests too, and
 * the vector test is the one to look at first.
 */
#include "platform/services/ServicesWire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tetrad::services::wire {
namespace {

using ::testing::HasSubstr;

// Turns text into raw bytes so that it can be compared with what the codec takes and returns;
// empty text gives an empty list.
std::vector<std::uint8_t> Of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(ServicesWire, Base64MatchesTheStandardVectorsBothWays) {
    // The lengths run from zero to six bytes so that each padding case occurs twice beyond the
    // empty one. "foob" is one full group, "Zm9v", and a lone byte that becomes "Yg==". The empty
    // text has to decode to an empty byte list, not be refused.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(Base64Encode(Of(plain)), encoded);
        EXPECT_EQ(Base64Decode(encoded), Of(plain));
    }
    // Covers each byte value once, including those above 127, where a signed char would go wrong,
    // and those that need '+' and '/'. Since 256 is 85 groups of three and one byte over, the
    // encoded text also ends in padding.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(ServicesWire, Base64RefusesAnythingButTheCanonicalForm) {
    // Among these are missing or surplus padding, whitespace, data after the padding and the URL
    // alphabet's '-' and '_'. "Zh==" and "Zm9=" are subtler: their last letters carry non-zero
    // bits that no byte uses. 'h' is 33, binary 100001, and only its top two bits count, so a
    // lenient decoder would read "Zh==" as "f", just like "Zg==". Refusing it keeps one encoding
    // for each byte string.
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "Zg==Zm9v",
                            "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zm9vY*==", "====", "Zm=v"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Base64Decode(bad));
    }
}

TEST(ServicesWire, ALobbyDecodesWithItsDataEntries) {
    // The body mixes the usual fields with the tolerant cases: an upper-case visibility, an entry
    // with neither visibility nor index, a numeric creation time and an unknown key that must not
    // cause a failure.
    const Lobby lobby = DecodeLobby(R"({
        "id": "L1", "lobbyCode": "ABC123", "name": "新用户", "hostId": "p1", "maxPlayers": 2,
        "availableSlots": 1, "isPrivate": false, "players": [{"id": "p1"}],
        "data": {"RelayJoinCode": {"value": "K7QX2M", "visibility": "PUBLIC", "index": "s1"},
                 "Note": {"value": ""}},
        "created": 1766545200123, "extra": "ignored"})");
    EXPECT_EQ(lobby.id, "L1");
    EXPECT_EQ(lobby.lobbyCode, "ABC123");
    EXPECT_EQ(lobby.name, "新用户");
    EXPECT_EQ(lobby.hostId, "p1");
    EXPECT_EQ(lobby.maxPlayers, 2);
    EXPECT_EQ(lobby.availableSlots, 1);
    EXPECT_FALSE(lobby.isPrivate);
    EXPECT_EQ(lobby.players, std::vector<Player>{Player{"p1"}});
    EXPECT_EQ(lobby.data.at("RelayJoinCode"),
              (DataObject{"K7QX2M", Visibility::Public, DataIndex::S1}));
    // An entry that gives just its value falls back to public visibility and no index, and an
    // empty value is still a value.
    EXPECT_EQ(lobby.data.at("Note"), (DataObject{"", Visibility::Public, DataIndex::None}));
    // The number in the body is kept as text, digit for digit, so callers see one type whether the
    // service sends a number or a string.
    EXPECT_EQ(lobby.created, "1766545200123");
}

// Builds an allocation answer in which the id bytes and the server list can be spoiled separately.
// Both are pasted in as they are, so servers must already be JSON text. The body has no
// hostConnectionData, which the join case at the end of the table depends on.
std::string AllocationBody(const std::string& idBytes, const std::string& servers) {
    const std::vector<std::uint8_t> key(32, 7), data(44, 9);
    return R"({"allocationId": "00010203-0405-0607-0809-0a0b0c0d0e0f", "allocationIdBytes": ")" +
           idBytes + R"(", "key": ")" + Base64Encode(key) + R"(", "connectionData": ")" +
           Base64Encode(data) + R"(", "servers": )" + servers + "}";
}

TEST(ServicesWire, MalformedAnswersNameTheField) {
    const std::string goodId = Base64Encode(std::vector<std::uint8_t>(16, 1));
    const std::string goodServers = R"([{"connectionType": "dtls", "host": "h", "port": 9000}])";
    using Decode = std::function<void(std::string_view)>;
    // The wrappers drop the decoded results, so decoders with different return types fit the one
    // signature the table stores.
    const Decode lobby = [](std::string_view b) { DecodeLobby(b); };
    const Decode query = [](std::string_view b) { DecodeQueryResponse(b); };
    const Decode allocation = [](std::string_view b) { DecodeAllocation(b); };
    const Decode join = [](std::string_view b) { DecodeJoinAllocation(b); };
    const Decode signIn = [](std::string_view b) { DecodeSignIn(b); };
    const Decode regions = [](std::string_view b) { DecodeRegions(b); };
    struct Case {
        const char* what;
        Decode decode;
        std::string body;
        const char* message;
    };
    // Each body has one fault, and the message must give the path to it, with list positions
    // counted from zero: the second region is "regions[1].id". Some faults sit just past a limit.
    // "AAAA*AAA" has a valid length, so the '*' alone spoils it; fifteen bytes are sound base64,
    // so the length check must catch them; 65536 is one above the largest port. 1e3 is a whole
    // number in value but is written as a floating-point one, so it is refused as not an integer.
    const Case cases[] = {
        {"not JSON", signIn, "{\"playerId\":", "the answer is not JSON"},
        {"not an object", signIn, "[1, 2]", "the answer is not a JSON object"},
        {"empty token", signIn, R"({"playerId": "p", "token": ""})", "field \"token\" is empty"},
        {"regions not a list", regions, R"({"regions": {"id": "r"}})",
         "field \"regions\" is not a list"},
        {"region id a number", regions, R"({"regions": [{"id": "a"}, {"id": 3}]})",
         "field \"regions[1].id\" is not a text"},
        {"text count", query,
         R"({"results": [{"id": "L", "lobbyCode": "C", "name": "n", "hostId": "h",
             "maxPlayers": "2", "availableSlots": 1, "isPrivate": false, "players": [],
             "created": "t"}]})",
         "field \"results[0].maxPlayers\" is not an integer"},
        {"negative slots", lobby,
         R"({"id": "L", "lobbyCode": "C", "name": "n", "hostId": "h", "maxPlayers": 2,
             "availableSlots": -1, "isPrivate": false, "players": [], "created": "t"})",
         "field \"availableSlots\" is out of range"},
        {"huge players", lobby,
         R"({"id": "L", "lobbyCode": "C", "name": "n", "hostId": "h", "maxPlayers": 1e3,
             "availableSlots": 1, "isPrivate": false, "players": [], "created": "t"})",
         "field \"maxPlayers\" is not an integer"},
        {"bad visibility", lobby,
         R"({"id": "L", "lobbyCode": "C", "name": "n", "hostId": "h", "maxPlayers": 2,
             "availableSlots": 1, "isPrivate": false, "players": [], "created": "t",
             "data": {"K": {"value": "v", "visibility": "everyone"}}})",
         "field \"data.K.visibility\" is not public, member or private"},
        {"entry without value", lobby,
         R"({"id": "L", "lobbyCode": "C", "name": "n", "hostId": "h", "maxPlayers": 2,
             "availableSlots": 1, "isPrivate": false, "players": [], "created": "t",
             "data": {"K": {"visibility": "public"}}})",
         "field \"data.K.value\" is missing"},
        {"id bytes not base64", allocation, AllocationBody("AAAA*AAA", goodServers),
         "field \"allocationIdBytes\" is not base64"},
        {"short id bytes", allocation,
         AllocationBody(Base64Encode(std::vector<std::uint8_t>(15, 1)), goodServers),
         "field \"allocationIdBytes\" holds 15 bytes, not 16"},
        {"port beyond 16 bits", allocation,
         AllocationBody(goodId, R"([{"connectionType": "udp", "host": "h", "port": 1},
                                    {"connectionType": "dtls", "host": "h", "port": 65536}])"),
         "field \"servers[1].port\" is out of range"},
        {"port zero", allocation,
         AllocationBody(goodId, R"([{"connectionType": "dtls", "host": "h", "port": 0}])"),
         "field \"servers[0].port\" is out of range"},
        {"join without host data", join, AllocationBody(goodId, goodServers),
         "field \"hostConnectionData\" is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.decode(c.body);
            // Reached when the decoder returns normally, which would otherwise pass unnoticed
            // because the check on the message sits in the handler.
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The control for the allocation cases: the same helper with both good parts decodes, so those
    // refusals come from the part that was changed.
    EXPECT_EQ(DecodeAllocation(AllocationBody(goodId, goodServers)).servers.at(0).port, 9000);
}

TEST(ServicesWire, ErrorBodiesBecomeOneSafeLine) {
    EXPECT_EQ(DescribeErrorBody(R"({"error": "the lobby is full"})"), "the lobby is full");
    // Control characters turn into one space each, so "\r\n" leaves two. The escape byte goes the
    // same way, while the printable "[31m" behind it stays.
    EXPECT_EQ(DescribeErrorBody("Bad\r\nGateway\x1b[31m"), "Bad  Gateway [31m");
    // An "error" that is not text is not used; the whole body is shown instead.
    EXPECT_EQ(DescribeErrorBody(R"({"error": 5})"), R"({"error": 5})");
    // 0xff can't occur in UTF-8 and 0xc3 lacks its second byte, so each becomes one question mark.
    // The three valid bytes at the end pass through as a character.
    EXPECT_EQ(DescribeErrorBody("bad \xff\xc3 byte \xe6\xbb\xa1"), "bad ?? byte 满");
    EXPECT_EQ(DescribeErrorBody(""), "");
    std::string longText;
    for (int i = 0; i < 200; ++i) {
        longText += "满";  // three bytes each
    }
    const std::string cut = DescribeErrorBody(R"({"error": ")" + longText + R"("})");
    // The text is 600 bytes long and is cut at 300, which is exactly 100 characters of three
    // bytes, so the cut falls between characters and the dots come on top.
    EXPECT_EQ(cut, longText.substr(0, 300) + "...");
}

TEST(ServicesWire, ServicesUrls) {
    struct Good {
        const char* text;
        const char* schemeHostPort;
        const char* prefix;
    };
    // The scheme is lower-cased, a missing port becomes 80 or 443 by scheme, and IPv6 brackets
    // stay. A trailing slash is dropped, so "/" alone gives an empty prefix and "/api/v1/" gives
    // "/api/v1".
    for (const Good& g :
         {Good{"http://127.0.0.1:8780", "http://127.0.0.1:8780", ""},
          Good{"HTTP://localhost/", "http://localhost:80", ""},
          Good{"https://svc.example.org/api/v1/", "https://svc.example.org:443", "/api/v1"},
          Good{"http://[::1]:9000/x", "http://[::1]:9000", "/x"}}) {
        SCOPED_TRACE(g.text);
        const BaseUrl url = ParseBaseUrl(g.text);
        EXPECT_EQ(url.SchemeHostPort(), g.schemeHostPort);
        EXPECT_EQ(url.pathPrefix, g.prefix);
    }
    struct Bad {
        const char* text;
        const char* why;
    };
    for (const Bad& b :
         {Bad{"127.0.0.1:8780", "expected http://HOST[:PORT][/PATH]"},
          Bad{"ftp://host", "the scheme must be http or https"},
          Bad{"http://user:pw@host", "credentials in the URL are not allowed"},
          Bad{"http://host:0", "the port must be a number from 1 to 65535"},
          Bad{"http://host:65536", "the port must be a number from 1 to 65535"},
          Bad{"http://host:80a", "the port must be a number from 1 to 65535"},
          Bad{"http://host:", "empty port"}, Bad{"http://:80", "missing or malformed host"},
          Bad{"http://ho st", "missing or malformed host"},
          Bad{"http://[::1", "unterminated IPv6 address"},
          Bad{"http://host/?q=1", "a query or fragment is not allowed"},
          Bad{"http://host/a b", "the path must not hold spaces"}}) {
        SCOPED_TRACE(b.text);
        try {
            ParseBaseUrl(b.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // A fragment is enough here, so the parser may put more text around the reason.
            EXPECT_THAT(e.what(), HasSubstr(b.why));
        }
    }
}

}  // namespace
}  // namespace tetrad::services::wire
