#pragma once
// A UDP proxy on loopback that delays every datagram each way: a relay peer behind it is as far
// away as a player on another continent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace tetrad::testing {

// A UDP proxy on loopback that holds every datagram for `delayMs` each way: a peer behind it is
// 2 * delayMs away from the relay.
class DelayProxy {
  public:
    DelayProxy(std::uint16_t relayPort, int delayMs) : delay_(delayMs) {
        front_ = Open(0);
        back_ = Open(0);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(front_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        relay_.sin_family = AF_INET;
        relay_.sin_port = htons(relayPort);
        relay_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        thread_ = std::thread([this] { Run(); });
    }
    ~DelayProxy() {
        stop_ = true;
        thread_.join();
        close(front_);
        close(back_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    struct Held {
        std::chrono::steady_clock::time_point due;
        bool toRelay;
        std::vector<std::uint8_t> bytes;
    };
    static int Open(std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::system_error(errno, std::generic_category(), "the delay line cannot bind");
        }
        return fd;
    }
    void Run() {
        std::deque<Held> held;
        std::uint8_t buffer[65536];
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            poll(fds, 2, 1);
            const auto now = std::chrono::steady_clock::now();
            for (int side = 0; side < 2; ++side) {
                while (true) {
                    sockaddr_in from{};
                    socklen_t length = sizeof from;
                    const ssize_t n = recvfrom(fds[side].fd, buffer, sizeof buffer, 0,
                                               reinterpret_cast<sockaddr*>(&from), &length);
                    if (n < 0) {
                        break;
                    }
                    if (side == 0) {
                        peer_ = from;
                    }
                    held.push_back(
                        {now + std::chrono::milliseconds(delay_), side == 0, {buffer, buffer + n}});
                }
            }
            while (!held.empty() && held.front().due <= now) {
                const Held& h = held.front();
                if (h.toRelay) {
                    sendto(back_, h.bytes.data(), h.bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&relay_), sizeof relay_);
                } else {
                    sendto(front_, h.bytes.data(), h.bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_);
                }
                held.pop_front();
            }
        }
    }

    int delay_;
    int front_ = -1, back_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in relay_{};
    sockaddr_in peer_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tetrad::testing
