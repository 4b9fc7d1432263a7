// The HTTP server's answers that come later, from another thread: the handler's thread is free
// meanwhile, and pipelined requests are still answered in their order.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/HttpServer.h"
#include "server/raw_http.h"
#include "support/WaitUntil.h"

namespace tetrad::api {
namespace {

using testing::RawConnection;
using testing::Statuses;

// "/later" (and "/later/..." ) is answered when the test says so; "/busy" answers at once and then
// keeps its thread until the test lets it go, as a committing sign-in does; everything else is
// answered at once.
class LaterServer {
  public:
    explicit LaterServer(int threads = 1, double drainSeconds = 10) {
        HttpLimits limits;
        limits.threads = threads;
        limits.drainSeconds = drainSeconds;
        server_ = std::make_unique<HttpServer>(
            limits,
            [this](const HttpRequest& req) {
                HttpResponse res;
                if (req.path.rfind("/later", 0) == 0) {
                    res.route = "/later";
                    res.later = [this, path = req.path](AnswerLater answer) {
                        std::lock_guard lock(mutex_);
                        waiting_.emplace_back(path, std::move(answer));
                        waited_.notify_all();
                    };
                    return res;
                }
                if (req.path == "/busy") {
                    res.later = [this](AnswerLater answer) {
                        answer(HttpResponse{200, R"({"busy":true})", {}, {}, {}});
                        letGo_.wait_for(std::chrono::seconds(10));
                    };
                    return res;
                }
                res.body = R"({"now":true})";
                return res;
            },
            [this](const HttpRequest&, const HttpResponse& res, double) {
                std::lock_guard lock(mutex_);
                routes_.push_back(res.route);
            },
            HttpServer::FailureHook{});
        port_ = server_->Bind("127.0.0.1", 0);
        server_->Start();
    }
    ~LaterServer() {
        if (server_) {
            server_->Stop();
        }
    }
    void Stop() { server_->Stop(); }
    void Remove() { server_.reset(); }

    std::uint16_t Port() const { return port_; }
    // Waits until `n` answers are owed, and gives the oldest of them.
    AnswerLater Owed(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!WaitForOwed(lock, n)) {
            return {};
        }
        AnswerLater oldest = std::move(waiting_.front().second);
        waiting_.erase(waiting_.begin());
        return oldest;
    }
    // Waits until `n` answers are owed, and gives every one owed with the path it answers.
    std::vector<std::pair<std::string, AnswerLater>> AllOwed(std::size_t n) {
        std::unique_lock lock(mutex_);
        WaitForOwed(lock, n);
        return std::exchange(waiting_, {});
    }
    void LetGo() { release_.set_value(); }
    std::vector<std::string> Routes() {
        std::lock_guard lock(mutex_);
        return routes_;
    }

