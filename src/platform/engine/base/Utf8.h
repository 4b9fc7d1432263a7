#pragma once
// Byte-safe helpers for UTF-8 texts. A well-formed sequence counts as one character; any byte
// that does not start one (stray continuation, overlong form, surrogate, cut-off tail) counts as
// one character of its own, so malformed input is measured and cut without being lost or grown.
#include <cstddef>
#include <string>
#include <string_view>

namespace tetrad {

// Length in bytes of the character that starts at text[pos] (1 for a malformed byte).
std::size_t Utf8CharLength(std::string_view text, std::size_t pos);

// Number of characters (code points) in text.
std::size_t Utf8Length(std::string_view text);

// True when every byte belongs to a well-formed sequence.
bool Utf8Valid(std::string_view text);

// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string Utf8TruncateBytes(std::string_view text, std::size_t maxBytes);

// The first maxChars characters of text.
std::string Utf8TruncateChars(std::string_view text, std::size_t maxChars);

// Text from outside made fit for one log line: control characters (C0, DEL, C1) and malformed
// bytes become \xNN and a backslash "\\", so a request can neither end a line nor send a terminal
// escape, and every escape reads back unambiguously.
std::string EscapeForLog(std::string_view text);

}  // namespace tetrad
