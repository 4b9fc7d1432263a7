/*
 * Answers a GET from the files under one root folder, or returns nothing when the request names no
 * file it can serve. The constructor fixes the root and a page policy without extra origins;
 * SetConnectOrigins replaces that policy, and Answer sends it with HTML pages. Answer builds a
 * path from checked segments, resolves links, picks a .gz neighbour if there is one and the client
 * takes gzip, and compares tags before reading, so an unchanged file costs no read.
 */
#include "service/StaticFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace tetrad::service {
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// A segment that names a file or folder of ours, nothing else.
bool PlainSegment(const std::string& s) {
    // The leading-dot test refuses "." and ".." as well as hidden files. The explicit length 3
    // keeps the NUL in the searched set; without it the view would end before the NUL.
    return !s.empty() && s.front() != '.' &&
           s.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// Whether `p` (canonical) lies under `root` (canonical).
bool Under(const fs::path& p, const fs::path& root) {
    // Compares whole path components, so /srv/web2 is not under /srv/web, as a plain string prefix
    // test would claim. The root itself counts as under.
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *q != *r) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return body;
}

// Changes with the file's size and time, which is what a rebuild changes.
std::string Tag(const fs::path& file, std::uintmax_t size, std::string_view variant) {
    std::error_code ec;
    const auto time =
        static_cast<std::uint64_t>(fs::last_write_time(file, ec).time_since_epoch().count());
    // The variant keeps the packed and plain forms apart: size 1200, time 5 and "-gzip" give
    // "1200-5-gzip", quotes included, as an ETag needs them.
    return "\"" + std::to_string(size) + "-" + std::to_string(time) + std::string(variant) + "\"";
}

// Walks the comma-separated list; an empty header matches nothing. With W/"10-5", "12-7" and the
// tag "12-7", the first entry loses its W/ and differs, the second matches.
bool TagMatches(std::string_view ifNoneMatch, const std::string& tag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string_view one = Trim(ifNoneMatch.substr(0, comma));
        if (one == "*") {
            return true;
        }
        if (one.substr(0, 2) == "W/") {
            one.remove_prefix(2);
        }
        if (one == tag) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

std::string CacheControlFor(std::string_view name) {
    // Pictures change with the product, not with each build; everything else is asked again
    // (a 304 when unchanged), so a new build is never mixed with parts of the old one.
    const std::string type = ContentTypeFor(name);
    // rfind with position 0 is a prefix test. A .png may be reused for a day (86400 seconds); a
    // .js may be stored but must be checked against its ETag before each use.
    return type.rfind("image/", 0) == 0 ? "public, max-age=86400" : "no-cache";
}

}  // namespace

std::string ContentTypeFor(std::string_view fileName) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".wasm", "application/wasm"},
        {".data", "application/octet-stream"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".ttf", "font/ttf"},
    };
    const std::string name = Lower(fileName);
    for (const auto& [ext, type] : kTypes) {
        const std::string_view e(ext);
        // The strict size test keeps the subtraction from wrapping and sends a bare ".js" to the
        // fallback type. Every extension starts with its only dot, so at most one entry matches
        // and table order is free.
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
            return type;
        }
    }
    return "application/octet-stream";
}

// Pass `coding` in lower case, since only the header's names are lowered. An empty header accepts
// nothing.
bool AcceptsEncoding(std::string_view acceptEncoding, std::string_view coding) {
    while (!acceptEncoding.empty()) {
        const std::size_t comma = acceptEncoding.find(',');
        std::string_view item = acceptEncoding.substr(0, comma);
        const std::size_t semi = item.find(';');
        const std::string name = Lower(Trim(item.substr(0, semi)));
        if (name == coding || name == "*") {
            bool refused = false;
            if (semi != std::string_view::npos) {
                std::string_view param = Trim(item.substr(semi + 1));
                if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                    // A weight of zero means refusal: "gzip;q=0, br" yields the parameter "q=0"
                    // and so false for gzip. The copy gives strtod the terminating NUL that a view
                    // lacks.
                    refused = std::strtod(std::string(param.substr(2)).c_str(), nullptr) <= 0.0;
                }
            }
            if (name == coding) {
                return !refused;
            }
            // A refused "*" does not end the search: in "*;q=0, gzip" the loop goes on and still
            // finds gzip.
            if (!refused) {
                return true;  // "*" takes it unless the coding is named on its own later
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        acceptEncoding.remove_prefix(comma + 1);
    }
    return false;
}

namespace {

// The page's own scripts and wasm only; it connects to its own origin and to `connect`.
std::string PagePolicy(const std::string& connect) {
    // `connect` is glued straight onto 'self', so it must be empty or begin with a space.
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'" +
           connect + "; img-src 'self' data: blob:; style-src 'self'; frame-ancestors 'none'";
}

// ws(s)://HOST:PORT with nothing in it that could end the source list or start another one.
bool IsSocketOrigin(std::string_view origin) {
    std::string_view rest;
    if (origin.rfind("ws://", 0) == 0) {
        rest = origin.substr(5);
    } else if (origin.rfind("wss://", 0) == 0) {
        rest = origin.substr(6);
    } else {
        return false;
    }
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '[' || c == ']';
    });
}

}  // namespace

