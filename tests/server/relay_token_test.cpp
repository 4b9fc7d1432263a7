/*
 * Pins down the token's byte layout, its decoding rules, the key derived from it, the text form of
 * allocation tags and the numbering of a host's clients. The token tests start from two fixed
 * tokens, encode them and then alter single bytes to see what decoding or key derivation makes of
 * the change. The numbering test runs a table of held numbers and starting points.
 */
#include "relay/RelayToken.h"

#include <gtest/gtest.h>

#include <set>

#include "relay/ConnectionNumbers.h"

namespace tetrad::relay {
namespace {

RelayToken ClientToken() {
    RelayToken token;
    token.role = Role::Client;
    // The id runs 00 to 0F and the host tag F0 to FF, so a shifted or swapped field shows in the
    // byte checks.
    for (std::uint8_t i = 0; i < 16; ++i) {
        token.allocationId[i] = i;
        token.hostAllocationTag[i] = static_cast<std::uint8_t>(0xF0 | i);
    }
    token.expiresAt = 0x0102030405060708ULL;
    token.relayNode = 0xABCD;
    return token;
}

RelayToken HostToken() {
    RelayToken token = ClientToken();
    token.role = Role::Host;
    // Decoding gives a host its own id as host tag, so the token must start that way to compare
    // equal after a round trip.
    token.hostAllocationTag = token.allocationId;
    token.maxClients = 0x0102;
    return token;
}

TEST(RelayToken, EncodesTheDocumentedLayoutAndDecodesBack) {
    const RelayToken client = ClientToken();
    const TokenBytes bytes = client.Encode();
    // The 44 bytes are version, role, id (2 to 17), host tag (18 to 33), expiry (34 to 41) and
    // node (42 and 43), with numbers high byte first.
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[17], 0x0F);
    EXPECT_EQ(bytes[18], 0xF0);
    EXPECT_EQ(bytes[34], 0x01);
    EXPECT_EQ(bytes[41], 0x08);
    EXPECT_EQ(bytes[42], 0xAB);
    EXPECT_EQ(bytes[43], 0xCD);
    EXPECT_EQ(RelayToken::Decode(bytes), client);

    // A host's token carries how many clients it admits where a client's names its host.
    const RelayToken host = HostToken();
    const TokenBytes hostBytes = host.Encode();
    EXPECT_EQ(hostBytes[1], 0);
    EXPECT_EQ(hostBytes[18], 0x01);
    EXPECT_EQ(hostBytes[19], 0x02);
    for (std::size_t i = 20; i < 34; ++i) {
        EXPECT_EQ(hostBytes[i], 0) << i;
    }
    EXPECT_EQ(RelayToken::Decode(hostBytes), host);
}

TEST(RelayToken, FirstVersionTokensStillDecodeAndTheirHostsAdmitAnyNumberOfClients) {
    const RelayToken host = HostToken();
    TokenBytes bytes = host.Encode();
    bytes[0] = RelayToken::kLegacyVersion;
    // The older layout has the host's own id at bytes 18 to 33, so this overwrites the client
    // count 01 02 and the zeros after it.
    std::copy(host.allocationId.begin(), host.allocationId.end(), bytes.begin() + 18);
    const auto legacy = RelayToken::Decode(bytes);
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->maxClients, RelayToken::kLegacyMaxClients);
    EXPECT_EQ(legacy->hostAllocationTag, host.allocationId);
    // It encodes as it came, so the relay derives the key its owner was given.
    EXPECT_EQ(legacy->Encode(), bytes);
    // A first-version host token had to name itself as the host.
    bytes[20] ^= 1;
    EXPECT_FALSE(RelayToken::Decode(bytes));
    TokenBytes client = ClientToken().Encode();
    client[0] = RelayToken::kLegacyVersion;
    EXPECT_EQ(RelayToken::Decode(client)->hostAllocationTag, ClientToken().hostAllocationTag);
}

