/*
 * Turns the API's body types into JSON and back, refusing input that does not fit. Decoding runs
 * through small readers that carry a path: Required or Member picks a value out of an object, a
 * typed reader such as String or IntegerIn checks and converts it, and the first failure throws
 * WireError with the path built so far. Data entries and lobbies have shared readers, whose strict
 * flag separates the limits on requests from the looser reading of lobbies. No state survives a
 * call, but a throw can leave the output half filled, so a caller should drop it as Decode does.
 * The time and number parsers return nullopt instead of throwing.
 */
#include "platform/wire/Wire.h"

#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/engine/base/Base64.h"
#include "platform/engine/base/Utf8.h"

namespace tetrad::wire {

using nlohmann::json;

// The base class is initialised before field_, so the message is built while `field` still holds
// its text and only then is the text moved out. An empty field leaves the problem as the whole
// sentence.
WireError::WireError(std::string field, const std::string& problem)
    : std::runtime_error(field.empty() ? problem : "field \"" + field + "\": " + problem),
      field_(std::move(field)) {}

namespace {

// Extends a path by a member name. At the root there is no leading dot, so "name" stays "name",
// while "filters[2]" and "op" give "filters[2].op".
std::string Join(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// Extends a path by a zero-based array index: "servers" and 0 give "servers[0]".
std::string At(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Has to run before Member or Required looks into a value: find() on something that is not an
// object just reports nothing found, and the error would then blame a missing member instead of
// the wrong type.
void ExpectObject(const json& j, const std::string& path) {
    if (!j.is_object()) {
        throw WireError(path,
                        path.empty() ? "the body must be a JSON object" : "must be an object");
    }
}

// A member of an object, or null when it is absent (a JSON null counts as absent).
const json* Member(const json& j, std::string_view name) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
        return nullptr;
    }
    // Points into `j`, so the result lives only as long as the document it was found in.
    return &*it;
}

// Builds on Member, so a member that is present but null is also reported as missing. The
// reference points into `j` and must not outlive it.
const json& Required(const json& j, std::string_view name, const std::string& path) {
    const json* m = Member(j, name);
    if (m == nullptr) {
        throw WireError(Join(path, name), "is missing");
    }
    return *m;
}

std::string String(const json& j, const std::string& field) {
    if (!j.is_string()) {
        throw WireError(field, "must be a string");
    }
    return j.get<std::string>();
}

// For identifiers and tokens that are useless when empty; String alone accepts "".
std::string NonEmptyString(const json& j, const std::string& field) {
    std::string text = String(j, field);
    if (text.empty()) {
        throw WireError(field, "must not be empty");
    }
    return text;
}

bool Bool(const json& j, const std::string& field) {
    if (!j.is_boolean()) {
        throw WireError(field, "must be true or false");
    }
    return j.get<bool>();
}

long long Integer(const json& j, const std::string& field) {
    // The parser stores non-negative integers as unsigned, so they are handled first:
    // 9223372036854775808 fits uint64 but not long long, and a plain get<long long>() would wrap
    // it to a negative number.
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
            throw WireError(field, "is out of range");
        }
        return static_cast<long long>(v);
    }
    // What is left here is a negative integer or no integer at all. A number written as 3.0 is
    // stored as floating point and is refused too.
    if (!j.is_number_integer()) {
        throw WireError(field, "must be an integer");
    }
    return j.get<long long>();
}