// Each call replaces the earlier origins. The list is built locally and assigned last, so a
// rejected origin throws with the old policy intact.
void StaticFiles::SetConnectOrigins(std::vector<std::string> origins) {
    std::string connect;
    for (const std::string& origin : origins) {
        if (!IsSocketOrigin(origin)) {
            throw std::invalid_argument("not a WebSocket origin for the page: " + origin);
        }
        connect += " " + origin;
    }
    policy_ = PagePolicy(connect);
}

StaticFiles::StaticFiles(const fs::path& root, std::uintmax_t maxFileBytes)
    : maxFileBytes_(maxFileBytes), policy_(PagePolicy("")) {
    std::error_code ec;
    // Under compares components literally, so the root has to be canonical like the paths tested
    // against it.
    root_ = fs::canonical(root, ec);
    if (ec || !fs::is_directory(root_, ec)) {
        throw std::runtime_error("--web-root " + root.string() + ": not a folder" +
                                 (ec ? " (" + ec.message() + ")" : std::string()));
    }
}

std::optional<api::HttpResponse> StaticFiles::Answer(const api::HttpRequest& request) const {
    if (request.method != "GET") {
        return std::nullopt;
    }
    std::vector<std::string> segments = request.segments;
    // Decided before the trailing empty segments are dropped, as they no longer show afterwards.
    // "/docs/" leads to docs/index.html, while "/docs" names the folder itself and fails the
    // regular-file test below.
    const bool folder = segments.empty() || request.path.empty() || request.path.back() == '/';
    while (!segments.empty() && segments.back().empty()) {
        segments.pop_back();
    }
    fs::path file = root_;
    for (const std::string& s : segments) {
        if (!PlainSegment(s)) {
            return std::nullopt;
        }
        file /= s;
    }
    if (folder) {
        file /= "index.html";
    }
    std::error_code ec;
    // Resolving links first lets Under judge the real target, so a link leading out of the root is
    // refused. A missing file sets `ec` and ends here too.
    const fs::path real = fs::canonical(file, ec);
    if (ec || !Under(real, root_) || !fs::is_regular_file(real, ec)) {
        return std::nullopt;
    }
    const std::string name = real.filename().string();

    fs::path chosen = real;
    std::string variant;
    api::HttpResponse res;
    // Appends to the full name, so app.js looks for app.js.gz. If that is missing, `ec` only
    // clears hasPacked and the plain file is served.
    const fs::path packed = fs::path(real) += ".gz";
    const fs::path packedReal = fs::canonical(packed, ec);
    const bool hasPacked = !ec && Under(packedReal, root_) && fs::is_regular_file(packedReal, ec);
    if (hasPacked) {
        // Sent even when the plain form goes out, so that a shared cache keeps the two forms
        // apart.
        res.headers.emplace_back("Vary", "Accept-Encoding");
        if (AcceptsEncoding(request.acceptEncoding, "gzip")) {
            chosen = packedReal;
            variant = "-gzip";
            res.headers.emplace_back("Content-Encoding", "gzip");
        }
    }
    // The limit applies to the form actually sent, and is checked before anything is loaded into
    // memory.
    const std::uintmax_t size = fs::file_size(chosen, ec);
    if (ec || size > maxFileBytes_) {
        return std::nullopt;
    }
    const std::string tag = Tag(chosen, size, variant);
    // Taken from the unpacked name, so app.js.gz still goes out as JavaScript, with
    // Content-Encoding telling of the packing.
    res.headers.emplace_back("Content-Type", ContentTypeFor(name));
    res.headers.emplace_back("ETag", tag);
    res.headers.emplace_back("Cache-Control", CacheControlFor(name));
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (ContentTypeFor(name).rfind("text/html", 0) == 0) {
        res.headers.emplace_back("Content-Security-Policy", policy_);
        res.headers.emplace_back("Referrer-Policy", "no-referrer");
    }
    // The 304 carries the same headers as the full answer, but no body.
    if (TagMatches(request.ifNoneMatch, tag)) {
        res.status = 304;
        return res;
    }
    auto body = ReadWhole(chosen);
    if (!body) {
        return std::nullopt;
    }
    res.status = 200;
    res.body = std::move(*body);
    return res;
}

}  // namespace tetrad::service
