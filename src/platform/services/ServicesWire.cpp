/*
 * Turns the service structs into JSON request bodies and the backend's answers back into structs,
 * and handles base64, the base URL and path escaping. A request is built as a json value and
 * written by Dump(), which reports bad caller text as std::invalid_argument. An answer goes
 * through ParseBody(), then a Field around the root walks down to each value, checks its type and
 * range and throws DecodeError with the value's path. Nothing is kept between calls: a Field only
 * refers into the parsed document, so that document has to stay alive while it is read.
 */
#include "platform/services/ServicesWire.h"

#include <nlohmann/json.hpp>

#include "platform/engine/base/Utf8.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <utility>

namespace tetrad::services {

// These texts serve both directions: EncodeCreateLobby() sends them and VisibilityOf() compares
// against them. They must stay lower case, because VisibilityOf() lowers the received text before
// comparing.
const char* ToString(Visibility visibility) {
    switch (visibility) {
        case Visibility::Public:
            return "public";
        case Visibility::Member:
            return "member";
        case Visibility::Private:
            return "private";
    }
    return "public";
}

// IndexOf() finds a slot by comparing against these texts after raising its input to upper case,
// so they must stay upper case. None is the empty text, which means a received "" reads as None.
const char* ToString(DataIndex index) {
    switch (index) {
        case DataIndex::None:
            return "";
        case DataIndex::S1:
            return "S1";
        case DataIndex::S2:
            return "S2";
        case DataIndex::S3:
            return "S3";
        case DataIndex::S4:
            return "S4";
        case DataIndex::S5:
            return "S5";
        case DataIndex::N1:
            return "N1";
        case DataIndex::N2:
            return "N2";
        case DataIndex::N3:
            return "N3";
        case DataIndex::N4:
            return "N4";
        case DataIndex::N5:
            return "N5";
    }
    return "";
}

const char* ToString(LobbyField field) {
    switch (field) {
        case LobbyField::AvailableSlots:
            return "AvailableSlots";
        case LobbyField::MaxPlayers:
            return "MaxPlayers";
        case LobbyField::Name:
            return "Name";
        case LobbyField::Created:
            return "Created";
        case LobbyField::S1:
            return "S1";
        case LobbyField::S2:
            return "S2";
        case LobbyField::S3:
            return "S3";
        case LobbyField::S4:
            return "S4";
        case LobbyField::S5:
            return "S5";
    }
    return "";
}

const char* ToString(FilterOp op) {
    switch (op) {
        case FilterOp::EQ:
            return "EQ";
        case FilterOp::NE:
            return "NE";
        case FilterOp::LT:
            return "LT";
        case FilterOp::LE:
            return "LE";
        case FilterOp::GT:
            return "GT";
        case FilterOp::GE:
            return "GE";
    }
    return "";
}

}  // namespace tetrad::services

namespace tetrad::services::wire {

namespace {

using nlohmann::json;

// A field of a decoded answer with its path, so an error says exactly which one was wrong.
class Field {
  public:
    // Keeps a reference to value, not a copy, so the json must outlive the Field. The root Field
    // has an empty path.
    Field(const json& value, std::string path) : value_(value), path_(std::move(path)) {}

    const std::string& Path() const { return path_; }
    const json& Json() const { return value_; }

    [[noreturn]] void Fail(std::string_view what) const {
        throw DecodeError("field \"" + path_ + "\" " + std::string(what));
    }

    // A null counts as absent, as it does in At(), so an optional field can be tested here and
    // then fetched without failing. Asking a value that is not an object gives false rather than
    // an error.
    bool Has(const char* name) const {
        return value_.is_object() && value_.contains(name) && !value_.at(name).is_null();
    }
    Field At(const char* name) const {
        if (!value_.is_object()) {
            Fail("is not an object");
        }
        const auto it = value_.find(name);
        if (it == value_.end() || it->is_null()) {
            // This Field exists only to put the child's path into the message: a lobby without an
            // id in a query answer gives "results[2].id", not just "results[2]".
            Field(value_, Join(name)).Fail("is missing");
        }
        return Field(*it, Join(name));
    }

