#pragma once
// A relay peer at the level of its datagrams: a DTLS 1.2 session with the relay's pre-shared key
// and nothing above it, so a test or benchmark can send relay frames as fast as it likes (a flood)
// and see each one that comes back, with no reliable channel to resend or pack them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/base/Hex.h"
#include "platform/transport/RelayFrame.h"

namespace tetrad::testing {

class DtlsPeer {
  public:
    struct Frame {
        transport::RelayFrameType type;
        std::uint16_t connection;
        std::vector<std::uint8_t> payload;
    };

    // Binds from `source` (any 127.x.y.z) and starts the handshake with the relay on loopback;
    // `token` is the allocation's encoded token, `key` its pre-shared key.
    DtlsPeer(std::uint16_t relayPort, std::span<const std::uint8_t> token,
             std::span<const std::uint8_t> key, const char* source = "127.0.0.1")
        : identity_(ToHex(token)), key_(key.begin(), key.end()) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_port = htons(relayPort);
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int size = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&relay), sizeof relay) != 0) {
            return;
        }
        ctx_ = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx_, "PSK-AES128-GCM-SHA256");
        SSL_CTX_set_psk_client_callback(ctx_, &DtlsPeer::Psk);
        ssl_ = SSL_new(ctx_);
        SSL_set_app_data(ssl_, this);
        BIO* bio = BIO_new_dgram(fd_, BIO_NOCLOSE);
        BIO_ctrl(bio, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &relay);
        SSL_set_bio(ssl_, bio, bio);
        SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(ssl_, 1200);
        SSL_set_connect_state(ssl_);
    }
    ~DtlsPeer() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    DtlsPeer(const DtlsPeer&) = delete;
    DtlsPeer& operator=(const DtlsPeer&) = delete;

    // Drives the handshake for at most `seconds`; true once it has completed.
    bool Handshake(double seconds) {
        if (ssl_ == nullptr) {
            return false;
        }
        const auto end = Deadline(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const int rc = SSL_do_handshake(ssl_);
            if (rc == 1) {
                return true;
            }
            const int error = SSL_get_error(ssl_, rc);
            ERR_clear_error();
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                return false;
            }
            if (!Wait(std::min(RetransmitMs(), LeftMs(end)))) {
                DTLSv1_handle_timeout(ssl_);
            }
        }
        return false;
    }

    // One frame; false when the socket had no room for it (a flood's own loss).
    bool Send(transport::RelayFrameType type, std::uint16_t connection,
              std::span<const std::uint8_t> payload = {}) {
        transport::RelayFrame{type, connection, payload}.EncodeTo(frame_);
        const int n = SSL_write(ssl_, frame_.data(), static_cast<int>(frame_.size()));
        ERR_clear_error();
        return n > 0;
    }

    // The next frame within `seconds`, or nothing.
    std::optional<Frame> Receive(double seconds) {
        const auto end = Deadline(seconds);
        std::uint8_t record[4096];
        while (true) {
            const int n = SSL_read(ssl_, record, sizeof record);
            if (n > 0) {
                const auto f = transport::RelayFrame::Decode({record, static_cast<std::size_t>(n)});
                if (f) {
                    return Frame{f->type, f->connection, {f->payload.begin(), f->payload.end()}};
                }
                continue;
            }
            ERR_clear_error();
            const int left = LeftMs(end);
            if (left <= 0 || !Wait(left)) {
                return std::nullopt;
            }
        }
    }

  private:
    static std::chrono::steady_clock::time_point Deadline(double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
    }
    static int LeftMs(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    int RetransmitMs() {
        timeval left{};
        if (DTLSv1_get_timeout(ssl_, &left) == 1) {
            return static_cast<int>(left.tv_sec * 1000 + left.tv_usec / 1000);
        }
        return 50;
    }
    // True when a datagram is waiting.
    bool Wait(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }

    static unsigned int Psk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity,
                            unsigned char* psk, unsigned int maxPsk) {
        const auto* self = static_cast<const DtlsPeer*>(SSL_get_app_data(ssl));
        if (self == nullptr || self->identity_.size() + 1 > maxIdentity ||
            self->key_.size() > maxPsk) {
            return 0;
        }
        std::memcpy(identity, self->identity_.c_str(), self->identity_.size() + 1);
        std::memcpy(psk, self->key_.data(), self->key_.size());
        return static_cast<unsigned int>(self->key_.size());
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string identity_;
    std::vector<std::uint8_t> key_;
    std::vector<std::uint8_t> frame_;
};

}  // namespace tetrad::testing
