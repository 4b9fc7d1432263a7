#pragma once
// A snapshot of a player record: for the player card, the game screens and the online opponent.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace tetrad {

// A text of at most 29 bytes of UTF-8, for a record's network form (a fixed 32-byte slot). Longer
// texts are cut at the last whole character that fits, whichever way they are assigned.
class FixedText {
  public:
    static constexpr std::size_t kMaxBytes = 29;

    FixedText() = default;
    FixedText(std::string_view text);  // NOLINT: implicit on purpose, it only ever shortens
    FixedText(const std::string& text) : FixedText(std::string_view(text)) {}
    FixedText(const char* text) : FixedText(std::string_view(text)) {}

    const std::string& str() const { return text_; }
    operator std::string_view() const { return text_; }
    std::size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    bool operator==(const FixedText&) const = default;
    friend bool operator==(const FixedText& a, std::string_view b) { return a.text_ == b; }
    friend bool operator==(const FixedText& a, const std::string& b) { return a.text_ == b; }
    friend bool operator==(const FixedText& a, const char* b) { return a.text_ == b; }
    friend std::ostream& operator<<(std::ostream& os, const FixedText& t) { return os << t.text_; }

  private:
    std::string text_;
};

class User {
  public:
    int level = 0;  // grade 0..10
    int score = 0;
    float winPer = 0.0f;  // 0..1
    int totalRound = 0;   // online games begun
    // Whole, as stored: a ten-character Chinese name is 30 bytes. Only the network form is cut.
    std::string name;
    std::string title;

    // An empty record: numbers 0, texts empty.
    User() = default;
    // The local player's stored record; the argument is not used.
    explicit User(int a);
    // The current simulated opponent's record.
    static User FromNetFalseUser();

    bool operator==(const User&) const = default;
};

}  // namespace tetrad