    std::string Text() const {
        if (!value_.is_string()) {
            Fail("is not a text");
        }
        return value_.get<std::string>();
    }
    std::string NonEmptyText() const {
        std::string text = Text();
        if (text.empty()) {
            Fail("is empty");
        }
        return text;
    }
    // Reads a whole number within min and max, both inclusive. A number written with a fraction,
    // such as 2.0, is parsed as floating point and refused.
    std::int64_t Integer(std::int64_t min, std::int64_t max) const {
        std::int64_t v = 0;
        // The unsigned test has to come first: is_number_integer() is also true for unsigned
        // values, and reading 9223372036854775808 straight into an int64 would turn it negative.
        if (value_.is_number_unsigned()) {
            const auto u = value_.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                Fail("is out of range");
            }
            v = static_cast<std::int64_t>(u);
        } else if (value_.is_number_integer()) {
            v = value_.get<std::int64_t>();
        } else {
            Fail("is not an integer");
        }
        if (v < min || v > max) {
            Fail("is out of range");
        }
        return v;
    }
    // Both bounds are ints, so a value that passes Integer() fits and the cast loses nothing.
    int Int(int min = std::numeric_limits<int>::min(),
            int max = std::numeric_limits<int>::max()) const {
        return static_cast<int>(Integer(min, max));
    }
    bool Bool() const {
        if (!value_.is_boolean()) {
            Fail("is not true or false");
        }
        return value_.get<bool>();
    }
    // Demands the exact length, so the fixed-size ids, keys and tokens never reach a caller short
    // or long. The message gives both sizes but not the content.
    std::vector<std::uint8_t> Bytes(std::size_t size) const {
        auto bytes = Base64Decode(Text());
        if (!bytes) {
            Fail("is not base64");
        }
        if (bytes->size() != size) {
            Fail("holds " + std::to_string(bytes->size()) + " bytes, not " + std::to_string(size));
        }
        return std::move(*bytes);
    }
    // Calls fn on the elements in list order, each with its position in the path, such as
    // "players[0]". An exception from fn ends the walk, so one bad element fails the whole answer.
    template <class Fn>
    void EachElement(Fn&& fn) const {
        if (!value_.is_array()) {
            Fail("is not a list");
        }
        for (std::size_t i = 0; i < value_.size(); ++i) {
            fn(Field(value_[i], path_ + "[" + std::to_string(i) + "]"));
        }
    }

  private:
    // The root's empty path adds no dot: "id" at the top, "players[0].id" further down.
    std::string Join(const char* name) const { return path_.empty() ? name : path_ + "." + name; }