// Both bounds are inclusive and must themselves fit an int, since the final cast relies on them to
// keep the value unchanged.
int IntegerIn(const json& j, const std::string& field, long long lo, long long hi) {
    const long long v = Integer(j, field);
    if (v < lo || v > hi) {
        throw WireError(field, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return static_cast<int>(v);
}

// Hands back the same reference, so it can wrap Required in one expression, or be called for the
// check alone as the query decoder does.
const json& Array(const json& j, const std::string& field) {
    if (!j.is_array()) {
        throw WireError(field, "must be an array");
    }
    return j;
}

// `size` is the length after decoding, not the length of the base64 text, and it must match
// exactly.
std::vector<std::uint8_t> Bytes(const json& j, const std::string& field, std::size_t size) {
    auto bytes = DecodeBase64(String(j, field));
    if (!bytes) {
        throw WireError(field, "must be base64");
    }
    if (bytes->size() != size) {
        throw WireError(field, "must hold " + std::to_string(size) + " bytes, not " +
                                   std::to_string(bytes->size()));
    }
    // Dereferencing the optional does not name a local variable, so without the explicit move the
    // vector would be copied.
    return std::move(*bytes);
}

// Exact and case-sensitive: "S1" and "N5" pass, "s1", "S0" and "N6" do not. The size test comes
// first and keeps both character reads in range.
bool IsIndexSlot(std::string_view s) {
    return s.size() == 2 && (s[0] == 'S' || s[0] == 'N') && s[1] >= '1' && s[1] <= '5';
}

bool IsVisibility(std::string_view v) {
    return v == kVisibilityPublic || v == kVisibilityMember || v == kVisibilityPrivate;
}

// Reads one data entry. Visibility and index are assigned only when present, so `out` must arrive
// freshly constructed for an absent visibility to mean public. The visibility and index names are
// checked in both modes; the value's size and its fit to a numeric index only when strict.
void ReadDataObject(const json& j, DataObject& out, const std::string& path, bool strict) {
    ExpectObject(j, path);
    out.value = String(Required(j, "value", path), Join(path, "value"));
    if (const json* v = Member(j, "visibility")) {
        out.visibility = String(*v, Join(path, "visibility"));
    }
    if (const json* v = Member(j, "index")) {
        out.index = String(*v, Join(path, "index"));
    }
    if (!IsVisibility(out.visibility)) {
        throw WireError(Join(path, "visibility"), "must be \"public\", \"member\" or \"private\"");
    }
    if (!out.index.empty() && !IsIndexSlot(out.index)) {
        throw WireError(Join(path, "index"), "must be one of S1..S5 or N1..N5");
    }
    if (!strict) {
        return;
    }
    if (out.value.size() > kMaxDataValueBytes) {
        throw WireError(Join(path, "value"),
                        "must be at most " + std::to_string(kMaxDataValueBytes) + " bytes");
    }
    // An entry in an N slot has to hold a number as ParseNumber takes it: "12.5" passes, while
    // "abc", "1e3" and an empty value are refused. The value itself stays text.
    if (!out.index.empty() && out.index[0] == 'N' && !ParseNumber(out.value, false)) {
        throw WireError(Join(path, "value"), "must be a number for a numeric index");
    }
}

// Builds a new map and returns it only when each entry has passed, so a failure never leaves the
// caller with part of a map.
DataMap ReadData(const json& j, const std::string& path, bool strict) {
    ExpectObject(j, path);
    if (strict && j.size() > kMaxDataEntries) {
        throw WireError(path, "must have at most " + std::to_string(kMaxDataEntries) + " entries");
    }
    DataMap data;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string field = Join(path, it.key());
        // The key limit is in bytes, not characters. An empty key under "data" is reported with
        // the path "data.".
        if (strict && (it.key().empty() || it.key().size() > kMaxDataKeyBytes)) {
            throw WireError(field,
                            "key must be 1 to " + std::to_string(kMaxDataKeyBytes) + " bytes");
        }
        // operator[] creates the entry with its defaults, which is the fresh object ReadDataObject
        // needs.
        ReadDataObject(it.value(), data[it.key()], field, strict);
    }
    return data;
}

json DataJson(const DataMap& data) {
    // Starts as an object rather than a default json, which would be null: an empty map must be
    // written as {}, because ReadLobby treats a null "data" as missing.
    json j = json::object();
    for (const auto& [key, entry] : data) {
        j[key] = ToJson(entry);
    }
    return j;
}

// Shared by the single lobby and the query results; `path` is "" or "results[i]", so an error can
// read "results[0].players[1].id". Only the lobby's and the players' ids must be non-empty.
void ReadLobby(const json& j, Lobby& out, const std::string& path) {
    ExpectObject(j, path);
    out.id = NonEmptyString(Required(j, "id", path), Join(path, "id"));
    out.lobbyCode = String(Required(j, "lobbyCode", path), Join(path, "lobbyCode"));
    out.name = String(Required(j, "name", path), Join(path, "name"));
    out.hostId = String(Required(j, "hostId", path), Join(path, "hostId"));
    // Accepts the whole non-negative int range; kMaxLobbyPlayers binds only the request that
    // creates a lobby.
    out.maxPlayers = IntegerIn(Required(j, "maxPlayers", path), Join(path, "maxPlayers"), 0,
                               std::numeric_limits<int>::max());
    out.availableSlots =
        IntegerIn(Required(j, "availableSlots", path), Join(path, "availableSlots"), 0,
                  std::numeric_limits<int>::max());
    out.isPrivate = Bool(Required(j, "isPrivate", path), Join(path, "isPrivate"));
    const std::string playersPath = Join(path, "players");
    const json& players = Array(Required(j, "players", path), playersPath);
    out.players.clear();
    for (std::size_t i = 0; i < players.size(); ++i) {
        const std::string p = At(playersPath, i);
        ExpectObject(players[i], p);
        out.players.push_back({NonEmptyString(Required(players[i], "id", p), Join(p, "id"))});
    }
    // Not strict: entries over the request limits on count, key or value size are still read.
    out.data = ReadData(Required(j, "data", path), Join(path, "data"), false);
    // Kept as text; its format is not checked here.
    out.created = String(Required(j, "created", path), Join(path, "created"));
}

// Reads exactly `count` decimal digits, with no sign or space allowed: from 5, count 2 in
// "2026-12-24" gives 1, then 1 * 10 + 2 = 12. It checks the bounds itself, and `out` is meaningful
// only when it returns true.
bool Digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
    if (from + count > s.size()) {
        return false;
    }
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

json ToJson(const DataObject& v) {
    json j{{"value", v.value}, {"visibility", v.visibility}};
    // No slot is expressed by leaving the member out, which ReadDataObject reads back as an empty
    // index.
    if (!v.index.empty()) {
        j["index"] = v.index;
    }
    return j;
}

// Reads a lone entry under the strict limits. With the root path, errors name just "value",
// "visibility" or "index".
void FromJson(const json& j, DataObject& out) {
    ReadDataObject(j, out, "", true);
}

json ToJson(const Lobby& v) {
    // An explicit array, so a lobby without players is written as [] and not as null, which the
    // reader would call missing.
    json players = json::array();
    for (const auto& p : v.players) {
        // The double braces matter: nlohmann turns a list of name and value pairs into an object,
        // so this appends {"id": ...}.
        players.push_back({{"id", p.id}});
    }
    return {{"id", v.id},
            {"lobbyCode", v.lobbyCode},
            {"name", v.name},
            {"hostId", v.hostId},
            {"maxPlayers", v.maxPlayers},
            {"availableSlots", v.availableSlots},
            {"isPrivate", v.isPrivate},
            {"players", std::move(players)},
            {"data", DataJson(v.data)},
            {"created", v.created}};
}

void FromJson(const json& j, Lobby& out) {
    ReadLobby(j, out, "");
}

json ToJson(const SignInResponse& v) {
    return {{"playerId", v.playerId}, {"token", v.token}};
}

void FromJson(const json& j, SignInResponse& out) {
    ExpectObject(j, "");
    out.playerId = NonEmptyString(Required(j, "playerId", ""), "playerId");
    out.token = NonEmptyString(Required(j, "token", ""), "token");
}

json ToJson(const CreateLobbyRequest& v) {
    return {{"name", v.name},
            {"maxPlayers", v.maxPlayers},
            {"isPrivate", v.isPrivate},
            {"data", DataJson(v.data)}};
}

void FromJson(const json& j, CreateLobbyRequest& out) {
    ExpectObject(j, "");
    out.name = String(Required(j, "name", ""), "name");
    // The name is limited by Utf8Length's count, not by size() as the data values are, so letters
    // that take several bytes do not shorten the permitted name.
    const std::size_t chars = Utf8Length(out.name);
    if (chars == 0 || chars > kMaxNameChars) {
        throw WireError("name", "must be 1 to " + std::to_string(kMaxNameChars) + " characters");
    }
    out.maxPlayers = IntegerIn(Required(j, "maxPlayers", ""), "maxPlayers", 1, kMaxLobbyPlayers);
    // Optional members are reset first, so an object that is decoded into twice keeps nothing from
    // the earlier body.
    out.isPrivate = false;
    if (const json* v = Member(j, "isPrivate")) {
        out.isPrivate = Bool(*v, "isPrivate");
    }
    out.data.clear();
    if (const json* v = Member(j, "data")) {
        out.data = ReadData(*v, "data", true);
    }
}

json ToJson(const QueryRequest& v) {
    json filters = json::array();
    for (const auto& f : v.filters) {
        filters.push_back({{"field", f.field}, {"op", f.op}, {"value", f.value}});
    }
    json order = json::array();
    for (const auto& o : v.order) {
        order.push_back({{"field", o.field}, {"asc", o.asc}});
    }
    return {{"filters", std::move(filters)}, {"order", std::move(order)}, {"count", v.count}};
}

// Each member of a query is optional, so {} is a valid query with no filters, no order and the
// default count. Filters are checked field first, then operator, then value, because the field
// decides what the value may be.
void FromJson(const json& j, QueryRequest& out) {
    ExpectObject(j, "");
    out = QueryRequest{};
    if (const json* filters = Member(j, "filters")) {
        // Called for the check alone. Without it an object would pass the size test below and then
        // fail on being indexed by number.
        Array(*filters, "filters");
        if (filters->size() > kMaxFilters) {
            throw WireError("filters",
                            "must have at most " + std::to_string(kMaxFilters) + " entries");
        }
        for (std::size_t i = 0; i < filters->size(); ++i) {
            const std::string p = At("filters", i);
            const json& f = (*filters)[i];
            ExpectObject(f, p);
            QueryFilter filter;
            filter.field = String(Required(f, "field", p), Join(p, "field"));
            if (!IsQueryField(filter.field)) {
                throw WireError(Join(p, "field"), "is not a field a query can filter by");
            }
            filter.op = String(Required(f, "op", p), Join(p, "op"));
            if (!IsQueryOp(filter.op)) {
                throw WireError(Join(p, "op"), "must be one of EQ, NE, LT, LE, GT, GE");
            }
            filter.value = String(Required(f, "value", p), Join(p, "value"));
            if (filter.value.size() > kMaxFilterValueBytes) {
                throw WireError(
                    Join(p, "value"),
                    "must be at most " + std::to_string(kMaxFilterValueBytes) + " bytes");
            }
            // The value is parsed only to prove that it can be; the filter keeps the text. Name
            // and the S slots take any text within the byte limit.
            if (filter.field == kFieldCreated) {
                if (!ParseTimestamp(filter.value)) {
                    throw WireError(Join(p, "value"), "must be an RFC 3339 time");
                }
            } else if (IsNumericQueryField(filter.field)) {
                // Name never gets here, so a leading 'N' can only mean N1 to N5. "4.5" is
                // therefore accepted for N2 but refused for MaxPlayers and AvailableSlots, which
                // are whole numbers.
                const bool integerOnly = filter.field[0] != 'N';
                if (!ParseNumber(filter.value, integerOnly)) {
                    throw WireError(Join(p, "value"),
                                    integerOnly ? "must be an integer" : "must be a number");
                }
            }
            out.filters.push_back(std::move(filter));
        }
    }
    if (const json* order = Member(j, "order")) {
        Array(*order, "order");
        if (order->size() > kMaxOrders) {
            throw WireError("order",
                            "must have at most " + std::to_string(kMaxOrders) + " entries");
        }
        for (std::size_t i = 0; i < order->size(); ++i) {
            const std::string p = At("order", i);
            const json& o = (*order)[i];
            ExpectObject(o, p);
            QueryOrder entry;
            entry.field = String(Required(o, "field", p), Join(p, "field"));
            if (!IsQueryField(entry.field)) {
                throw WireError(Join(p, "field"), "is not a field a query can order by");
            }
            // Without "asc" the entry keeps its default of false, so the order is descending.
            if (const json* asc = Member(o, "asc")) {
                entry.asc = Bool(*asc, Join(p, "asc"));
            }
            out.order.push_back(std::move(entry));
        }
    }
    // Zero and negative counts are refused, but no practical upper limit is applied here. When
    // absent, the count stays at 10.
    if (const json* count = Member(j, "count")) {
        out.count = IntegerIn(*count, "count", 1, std::numeric_limits<int>::max());
    }
}

json ToJson(const QueryResponse& v) {
    json results = json::array();
    for (const auto& l : v.results) {
        results.push_back(ToJson(l));
    }
    return {{"results", std::move(results)}};
}

void FromJson(const json& j, QueryResponse& out) {
    ExpectObject(j, "");
    const json& results = Array(Required(j, "results", ""), "results");
    out.results.clear();
    for (std::size_t i = 0; i < results.size(); ++i) {
        // A fresh lobby for each element; it joins the results only after it has been read
        // completely.
        Lobby lobby;
        ReadLobby(results[i], lobby, At("results", i));
        out.results.push_back(std::move(lobby));
    }
}

json ToJson(const RegionsResponse& v) {
    json regions = json::array();
    for (const auto& r : v.regions) {
        regions.push_back({{"id", r.id}});
    }
    return {{"regions", std::move(regions)}};
}

// An empty list is accepted, so a caller must not assume that there is a first region.
void FromJson(const json& j, RegionsResponse& out) {
    ExpectObject(j, "");
    const json& regions = Array(Required(j, "regions", ""), "regions");
    out.regions.clear();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const std::string p = At("regions", i);
        ExpectObject(regions[i], p);
        out.regions.push_back({NonEmptyString(Required(regions[i], "id", p), Join(p, "id"))});
    }
}

