// The desktop's sender: cpp-httplib on one worker thread, one request at a time in the order given.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/services/ServicesSender.h"

namespace tetrad::services {

namespace {

void SetTimeout(double seconds, const std::function<void(time_t, time_t)>& set) {
    const double clamped = std::max(seconds, 0.001);  // rounding to 0 µs would mean no wait at all
    const auto whole = static_cast<time_t>(std::floor(clamped));
    set(whole, static_cast<time_t>((clamped - static_cast<double>(whole)) * 1e6));
}

// Builds the client that Loop keeps for all its calls. Nothing is sent here; a host that cannot be
// reached shows up in Perform, as the error of a call.
std::unique_ptr<httplib::ClientImpl> MakeConnection(const BaseUrl& url,
                                                    const ServicesOptions& options) {
    // httplib takes an IPv6 host without its brackets and adds them back in the Host header.
    std::string host = url.host;
    // "[::1]" has five characters, so the three from index 1 on are kept: "::1".
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    std::unique_ptr<httplib::ClientImpl> http;
    // SSLClient derives from ClientImpl, so the timeouts and the redirect rule below are set once
    // for both schemes.
    if (url.scheme == "https") {
        auto tls = std::make_unique<httplib::SSLClient>(host, url.port);
        tls->enable_server_certificate_verification(true);
        http = std::move(tls);
    } else {
        http = std::make_unique<httplib::ClientImpl>(host, url.port);
    }
    SetTimeout(options.connectTimeoutSeconds,
               [&](time_t s, time_t us) { http->set_connection_timeout(s, us); });
    SetTimeout(options.readTimeoutSeconds,
               [&](time_t s, time_t us) { http->set_read_timeout(s, us); });
    // Sending shares the read timeout, as the options used here have no separate one. Perform
    // relies on this when it judges read and write errors by the same limit.
    SetTimeout(options.readTimeoutSeconds,
               [&](time_t s, time_t us) { http->set_write_timeout(s, us); });
    // Never follow a redirect: the bearer token would go along to wherever it points.
    http->set_follow_location(false);
    return http;
}

// Runs on the worker. Throws ServicesError when no answer came.
HttpReply Perform(httplib::ClientImpl& http, const HttpCall& call, const BaseUrl& url,
                  const ServicesOptions& options) {
    // Builds the request afresh for each call, since only the client is reused. A call without a
    // token or a body goes out without the header that belongs to it.
    httplib::Request req;
    req.method = call.method;
    req.path = url.pathPrefix + call.path;
    req.set_header("Accept", "application/json");
    if (!call.token.empty()) {
        req.set_header("Authorization", "Bearer " + call.token);
    }
    if (!call.body.empty()) {
        req.set_header("Content-Type", "application/json");
        req.body = call.body;
    }
    HttpReply reply;
    // Set by the two handlers below before they refuse an answer. To httplib a refusal looks like
    // a cancelled request, so this flag is what keeps the real cause.
    bool tooLarge = false;
    // Runs once the headers are in and before the body is read, so an answer that announces too
    // great a length is given up without downloading it.
    req.response_handler = [&](const httplib::Response& res) {
        if (res.has_header("Content-Length") &&
            res.get_header_value<std::uint64_t>("Content-Length") > options.maxAnswerBytes) {
            tooLarge = true;
            return false;
        }
        return true;
    };
    req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        // Counts what has really arrived, which also covers an answer without Content-Length, such
        // as a chunked one. The check comes before the append, so the body never grows past the
        // limit; exactly maxAnswerBytes still passes.
        if (reply.body.size() + size > options.maxAnswerBytes) {
            tooLarge = true;
            return false;
        }
        reply.body.append(data, size);
        return true;
    };

    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    const auto start = std::chrono::steady_clock::now();
    // Blocks the worker until the answer is complete, an error occurs or the destructor's stop()
    // breaks it off.
    const bool ok = http.send(req, res, error);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string prefix = call.Describe() + " failed: ";
    const std::string where = url.SchemeHostPort();
    using Kind = ServicesError::Kind;
    // Must come before the check of `ok`: a refusing handler makes send() fail as well, and the
    // switch would report it as a cancelled request.
    if (tooLarge) {
        throw ServicesError(Kind::BadResponse, prefix + "the answer is longer than " +
                                                   std::to_string(options.maxAnswerBytes) +
                                                   " bytes");
    }
    if (!ok) {
        switch (error) {
            case httplib::Error::Connection:
                throw ServicesError(Kind::Connection, prefix + "cannot connect to " + where);
            case httplib::Error::ConnectionTimeout:
                throw ServicesError(Kind::Timeout,
                                    prefix + "no connection to " + where + " within " +
                                        DescribeSeconds(options.connectTimeoutSeconds));
            case httplib::Error::Read:
            case httplib::Error::Write:
                // httplib reports a read timeout as a read error; the time taken tells them apart.
                if (elapsed >= options.readTimeoutSeconds * 0.9) {
                    // With a read timeout of 10 s, an error after 9 s or more is told as a timeout
                    // and one after 2 s as a broken connection. The margin allows for a wait that
                    // ends slightly early.
                    throw ServicesError(Kind::Timeout,
                                        prefix + "no answer from " + where + " within " +
                                            DescribeSeconds(options.readTimeoutSeconds));
                }
                throw ServicesError(Kind::Connection,
                                    prefix + "the connection to " + where + " broke off");
            case httplib::Error::SSLServerVerification:
                throw ServicesError(Kind::Connection, prefix + "the certificate of " + where +
                                                          " could not be verified");
            case httplib::Error::SSLConnection:
                throw ServicesError(Kind::Connection,
                                    prefix + "the TLS handshake with " + where + " failed");
            case httplib::Error::Canceled:
                throw ServicesError(Kind::Connection, prefix + "the request was cancelled");
            default:
                throw ServicesError(Kind::Connection, prefix + "no answer from " + where + " (" +
                                                          httplib::to_string(error) + ")");
        }
    }
    // The status is passed on unjudged, so a 404 or 500 is a reply here and not an exception. The
    // body is already in place, gathered by the content receiver.
    reply.status = res.status;
    reply.reason = res.reason;
    return reply;
}

// Send queues jobs from the caller's thread and Loop takes them from the front on the worker.
// mutex_ guards jobs_, stopping_ and active_; it is not held during a request or a callback, so
// Send does not wait for the network and an onReply may itself call Send.
class WorkerSender final : public ServicesSender {
  public:
    WorkerSender(BaseUrl url, ServicesOptions options)
        : url_(std::move(url)), options_(std::move(options)), worker_([this] { Loop(); }) {}

