#pragma once
// A small HTTP server on a loopback port that plays the online backend for the client's tests.
// Routes are registered before Start(); every request that reaches a route is recorded before its
// handler runs, so a test that has its answer also has the request.
#include "support/Httplib.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tetrad::services::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent, escapes and all
    std::string authorization;
    std::string contentType;
    std::string body;
};

class FakeBackend {
  public:
    using Handler = httplib::Server::Handler;

    FakeBackend() : server_(std::make_unique<httplib::Server>()) {}
    // Over TLS with this certificate and key.
    FakeBackend(X509* cert, EVP_PKEY* key)
        : server_(std::make_unique<httplib::SSLServer>(cert, key)), scheme_("https") {}
    ~FakeBackend() {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    void Get(const std::string& pattern, Handler handler) {
        server_->Get(pattern, Recorded(std::move(handler)));
    }
    void Post(const std::string& pattern, Handler handler) {
        server_->Post(pattern, Recorded(std::move(handler)));
    }
    void Delete(const std::string& pattern, Handler handler) {
        server_->Delete(pattern, Recorded(std::move(handler)));
    }

    void Start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(server_->is_running());
    }

    std::string Url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

    std::vector<RecordedRequest> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    Handler Recorded(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req,
                                                    httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.method, req.target, req.get_header_value("Authorization"),
                                     req.get_header_value("Content-Type"), req.body});
            }
            handler(req, res);
        };
    }

    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace tetrad::services::testing
