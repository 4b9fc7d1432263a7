// Two networking layers in two processes, connected through a real relay on loopback: numbering,
// calls, replication, an exchange under injected faults and the departure of a killed peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/base/Hex.h"
#include "relay/RelayServer.h"
#include "server/relay_test_support.h"
#include "support/Child.h"

namespace tetrad::netrelay {
namespace {

using testing::ChildOptions;
using testing::StartChild;

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// Generous: the machine that runs the suite may be busy with other builds.
constexpr double kStartSeconds = 30;
constexpr double kReplySeconds = 20;

// A peer program with its standard input and output on pipes; every output line is kept with the
// time it arrived.
class PeerProcess {
  public:
    PeerProcess(std::string name, const std::vector<std::string>& args) : name_(std::move(name)) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        ChildOptions options;
        options.in.fd = in[0];
        options.out.fd = out[1];
        std::string why;
        pid_ = StartChild(TETRAD_NETRELAY_PEER, args, options, &why);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (pid_ < 0) {
            ADD_FAILURE() << why;
            close(out[0]);
            return;
        }
        reader_ = std::thread([this, fd = out[0]] { Read(fd); });
    }

    ~PeerProcess() {
        if (stdin_ >= 0) {
            close(stdin_);  // the peer quits at the end of its input
        }
        if (pid_ > 0 && !WaitExit(10)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    void Command(const std::string& line) {
        const std::string text = line + "\n";
        if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << name_ << ": command not written: " << line;
        }
    }

    // Waits until `done` holds for the lines so far; true if it did within `seconds`.
    bool WaitFor(const std::function<bool(const Lines&)>& done, double seconds) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return done(lines_) || closed_;
        }) && done(lines_);
    }
    bool WaitLine(const std::string& line, double seconds = kReplySeconds) {
        return WaitFor([&](const Lines& lines) { return Contains(lines, line); }, seconds);
    }
    // When the line first arrived; Clock::time_point::max() if it has not.
    Clock::time_point ArrivalOf(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].rfind(prefix, 0) == 0) {
                return arrivals_[i];
            }
        }
        return Clock::time_point::max();
    }
    Lines Snapshot() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that start with `prefix`, in order.
    Lines Starting(const std::string& prefix) {
        Lines out;
        for (auto& l : Snapshot()) {
            if (l.rfind(prefix, 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }

    void KillHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool WaitExit(double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = status;
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    int ExitStatus() const { return exitStatus_; }

    std::string Tail(std::size_t count = 40) {
        auto lines = Snapshot();
        std::ostringstream text;
        text << "--- last lines of " << name_ << "\n";
        for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size();
             ++i) {
            text << lines[i] << "\n";
        }
        return text.str();
    }

    static bool Contains(const Lines& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

  private:
    void Read(int fd) {
        std::string pending;
        char buffer[4096];
        while (true) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                lines_.push_back(pending.substr(0, end));
                arrivals_.push_back(now);
                pending.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        close(fd);
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    std::string name_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int exitStatus_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Lines lines_;
    std::vector<Clock::time_point> arrivals_;
    bool closed_ = false;
};

struct Faults {
    double loss = 0;
    double duplicate = 0;
    double reorder = 0;
};

class NetrelayPeersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a command to a killed peer must not end the test
        relay::RelayOptions options;
        options.secret = secret_;
        options.nodeNumber = 2;
        relay_ = std::make_unique<relay::RelayServer>(options);
        relay_->Start();
    }

    void TearDown() override {
        // TETRAD_SHOW_PEERS=1 shows what the peers printed when the test passes as well.
        if (HasFailure() || std::getenv("TETRAD_SHOW_PEERS")) {
            for (auto* p : {host_.get(), client_.get()}) {
                if (p) {
                    std::cerr << p->Tail();
                }
            }
        }
        host_.reset();
        client_.reset();
        relay_.reset();
    }

    std::unique_ptr<PeerProcess> Start(relay::Role role, Faults faults, std::uint64_t seed) {
        const auto a = relay::testing::MakeAllocation(secret_, role, hostId_, 2);
        std::vector<std::string> args{role == relay::Role::Host ? "host" : "client",
                                      "127.0.0.1",
                                      std::to_string(relay_->Port()),
                                      ToHex(a.token.Encode()),
                                      ToHex(a.key),
                                      "--loss",
                                      std::to_string(faults.loss),
                                      "--duplicate",
                                      std::to_string(faults.duplicate),
                                      "--reorder",
                                      std::to_string(faults.reorder),
                                      "--seed",
                                      std::to_string(seed)};
        return std::make_unique<PeerProcess>(role == relay::Role::Host ? "host" : "client", args);
    }

    // The host binds first, then the client joins; both see the connection.
    void StartBoth(Faults faults = {}) {
        hostId_ = relay::RandomAllocationTag();
        host_ = Start(relay::Role::Host, faults, 11);
        ASSERT_TRUE(host_->WaitLine("bound", kStartSeconds));
        client_ = Start(relay::Role::Client, faults, 23);
        ASSERT_TRUE(host_->WaitLine("connected 1", kStartSeconds));
        ASSERT_TRUE(client_->WaitLine("connected 1", kStartSeconds));
        ASSERT_TRUE(client_->WaitLine("spawn 2 owner 1 mine"));
    }

    const std::vector<std::uint8_t> secret_ = relay::RandomBytes(32);
    relay::AllocationTag hostId_{};
    std::unique_ptr<relay::RelayServer> relay_;
    std::unique_ptr<PeerProcess> host_;
    std::unique_ptr<PeerProcess> client_;
};

bool HasPrefix(const Lines& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST_F(NetrelayPeersTest, NumberingCallsAndReplicationAgreeAcrossProcesses) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    PeerProcess& host = *host_;
    PeerProcess& client = *client_;

    // The same numbers and owners on both devices, in spawn order.
    EXPECT_EQ(host.Starting("spawn "), (Lines{"spawn 1 owner 0 mine", "spawn 2 owner 1"}));
    EXPECT_EQ(client.Starting("spawn "), (Lines{"spawn 1 owner 0", "spawn 2 owner 1 mine"}));
    EXPECT_EQ(host.Starting("connected "), (Lines{"connected 0", "connected 1"}));

    // A call to the host on the other's object: refused by the sender's layer, and, forged past
    // it, refused and logged by the host without running.
    client.Command("foreign 1");
    EXPECT_TRUE(client.WaitLine("refused foreign 1"));
    host.Command("foreign 2");
    EXPECT_TRUE(host.WaitLine("refused foreign 2"));
    client.Command("forge 1");
    client.Command("send 1");  // ordered behind the forged call: its arrival means that one is done
    ASSERT_TRUE(host.WaitLine("host 2 0"));
    EXPECT_TRUE(host.WaitLine(
        "log warning netlayer: call 1 on object 1 from client 1 refused: the object belongs to "
        "client 0"));
    EXPECT_FALSE(HasPrefix(host.Snapshot(), "host 1 "));

    // The host's call to the clients runs on the host within the send, and on the client later.
    host.Command("send 1");
    EXPECT_TRUE(host.WaitLine("clients 1 0 inside"));
    EXPECT_TRUE(client.WaitLine("clients 1 0 outside"));

    // The host writes; both devices run the change handlers. A client's write is refused.
    host.Command("set 2 42");
    EXPECT_TRUE(host.WaitLine("change 2 0 42"));
    EXPECT_TRUE(client.WaitLine("change 2 0 42"));
    client.Command("set 2 7");
    EXPECT_TRUE(client.WaitLine("refused set 2 7"));
    host.Command("set 1 -5");
    EXPECT_TRUE(client.WaitLine("change 1 0 -5"));
    EXPECT_EQ(client.Starting("change "), (Lines{"change 2 0 42", "change 1 0 -5"}));
    EXPECT_EQ(host.Starting("change "), (Lines{"change 2 0 42", "change 1 0 -5"}));

    // A client that quits is gone for the host at once, with its object.
    const auto quit = Clock::now();
    client.Command("quit");
    EXPECT_TRUE(client.WaitExit(kReplySeconds));
    EXPECT_EQ(client.ExitStatus(), 0);
    ASSERT_TRUE(host.WaitFor([](const Lines& l) { return HasPrefix(l, "disconnected 1 "); },
                             kReplySeconds));
    EXPECT_TRUE(host.WaitLine("despawn 2"));
    std::cout << "graceful departure reported after "
              << std::chrono::duration<double>(host.ArrivalOf("disconnected 1 ") - quit).count()
              << " s\n";
    host.Command("quit");
    EXPECT_TRUE(host.WaitExit(kReplySeconds));
    EXPECT_EQ(host.ExitStatus(), 0);
    EXPECT_FALSE(HasPrefix(host.Snapshot(), "log error"));
    EXPECT_FALSE(HasPrefix(client.Snapshot(), "log error"));
}

// Every datagram either way may be lost, sent twice or held back so that later ones overtake it.
TEST_F(NetrelayPeersTest, AThousandMessagesEachWayArriveOnceAndInOrderUnderInjectedFaults) {
    constexpr int kMessages = 1000;
    ASSERT_NO_FATAL_FAILURE(StartBoth(Faults{0.2, 0.1, 0.2}));
    PeerProcess& host = *host_;
    PeerProcess& client = *client_;

    const auto started = Clock::now();
    // A few a frame, as a game sends them, so that they spread over many datagrams.
    host.Command("send " + std::to_string(kMessages) + " 10");
    client.Command("send " + std::to_string(kMessages) + " 10");
    const auto count = [](const std::string& prefix) {
        return [prefix](const Lines& lines) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                       return l.rfind(prefix, 0) == 0;
                   }) >= kMessages;
        };
    };
    ASSERT_TRUE(host.WaitFor(count("host 2 "), 120));
    ASSERT_TRUE(client.WaitFor(count("clients 1 "), 120));
    const double took = std::chrono::duration<double>(Clock::now() - started).count();

    // A round trip later, so that a late duplicate would have shown.
    host.Command("stats");
    client.Command("stats");
    ASSERT_TRUE(host.WaitFor([](const Lines& l) { return HasPrefix(l, "stats "); }, kReplySeconds));
    ASSERT_TRUE(
        client.WaitFor([](const Lines& l) { return HasPrefix(l, "stats "); }, kReplySeconds));

    Lines expectHost, expectClient;
    for (int i = 0; i < kMessages; ++i) {
        expectHost.push_back("host 2 " + std::to_string(i));
        expectClient.push_back("clients 1 " + std::to_string(i) + " outside");
    }
    EXPECT_EQ(host.Starting("host "), expectHost);
    EXPECT_EQ(client.Starting("clients "), expectClient);

    // The faults really happened, and the channel made up for them.
    for (auto* peer : {&host, &client}) {
        std::istringstream stats(peer->Starting("stats ").front());
        std::string word;
        std::uint64_t passed = 0, dropped = 0, duplicated = 0, reordered = 0, retransmissions = 0;
        stats >> word >> word >> passed >> word >> dropped >> word >> duplicated >> word >>
            reordered >> word >> retransmissions;
        EXPECT_GT(passed, 100u);
        EXPECT_GT(dropped, 0u);
        EXPECT_GT(duplicated, 0u);
        EXPECT_GT(reordered, 0u);
        EXPECT_GT(retransmissions, 0u);
        std::cout << (peer == &host ? "host" : "client") << ": " << peer->Starting("stats ").front()
                  << "\n";
    }
    EXPECT_FALSE(HasPrefix(host.Snapshot(), "disconnected"));
    EXPECT_FALSE(HasPrefix(client.Snapshot(), "disconnected"));
    std::cout << kMessages << " messages each way, 10 a frame, under 20% loss took " << took
              << " s\n";
}

