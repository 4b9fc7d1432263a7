#include "profile/NetFalseUser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>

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

struct Record {
    std::array<std::string, 3> parts;  // as read, so untouched fields are written back verbatim
    std::array<int, 3> values{};
};

bool ParseInt(std::string_view text, int* out) {
    const char* end = text.data() + text.size();
    const auto res = std::from_chars(text.data(), end, *out);
    return !text.empty() && res.ec == std::errc() && res.ptr == end;
}

// Exactly three decimal integers separated by ","; anything else is damage.
std::optional<Record> Parse(std::string_view value) {
    Record r;
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        const std::size_t comma = value.find(',', start);
        const std::string_view part = value.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (i >= r.parts.size() || !ParseInt(part, &r.values[i])) {
            return std::nullopt;
        }
        r.parts[i] = std::string(part);
        if (comma == std::string_view::npos) {
            return i + 1 == r.parts.size() ? std::optional<Record>(r) : std::nullopt;
        }
        start = comma + 1;
    }
}

// The current opponent's record. A damaged value is logged with the caller's text, reset to
// the empty record and read as that.
template <typename ErrorText>
Record Load(ErrorText errorText) {
    const std::string value = NetFalseUser::GetInfo();
    if (auto r = Parse(value)) {
        return *r;
    }
    Log::Error(errorText(value));
    Settings::SetString(NetFalseUser::name, kEmptyRecord);
    return *Parse(kEmptyRecord);
}

template <typename ErrorText>
void Update(std::size_t field, std::int64_t delta, ErrorText errorText) {
    Record r = Load(errorText);
    const std::int64_t next = std::clamp<std::int64_t>(r.values[field] + delta, INT_MIN, INT_MAX);
    r.parts[field] = std::to_string(next);
    Settings::SetString(NetFalseUser::name, r.parts[0] + "," + r.parts[1] + "," + r.parts[2]);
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

void NetFalseUser::AddScore(int type) {
    Update(kScore, static_cast<std::int64_t>(type) * Rms::score_round,
           [](const std::string& value) { return "info=" + value + "name=" + name; });
}

int NetFalseUser::GetRounds() {
    return Load(InfoText).values[kPlayed];
}

float NetFalseUser::GetWinPer() {
    const Record r = Load(InfoText);
    if (r.values[kPlayed] == 0) {
        return 0.0f;
    }
    return static_cast<float>(r.values[kWon]) / static_cast<float>(r.values[kPlayed]);
}

int NetFalseUser::GetScore() {
    return Load([](const std::string& value) { return "err info=" + value + "name=" + name; })
        .values[kScore];
}

int NetFalseUser::GetGrade() {
    return Rms::GradeOf(GetScore());
}

std::string NetFalseUser::GetTitle() {
    return Rms::TitleOf(GetGrade());
}

}  // namespace tetrad
