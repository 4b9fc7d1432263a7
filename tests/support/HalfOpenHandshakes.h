#pragma once
// Starts DTLS handshakes with a relay and leaves them half finished: each source address sends a
// ClientHello, answers the relay's cookie request with a second ClientHello (so the relay now
// keeps state for it) and then says nothing more. A stranger's cheapest way to make a relay work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tetrad::testing {

// 127.1.x.y for the n-th of many loopback addresses (n < 250 * 250).
inline in_addr LoopbackAddress(int n) {
    in_addr address{};
    address.s_addr = htonl((127u << 24) | (1u << 16) | (static_cast<unsigned>(n / 250) << 8) |
                           static_cast<unsigned>(n % 250 + 1));
    return address;
}

class HalfOpenHandshakes {
  public:
    // `answerWaitMs`: how long a handshake waits for the relay's cookie request.
    explicit HalfOpenHandshakes(std::uint16_t relayPort, int answerWaitMs = 1000)
        : answerWaitMs_(answerWaitMs) {
        relay_.sin_family = AF_INET;
        relay_.sin_port = htons(relayPort);
        relay_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ctx_ = SSL_CTX_new(DTLS_client_method());
        SSL_CTX_set_cipher_list(ctx_, "PSK-AES128-GCM-SHA256");
        SSL_CTX_set_psk_client_callback(
            ctx_, [](SSL*, const char*, char* id, unsigned int, unsigned char* psk, unsigned int) {
                std::strcpy(id, "00");
                psk[0] = 1;
                return 1u;
            });
    }
    ~HalfOpenHandshakes() { SSL_CTX_free(ctx_); }
    HalfOpenHandshakes(const HalfOpenHandshakes&) = delete;
    HalfOpenHandshakes& operator=(const HalfOpenHandshakes&) = delete;

    // One half-finished handshake from `source` (port 0: any); true when the relay asked for a
    // cookie and the answer went out.
    bool Start(in_addr source, std::uint16_t sourcePort = 0) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr = source;
        from.sin_port = htons(sourcePort);
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        bool done = false;
        SSL* ssl = SSL_new(ctx_);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(in, -1);
        SSL_set_bio(ssl, in, out);
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(ssl, 1200);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            connect(fd, reinterpret_cast<const sockaddr*>(&relay_), sizeof relay_) == 0) {
            SSL_connect(ssl);
            if (Flush(fd, out)) {
                std::uint8_t answer[2048];
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, answerWaitMs_) > 0) {
                    const ssize_t n = recv(fd, answer, sizeof answer, 0);
                    if (n > 0) {
                        BIO_write(in, answer, static_cast<int>(n));
                        SSL_connect(ssl);
                        done = Flush(fd, out);
                    }
                }
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
        if (fd >= 0) {
            close(fd);
        }
        return done;
    }

  private:
    static bool Flush(int fd, BIO* out) {
        std::vector<std::uint8_t> flight(4096);
        const int n = BIO_read(out, flight.data(), static_cast<int>(flight.size()));
        return n > 0 && send(fd, flight.data(), static_cast<std::size_t>(n), 0) == n;
    }

    int answerWaitMs_;
    sockaddr_in relay_{};
    SSL_CTX* ctx_ = nullptr;
};

}  // namespace tetrad::testing
