// tetrad-services against clients that do not play fair: slow headers, lying or endless bodies,
// pipelined requests and many connections from one address. The program is started as a process
// (TETRAD_SERVICES_BINARY in the environment picks another build of it).
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "server/raw_http.h"
#include "server/server_support.h"
#include "support/LogTail.h"
#include "support/WaitUntil.h"

namespace tetrad::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Binary() {
    const char* other = std::getenv("TETRAD_SERVICES_BINARY");
    return other != nullptr && *other != '\0' ? other : TETRAD_SERVICES_BINARY;
}

class HttpLimitsTest : public ::testing::Test {
  protected:
    // Starts the node with the usual test options and `extra`.
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--data-dir", dir_.path().string(), "--no-relay", "--rate",
                                         "0",          "--max-body",         "16384"};
        args.insert(args.end(), extra.begin(), extra.end());
        node_ = std::make_unique<ServiceNode>(Binary(), args, dir_ / "services.log");
        ASSERT_TRUE(node_->Ready()) << "tetrad-services did not start";
    }
    std::uint16_t Port() const { return node_->Port(); }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "=== last lines of the service's log\n"
                      << LastLines(dir_ / "services.log", 40);
        }
    }

    std::string Token() {
        ApiClient client(Port());
        EXPECT_TRUE(client.SignIn());
        return client.token;
    }

    TempDir dir_;
    std::unique_ptr<ServiceNode> node_;
};

// Sends `chunk` until the server answers or `limit` bytes went; the bytes that went.
std::size_t SendUntilAnswered(RawConnection& connection, const std::string& chunk,
                              std::size_t limit) {
    std::size_t sent = 0;
    while (sent < limit) {
        if (!connection.Send(chunk)) {
            break;  // the server closed: it has answered and stopped reading
        }
        sent += chunk.size();
        // One look without waiting: whatever has come by now counts as the answer.
        if (connection.ClosedNow() || !connection.Received().empty()) {
            break;
        }
    }
    return sent;
}

