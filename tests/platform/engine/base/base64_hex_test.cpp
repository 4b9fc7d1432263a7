// The one base64 and the one hex of the code base: known vectors, and one accepted text per byte
// string (tokens and keys are compared as text elsewhere).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/base/Base64.h"
#include "platform/engine/base/Hex.h"

namespace tetrad {
namespace {

// Each char becomes an unsigned byte, so "\xfb" gives 0xfb even where char is signed.
std::vector<std::uint8_t> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, MatchesTheStandardVectorsBothWaysInBothAlphabets) {
    struct Vector {
        std::string plain;
        const char* standard;
        const char* url;
    };
    // In the last row fb ff splits into the six-bit values 62, 63 and 60. The first two are the
    // only ones the alphabets write differently: + and / against - and _.
    const Vector vectors[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.standard);
        EXPECT_EQ(EncodeBase64(Bytes(v.plain)), v.standard);
        EXPECT_EQ(DecodeBase64(v.standard), Bytes(v.plain));
        EXPECT_EQ(EncodeBase64Url(Bytes(v.plain)), v.url);
        EXPECT_EQ(DecodeBase64Url(v.url), Bytes(v.plain));
    }
    // Covers every byte value; 256 is 85 groups of three and one byte over, so the padded ending
    // is used too.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
    EXPECT_EQ(DecodeBase64Url(EncodeBase64Url(all)), all);
}

TEST(Base64, RefusesEveryTextButTheCanonicalOne) {
    // Zh== fails because h is 33, binary 100001, and its low four bits belong to no byte; only
    // Zg== leaves them zero. Zm9= fails likewise on its low two bits.
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v====", "Z===", "Zg==Zm9v",
                            "Zh==", "Zm9=", "Zm-v", "Zm_v", "Zm9vY*==", "====", "Zm=v", "-_8="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64(bad));
    }
    // Here padding itself is an error, and a lone A carries six bits, too few for a byte.
    for (const char* bad : {"Zg==", "+/8", "Zh", "A", "Zm9v\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DecodeBase64Url(bad));
    }
}

TEST(Hex, WritesLowerCaseAndReadsEitherCase) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x1f, 0xa0, 0xff};
    EXPECT_EQ(ToHex(bytes), "001fa0ff");
    EXPECT_EQ(FromHex("001fa0ff"), bytes);
    EXPECT_EQ(FromHex("001FA0FF"), bytes);
    EXPECT_EQ(FromHex(""), std::vector<std::uint8_t>{});
    // Only the first has an odd length; the others must be caught by their characters.
    for (const char* bad : {"0", "0g", "zz", "00 1", "-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(FromHex(bad));
    }
}

}  // namespace
}  // namespace tetrad