json ToJson(const CreateAllocationRequest& v) {
    json j{{"maxConnections", v.maxConnections}};
    // Left out when empty; the decoder turns an absent region back into "", so the value survives
    // the round trip.
    if (!v.region.empty()) {
        j["region"] = v.region;
    }
    return j;
}

void FromJson(const json& j, CreateAllocationRequest& out) {
    ExpectObject(j, "");
    out.maxConnections =
        IntegerIn(Required(j, "maxConnections", ""), "maxConnections", 1, kMaxRelayConnections);
    out.region.clear();
    if (const json* region = Member(j, "region")) {
        out.region = String(*region, "region");
        if (out.region.size() > kMaxRegionBytes) {
            throw WireError("region",
                            "must be at most " + std::to_string(kMaxRegionBytes) + " bytes");
        }
    }
}

json ToJson(const Allocation& v) {
    json servers = json::array();
    for (const auto& s : v.servers) {
        servers.push_back(
            {{"connectionType", s.connectionType}, {"host", s.host}, {"port", s.port}});
    }
    json j{{"allocationId", v.allocationId}, {"allocationTag", EncodeBase64(v.allocationTag)},
           {"key", EncodeBase64(v.key)},     {"relayToken", EncodeBase64(v.relayToken)},
           {"servers", std::move(servers)},  {"region", v.region}};
    // Left out rather than written as empty text: the decoder insists on kRelayTokenBytes for a
    // token that is present, and an empty one would fail.
    if (!v.hostRelayToken.empty()) {
        j["hostRelayToken"] = EncodeBase64(v.hostRelayToken);
    }
    return j;
}

