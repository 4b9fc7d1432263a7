#include "profile/NetFalseUser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "platform/engine/base/Settings.h"
#include "profile/Rms.h"

namespace tetrad {
namespace {

constexpr std::string_view kEmptyRecord = "0,0,0";
constexpr std::size_t kPlayed = 0;
constexpr std::size_t kWon = 1;
constexpr std::size_t kScore = 2;

// A value split at every ",". Fields beyond the third are carried but never written back.
struct Record {
    std::vector<std::string> parts;

    bool AtLeastThree() const { return parts.size() >= 3; }
    std::optional<int> Field(std::size_t i) const;
    std::string Text() const { return parts[0] + "," + parts[1] + "," + parts[2]; }
};

bool ParseInt(std::string_view text, int* out) {
    const char* end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, *out);
    return !text.empty() && res.ec == std::errc() && res.ptr == end;
}

std::optional<int> Record::Field(std::size_t i) const {
    int v = 0;
    if (i >= parts.size() || !ParseInt(parts[i], &v)) {
        return std::nullopt;
    }
    return v;
}

Record Split(std::string_view value) {
    Record r;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) {
            r.parts.emplace_back(value.substr(start));
            return r;
        }
        r.parts.emplace_back(value.substr(start, comma - start));
        start = comma + 1;
    }
}

// The record is beyond use: start it again from the empty one.
Record Reset() {
    Settings::SetString(NetFalseUser::name, kEmptyRecord);
    return Split(kEmptyRecord);
}

// The current opponent's record, split. Anything but three fields is logged with the caller's
// text; with fewer than three, or with one of the `used` fields not an integer, the value cannot
// serve and is reset. A fourth field and beyond are ignored.
template <typename ErrorText>
Record Load(std::initializer_list<std::size_t> used, ErrorText errorText) {
    const std::string value = NetFalseUser::GetInfo();
    Record r = Split(value);
    const bool logged = r.parts.size() != 3;
    if (logged) {
        Log::Error(errorText(value));
    }
    const bool usable =
        r.AtLeastThree() && std::all_of(used.begin(), used.end(),
                                        [&](std::size_t i) { return r.Field(i).has_value(); });
    if (usable) {
        return r;
    }
    if (!logged) {
        Log::Error(errorText(value));
    }
    return Reset();
}

template <typename ErrorText>
void Update(std::size_t field, std::int64_t delta, ErrorText errorText) {
    Record r = Load({field}, errorText);
    const std::int64_t next = std::clamp<std::int64_t>(*r.Field(field) + delta, INT_MIN, INT_MAX);
    r.parts[field] = std::to_string(next);
    Settings::SetString(NetFalseUser::name, r.Text());
}

std::string InfoText(const std::string& value) {
    return "info=" + value;
}

}  // namespace

std::string NetFalseUser::GetNetFlaseUserName() {
    const int i = Random::Range(0, 30);
    name = std::string(names[static_cast<std::size_t>(i)]);
    return name;
}

std::string NetFalseUser::GetInfo() {
    return Settings::GetString(name, kEmptyRecord);
}

void NetFalseUser::AddRound() {
    Update(kPlayed, 1, InfoText);
}

void NetFalseUser::AddWinRound() {
    Update(kWon, 1, [](const std::string& value) { return name + ":info=" + value; });
}

void NetFalseUser::SettleGame(GameOutcome outcome) {
    if (outcome == GameOutcome::Win) {
        AddScore(1);
    } else if (outcome == GameOutcome::Loss) {
        AddScore(-1);
    }
    AddRound();
    if (outcome == GameOutcome::Win) {
        AddWinRound();
    }
}

void NetFalseUser::AddScore(int type) {
    Update(kScore, static_cast<std::int64_t>(type) * Rms::score_round,
           [](const std::string& value) { return "info=" + value + "name=" + name; });
}

int NetFalseUser::GetRounds() {
    return *Load({kPlayed}, InfoText).Field(kPlayed);
}

float NetFalseUser::GetWinPer() {
    const Record r = Load({kPlayed, kWon}, InfoText);
    const int played = *r.Field(kPlayed);
    if (played == 0) {
        return 0.0f;
    }
    return static_cast<float>(*r.Field(kWon)) / static_cast<float>(played);
}

// Only the score field is checked: other fields may be anything, and nothing is logged for them.
int NetFalseUser::GetScore() {
    const std::string value = GetInfo();
    if (const auto score = Split(value).Field(kScore)) {
        return *score;
    }
    Log::Error("err info=" + value + "name=" + name);
    Reset();
    return 0;
}

int NetFalseUser::GetGrade() {
    return Rms::GradeOf(GetScore());
}

std::string NetFalseUser::GetTitle() {
    return Rms::TitleOf(GetGrade());
}

}  // namespace tetrad
