/*
 * Runs a DTLS 1.2 client session with a pre-shared key over one non-blocking UDP socket. The
 * constructor opens the socket and sends the first handshake flight; after that the owner drives
 * it, calling OnReadable when the socket has data and OnTimer when NextTimeout has run out.
 * Received datagrams are checked, put into a memory BIO and decrypted by ReadRecords, while
 * outgoing records go straight to the socket. The state moves from Handshaking to Open and ends in
 * Closed or Failed, which nothing here leaves again.
 */
#include "platform/transport/DtlsClient.h"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/engine/base/Environment.h"
#include "platform/transport/DtlsRecordCheck.h"

namespace tetrad::transport {
namespace {

// A PSK suite without certificates: knowing the shared key is what proves each side to the other.
constexpr const char* kCipher = "PSK-AES128-GCM-SHA256";

// OpenSSL calls this during the handshake to ask for identity and key. The identity needs one byte
// more for its terminating zero. Returning 0 means no key, which makes the handshake fail.
unsigned int PskClientCallback(SSL* ssl, const char* /*hint*/, char* identity,
                               unsigned int maxIdentity, unsigned char* psk, unsigned int maxPsk) {
    const auto* options = static_cast<const DtlsClientOptions*>(SSL_get_app_data(ssl));
    if (options == nullptr || options->pskIdentity.size() + 1 > maxIdentity ||
        options->psk.size() > maxPsk) {
        return 0;
    }
    std::memcpy(identity, options->pskIdentity.c_str(), options->pskIdentity.size() + 1);
    std::memcpy(psk, options->psk.data(), options->psk.size());
    return static_cast<unsigned int>(options->psk.size());
}

}  // namespace

// Takes the oldest entry of OpenSSL's per-thread error queue, usually nearest to the cause, and
// clears the rest so that a later call does not report it as its own.
std::string TakeSslError(const std::string& fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fallback + ": " + text;
}

// Throws for faults in the setup, while a handshake that fails later shows in the state. The
// destructor does not run when a constructor throws, so an added throw must first release what
// fd_, ctx_ and ssl_ hold by then.
DtlsClient::DtlsClient(DtlsClientOptions options) : options_(std::move(options)) {
    if (options_.pskIdentity.empty() || options_.pskIdentity.size() > 128 || options_.psk.empty() ||
        options_.psk.size() > 64) {
        throw std::runtime_error("DTLS: the relay identity or key has the wrong size");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options_.port);
    if (const int rc = getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        throw std::runtime_error("DTLS: cannot resolve relay host \"" + options_.host +
                                 "\": " + gai_strerror(rc));
    }
    fd_ = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Connecting a UDP socket sends nothing. It fixes the peer, so recv takes datagrams from that
    // address alone and can report network errors such as a refused port.
    if (fd_ < 0 || connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
        // Saved first, because freeaddrinfo and close may change errno.
        const std::string why = SystemErrorText(errno);
        freeaddrinfo(found);
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("DTLS: cannot open a socket to the relay: " + why);
    }
    sockaddr_storage peer{};
    std::memcpy(&peer, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    // Asks for 1 MiB each way to ride out bursts. The results are ignored since a smaller buffer
    // works too, only with more loss.
    const int bufferSize = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);

    ctx_ = SSL_CTX_new(DTLS_client_method());
    // Minimum and maximum are both 1.2, the version this cipher list applies to.
    if (ctx_ == nullptr || SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx_, kCipher) != 1) {
        const std::string why = TakeSslError("DTLS: cannot set up the client context");
        SSL_CTX_free(ctx_);
        close(fd_);
        throw std::runtime_error(why);
    }
    SSL_CTX_set_psk_client_callback(ctx_, PskClientCallback);
    ssl_ = SSL_new(ctx_);
    // Records are written straight to the socket, but read from memory one datagram at a time,
    // so that each is looked at before OpenSSL sees it (DtlsRecordCheck.h).
    BIO* out = BIO_new_dgram(fd_, BIO_NOCLOSE);
    BIO* in = BIO_new(BIO_s_mem());
    // The BIOs do not belong to ssl_ yet, so each is freed by itself; the free functions accept
    // null.
    if (ssl_ == nullptr || out == nullptr || in == nullptr) {
        BIO_free(out);
        BIO_free(in);
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        close(fd_);
        throw std::runtime_error(TakeSslError("DTLS: out of memory"));
    }
    BIO_ctrl(out, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &peer);
    BIO_set_mem_eof_return(in, -1);  // empty: wait for more, not the end
    // From here on ssl_ owns both BIOs and SSL_free releases them. The socket stays ours because
    // of BIO_NOCLOSE.
    SSL_set_bio(ssl_, in, out);
    // PskClientCallback reads the options through this pointer, so options_ must stay at its
    // address as long as ssl_ lives.
    SSL_set_app_data(ssl_, &options_);
    SSL_set_options(ssl_, SSL_OP_NO_QUERY_MTU);
    // With the MTU query switched off above, OpenSSL sizes its handshake fragments and MaxRecord
    // by this value.
    DTLS_set_link_mtu(ssl_, options_.linkMtu);
    SSL_set_connect_state(ssl_);
    buffer_.resize(1 << 16);
    // 65536 bytes hold the largest UDP datagram, so recv cannot cut one short.
    datagram_.resize(1 << 16);
    Handshake();
}