// The byte fields must decode to their exact sizes: 16 for the tag, 32 for the key and 44 for a
// token. An absent host token leaves the vector empty, and callers can tell the two kinds of
// allocation apart by that. The server list may be empty.
void FromJson(const json& j, Allocation& out) {
    ExpectObject(j, "");
    out.allocationId = NonEmptyString(Required(j, "allocationId", ""), "allocationId");
    out.allocationTag =
        Bytes(Required(j, "allocationTag", ""), "allocationTag", kAllocationTagBytes);
    out.key = Bytes(Required(j, "key", ""), "key", kAllocationKeyBytes);
    out.relayToken = Bytes(Required(j, "relayToken", ""), "relayToken", kRelayTokenBytes);
    out.hostRelayToken.clear();
    if (const json* host = Member(j, "hostRelayToken")) {
        out.hostRelayToken = Bytes(*host, "hostRelayToken", kRelayTokenBytes);
    }
    const json& servers = Array(Required(j, "servers", ""), "servers");
    out.servers.clear();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::string p = At("servers", i);
        const json& s = servers[i];
        ExpectObject(s, p);
        RelayServer server;
        // Any text is accepted as the connection type, so whoever picks a server has to compare
        // it.
        server.connectionType = String(Required(s, "connectionType", p), Join(p, "connectionType"));
        server.host = NonEmptyString(Required(s, "host", p), Join(p, "host"));
        // Port 0 is refused, since it cannot be connected to; 65535 is the largest 16-bit port.
        server.port = IntegerIn(Required(s, "port", p), Join(p, "port"), 1, 65535);
        out.servers.push_back(std::move(server));
    }
    out.region.clear();
    if (const json* region = Member(j, "region")) {
        out.region = String(*region, "region");
    }
}