  private:
    bool WaitForOwed(std::unique_lock<std::mutex>& lock, std::size_t n) {
        return waited_.wait_for(lock, std::chrono::seconds(5),
                                [&] { return waiting_.size() >= n; });
    }

    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable waited_;
    std::vector<std::pair<std::string, AnswerLater>> waiting_;  // path and answer, oldest first
    std::vector<std::string> routes_;
    std::promise<void> release_;
    std::shared_future<void> letGo_ = release_.get_future().share();
};

// Waits until the server's stop is under way: it takes no new connection.
void StopUnderWay(LaterServer& server) {
    EXPECT_TRUE(tetrad::testing::WaitUntil([&server] {
        RawConnection probe(server.Port());
        return !probe.Connected();
    })) << "the server still takes connections";
}

const std::string kLater = "GET /later HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kNow = "GET /now HTTP/1.1\r\nHost: x\r\n\r\n";

bool Answers(RawConnection& c, std::size_t n) {
    return Statuses(
               c.ReadUntil([n](const std::string& got) { return Statuses(got).size() >= n; }, 5))
               .size() >= n;
}

TEST(HttpServerLater, AWaitingAnswerHoldsNoThreadAndArrivesFromAnotherThread) {
    LaterServer server;
    RawConnection waiting(server.Port());
    ASSERT_TRUE(waiting.Send(kLater));
    AnswerLater answer = server.Owed(1);
    ASSERT_TRUE(answer);

    // The server's one thread serves another connection while the first answer is owed.
    RawConnection other(server.Port());
    ASSERT_TRUE(other.Send(kNow));
    ASSERT_TRUE(Answers(other, 1));
    EXPECT_EQ(Statuses(other.Received()), std::vector<int>{200});
    EXPECT_TRUE(Statuses(waiting.Received()).empty());

    std::thread([&answer] { answer(HttpResponse{201, R"({"late":true})", {}, {}, {}}); }).join();
    ASSERT_TRUE(Answers(waiting, 1));
    EXPECT_EQ(Statuses(waiting.Received()), std::vector<int>{201});
    EXPECT_NE(waiting.Received().find(R"({"late":true})"), std::string::npos);
    // The answer that had no route of its own is counted under the handler's.
    const auto routes = server.Routes();
    EXPECT_NE(std::find(routes.begin(), routes.end(), "/later"), routes.end());

    // The connection goes on after the late answer.
    ASSERT_TRUE(waiting.Send(kNow));
    ASSERT_TRUE(Answers(waiting, 2));
    EXPECT_EQ(Statuses(waiting.Received()), (std::vector<int>{201, 200}));
}

TEST(HttpServerLater, PipelinedRequestsAreAnsweredInOrderBehindALateAnswer) {
    LaterServer server;
    RawConnection c(server.Port());
    ASSERT_TRUE(c.Send(kLater + kNow + kLater + kNow));
    AnswerLater first = server.Owed(1);
    ASSERT_TRUE(first);
    // Nothing behind the owed answer goes out before it.
    c.ReadUntil([](const std::string&) { return false; }, 0.2);
    EXPECT_TRUE(Statuses(c.Received()).empty());
    first(HttpResponse{202, "", {}, {}, {}});
    AnswerLater second = server.Owed(1);
    ASSERT_TRUE(second);
    second(HttpResponse{203, "", {}, {}, {}});
    ASSERT_TRUE(Answers(c, 4));
    EXPECT_EQ(Statuses(c.Received()), (std::vector<int>{202, 200, 203, 200}));
}

// A commit thread tells a whole batch at once: every answer reaches its own connection, on
// whichever loop that lives.
TEST(HttpServerLater, ABurstOfAnswersFromAnotherThreadEachReachTheirOwnConnection) {
    LaterServer server(4);
    constexpr int kConnections = 48;
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kConnections; ++i) {
        connections.push_back(std::make_unique<RawConnection>(server.Port()));
        ASSERT_TRUE(connections.back()->Send("GET /later/" + std::to_string(i) +
                                             " HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    auto owed = server.AllOwed(kConnections);
    ASSERT_EQ(owed.size(), static_cast<std::size_t>(kConnections));
    std::thread([&owed] {
        for (auto& [path, answer] : owed) {
            answer(HttpResponse{200, "{\"for\":\"" + path + "\"}", {}, {}, {}});
        }
    }).join();
    for (int i = 0; i < kConnections; ++i) {
        RawConnection& c = *connections[static_cast<std::size_t>(i)];
        ASSERT_TRUE(Answers(c, 1)) << "connection " << i << " got no answer";
        EXPECT_NE(c.Received().find("{\"for\":\"/later/" + std::to_string(i) + "\"}"),
                  std::string::npos)
            << c.Received();
    }
}

TEST(HttpServerLater, AnAnswerGoesOutWhileTheWorkThatGaveItGoesOn) {
    LaterServer server(2);
    RawConnection c(server.Port());
    ASSERT_TRUE(c.Send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n"));
    const bool answered = Answers(c, 1);
    server.LetGo();
    ASSERT_TRUE(answered) << "the answer waited for the work that gave it";
    EXPECT_EQ(Statuses(c.Received()), std::vector<int>{200});
}

// An answer owed when the server stops is still given into a live I/O context (AddressSanitizer
// reports the use after free otherwise).
TEST(HttpServerLater, StoppingWaitsForAnAnswerStillOwed) {
    LaterServer server;
    RawConnection c(server.Port());
    ASSERT_TRUE(c.Send(kLater));
    AnswerLater answer = server.Owed(1);
    ASSERT_TRUE(answer);
    std::thread late([&server, answer = std::move(answer)]() mutable {
        StopUnderWay(server);
        answer(HttpResponse{200, "", {}, {}, {}});
        answer = nullptr;
    });
    server.Stop();
    late.join();
}

// A store may answer after the server has stopped waiting for it, even after it has gone: the
// answer is dropped and its connection ends without touching the server (AddressSanitizer
// reports the use after free otherwise).
TEST(HttpServerLater, AnAnswerGivenAfterTheServerHasGoneIsDropped) {
    LaterServer server(2, 0.2);
    RawConnection c(server.Port());
    ASSERT_TRUE(c.Send(kLater));
    AnswerLater answer = server.Owed(1);
    ASSERT_TRUE(answer);
    server.Stop();  // gives up on the owed answer after the drain time
    server.Remove();
    answer(HttpResponse{200, "", {}, {}, {}});
    answer = nullptr;  // the connection it held ends here
    EXPECT_TRUE(c.ClosedWithin(5));
    EXPECT_TRUE(Statuses(c.Received()).empty());
}

// While stopping, a request already read is still answered, with a close, and a later request
// on a fresh connection finds nobody listening.
TEST(HttpServerLater, StoppingAnswersWhatWasReadAndClosesItsConnection) {
    LaterServer server(2);
    RawConnection c(server.Port());
    ASSERT_TRUE(c.Send(kLater));
    AnswerLater answer = server.Owed(1);
    ASSERT_TRUE(answer);
    std::thread stopper([&server] { server.Stop(); });
    StopUnderWay(server);
    answer(HttpResponse{200, "", {}, {}, {}});
    answer = nullptr;
    stopper.join();
    EXPECT_EQ(Statuses(c.ReadAll(5)), std::vector<int>{200});
    EXPECT_NE(c.Received().find("Connection: close"), std::string::npos) << c.Received();
    RawConnection after(server.Port());
    EXPECT_FALSE(after.Connected() && after.Send(kLater) && !after.ClosedWithin(2));
}

// A connection to [::1]:port; what it reads until the server closes it (or 5 s pass).
std::string AnswerOverIpv6(std::uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    std::string got;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return got;
}

// An IPv6 address counts for its /64 as well as itself: the network's cap holds there too.
TEST(HttpServerCaps, AnIpv6NetworkHasItsCapLikeAnIpv4One) {
    HttpLimits limits;
    limits.threads = 1;
    limits.maxConnectionsPerAddress = 10;
    limits.maxConnectionsPerPrefix = 2;
    HttpServer server(
        limits,
        [](const HttpRequest&) {
            return HttpResponse{200, R"({"ok":true})", {}, {}, {}};
        },
        HttpServer::AnswerHook{}, HttpServer::FailureHook{});
    std::uint16_t port = 0;
    try {
        port = server.Bind("::1", 0);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    server.Start();
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(socket(AF_INET6, SOCK_STREAM, 0));
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        to.sin6_addr = in6addr_loopback;
        ASSERT_EQ(connect(held.back(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    ASSERT_TRUE(tetrad::testing::WaitUntil([&] { return server.Counters().open == 2; }))
        << "both held connections are admitted";
    const std::string third = AnswerOverIpv6(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Statuses(third), std::vector<int>{429}) << third;
    EXPECT_NE(third.find("this network"), std::string::npos) << third;
    close(held.back());
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        served = Statuses(AnswerOverIpv6(port,
                                         "GET / HTTP/1.1\r\nHost: x\r\nConnection: "
                                         "close\r\n\r\n")) == std::vector<int>{200};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served) << "the place that came free was not given again";
    for (const int fd : held) {
        close(fd);
    }
    server.Stop();
}

}  // namespace
}  // namespace tetrad::api
