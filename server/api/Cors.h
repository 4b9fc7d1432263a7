#pragma once
// Cross-origin answers for pages served from elsewhere than the API (the game's page on another
// host): a request whose Origin is on the allow-list gets Access-Control-Allow-Origin with that
// origin, and a preflight (OPTIONS with Access-Control-Request-Method) from one is answered 204
// with the methods and headers the API takes. Other origins get no such header, so their pages
// cannot read an answer; a page from the API's own origin needs none. Tokens travel in the
// Authorization header, never in cookies, so no credentials are allowed across origins.
#include <string>
#include <vector>

#include "api/HttpServer.h"

namespace tetrad::api {

class CorsPolicy {
  public:
    // Origins as browsers send them ("https://games.example.org"); compared without regard to
    // case and a trailing slash.
    explicit CorsPolicy(std::vector<std::string> origins);

    bool Allows(const std::string& origin) const;
    // The answer to `request`: a preflight's at once, anything else `handler`'s with the headers.
    HttpResponse Answer(const HttpRequest& request, const HttpServer::Handler& handler) const;

  private:
    std::vector<std::string> origins_;
};

}  // namespace tetrad::api