json ToJson(const JoinCodeResponse& v) {
    return {{"joinCode", v.joinCode}};
}

void FromJson(const json& j, JoinCodeResponse& out) {
    ExpectObject(j, "");
    out.joinCode = NonEmptyString(Required(j, "joinCode", ""), "joinCode");
}

json ToJson(const JoinRelayRequest& v) {
    return {{"joinCode", v.joinCode}};
}

void FromJson(const json& j, JoinRelayRequest& out) {
    ExpectObject(j, "");
    out.joinCode = String(Required(j, "joinCode", ""), "joinCode");
    // Looser than kJoinCodeLength: a code of the wrong length, up to 32 bytes, passes this check
    // and has to be turned down by whoever looks it up.
    if (out.joinCode.empty() || out.joinCode.size() > 32) {
        throw WireError("joinCode", "must be 1 to 32 characters");
    }
}

json ToJson(const ErrorResponse& v) {
    return {{"error", v.error}};
}

void FromJson(const json& j, ErrorResponse& out) {
    ExpectObject(j, "");
    out.error = String(Required(j, "error", ""), "error");
}

// Encode's last step. The library's own exception is translated so that callers need to handle
// only a standard type.
std::string Dump(const json& body) {
    try {
        return body.dump();
    } catch (const json::type_error&) {
        // nlohmann refuses to write text that is not UTF-8.
        throw std::invalid_argument("a text of the body is not valid UTF-8");
    }
}