    const json& value_;
    std::string path_;
};

json ParseBody(std::string_view body) {
    // With exceptions off, a syntax error comes back as a discarded value, so callers see
    // DecodeError and not the library's own exception type.
    json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        throw DecodeError("the answer is not JSON");
    }
    if (!doc.is_object()) {
        throw DecodeError("the answer is not a JSON object");
    }
    return doc;
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes from 0x80 up would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Ignores case, so "Member" matches "member". Fail() does not return, which is why no value
// follows it at the end.
Visibility VisibilityOf(const Field& f) {
    const std::string text = Lower(f.Text());
    for (Visibility v : {Visibility::Public, Visibility::Member, Visibility::Private}) {
        if (text == ToString(v)) {
            return v;
        }
    }
    f.Fail("is not public, member or private");
}

DataIndex IndexOf(const Field& f) {
    std::string text = f.Text();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Walks the enumerators by number, so it relies on None being the first, N5 the last and no
    // gaps between them. An enumerator placed after N5 would not be recognised until this bound is
    // moved.
    for (int i = static_cast<int>(DataIndex::None); i <= static_cast<int>(DataIndex::N5); ++i) {
        const auto index = static_cast<DataIndex>(i);
        if (text == ToString(index)) {
            return index;
        }
    }
    f.Fail("is not an index slot (S1..S5, N1..N5)");
}

// Only value is required. An absent or null visibility or index keeps the struct's default, Public
// or None, while a text that is present but unknown fails the answer.
DataObject DataObjectOf(const Field& f) {
    DataObject d;
    d.value = f.At("value").Text();
    if (f.Has("visibility")) {
        d.visibility = VisibilityOf(f.At("visibility"));
    }
    if (f.Has("index")) {
        d.index = IndexOf(f.At("index"));
    }
    return d;
}

// Shared by the single lobby answers and the query results, so a field made required here is
// required in both.
Lobby LobbyOf(const Field& f) {
    Lobby lobby;
    lobby.id = f.At("id").NonEmptyText();
    lobby.lobbyCode = f.At("lobbyCode").Text();
    lobby.name = f.At("name").Text();
    lobby.hostId = f.At("hostId").Text();
    // The lower bound 0 refuses negative counts; the upper bound is that of int.
    lobby.maxPlayers = f.At("maxPlayers").Int(0);
    lobby.availableSlots = f.At("availableSlots").Int(0);
    lobby.isPrivate = f.At("isPrivate").Bool();
    f.At("players").EachElement(
        [&](const Field& p) { lobby.players.push_back(Player{p.At("id").NonEmptyText()}); });
    // A lobby without data gets an empty map. Present data must be an object, and that is checked
    // here because items() would also walk a list, using its positions as keys.
    if (f.Has("data")) {
        const Field data = f.At("data");
        if (!data.Json().is_object()) {
            data.Fail("is not an object");
        }
        for (const auto& [key, value] : data.Json().items()) {
            lobby.data.emplace(key, DataObjectOf(Field(value, data.Path() + "." + key)));
        }
    }
    const Field created = f.At("created");
    if (created.Json().is_string()) {
        lobby.created = created.Text();
    } else if (created.Json().is_number_integer()) {
        // dump() writes the integer's digits as they are, so 1700000000 becomes "1700000000"
        // without passing through a narrower type.
        lobby.created = created.Json().dump();
    } else {
        created.Fail("is not a text or an integer");
    }
    return lobby;
}

// Takes the base type by reference so that DecodeJoinAllocation() can fill the inherited part of a
// JoinAllocation with the same checks. A throw can leave the target half filled; both callers pass
// a local that is then dropped.
void FillAllocation(const Field& f, Allocation& a) {
    a.allocationId = f.At("allocationId").NonEmptyText();
    a.allocationIdBytes = f.At("allocationIdBytes").Bytes(kAllocationIdSize);
    a.key = f.At("key").Bytes(kAllocationKeySize);
    a.connectionData = f.At("connectionData").Bytes(kConnectionDataSize);
    f.At("servers").EachElement([&](const Field& s) {
        RelayServerEndpoint e;
        e.connectionType = s.At("connectionType").Text();
        e.host = s.At("host").NonEmptyText();
        // The range check comes before the cast, which would otherwise wrap: 65537 would become
        // port 1. Port 0 is refused too.
        e.port = static_cast<std::uint16_t>(s.At("port").Integer(1, 65535));
        a.servers.push_back(std::move(e));
    });
}

}  // namespace

namespace {
// nlohmann refuses to write text that is not UTF-8; say so in the caller's terms.
std::string Dump(const json& body) {
    try {
        return body.dump();
    } catch (const json::type_error&) {
        // Uses the exception type of bad caller input, as ParseBaseUrl() does, and leaves
        // DecodeError for bad answers.
        throw std::invalid_argument("a text of the request is not valid UTF-8");
    }
}
}  // namespace

std::string EncodeCreateLobby(const std::string& name, int maxPlayers,
                              const CreateLobbyOptions& options) {
    // Starts as an object because a default json is null: a lobby without entries then sends
    // "data": {} and not null.
    json data = json::object();
    for (const auto& [key, entry] : options.data) {
        json e = {{"value", entry.value}, {"visibility", ToString(entry.visibility)}};
        // An entry without a slot leaves the key out instead of sending an empty text.
        if (entry.index != DataIndex::None) {
            e["index"] = ToString(entry.index);
        }
        data[key] = std::move(e);
    }
    return Dump(json{{"name", name},
                     {"maxPlayers", maxPlayers},
                     {"isPrivate", options.isPrivate},
                     {"data", std::move(data)}});
}

// Filters and orderings are written in the caller's order. A filter for free slots goes out as
// {"field":"AvailableSlots","op":"GT","value":"0"}, with the value as text even for a number
// field.
std::string EncodeQuery(const QueryLobbiesOptions& options) {
    // json::array() makes an empty list go out as [] and not as null; the same holds for order
    // below.
    json filters = json::array();
    for (const auto& f : options.filters) {
        filters.push_back(
            {{"field", ToString(f.field)}, {"op", ToString(f.op)}, {"value", f.value}});
    }
    json order = json::array();
    for (const auto& o : options.order) {
        order.push_back({{"field", ToString(o.field)}, {"asc", o.asc}});
    }
    json body = {{"filters", std::move(filters)}, {"order", std::move(order)}};
    // An unset count is left out altogether, so it differs from a count of 0.
    if (options.count) {
        body["count"] = *options.count;
    }
    return Dump(body);
}