// Sends no closing alert; call Close first if the relay is to be told.
DtlsClient::~DtlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The first reason stays: a later failure, or one after Close, changes nothing.
void DtlsClient::Fail(const std::string& reason) {
    if (state_ == State::Handshaking || state_ == State::Open) {
        state_ = State::Failed;
        reason_ = reason;
    }
}

// Advances the handshake as far as the data at hand allows. Wanting more input is the normal
// result until the relay's next flight arrives.
void DtlsClient::Handshake() {
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) {
        state_ = State::Open;
        return;
    }
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return;
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
        Fail(std::string("DTLS handshake with the relay failed: ") + SystemErrorText(errno));
    } else {
        Fail(TakeSslError("DTLS handshake with the relay failed"));
    }
}

// Drains the socket until recv would block. The state is tested again for each datagram, so a
// callback may call Close, but it must not destroy the client, which is still used afterwards.
void DtlsClient::OnReadable(const std::function<void(std::span<const std::uint8_t>)>& onRecord) {
    while (state_ == State::Handshaking || state_ == State::Open) {
        const ssize_t n = recv(fd_, datagram_.data(), datagram_.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Fail(std::string("the relay cannot be reached: ") + SystemErrorText(errno));
            }
            return;
        }
        const std::span<const std::uint8_t> bytes(datagram_.data(), static_cast<std::size_t>(n));
        if (!PlausibleDtlsDatagram(bytes)) {
            // A stray or damaged datagram is counted and skipped, and the session goes on.
            ++datagramsDropped_;
            continue;
        }
        BIO_write(SSL_get_rbio(ssl_), bytes.data(), static_cast<int>(bytes.size()));
        if (state_ == State::Handshaking) {
            Handshake();
        }
        // Also runs right after the handshake step, as the datagram that completes it may carry
        // data records too. While still handshaking it returns at once.
        ReadRecords(onRecord);
        // Whatever OpenSSL left of the datagram (a record it discarded) goes with it.
        (void)BIO_reset(SSL_get_rbio(ssl_));
    }
}

void DtlsClient::ReadRecords(const std::function<void(std::span<const std::uint8_t>)>& onRecord) {
    while (state_ == State::Open) {
        // Cleared so that the errno test below sees only what this read caused.
        errno = 0;
        const int n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
        if (n > 0) {
            // The span points into buffer_, which the next read overwrites, so the callback must
            // copy what it keeps.
            onRecord(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(n)));
            continue;
        }
        const int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            state_ = State::Closed;
            reason_ = "the relay closed the session";
        } else if (error == SSL_ERROR_SYSCALL && errno != 0) {
            Fail(std::string("the relay cannot be reached: ") + SystemErrorText(errno));
        } else {
            Fail(TakeSslError("the DTLS session with the relay failed"));
        }
    }
}

// Resends the last handshake flight if its timer has run out and does nothing if it has not. A
// negative result means that OpenSSL has given up.
void DtlsClient::OnTimer() {
    if (state_ == State::Handshaking && DTLSv1_handle_timeout(ssl_) < 0) {
        Fail(TakeSslError("DTLS handshake with the relay timed out"));
    }
}

// Seconds until OnTimer is due, 1.5 for 1 s and 500000 µs, or -1 when no timer runs.
double DtlsClient::NextTimeout() const {
    timeval left{};
    if (state_ != State::Handshaking || DTLSv1_get_timeout(ssl_, &left) != 1) {
        return -1;
    }
    return static_cast<double>(left.tv_sec) + static_cast<double>(left.tv_usec) / 1e6;
}

// False does not by itself mean the session is over: an oversized record or a full socket buffer
// leaves it open, so callers must look at the state.
bool DtlsClient::Write(std::span<const std::uint8_t> record) {
    if (state_ != State::Open || record.size() > MaxRecord()) {
        return false;
    }
    const int n = SSL_write(ssl_, record.data(), static_cast<int>(record.size()));
    if (n > 0) {
        return true;
    }
    // A full socket buffer loses the datagram, as the network would; anything else is the end.
    const int error = SSL_get_error(ssl_, n);
    if (error != SSL_ERROR_WANT_WRITE && !(error == SSL_ERROR_SYSCALL && errno == EAGAIN)) {
        Fail(TakeSslError("cannot send to the relay"));
    }
    ERR_clear_error();
    return false;
}

std::size_t DtlsClient::MaxRecord() const {
    // OpenSSL gives 0 when it cannot tell, as before a cipher is agreed; 1024 then stands in.
    const std::size_t mtu = DTLS_get_data_mtu(ssl_);
    return mtu > 0 ? mtu : 1024;
}

void DtlsClient::Close() {
    if (state_ == State::Open) {
        // Sends the closing alert without waiting for the relay's own.
        SSL_shutdown(ssl_);
        state_ = State::Closed;
        reason_ = "closed";
    } else if (state_ == State::Handshaking) {
        state_ = State::Closed;
        reason_ = "closed";
    }
}

}  // namespace tetrad::transport