std::string FormatTimestamp(std::int64_t unixMicros) {
    std::int64_t seconds = unixMicros / 1000000;
    std::int64_t micros = unixMicros % 1000000;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 gives 0 seconds and
    // -1 microseconds, which become -1 and 999999, printed as 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // Breaks the time down in UTC, which the literal 'Z' below promises, and writes to the
    // caller's struct instead of a shared static one.
    gmtime_r(&t, &tm);
    char buf[48];
    // The zero padding gives each part a fixed width, so for four-digit years sorting the texts
    // also sorts the times. 123 microseconds print as ".000123".
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(micros));
    return buf;
}

std::optional<std::int64_t> ParseTimestamp(std::string_view s) {
    int year, month, day, hour, minute, second;
    // Twenty characters is the shortest valid form, "2026-12-24T03:36:34Z". Testing the size first
    // keeps the separator reads in range.
    if (s.size() < 20 || !Digits(s, 0, 4, year) || s[4] != '-' || !Digits(s, 5, 2, month) ||
        s[7] != '-' || !Digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
        !Digits(s, 11, 2, hour) || s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' ||
        !Digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; timegm carries it into the next minute. Digits
    // cannot yield a negative number, so hour, minute and second need no lower bound.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits past the sixth are counted but dropped, not rounded: ".1234567" gives 123456.
            // A bare dot or more than nine digits is refused below.
            if (digits < 6) {
                micros = micros * 10 + (s[pos] - '0');
            }
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 9) {
            return std::nullopt;
        }
        // Scales a short fraction up to microseconds: ".5" is read as 5 and multiplied by ten five
        // times, giving 500000.
        for (int d = digits; d < 6; ++d) {
            micros *= 10;
        }
    }
    int offsetMinutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        // The order of the tests matters: the length is compared before s[pos + 3] is read for the
        // colon.
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // Minutes east of UTC: "-01:30" gives -(1 * 60 + 30) = -90. `pos` then skips the six
        // characters of the offset.
        offsetMinutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Anything after the zone makes the whole text invalid.
    if (pos != s.size()) {
        return std::nullopt;
    }
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would apply the machine's own zone. Subtracting
    // the offset turns local time into UTC: 12:00 at +05:30 loses 19800 seconds and becomes 06:30.
    const std::int64_t seconds =
        static_cast<std::int64_t>(timegm(&tm)) - std::int64_t{offsetMinutes} * 60;
    // The fraction is added for times before 1970 as well, which mirrors the borrow in
    // FormatTimestamp: -1 second and 999999 microseconds give -1.
    return seconds * 1000000 + micros;
}

bool IsQueryField(std::string_view field) {
    return field == kFieldAvailableSlots || field == kFieldMaxPlayers || field == kFieldCreated ||
           field == kFieldName || IsIndexSlot(field);
}

// Created is left out because its filter values are times. Name is no match either, since an index
// slot needs a digit after the 'N'.
bool IsNumericQueryField(std::string_view field) {
    return field == kFieldAvailableSlots || field == kFieldMaxPlayers ||
           (IsIndexSlot(field) && field[0] == 'N');
}

bool IsQueryOp(std::string_view op) {
    return op == "EQ" || op == "NE" || op == "LT" || op == "LE" || op == "GT" || op == "GE";
}

std::optional<double> ParseNumber(std::string_view text, bool integerOnly) {
    if (text.empty() || text.size() > 32) {
        return std::nullopt;
    }
    if (integerOnly) {
        long long v = 0;
        // from_chars skips no spaces, takes no '+' and ignores the locale. It stops at the first
        // character that does not fit, so the end must be compared too: "12abc" would otherwise
        // pass as 12. A value beyond long long sets `ec`.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        // Whole numbers beyond 2^53 may be rounded by the conversion to double.
        return static_cast<double>(v);
    }
    double v = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    // The fixed format leaves an exponent unread, so "1e3" fails the end test. "inf" and "nan" do
    // parse and are turned away by isfinite.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

}  // namespace tetrad::wire
