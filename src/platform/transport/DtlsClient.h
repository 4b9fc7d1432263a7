#pragma once
// One DTLS 1.2 client session over a connected, non-blocking UDP socket, authenticated by a
// pre-shared key (cipher PSK-AES128-GCM-SHA256). It has no thread: the owner waits for the socket
// (fd()) and the handshake timer (NextTimeout()) and calls OnReadable / OnTimer.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tetrad::transport {

struct DtlsClientOptions {
    std::string host;
    std::uint16_t port = 0;
    std::string pskIdentity;        // at most 128 characters
    std::vector<std::uint8_t> psk;  // 1 to 64 bytes
    int linkMtu = 1200;             // set by hand: path MTU discovery does not reach us
};

class DtlsClient {
  public:
    enum class State { Handshaking, Open, Closed, Failed };

    // Resolves the host, opens the socket and sends the first ClientHello. Throws
    // std::runtime_error with a readable reason when that cannot be done.
    explicit DtlsClient(DtlsClientOptions options);
    ~DtlsClient();
    DtlsClient(const DtlsClient&) = delete;
    DtlsClient& operator=(const DtlsClient&) = delete;

    int fd() const { return fd_; }
    State state() const { return state_; }
    // Why the session failed or closed.
    const std::string& reason() const { return reason_; }

    // Reads everything waiting on the socket; every application record goes to `onRecord`.
    // Datagrams that cannot be DTLS records of this session are dropped unread.
    void OnReadable(const std::function<void(std::span<const std::uint8_t>)>& onRecord);
    // Resends a lost handshake flight when its timer has run out.
    void OnTimer();
    // Seconds until the handshake timer runs out; negative when none runs.
    double NextTimeout() const;
    // Sends one record; false when the session is not open or the socket could not take it
    // (a datagram lost, as on the wire).
    bool Write(std::span<const std::uint8_t> record);
    // Largest record that fits one datagram.
    std::size_t MaxRecord() const;
    // Sends close_notify and ends the session.
    void Close();
    // Datagrams dropped before OpenSSL saw them.
    std::uint64_t datagramsDropped() const { return datagramsDropped_; }

  private:
    void Fail(const std::string& reason);
    void Handshake();
    void ReadRecords(const std::function<void(std::span<const std::uint8_t>)>& onRecord);

    DtlsClientOptions options_;
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    State state_ = State::Handshaking;
    std::string reason_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> datagram_;
    std::uint64_t datagramsDropped_ = 0;
};

// The last OpenSSL error of this thread as text, and the queue cleared.
std::string TakeSslError(const std::string& fallback);

}  // namespace tetrad::transport