std::string EncodeCreateAllocation(int maxConnections, const std::string& region) {
    json body = {{"maxConnections", maxConnections}};
    // An empty region means the backend chooses, and is expressed by leaving the key out.
    if (!region.empty()) {
        body["region"] = region;
    }
    return Dump(body);
}

std::string EncodeJoinCode(const std::string& joinCode) {
    return Dump(json{{"joinCode", joinCode}});
}

SignInAnswer DecodeSignIn(std::string_view body) {
    // The document needs a name of its own here, since Field only refers to it; a temporary passed
    // to Field would be gone by the next line.
    const json doc = ParseBody(body);
    const Field f(doc, "");
    return SignInAnswer{f.At("playerId").NonEmptyText(), f.At("token").NonEmptyText()};
}

Lobby DecodeLobby(std::string_view body) {
    const json doc = ParseBody(body);
    return LobbyOf(Field(doc, ""));
}

// An empty results list is a valid answer with no lobbies, while a missing list, or one malformed
// lobby in it, fails the whole query.
QueryResponse DecodeQueryResponse(std::string_view body) {
    const json doc = ParseBody(body);
    QueryResponse response;
    Field(doc, "").At("results").EachElement(
        [&](const Field& l) { response.results.push_back(LobbyOf(l)); });
    return response;
}

std::vector<Region> DecodeRegions(std::string_view body) {
    const json doc = ParseBody(body);
    std::vector<Region> regions;
    Field(doc, "").At("regions").EachElement(
        [&](const Field& r) { regions.push_back(Region{r.At("id").NonEmptyText()}); });
    return regions;
}

Allocation DecodeAllocation(std::string_view body) {
    const json doc = ParseBody(body);
    Allocation a;
    FillAllocation(Field(doc, ""), a);
    return a;
}

std::string DecodeJoinCode(std::string_view body) {
    const json doc = ParseBody(body);
    return Field(doc, "").At("joinCode").NonEmptyText();
}

// The answer has the same fields as a plain allocation plus the host's token, which must have the
// same length as the player's own connectionData.
JoinAllocation DecodeJoinAllocation(std::string_view body) {
    const json doc = ParseBody(body);
    const Field f(doc, "");
    JoinAllocation a;
    FillAllocation(f, a);
    a.hostConnectionData = f.At("hostConnectionData").Bytes(kConnectionDataSize);
    return a;
}

// Prefers the text under "error" and otherwise takes the start of the raw body, so an answer that
// is not JSON still yields something to log. ParseBaseUrl() also uses it to quote a URL in its
// messages.
std::string DescribeErrorBody(std::string_view body) {
    constexpr std::size_t kMax = 300;
    std::string text;
    const json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
    // contains() must come before the lookup: doc is const, and operator[] on a const json may not
    // be used with a key that is absent.
    if (!doc.is_discarded() && doc.is_object() && doc.contains("error") &&
        doc["error"].is_string()) {
        text = doc["error"].get<std::string>();
    } else {
        text = std::string(body.substr(0, kMax));
    }
    const bool cut = text.size() > kMax;
    if (cut) {
        text = Utf8TruncateBytes(text, kMax);
    }
    // One printable line of valid UTF-8, whatever the server sent: it goes into logs.
    std::string line;
    // The 3 extra bytes are for the "..." added after a cut.
    line.reserve(text.size() + 3);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8CharLength(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        // UTF-8 writes characters beyond ASCII in two or more bytes, so a single byte from 0x80 up
        // is a broken piece and becomes '?'. Control characters become spaces, which keeps a line
        // break from splitting the log line.
        if (n == 1 && c >= 0x80) {
            line += '?';
        } else if (c < 0x20 || c == 0x7F) {
            line += ' ';
        } else {
            line.append(text, i, n);
        }
        i += n;
    }
    if (cut) {
        line += "...";
    }
    text = std::move(line);
    return text;
}

namespace {
// A character's position is its 6-bit value; Sextet() is the inverse and must be changed together
// with it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, for example 26 for 'a' and 52 for '0', or -1 for anything else. That includes
// '=', which Base64Decode() has to handle before it asks.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
}  // namespace

// Packs up to three bytes into the top of a 24-bit number and writes it as four 6-bit characters,
// with '=' for those that hold no data. The bytes 4D 61 give v = 0x4D6100, sextets 19, 22 and 4,
// and so "TWE=".
std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1)
            v |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (n > 2)
            v |= bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Strict: padding is required, and line breaks or other alphabets give nullopt. Empty text decodes