    // Jobs still waiting are dropped without a reply. stop() is called under the mutex because
    // Loop needs that mutex to clear active_ and to leave, so the client cannot be destroyed in
    // between.
    ~WorkerSender() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            jobs_.clear();
            if (active_ != nullptr) {
                active_->stop();  // breaks off a request in flight
            }
        }
        wake_.notify_all();
        // Waits for a callback that is still running too, which is why none can follow once the
        // destructor has returned. For the same reason the sender must not be destroyed from
        // inside onReply: the worker would be joining itself.
        worker_.join();
    }

    WorkerSender(const WorkerSender&) = delete;
    WorkerSender& operator=(const WorkerSender&) = delete;

    void Send(HttpCall call, OnReply onReply) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back({std::move(call), std::move(onReply)});
        }
        wake_.notify_one();
    }

  private:
    struct Job {
        HttpCall call;
        OnReply onReply;
    };

    // The worker's whole life: wait, take one job, perform it, reply, repeat. Finishing the reply
    // before taking the next job is what keeps calls in the order given.
    void Loop() {
        std::unique_ptr<httplib::ClientImpl> http = MakeConnection(url_, options_);
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                // Checked before the queue, so stopping wins even if jobs are waiting.
                if (stopping_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
                // Set under the same lock as the check of stopping_, so the destructor finds
                // either null or a client that is still alive.
                active_ = http.get();
            }
            HttpReply reply;
            try {
                reply = Perform(*http, job.call, url_, options_);
            } catch (...) {
                // Perform's exceptions end here and travel inside the reply, so one failed call
                // does not end the thread.
                reply.error = std::current_exception();
            }
            // Outside the try block: an exception thrown by the callback would leave the thread
            // function and terminate the program, so onReply must not throw.
            job.onReply(std::move(reply));
            std::lock_guard lock(mutex_);
            active_ = nullptr;
        }
    }

    // The worker reads both without the lock, which is sound because they are const and set before
    // the thread starts.
    const BaseUrl url_;
    const ServicesOptions options_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    httplib::ClientImpl* active_ = nullptr;  // the worker's connection while a job runs
    std::thread worker_;                     // last: it starts on members made before it
};

}  // namespace

// The sender copies both arguments, so the caller's may go away. Its worker thread starts at once
// and sleeps until the first Send.
std::unique_ptr<ServicesSender> MakeServicesSender(const BaseUrl& url,
                                                   const ServicesOptions& options) {
    return std::make_unique<WorkerSender>(url, options);
}

}  // namespace tetrad::services
