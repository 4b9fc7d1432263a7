#pragma once
// How the services client's requests reach the backend, the one part of it each platform has its
// own: a worker thread with cpp-httplib on the desktop (WorkerSender.cpp), the browser's fetch in
// the page (platform/web/services). The calls, their checks, the statuses and the decoding of the
// answers are the client's (ServicesClient.cpp), the same everywhere.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/services/ServicesClient.h"
#include "platform/services/ServicesHttp.h"

namespace tetrad::services {

struct HttpCall {
    std::string method;
    std::string path;  // the API path; the URL's path prefix is added when sending
    std::string body;  // JSON, or empty
    std::string token;
    std::string Describe() const { return method + " " + path; }
};

// What came of a call: the backend's answer whatever its status, or, when none came (no
// connection, a timeout, an answer over the size limit), the ServicesError that says why.
struct HttpReply {
    int status = 0;
    std::string reason;  // the status line's text where the platform sees it
    std::string body;
    std::exception_ptr error;
};

class ServicesSender {
  public:
    using OnReply = std::function<void(HttpReply)>;
    virtual ~ServicesSender() = default;

    // Sends `call` once every call given before it has its reply. `onReply` runs once, on the
    // sender's own thread (the main thread in the page), and never after the destructor returned:
    // the destructor drops the calls still waiting and breaks off the one under way.
    virtual void Send(HttpCall call, OnReply onReply) = 0;
};

// This platform's sender, for a URL and options the client has checked.
std::unique_ptr<ServicesSender> MakeServicesSender(const BaseUrl& url,
                                                   const ServicesOptions& options);

}  // namespace tetrad::services