TEST_F(HttpLimitsTest, AChunkedBodyOverTheCapIsAnswered413WithoutBeingReadWhole) {
    Start();
    RawConnection attacker(Port());
    ASSERT_TRUE(attacker.Send("POST /v1/lobbies HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                              Token() + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string chunk = "4000\r\n" + std::string(0x4000, 'a') + "\r\n";
    constexpr std::size_t kHundredMb = 100u << 20;
    const std::size_t sent = SendUntilAnswered(attacker, chunk, kHundredMb);
    EXPECT_LT(sent, 8u << 20) << "the server read on far past its 16 KB cap";
    EXPECT_EQ(Statuses(attacker.ReadUntil(
                  [](const std::string& r) { return r.find("}") != std::string::npos; }, 5)),
              std::vector<int>{413});
    EXPECT_TRUE(attacker.ClosedWithin(5));
}

// Refused at once: the answer comes long before the body's deadline would have ended the wait.
TEST_F(HttpLimitsTest, AHugeContentLengthIsRefusedAtOnce) {
    Start({"--body-timeout", "120"});
    RawConnection attacker(Port());
    ASSERT_TRUE(attacker.Send(
        "POST /v1/lobbies HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000000\r\n\r\n{"));
    attacker.ReadUntil([](const std::string& r) { return r.find("}") != std::string::npos; }, 30);
    EXPECT_EQ(Statuses(attacker.Received()), std::vector<int>{413});
    EXPECT_NE(attacker.Received().find("request body too large"), std::string::npos);
}

// Other clients are served while every slow one still holds its connection, and the slow ones
// are cut once their header deadline passes (no bound on how fast: sanitizers slow everything).
TEST_F(HttpLimitsTest, SlowHeaderClientsAreCutByTheDeadlineWhileOthersAreServed) {
    Start({"--header-timeout", "4"});
    // More slow clients than any thread pool of the old kind had, from one address.
    std::vector<RawConnection> slow;
    for (int i = 0; i < 100; ++i) {
        slow.emplace_back(Port(), "127.0.0.2");
        ASSERT_TRUE(slow.back().Send("GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    }
    std::atomic<bool> trickling{true};
    // A header byte every 200 ms never leaves any read waiting long, but the header never ends.
    std::thread trickle([&] {
        while (trickling) {
            for (auto& s : slow) {
                s.Send("a");
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    int signedIn = 0;
    for (int i = 0; i < 10; ++i) {
        ApiClient other(Port());
        signedIn += other.SignIn() ? 1 : 0;
    }
    int stillOpen = 0;
    for (auto& s : slow) {
        stillOpen += s.ClosedNow() ? 0 : 1;
    }
    EXPECT_EQ(signedIn, 10);
    EXPECT_EQ(stillOpen, 100) << "the others were served only once slow ones had gone";
    int cut = 0;
    for (auto& s : slow) {
        cut += s.ClosedWithin(10) ? 1 : 0;
    }
    trickling = false;
    trickle.join();
    EXPECT_EQ(cut, 100) << "every slow client is cut once its header deadline passes";
}

TEST_F(HttpLimitsTest, PipelinedRequestsAreAllAnsweredInOrder) {
    Start();
    RawConnection client(Port());
    ASSERT_TRUE(client.Send(
        "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
        "POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
        "GET /v1/lobbies/00000000-0000-4000-8000-000000000000 HTTP/1.1\r\nHost: x\r\n\r\n"
        "HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const std::string& answers = client.ReadAll(5);
    EXPECT_EQ(Statuses(answers), (std::vector<int>{200, 200, 401, 200, 404}));
    // The answer to HEAD has the length of the body it leaves out.
    const std::size_t head = answers.find("HTTP/1.1 200", answers.find("HTTP/1.1 401"));
    const std::size_t next = answers.find("HTTP/1.1 404");
    ASSERT_NE(head, std::string::npos);
    const std::string headAnswer = answers.substr(head, next - head);
    EXPECT_NE(headAnswer.find("Content-Length: 15\r\n"), std::string::npos) << headAnswer;
    EXPECT_TRUE(headAnswer.ends_with("\r\n\r\n")) << headAnswer;
}

TEST_F(HttpLimitsTest, AClientThatWaitsForContinueIsToldToSendItsBody) {
    Start();
    RawConnection client(Port());
    ASSERT_TRUE(
        client.Send("POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                    "Expect: 100-continue\r\n\r\n"));
    EXPECT_EQ(Statuses(client.ReadUntil([](const std::string& r) { return r.size() >= 25; }, 5)),
              std::vector<int>{100});
    ASSERT_TRUE(client.Send("{}"));
    EXPECT_EQ(Statuses(client.ReadUntil(
                  [](const std::string& r) { return r.find("token") != std::string::npos; }, 5)),
              (std::vector<int>{100, 200}));
}

TEST_F(HttpLimitsTest, ConnectionsFromOneAddressAreCappedAndOthersStillServed) {
    Start({"--max-connections-per-address", "4"});
    std::vector<RawConnection> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(Port(), "127.0.0.3");
        ASSERT_TRUE(held.back().Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_EQ(Statuses(held.back().ReadUntil(
                      [](const std::string& r) { return r.find("}") != std::string::npos; }, 5)),
                  std::vector<int>{200});
    }
    RawConnection fifth(Port(), "127.0.0.3");
    EXPECT_EQ(Statuses(fifth.ReadAll(5)), std::vector<int>{429});
    EXPECT_TRUE(fifth.ClosedWithin(1));

    RawConnection elsewhere(Port(), "127.0.0.4");
    ASSERT_TRUE(elsewhere.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(Statuses(elsewhere.ReadAll(5)), std::vector<int>{200});

    held.pop_back();  // a place comes free once a connection closes
    EXPECT_TRUE(WaitUntil(
        [this] {
            RawConnection again(Port(), "127.0.0.3");
            again.Send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            return Statuses(again.ReadAll(5)) == std::vector<int>{200};
        },
        20))
        << "the place that came free was not given again";
}

// Framing as RFC 9112 has it: a Transfer-Encoding whose codings are not chunked alone is refused
// and the connection closed, so what follows it is never read as a request of its own (behind a
// proxy that frames the bytes another way, that would be a smuggled request).
TEST_F(HttpLimitsTest, OnlyChunkedAloneIsReadAsATransferEncodingAndTheRestCloses) {
    Start();
    const std::string smuggled = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string chunkedBody = "2\r\n{}\r\n0\r\n\r\n";
    struct Case {
        std::string framing;  // the header lines after Host
        std::string body;
        std::vector<int> statuses;  // to the request and what follows it
        bool closes;
    };
    const std::vector<Case> cases = {
        {"Transfer-Encoding: identity\r\n", smuggled, {400}, true},
        {"Transfer-Encoding: gzip\r\n", smuggled, {400}, true},
        {"Transfer-Encoding: chunked, identity\r\n", smuggled, {400}, true},
        {"Transfer-Encoding: gzip, chunked\r\n", chunkedBody + smuggled, {400}, true},
        {"Transfer-Encoding: chunked, chunked\r\n", chunkedBody + smuggled, {400}, true},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", smuggled, {400}, true},
        {"Transfer-Encoding: xchunked\r\n", smuggled, {400}, true},
        {"Transfer-Encoding: \r\n", smuggled, {400}, true},
        {"Transfer-Encoding: chunked\r\nContent-Length: 2\r\n",
         chunkedBody + smuggled,
         {400},
         true},
        {"Content-Length: 2\r\nContent-Length: 3\r\n", "{}" + smuggled, {400}, true},
        // What holds stays: chunked alone in any case and spacing, and a plain length.
        {"Transfer-Encoding: chunked\r\n", chunkedBody + smuggled, {200, 404}, false},
        {"Transfer-Encoding:  Chunked \r\n", chunkedBody + smuggled, {200, 404}, false},
        {"Content-Length: 2\r\n", "{}" + smuggled, {200, 404}, false},
        {"Content-Length: 2\r\nContent-Length: 2\r\n", "{}" + smuggled, {200, 404}, false},
    };
    for (const Case& c : cases) {
        RawConnection client(Port());
        ASSERT_TRUE(client.Send("POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\n" + c.framing +
                                "\r\n" + c.body));
        const auto answers = [&client](std::size_t want) {
            client.ReadUntil([want](const std::string& r) { return Statuses(r).size() >= want; },
                             5);
        };
        answers(c.statuses.size());
        std::vector<int> expected = c.statuses;
        bool closed = false;
        if (c.closes) {
            closed = client.ClosedWithin(5);
        } else {
            // Kept open: one more request on it is answered (no wait could show that it stays).
            expected.push_back(200);
            closed = !client.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
            answers(expected.size());
            closed = closed || client.ClosedNow();
        }
        EXPECT_EQ(Statuses(client.Received()), expected) << c.framing << client.Received();
        EXPECT_EQ(closed, c.closes) << c.framing;
    }
}

// A few networks holding every place, idle, lock nobody else out: a network has a cap of its own,
// and at the total cap the idlest connection of the biggest network gives way.
TEST_F(HttpLimitsTest, ConnectionCapsPerNetworkAndTheIdlestGivesWayAtTheTotal) {
    // No header deadline may close a connection the test holds, however slow the machine.
    Start({"--max-connections", "8", "--max-connections-per-address", "4",
           "--max-connections-per-prefix", "6", "--header-timeout", "120"});
    const std::string ask = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto answered = [](RawConnection& c) {
        return Statuses(
            c.ReadUntil([](const std::string& r) { return r.find("}") != std::string::npos; }, 5));
    };
    // The first has asked nothing since it connected, and the server admits connections in the
    // order they came: it is the idlest whenever the others' answers are marked done. (Served
    // first, it was not always: its answer can be marked done on its loop after the next one's.)
    std::vector<RawConnection> held;
    held.emplace_back(Port(), "127.0.9.1");
    for (const char* source : {"127.0.9.1", "127.0.9.1", "127.0.9.1", "127.0.9.2", "127.0.9.2"}) {
        held.emplace_back(Port(), source);
        ASSERT_TRUE(held.back().Send(ask));
        ASSERT_EQ(answered(held.back()), std::vector<int>{200});
    }
    // The seventh from 127.0.9.0/24 is one too many for its network, from a fresh address too.
    RawConnection sameNetwork(Port(), "127.0.9.3");
    EXPECT_EQ(Statuses(sameNetwork.ReadAll(5)), std::vector<int>{429});
    EXPECT_NE(sameNetwork.Received().find("this network"), std::string::npos);

    // Two more from elsewhere fill the total; one of them is in the middle of a request, as the
    // server's "100 Continue" says: it has read the header.
    held.emplace_back(Port(), "127.0.10.1");
    ASSERT_TRUE(held.back().Send(ask));
    ASSERT_EQ(answered(held.back()), std::vector<int>{200});
    RawConnection busy(Port(), "127.0.10.2");
    ASSERT_TRUE(
        busy.Send("POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                  "Expect: 100-continue\r\n\r\n{"));
    ASSERT_EQ(
        Statuses(busy.ReadUntil([](const std::string& r) { return !Statuses(r).empty(); }, 30)),
        std::vector<int>{100});

    // A newcomer is admitted: the idlest of 127.0.9.0/24 (the first one held) is closed for it.
    RawConnection newcomer(Port(), "127.0.11.1");
    ASSERT_TRUE(newcomer.Send(ask));
    EXPECT_EQ(answered(newcomer), std::vector<int>{200});
    EXPECT_TRUE(held.front().ClosedWithin(5)) << "the idlest connection was left open";
    // Every other one is still open: a second request on it is answered.
    for (std::size_t i = 1; i < held.size(); ++i) {
        held[i].Send(ask);
        EXPECT_EQ(Statuses(held[i].ReadUntil(
                      [](const std::string& r) { return Statuses(r).size() >= 2; }, 5)),
                  (std::vector<int>{200, 200}))
            << "connection " << i << " was closed too";
    }
    ASSERT_TRUE(busy.Send("}"));
    EXPECT_EQ(answered(busy), (std::vector<int>{100, 200})) << "a request under way was cut";
}

// The listening socket of process `pid` on `port`, taken into this process (it stays the same
// socket), or -1.
int ListeningSocketOf(pid_t pid, std::uint16_t port) {
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        return -1;
    }
    int found = -1;
    for (int fd = 0; fd < 256 && found < 0; ++fd) {
        const int mine = static_cast<int>(syscall(SYS_pidfd_getfd, process, fd, 0));
        if (mine < 0) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockopt(mine, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            getsockname(mine, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ntohs(address.sin_port) == port) {
            found = mine;
        } else {
            close(mine);
        }
    }
    close(process);
    return found;
}

TEST_F(HttpLimitsTest, TheProgramExitsWithAnErrorWhenItsListeningLoopDies) {
    Start();
    const int listener = ListeningSocketOf(node_->Process().Pid(), Port());
    if (listener < 0) {
        GTEST_SKIP() << "cannot reach the program's sockets here (pidfd_getfd)";
    }
    shutdown(listener, SHUT_RDWR);  // its accept fails for good
    close(listener);
    const auto status = node_->Process().WaitFor(5);
    ASSERT_TRUE(status.has_value()) << "the program stays up with nothing serving";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

}  // namespace
}  // namespace tetrad::testing
