/*
 * Checks the UTF-8 helpers with tables of input and expected output: counting and validation,
 * truncation by bytes or characters, and escaping for the log. One rule runs through them: a
 * malformed byte is a unit of its own, so bad input is counted, cut or escaped byte by byte and
 * not rejected.
 */
#include "platform/engine/base/Utf8.h"

#include <gtest/gtest.h>

namespace tetrad {
namespace {

TEST(Utf8, CountsCodePointsAndTreatsMalformedBytesAsOneEach) {
    struct Case {
        std::string text;
        std::size_t length;
        bool valid;
    };
    // In the last case the literal is split because a "b" right after \xB8 would be read as
    // another hex digit.
    const Case cases[] = {
        {"", 0, true},
        {"ABC", 3, true},
        {"新用户", 3, true},
        {"é中🀄", 3, true},               // 2, 3 and 4 bytes
        {"\x80", 1, false},              // stray continuation byte
        {"\xC0\xAF", 2, false},          // overlong '/'
        {"\xED\xA0\x80", 3, false},      // surrogate half
        {"\xF4\x90\x80\x80", 4, false},  // above U+10FFFF
        {"\xE4\xB8", 2, false},          // cut-off tail of "中"
        {"a\xE4\xB8"
         "b",
         4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(Utf8Length(c.text), c.length);
        EXPECT_EQ(Utf8Valid(c.text), c.valid);
    }
}

TEST(Utf8, TruncationNeverSplitsACharacter) {
    const std::string ten = "一二三四五六七八九十";  // 30 bytes
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    // Each numeral takes 3 bytes. With "ab" in front, 2 + 27 fills the 29 bytes exactly; with
    // "abc", 3 + 27 would be 30, so only eight numerals fit.
    const Case cases[] = {
        {ten, 29, "一二三四五六七八九"},
        {ten, 30, ten},
        {"a" + ten, 29, "a一二三四五六七八九"},
        {"ab" + ten, 29, "ab一二三四五六七八九"},
        {"abc" + ten, 29, "abc一二三四五六七八"},
        {"🀄🀄", 7, "🀄"},
        {"🀄", 3, ""},
        {"abc", 0, ""},
        {"ab\xE4\xB8", 3, "ab\xE4"},  // a malformed byte is a unit of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " to " + std::to_string(c.maxBytes));
        const std::string cut = Utf8TruncateBytes(c.text, c.maxBytes);
        EXPECT_EQ(cut, c.expected);
        EXPECT_LE(cut.size(), c.maxBytes);
    }

    EXPECT_EQ(Utf8TruncateChars(ten + "abc", 10), ten);
    // The limit counts characters, not bytes: the two kept here take 1 + 4 bytes.
    EXPECT_EQ(Utf8TruncateChars("a🀄b", 2), "a🀄");
    EXPECT_EQ(Utf8TruncateChars("ab", 5), "ab");
    EXPECT_EQ(Utf8TruncateChars("\xFF\xFE"
                                "x",
                                2),
              "\xFF\xFE");
}

TEST(Utf8, LogEscapingLeavesNoLineBreakOrTerminalEscape) {
    // U+009B is valid UTF-8 but still escaped, as it can start a terminal sequence; U+00A0 lies
    // just past the control range and stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /v1/lobbies", "GET /v1/lobbies"},
        {"新用户 ok", "新用户 ok"},
        {"a\nfake 200\r\n", "a\\x0afake 200\\x0d\\x0a"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"csi \xc2\x9b!", "csi \\xc2\\x9b!"},  // C1 control, as UTF-8
        {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
        {"bad \xff\xe4\xb8", "bad \\xff\\xe4\\xb8"},
        {"back\\x0a", "back\\\\x0a"},  // a literal backslash cannot pass for an escape
        {std::string("nul\0end", 7), "nul\\x00end"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(EscapeForLog(text), expected);
    }
}

}  // namespace
}  // namespace tetrad
