/*
 * Decides which lobbies answer a query and in what order. ValueOf and FilterOperand bring a
 * lobby's field and a filter's text into the same number-or-text form, Compare orders two such
 * values, and Holds applies the operator to the outcome. PassesFilters and ComesBefore build on
 * these. RunQuery pulls batches from the caller's function, filters them, stops early where the
 * arrival order allows it and sorts what it kept. PlanCandidateScan tells a store beforehand which
 * candidates to read and in which direction.
 */
#include "store/LobbyQuery.h"

#include <algorithm>
#include <optional>

namespace tetrad::store {
namespace {

// The value of a field as the query compares it: a number or a text; nothing when the lobby has
// no public entry in that index slot.
struct FieldValue {
    bool isNumber = true;
    double number = 0;
    std::string text;
};

std::optional<FieldValue> ValueOf(const LobbyRecord& lobby, const std::string& field) {
    if (field == wire::kFieldAvailableSlots) {
        return FieldValue{true, static_cast<double>(lobby.AvailableSlots()), {}};
    }
    if (field == wire::kFieldMaxPlayers) {
        return FieldValue{true, static_cast<double>(lobby.maxPlayers), {}};
    }
    if (field == wire::kFieldCreated) {
        // A double holds whole numbers exactly up to 2^53, some 285 years in microseconds, so
        // creation times within that compare without rounding.
        return FieldValue{true, static_cast<double>(lobby.created), {}};
    }
    if (field == wire::kFieldName) {
        return FieldValue{false, 0, lobby.name};
    }
    // Only public entries take part, so a filter never reveals a hidden value.
    for (const auto& [key, entry] : lobby.data) {
        // The first public entry in the slot settles the answer: when an N slot's value does not
        // parse, the lobby counts as having none, and later entries are not tried.
        if (entry.index == field && entry.visibility == wire::kVisibilityPublic) {
            if (field[0] == 'N') {
                auto n = wire::ParseNumber(entry.value, false);
                if (!n) {
                    return std::nullopt;
                }
                return FieldValue{true, *n, {}};
            }
            return FieldValue{false, 0, entry.value};
        }
    }
    return std::nullopt;
}

std::optional<FieldValue> FilterOperand(const wire::QueryFilter& filter) {
    if (filter.field == wire::kFieldCreated) {
        auto t = wire::ParseTimestamp(filter.value);
        if (!t) {
            return std::nullopt;
        }
        return FieldValue{true, static_cast<double>(*t), {}};
    }
    if (wire::IsNumericQueryField(filter.field)) {
        // The flag is false for the N slots, as in ValueOf, so that operand and stored value are
        // parsed alike.
        auto n = wire::ParseNumber(filter.value, filter.field[0] != 'N');
        if (!n) {
            return std::nullopt;
        }
        return FieldValue{true, *n, {}};
    }
    return FieldValue{false, 0, filter.value};
}

// -1, 0 or 1.
int Compare(const FieldValue& a, const FieldValue& b) {
    // Only the kind of `a` is looked at, so both sides must be of one kind: a text in `b` would
    // count as the number 0.
    if (a.isNumber) {
        return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    }
    // Texts compare byte by byte, so "10" comes before "9".
    const int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool Holds(int c, const std::string& op) {
    if (op == "EQ")
        return c == 0;
    if (op == "NE")
        return c != 0;
    if (op == "LT")
        return c < 0;
    if (op == "LE")
        return c <= 0;
    if (op == "GT")
        return c > 0;
    if (op == "GE")
        return c >= 0;
    // An unknown operator holds for nothing, so a filter with one refuses every lobby.
    return false;
}

}  // namespace

bool PassesFilters(const LobbyRecord& lobby, const wire::QueryRequest& query) {
    if (lobby.isPrivate) {
        return false;
    }
    for (const auto& filter : query.filters) {
        auto value = ValueOf(lobby, filter.field);
        auto operand = FilterOperand(filter);
        // A lobby without the value fails even an NE filter, and an operand that does not parse
        // refuses every lobby.
        if (!value || !operand || !Holds(Compare(*value, *operand), filter.op)) {
            return false;
        }
    }
    return true;
}

bool ComesBefore(const LobbyRecord& a, const LobbyRecord& b, const wire::QueryRequest& query) {
    for (const auto& order : query.order) {
        auto va = ValueOf(a, order.field);
        auto vb = ValueOf(b, order.field);
        if (!va || !vb) {
            // The key's direction is not asked here: a missing value comes last in descending
            // order too. When both lack it, the next key decides.
            if (va.has_value() != vb.has_value()) {
                return va.has_value();  // lobbies without the value come last
            }
            continue;
        }
        const int c = Compare(*va, *vb);
        if (c != 0) {
            return order.asc ? c < 0 : c > 0;
        }
    }
    if (a.created != b.created) {
        return a.created > b.created;
    }
    return a.id < b.id;
}

std::optional<std::string> TextInSlot(const LobbyRecord& lobby, const std::string& slot) {
    auto value = ValueOf(lobby, slot);
    if (!value || value->isNumber) {
        return std::nullopt;
    }
    return value->text;
}

std::optional<double> NumberInSlot(const LobbyRecord& lobby, const std::string& slot) {
    auto value = ValueOf(lobby, slot);
    if (!value || !value->isNumber) {
        return std::nullopt;
    }
    return value->number;
}

std::optional<double> NumericOperand(const wire::QueryFilter& filter) {
    auto operand = FilterOperand(filter);
    if (!operand || !operand->isNumber) {
        return std::nullopt;
    }
    return operand->number;
}

bool NeedsFreePlace(const wire::QueryRequest& query) {
    for (const auto& filter : query.filters) {
        if (filter.field != wire::kFieldAvailableSlots) {
            continue;
        }
        auto operand = FilterOperand(filter);
        // Tries a lobby with 0 free places against the filter. GT 0 refuses it, so full lobbies
        // need no reading; GE 0 lets it pass. One refusing filter is enough, as a lobby must pass
        // them all.
        if (operand && !Holds(Compare(FieldValue{true, 0, {}}, *operand), filter.op)) {
            return true;
        }
    }
    return false;
}

bool OrderedByCreation(const wire::QueryRequest& query, bool& newestFirst) {
    if (query.order.empty()) {
        // Matches the tie-break in ComesBefore, which puts the newest first when no key decides.
        newestFirst = true;
        return true;
    }
    if (query.order.front().field == wire::kFieldCreated) {
        newestFirst = !query.order.front().asc;
        return true;
    }
    // `newestFirst` stays as the caller set it; PlanCandidateScan relies on that to keep its
    // default of true.
    return false;
}

// The batch size stays between 8 and 256: a limit of 4 gives 6, raised to 8; 20 gives 30; 200
// gives 300, cut to 256.
CandidateScan PlanCandidateScan(const wire::QueryRequest& query, int limit) {
    CandidateScan scan;
    OrderedByCreation(query, scan.newestFirst);
    scan.openOnly = NeedsFreePlace(query);
    // Half as many again as wanted, as some candidates fail the filters.
    scan.batchSize = std::max(8, std::min(limit + limit / 2, 256));
    return scan;
}

bool SameValue(const LobbyRecord& a, const LobbyRecord& b, const std::string& field) {
    auto va = ValueOf(a, field);
    auto vb = ValueOf(b, field);
    if (!va || !vb) {
        return va.has_value() == vb.has_value();
    }
    return Compare(*va, *vb) == 0;
}

std::vector<LobbyRecord> RunQuery(const wire::QueryRequest& query, int limit,
                                  const CandidateBatches& next) {
    // The direction found here is dropped: the batches must already arrive in it, or reading would
    // stop too early.
    bool newestFirst = true;
    return RunQuery(
        query, limit, next,
        OrderedByCreation(query, newestFirst) ? CandidateOrder::Creation : CandidateOrder::None);
}

std::vector<LobbyRecord> RunQuery(const wire::QueryRequest& query, int limit,
                                  const CandidateBatches& next, CandidateOrder order) {
    const bool streaming = order != CandidateOrder::None;
    // Candidates equal to the last one found in what they arrive ordered by may still belong.
    const auto tied = [&](const LobbyRecord& a, const LobbyRecord& b) {
        // Arrival order is already the final order, so nothing after the last one wanted can
        // displace it.
        if (order == CandidateOrder::Exact) {
            return false;
        }
        if (order == CandidateOrder::FirstKey && !query.order.empty()) {
            return SameValue(a, b, query.order.front().field);
        }
        return a.created == b.created;
    };
    const auto before = [&](const LobbyRecord& a, const LobbyRecord& b) {
        return ComesBefore(a, b, query);
    };
    std::vector<LobbyRecord> found;
    const std::size_t wanted = limit > 0 ? static_cast<std::size_t>(limit) : 0;
    if (wanted == 0) {
        return found;
    }
    bool done = false;
    while (!done) {
        std::vector<LobbyRecord> batch = next();
        // An empty batch means the end, so `next` must itself read on past pages that yield
        // nothing, or later candidates would be lost.
        if (batch.empty()) {
            break;
        }
        for (auto& lobby : batch) {
            // Once enough are found, only lobbies created at the same instant as the last one
            // can still belong in the result (the later keys decide between them).
            if (streaming && found.size() >= wanted && !tied(lobby, found.back())) {
                // `found` is still in arrival order, as sorting waits until after the loop, so its
                // last element marks the edge. With limit 2 and creation times 9, 7, 7, 5, all
                // passing, the second 7 is still taken and the 5 ends the reading.
                done = true;
                break;
            }
            if (PassesFilters(lobby, query)) {
                found.push_back(std::move(lobby));
            }
        }
    }
    // Without a known arrival order the loop ran to the end, and this sort picks the best of all
    // matches. Otherwise it settles the ties by the later keys, and the cut below drops the
    // surplus.
    std::stable_sort(found.begin(), found.end(), before);
    if (found.size() > wanted) {
        found.resize(wanted);
    }
    return found;
}

}  // namespace tetrad::store
