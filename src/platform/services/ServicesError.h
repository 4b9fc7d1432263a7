#pragma once
// The one exception a services call fails with. what() is a complete sentence for the log: the
// call, then the HTTP status and the backend's own error text, or why no answer came.
#include <stdexcept>
#include <string>

namespace tetrad::services {

class ServicesError : public std::runtime_error {
  public:
    enum class Kind {
        NotInitialised,  // a call before SetUpAsync completed, or a bad services URL
        NotSignedIn,     // a call that needs a token before the sign-in completed
        BadArgument,     // refused before anything was sent
        Connection,      // no connection, or it broke off
        Timeout,         // no connection or no answer within the configured time
        Http,            // the backend answered with a status outside 2xx; see Status()
        BadResponse,     // a 2xx answer that is not the expected JSON
    };

    ServicesError(Kind kind, const std::string& message, int status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Kind GetKind() const { return kind_; }
    int Status() const { return status_; }  // the HTTP status for Kind::Http, else 0

  private:
    Kind kind_;
    int status_;
};

}  // namespace tetrad::services