TEST(RelayToken, RefusesMalformedTokens) {
    TokenBytes bytes = ClientToken().Encode();
    // One byte short of the full 44.
    EXPECT_FALSE(RelayToken::Decode(std::span(bytes).first(43)));
    TokenBytes badVersion = bytes;
    badVersion[0] = 3;
    EXPECT_FALSE(RelayToken::Decode(badVersion));
    TokenBytes badRole = bytes;
    badRole[1] = 7;
    EXPECT_FALSE(RelayToken::Decode(badRole));
    // A host token has nothing but its client count where a client's names the host.
    TokenBytes hostOfOther = bytes;
    // Only the role changes, so the client's host tag stays in place and its bytes from 20 on, F2
    // and up, are not the zeros a host token needs.
    hostOfOther[1] = 0;
    EXPECT_FALSE(RelayToken::Decode(hostOfOther));
}

TEST(RelayToken, KeyDependsOnEveryTokenByteAndTheSecret) {
    const std::vector<std::uint8_t> secret(32, 7);
    const TokenBytes bytes = ClientToken().Encode();
    const Key key = DeriveKey(secret, bytes);
    EXPECT_TRUE(KeysEqual(key, DeriveKey(secret, bytes)));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        TokenBytes changed = bytes;
        // The altered bytes need not decode: version 2 becomes 3 here, yet a key is still derived
        // from them.
        changed[i] ^= 1;
        EXPECT_FALSE(KeysEqual(key, DeriveKey(secret, changed))) << "byte " << i;
    }
    std::vector<std::uint8_t> otherSecret = secret;
    otherSecret[31] ^= 1;
    EXPECT_FALSE(KeysEqual(key, DeriveKey(otherSecret, bytes)));
    // A matching prefix is not enough; the lengths must agree too.
    EXPECT_FALSE(KeysEqual(key, std::span(key).first(31)));
}

TEST(RelayToken, HexAndUuidTextsRoundTrip) {
    const AllocationTag id = ClientToken().hostAllocationTag;
    EXPECT_EQ(ToUuid(id), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
    EXPECT_EQ(FromUuid(ToUuid(id)), id);
    EXPECT_EQ(FromUuid("F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF"), id);
    // In turn: empty, no dashes, a last digit that is not hex, and an underscore where the last
    // dash belongs.
    for (const char* bad :
         {"", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfefg",
          "f0f1f2f3-f4f5-f6f7-f8f9_fafbfcfdfeff"}) {
        EXPECT_FALSE(FromUuid(bad)) << bad;
    }
    EXPECT_NE(RandomAllocationTag(), RandomAllocationTag());
}

// A host's clients are numbered 1, 2, ...; after 65535 the numbering wraps round, and a number a
// live client still holds is never given to a second one.
TEST(ConnectionNumbers, CountFromOneWrapPastZeroAndSkipWhatIsHeld) {
    struct Case {
        std::set<std::uint16_t> held;
        std::uint16_t next;
        std::optional<std::uint16_t> taken;
        std::uint16_t nextAfter;
    };
    std::set<std::uint16_t> allBut7, all;
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and never end the
    // loop.
    for (int n = 1; n <= 65535; ++n) {
        all.insert(static_cast<std::uint16_t>(n));
        if (n != 7) {
            allBut7.insert(static_cast<std::uint16_t>(n));
        }
    }
    // Zero is never handed out: taking 65535 leaves next at 0, and a start at 0 yields 1. With
    // 65535, 1 and 2 held, a start at 65535 passes over them and 0 to give 3, leaving 4. With all
    // numbers held nothing is taken and next stays at 42.
    const std::vector<Case> cases = {
        {{}, 1, 1, 2},
        {{}, 0, 1, 2},
        {{}, 65535, 65535, 0},
        {{1, 2, 3}, 65535, 65535, 0},
        {{65535, 1, 2}, 65535, 3, 4},
        {allBut7, 100, 7, 8},
        {all, 42, std::nullopt, 42},
    };
    for (const Case& c : cases) {
        // A copy, since the call moves next forward and the table entry is const.
        std::uint16_t next = c.next;
        EXPECT_EQ(TakeConnectionNumber(c.held, next), c.taken) << "from " << c.next;
        EXPECT_EQ(next, c.nextAfter) << "from " << c.next;
    }
}

}  // namespace
}  // namespace tetrad::relay
