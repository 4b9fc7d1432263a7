#pragma once
// A TCP connection that sends exactly the bytes a test gives it, for what a well-behaved HTTP
// client never does: headers a byte at a time, pipelined requests, lying lengths, chunked floods.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/LoopbackConnect.h"

namespace tetrad::testing {

class RawConnection {
  public:
    // Connects to 127.0.0.1:port from `sourceAddress` (any 127.x.y.z is loopback on Linux).
    explicit RawConnection(std::uint16_t port, const char* sourceAddress = "127.0.0.1") {
        fd_ = ConnectFromLoopback(port, sourceAddress);
        connected_ = fd_ >= 0;
    }
    ~RawConnection() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    RawConnection(RawConnection&& other) noexcept
        : fd_(other.fd_), connected_(other.connected_), received_(std::move(other.received_)) {
        other.fd_ = -1;
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }

    // False once the peer has closed or reset the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads for at most `seconds`, until `done(everything received)` holds or the peer closes.
    // Even with no time left it looks once at what has come, so a zero wait still reads.
    template <class Done>
    const std::string& ReadUntil(Done done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!closed_ && !done(received_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
                if (left.count() <= 0) {
                    break;
                }
                continue;
            }
            char buffer[16384];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        return received_;
    }
    // Everything until the peer closes, or `seconds` pass.
    const std::string& ReadAll(double seconds) {
        return ReadUntil([](const std::string&) { return false; }, seconds);
    }
    // True when the peer has closed (or reset) the connection by now: one look, no wait.
    bool ClosedNow() { return ClosedWithin(0); }
    // True when the peer closed (or reset) the connection within `seconds`.
    bool ClosedWithin(double seconds) {
        ReadAll(seconds);
        return closed_;
    }
    const std::string& Received() const { return received_; }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string received_;
};

// The status codes of every HTTP answer in `bytes`, in order.
inline std::vector<int> Statuses(const std::string& bytes) {
    std::vector<int> statuses;
    for (std::size_t at = bytes.find("HTTP/1.1 "); at != std::string::npos;
         at = bytes.find("HTTP/1.1 ", at + 1)) {
        statuses.push_back(std::atoi(bytes.c_str() + at + 9));
    }
    return statuses;
}

}  // namespace tetrad::testing
