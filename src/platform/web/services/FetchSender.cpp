// The page's sender: the browser's fetch, one request on its way at a time in the order given. The
// browser's callbacks run on the page's one thread, so nothing here is shared across threads.
#include <emscripten/fetch.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "platform/services/ServicesSender.h"

namespace tetrad::services {
namespace {

struct Waiting {
    HttpCall call;
    ServicesSender::OnReply onReply;
};

class FetchSender;

// One request in flight; the browser's callback finds its way back through it.
struct Flight {
    FetchSender* sender;
    Waiting waiting;
    std::chrono::steady_clock::time_point start;
    std::vector<const char*> headers;
    std::string auth;
};

class FetchSender final : public ServicesSender {
  public:
    FetchSender(BaseUrl url, ServicesOptions options)
        : url_(std::move(url)), options_(std::move(options)) {}

    ~FetchSender() override {
        queue_.clear();
        // Closing a fetch under way aborts it without a callback: its record goes here.
        if (active_ != nullptr) {
            delete static_cast<Flight*>(active_->userData);
            emscripten_fetch_close(active_);
        }
    }

    FetchSender(const FetchSender&) = delete;
    FetchSender& operator=(const FetchSender&) = delete;

    void Send(HttpCall call, OnReply onReply) override {
        queue_.push_back({std::move(call), std::move(onReply)});
        if (active_ == nullptr) {
            SendNext();
        }
    }

  private:
    void SendNext() {
        if (queue_.empty()) {
            return;
        }
        auto* flight =
            new Flight{this, std::move(queue_.front()), std::chrono::steady_clock::now(), {}, {}};
        queue_.pop_front();
        const HttpCall& call = flight->waiting.call;
        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        std::snprintf(attr.requestMethod, sizeof attr.requestMethod, "%s", call.method.c_str());
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        attr.timeoutMSecs = static_cast<unsigned long>(std::lround(TimeLimit() * 1000.0));
        flight->headers = {"Accept", "application/json"};
        if (!call.token.empty()) {
            flight->auth = "Bearer " + call.token;
            flight->headers.insert(flight->headers.end(), {"Authorization", flight->auth.c_str()});
        }
        if (!call.body.empty()) {
            flight->headers.insert(flight->headers.end(), {"Content-Type", "application/json"});
            attr.requestData = call.body.data();
            attr.requestDataSize = call.body.size();
        }
        flight->headers.push_back(nullptr);
        attr.requestHeaders = flight->headers.data();
        attr.userData = flight;
        attr.onsuccess = Done;
        attr.onerror = Done;
        const std::string address = url_.SchemeHostPort() + url_.pathPrefix + call.path;
        active_ = emscripten_fetch(&attr, address.c_str());
    }

    // The fetch has one timeout for the connection and the answer together.
    double TimeLimit() const {
        return options_.connectTimeoutSeconds + options_.readTimeoutSeconds;
    }

    // The browser's answer, or its word that none came (status 0).
    static void Done(emscripten_fetch_t* fetch) {
        std::unique_ptr<Flight> flight(static_cast<Flight*>(fetch->userData));
        FetchSender& self = *flight->sender;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - flight->start).count();
        HttpReply reply;
        reply.status = fetch->status;
        if (fetch->data != nullptr && fetch->numBytes > 0) {
            reply.body.assign(fetch->data, static_cast<std::size_t>(fetch->numBytes));
        }
        emscripten_fetch_close(fetch);
        self.active_ = nullptr;

        const std::string prefix = flight->waiting.call.Describe() + " failed: ";
        const std::string where = self.url_.SchemeHostPort();
        using Kind = ServicesError::Kind;
        if (reply.status == 0) {
            const double limit = self.TimeLimit();
            reply.error = std::make_exception_ptr(
                elapsed >= limit * 0.9
                    ? ServicesError(Kind::Timeout, prefix + "no answer from " + where + " within " +
                                                       DescribeSeconds(limit))
                    : ServicesError(Kind::Connection, prefix + "cannot connect to " + where));
        } else if (reply.body.size() > self.options_.maxAnswerBytes) {
            reply.error = std::make_exception_ptr(ServicesError(
                Kind::BadResponse, prefix + "the answer is longer than " +
                                       std::to_string(self.options_.maxAnswerBytes) + " bytes"));
        }
        // The reply's handler may destroy the client and with it this sender: the next request
        // is sent before it runs.
        ServicesSender::OnReply onReply = std::move(flight->waiting.onReply);
        self.SendNext();
        onReply(std::move(reply));
    }

    const BaseUrl url_;
    const ServicesOptions options_;
    std::deque<Waiting> queue_;
    emscripten_fetch_t* active_ = nullptr;
};

}  // namespace

std::unique_ptr<ServicesSender> MakeServicesSender(const BaseUrl& url,
                                                   const ServicesOptions& options) {
    return std::make_unique<FetchSender>(url, options);
}

}  // namespace tetrad::services
