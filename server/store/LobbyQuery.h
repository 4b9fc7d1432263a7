#pragma once
// The query's filters and order, evaluated the same way by every store. Stores hand candidates
// over in creation order; when the query is ordered by creation first, reading stops as soon as
// enough lobbies passed.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/Store.h"

namespace tetrad::store {

bool PassesFilters(const LobbyRecord& lobby, const wire::QueryRequest& query);
// Strict weak order of the query (creation time, newest first, when it names none; the id breaks
// ties so that the result never depends on the store).
bool ComesBefore(const LobbyRecord& a, const LobbyRecord& b, const wire::QueryRequest& query);
// What a lobby holds in a data index slot as queries see it (a public entry only): S1..S5 a text,
// N1..N5 a number; nothing when it holds none (or, for N, no number).
std::optional<std::string> TextInSlot(const LobbyRecord& lobby, const std::string& slot);
std::optional<double> NumberInSlot(const LobbyRecord& lobby, const std::string& slot);
// The operand of a filter as the query compares it: Created as microseconds, the numeric fields
// as numbers; nothing for a text field or a value that does not parse.
std::optional<double> NumericOperand(const wire::QueryFilter& filter);
// True when the query's filters refuse every full lobby, so only open ones need reading.
bool NeedsFreePlace(const wire::QueryRequest& query);
// True when the query is ordered by creation time first; `newestFirst` tells which way.
bool OrderedByCreation(const wire::QueryRequest& query, bool& newestFirst);

// How a store reads its candidates for a query: newest or oldest first (newest when the query's
// first order is not by creation), only the lobbies with a free place or all, so many a batch.
struct CandidateScan {
    bool newestFirst = true;
    bool openOnly = false;
    int batchSize = 8;
};
CandidateScan PlanCandidateScan(const wire::QueryRequest& query, int limit);

// How the candidates a store hands over are ordered: in creation order (the way
// OrderedByCreation says), in the order of the query's first key, in the query's whole order, or
// in none. Reading stops as soon as no later candidate can belong in the result.
enum class CandidateOrder { Creation, FirstKey, Exact, None };

// Reads batches of candidates until `next` gives an empty batch or the result is complete.
using CandidateBatches = std::function<std::vector<LobbyRecord>()>;
std::vector<LobbyRecord> RunQuery(const wire::QueryRequest& query, int limit,
                                  const CandidateBatches& next);
std::vector<LobbyRecord> RunQuery(const wire::QueryRequest& query, int limit,
                                  const CandidateBatches& next, CandidateOrder order);
// True when both lobbies hold the same value of `field`, or neither holds one.
bool SameValue(const LobbyRecord& a, const LobbyRecord& b, const std::string& field);

}  // namespace tetrad::store