// to an empty vector, which is a success and not nullopt. "TWE=" gives back 4D 61, while "TWF=" is
// refused because its last character sets bits that belong to no byte.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
    // Whole groups of four also keep text[i + j] in range below.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // '=' counts as padding only in the last two places of the last group. Anywhere else
            // it falls through to Sextet(), which refuses it.
            if (c == '=' && last && j >= 2) {
                ++pad;
                // Shifts as a character would, so the data bits end up in the same place as in a
                // full group.
                v <<= 6;
                continue;
            }
            const int s = Sextet(c);
            if (s < 0 || pad > 0) {  // a stray character, or data after padding
                return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(s);
        }
        // The bits that padding drops must be zero, so each byte string has one encoding.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // One '=' drops the third byte and two drop the second as well; the first byte is present
        // in any group.
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

std::string BaseUrl::SchemeHostPort() const {
    return scheme + "://" + host + ":" + std::to_string(port);
}

BaseUrl ParseBaseUrl(std::string_view text) {
    // Returns the exception instead of throwing it, so that each caller's throw visibly ends its
    // path. DescribeErrorBody() keeps the quoted URL to one printable line.
    const auto bad = [&](const std::string& why) -> std::invalid_argument {
        return std::invalid_argument("services URL \"" + DescribeErrorBody(text) + "\": " + why);
    };
    BaseUrl url;
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        throw bad("expected http://HOST[:PORT][/PATH]");
    }
    url.scheme = Lower(std::string(text.substr(0, schemeEnd)));
    if (url.scheme != "http" && url.scheme != "https") {
        throw bad("the scheme must be http or https");
    }
    std::string_view rest = text.substr(schemeEnd + 3);
    // Checked before the split, so that a '?' or '#' directly after the host is caught as well as
    // one in the path.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        throw bad("a query or fragment is not allowed");
    }
    const std::size_t slash = rest.find('/');
    // Without a slash, the npos length takes all of the rest as the authority.
    const std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) {
        throw bad("credentials in the URL are not allowed");
    }
    std::string_view portText;
    // A bracketed IPv6 address needs its own branch because its colons must not be taken for the
    // port separator. "[::1]:8780" splits into "[::1]" and ":8780"; close == 1 is the empty "[]".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            throw bad("unterminated IPv6 address");
        }
        url.host = std::string(authority.substr(0, close + 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                throw bad("unexpected text after the IPv6 address");
            }
            portText = after.substr(1);
            // An empty portText further down means that no port was given, so a bare ':' has to be
            // refused here or it would silently get the default port.
            if (portText.empty()) {
                throw bad("empty port");
            }
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        url.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) {
                throw bad("empty port");
            }
        }
        // Also catches an IPv6 address without brackets: "::1" splits at its last colon into host
        // ":" and port "1", and ':' is not an accepted character.
        const bool hostOk =
            !url.host.empty() && std::all_of(url.host.begin(), url.host.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                       c == '_';
            });
        if (!hostOk) {
            throw bad("missing or malformed host");
        }
    }
    if (!portText.empty()) {
        // At most five digits keeps std::stoi within int, and the digit test refuses forms such as
        // "+80" that std::stoi would accept.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; })) {
            throw bad("the port must be a number from 1 to 65535");
        }
        const int port = std::stoi(std::string(portText));
        if (port < 1 || port > 65535) {
            throw bad("the port must be a number from 1 to 65535");
        }
        url.port = static_cast<std::uint16_t>(port);
    } else {
        url.port = url.scheme == "https" ? 443 : 80;
    }
    // Drops all trailing slashes, so "/" becomes an empty prefix and a path that starts with '/'
    // can be appended without doubling it.
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    for (char c : path) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            throw bad("the path must not hold spaces or control characters");
        }
    }
    url.pathPrefix = std::string(path);
    return url;
}

// Escapes byte by byte, so an id stays one segment whatever it holds: "a/b" becomes "a%2Fb", and a
// character of several UTF-8 bytes becomes several escapes.
std::string EscapePathSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : segment) {
        // Unsigned, because a negative char would give a negative index into kHex below.
        const auto c = static_cast<unsigned char>(ch);
        // '.' is escaped too: a segment "." or ".." would otherwise step out of its place.
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace tetrad::services::wire