// The killed peer says nothing more and the relay keeps its session: the survivor notices by the
// silence alone. A host that lives on takes the next client under the next numbers.
TEST_F(NetrelayPeersTest, AKilledPeerIsReportedGoneWithinTenSeconds) {
    struct Case {
        const char* killed;
        const char* report;  // what the survivor prints
    };
    for (const Case c : {Case{"client", "disconnected 1 "}, Case{"host", "disconnected 0 "}}) {
        SCOPED_TRACE(std::string("killed the ") + c.killed);
        ASSERT_NO_FATAL_FAILURE(StartBoth());
        const bool hostDies = std::string(c.killed) == "host";
        PeerProcess& victim = hostDies ? *host_ : *client_;
        PeerProcess& survivor = hostDies ? *client_ : *host_;
        // A last message just before the end, so the survivor's silence starts at the kill.
        victim.Command("send 1");
        ASSERT_TRUE(survivor.WaitLine(hostDies ? "clients 1 0 outside" : "host 2 0"));

        const auto killed = Clock::now();
        victim.KillHard();
        ASSERT_TRUE(survivor.WaitFor([&](const Lines& l) { return HasPrefix(l, c.report); }, 30));
        const double took =
            std::chrono::duration<double>(survivor.ArrivalOf(c.report) - killed).count();
        EXPECT_LT(took, 10.0);
        std::cout << "kill -9 of the " << c.killed << " reported after " << took << " s ("
                  << survivor.Starting(c.report).front() << ")\n";
        if (hostDies) {
            EXPECT_TRUE(survivor.WaitLine("stopped"));
        } else {
            EXPECT_TRUE(survivor.WaitLine("despawn 2"));
            // Someone else joins the host that lives on: numbers go on, none is taken again.
            client_ = Start(relay::Role::Client, {}, 31);
            EXPECT_TRUE(client_->WaitLine("spawn 3 owner 2 mine", kStartSeconds));
            EXPECT_TRUE(host_->WaitLine("connected 2"));
            EXPECT_EQ(client_->Starting("spawn "),
                      (Lines{"spawn 1 owner 0", "spawn 3 owner 2 mine"}));
            EXPECT_EQ(host_->Starting("spawn "),
                      (Lines{"spawn 1 owner 0 mine", "spawn 2 owner 1", "spawn 3 owner 2"}));
        }
        host_.reset();
        client_.reset();
    }
}

}  // namespace
}  // namespace tetrad::netrelay
