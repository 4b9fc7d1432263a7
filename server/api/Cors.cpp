/*
 * Wraps the API's request handler with the cross-origin rules. Answer settles a preflight itself,
 * without calling the handler, and passes other requests on, adding the headers to the reply when
 * the origin is listed. Listed and incoming origins go through the same Normal step, so they
 * compare as plain strings.
 */
#include "api/Cors.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tetrad::api {
namespace {

std::string Normal(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

void AddHeaders(HttpResponse& response, const std::string& origin) {
    // The origin goes back as the browser sent it, not in its Normal form, since browsers compare
    // it exactly. Vary keeps caches from serving one origin's answer to another.
    response.headers.emplace_back("Access-Control-Allow-Origin", origin);
    response.headers.emplace_back("Vary", "Origin");
}

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> origins) {
    for (std::string& o : origins) {
        origins_.push_back(Normal(std::move(o)));
    }
}

bool CorsPolicy::Allows(const std::string& origin) const {
    const std::string wanted = Normal(origin);
    // An origin that is empty once normalised, such as "/", is refused even if the list holds an
    // empty entry.
    return !wanted.empty() && std::find(origins_.begin(), origins_.end(), wanted) != origins_.end();
}

HttpResponse CorsPolicy::Answer(const HttpRequest& request,
                                const HttpServer::Handler& handler) const {
    const bool allowed = !request.origin.empty() && Allows(request.origin);
    if (request.method == "OPTIONS" && !request.origin.empty() && request.preflight) {
        HttpResponse response;
        response.route = "preflight";
        if (!allowed) {
            response.status = 403;
            response.body = ErrorBody("origin not allowed");
            return response;
        }
        response.status = 204;
        AddHeaders(response, request.origin);
        response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, DELETE");
        response.headers.emplace_back("Access-Control-Allow-Headers",
                                      "Authorization, Content-Type");
        // Lets the browser reuse this preflight answer for 600 seconds.
        response.headers.emplace_back("Access-Control-Max-Age", "600");
        return response;
    }
    // The handler runs for unlisted origins as well; their answer merely lacks the headers.
    HttpResponse response = handler(request);
    if (!allowed) {
        return response;
    }
    if (response.later) {
        // The real answer comes later; it carries the headers then.
        response.later = [inner = std::move(response.later),
                          origin = request.origin](AnswerLater take) {
            inner([take = std::move(take), origin](HttpResponse real) {
                AddHeaders(real, origin);
                take(std::move(real));
            });
        };
        return response;
    }
    AddHeaders(response, request.origin);
    return response;
}

}  // namespace tetrad::api
