#include "relay/RelayServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Hex.h"
#include "platform/transport/DtlsRecordCheck.h"
#include "platform/transport/RelayFrame.h"
#include "relay/ConnectionNumbers.h"

namespace tetrad::relay {
namespace {

using transport::RelayFrame;
using transport::RelayFrameType;

// A pre-shared key suite needs no certificate, which keeps the server's handshake messages small
// enough to suit the byte budget in BioWrite.
constexpr const char* kCipher = "PSK-AES128-GCM-SHA256";

// Seconds on the steady clock, which has no fixed starting point: good for differences such as
// timeouts, and unaffected when the wall clock is set.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wall-clock seconds, used for token expiry, where the time must mean the same as it did to
// whoever issued the token.
std::uint64_t UnixNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Peers bound elsewhere have no DTLS session to shut down.
void ShutdownSsl(SSL* ssl) {
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
    }
}

// The PSK identity is the encoded token in hex, two characters a byte. This reads the token but
// does not judge it; node and expiry are checked in PskServer.
std::optional<RelayToken> TokenFromIdentity(const char* identity) {
    if (identity == nullptr || std::strlen(identity) != RelayToken::kSize * 2) {
        return std::nullopt;
    }
    const auto bytes = FromHex(identity);
    if (!bytes) {
        return std::nullopt;
    }
    return RelayToken::Decode(*bytes);
}

// A token bucket of datagrams and bytes.
struct Allowance {
    double datagrams = 0;
    double bytes = 0;
    double updated = -1;  // not yet filled

    // Takes one datagram of `size` bytes if the budget has room for it.
    bool Take(const RelayOptions::Budget& budget, double now, std::size_t size) {
        const bool countsDatagrams = budget.datagramsPerSecond > 0;
        const bool countsBytes = budget.bytesPerSecond > 0;
        if (!countsDatagrams && !countsBytes) {
            return true;
        }
        if (updated < 0) {
            datagrams = budget.datagramBurst;
            bytes = budget.byteBurst;
        } else {
            const double elapsed = std::max(0.0, now - updated);
            datagrams =
                std::min(budget.datagramBurst, datagrams + elapsed * budget.datagramsPerSecond);
            bytes = std::min(budget.byteBurst, bytes + elapsed * budget.bytesPerSecond);
        }
        updated = now;
        const auto need = static_cast<double>(size);
        if ((countsDatagrams && datagrams < 1) || (countsBytes && bytes < need)) {
            return false;
        }
        datagrams -= 1;
        bytes -= need;
        return true;
    }
};

// Finds a string key by a view of its bytes, without building a string for every datagram.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>{}(key);
    }
};

}  // namespace

struct RelayServer::Impl {
    struct Session;
    struct AddressAllowance;

    // What the custom BIO of one SSL object reads and where it writes.
    struct PeerIo {
        Impl* impl = nullptr;
        Session* session = nullptr;  // null for the listener
        sockaddr_storage address{};
        socklen_t addressLength = 0;
        std::span<const std::uint8_t> pending;  // the datagram being handled
        bool limited = true;                    // unauthenticated: bytes out ≤ bytes in
        // Bytes that may still be sent while limited is set. Each datagram received adds its size
        // and each one sent takes its size away.
        std::size_t budget = 0;
    };

    enum class Kind { Handshaking, Host, Client };

    struct Session {
        PeerIo io;
        SSL* ssl = nullptr;
        Kind kind = Kind::Handshaking;
        RelayToken token;
        double started = 0;
        double lastHeard = 0;
        // Host: its clients by connection number. Client: its number.
        std::map<std::uint16_t, Session*> clients;
        std::uint16_t nextConnection = 1;
        std::uint16_t connection = 0;
        std::string key;
        std::string source;  // the address without its port
        std::string prefix;  // the network of the address: IPv4 /24, IPv6 /64
        bool inHandshakes = false;
        std::list<Session*>::iterator handshakeEntry;
        std::list<Session*>::iterator prefixEntry;
        Allowance allowance;
        AddressAllowance* shared = nullptr;   // its address's, in addressAllowances
        std::shared_ptr<RelayPeerLink> link;  // a peer bound elsewhere: no ssl
        ~Session() {
            SSL_free(ssl);
            if (link) {
                link->End();
            }
        }
    };

    RelayOptions options;
    int fd = -1;
    int wakeFd = -1;
    // Every session, the listener and the tables below belong to whoever holds this: a reader
    // thread, which handles what every reader has queued, or the I/O thread with its commands
    // and sweeps. A reader that finds it held leaves its datagrams to the holder and goes back
    // to its socket, so no thread sleeps on it and none hands work to another that sleeps.
    std::atomic<bool> busy{false};
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;
    BIO_METHOD* method = nullptr;
    SSL* listener = nullptr;
    PeerIo listenerIo;
    std::map<std::string, std::unique_ptr<Session>, std::less<>> sessions;  // by peer address
    std::map<AllocationTag, Session*> hosts;
    std::vector<std::uint8_t> cookieSecret, previousCookieSecret;
    double cookieRotated = 0;
    double now = 0;
    std::vector<std::uint8_t> frame;
    // A slot holds more than any record a session sends (its MTU is some 1200 bytes).
    static constexpr int kBatch = 64;
    static constexpr std::size_t kSlot = 2048;
    // Datagrams of one reader's queue handled in one turn: the queues are taken in turns so
    // that a flooded socket cannot hold up what the others bring.
    static constexpr std::size_t kTurn = 16;
    static constexpr std::size_t kRing = 1024;
    static constexpr int kReaderRounds = 2;  // a reader's turn: at most 2 * kTurn of each queue

    // One batch of datagrams for recvmmsg or sendmmsg.
    struct Batch {
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBatch * kSlot);
        std::vector<mmsghdr> headers = std::vector<mmsghdr>(kBatch);
        std::vector<iovec> slots = std::vector<iovec>(kBatch);
        std::vector<sockaddr_storage> addresses = std::vector<sockaddr_storage>(kBatch);
        int count = 0;  // filled, for sending
    };

    // A socket of the relay's port with a thread that reads it in batches, drops what a bound
    // session sends past its budget and queues the rest, then handles every reader's queue if
    // the relay is free: a forwarded datagram is decrypted, encrypted again and sent by a thread
    // that was awake anyway. The kernel spreads peers over the sockets by address, so one flood
    // fills one socket's queue, read by a thread of its own, and not everyone's.
    struct Reader {
        struct Datagram {
            sockaddr_storage address;
            socklen_t length;
            std::uint32_t size;
            std::uint8_t bytes[kSlot];
        };
        int fd = -1;
        std::vector<Datagram> ring = std::vector<Datagram>(kRing);
        std::atomic<std::size_t> head{0};  // written by the reader
        std::atomic<std::size_t> tail{0};  // written by the relay's holder
        std::thread thread;
        // The bound sessions, by peer address, and what each may still send; told by whoever
        // holds the lock as sessions bind and end.
        std::unordered_map<std::string, Allowance, KeyHash, std::equal_to<>> bound;
        std::mutex changesMutex;
        std::vector<std::pair<std::string, bool>> changes;  // address, bound (or ended)
        std::atomic<bool> changed{false};
        Batch inbound;
    };
    // What the lock's holder sends, in one sendmmsg before it lets the lock go.
    Batch outbound;
    std::vector<std::unique_ptr<Reader>> readers;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 16);  // one record
    std::thread thread;
    std::atomic<bool> stopping{false};
    bool running = false;

    // Counted by the I/O thread, read by anyone (RelayServer::stats).
    struct Counters {
        std::atomic<std::uint64_t> sessions{0}, hosts{0}, clients{0}, handshaking{0},
            bindsRefused{0}, handshakesFailed{0}, handshakesRefused{0}, handshakesEvicted{0},
            datagramsForwarded{0}, datagramsDropped{0}, datagramsOverBudget{0}, bytesOverBudget{0},
            bytesReceived{0}, bytesSent{0};
    } counters;
    std::uint64_t clientCount = 0;

    // Half-finished handshakes, oldest first, and how many each source address has; those of each
    // network, oldest first, and the networks by how many they hold.
    std::list<Session*> handshakes;
    std::map<std::string, std::size_t> handshakesBySource;
    std::map<std::string, std::list<Session*>> handshakesByPrefix;
    // (how many, minus the start of its oldest, network): the last is the biggest network, and of
    // networks as big the one with the oldest handshake.
    using NetworkRank = std::tuple<std::size_t, double, std::string>;
    std::set<NetworkRank> prefixesBySize;
    static NetworkRank RankOf(const std::string& prefix, const std::list<Session*>& held) {
        return {held.size(), -held.front()->started, prefix};
    }

    // The budget all sessions of one address share, while it has any.
    struct AddressAllowance {
        Allowance allowance;
        std::size_t sessions = 0;
    };
    std::unordered_map<std::string, AddressAllowance, KeyHash, std::equal_to<>> addressAllowances;
    std::uint64_t erased = 0;  // sessions removed so far

    // Closed allocations are reported from a thread of their own: the owner's report may wait on
    // a store, and the I/O thread must not.
    std::thread reporter;
    std::mutex reportMutex;
    std::condition_variable reportReady;
    std::deque<AllocationTag> toReport;
    bool reporterStopping = false;

    // Work for peers bound elsewhere, queued by any thread (RelayServer::AttachPeer and the rest).
    struct PeerCommand {
        enum class Kind { Attach, Record, Detach } kind;
        std::uint64_t peer = 0;
        RelayToken token;
        std::string source;
        std::shared_ptr<RelayPeerLink> link;
        std::vector<std::uint8_t> record;
    };
    static constexpr std::size_t kMaxPeerRecordsQueued = 65536;
    std::mutex peerMutex;
    std::deque<PeerCommand> peerCommands;
    std::size_t peerRecordsQueued = 0;
    bool peersClosed = true;  // not running: an attached peer ends at once
    std::atomic<std::uint64_t> nextPeer{1};

    explicit Impl(RelayOptions o) : options(std::move(o)) {}

    ~Impl() {
        SSL_free(listener);
        sessions.clear();
        SSL_CTX_free(ctx);
        if (method != nullptr) {
            BIO_meth_free(method);
        }
        for (const auto& reader : readers) {
            if (reader->fd >= 0 && reader->fd != fd) {
                close(reader->fd);
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        if (wakeFd >= 0) {
            close(wakeFd);
        }
    }

    // --- the BIO over the shared socket -------------------------------------------------------

    static int BioRead(BIO* bio, char* out, int length) {
        auto* io = static_cast<PeerIo*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        // No datagram is waiting, so OpenSSL is told to retry. It then reports
        // SSL_ERROR_WANT_READ, which Drive takes as the normal end of its work rather than a
        // failure.
        if (io == nullptr || io->pending.empty()) {
            BIO_set_retry_read(bio);
            return -1;
        }
        const auto n = std::min(io->pending.size(), static_cast<std::size_t>(length));
        std::memcpy(out, io->pending.data(), n);
        // One read uses up the whole datagram, even if out was too short for it, as a read from a
        // datagram socket would.
        io->pending = {};
        return static_cast<int>(n);
    }

    static int BioWrite(BIO* bio, const char* data, int length) {
        auto* io = static_cast<PeerIo*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        if (io == nullptr || length < 0) {
            return -1;
        }
        const auto n = static_cast<std::size_t>(length);
        if (io->limited) {
            if (n > io->budget) {
                return length;  // dropped, as the network might
            }
            io->budget -= n;
        }
        io->impl->counters.bytesSent.fetch_add(n, std::memory_order_relaxed);
        io->impl->QueueSend(*io, {reinterpret_cast<const std::uint8_t*>(data), n});
        return length;
    }

    static long BioCtrl(BIO* bio, int command, long /*num*/, void* pointer) {
        auto* io = static_cast<PeerIo*>(BIO_get_data(bio));
        switch (command) {
            case BIO_CTRL_FLUSH:
            case BIO_CTRL_DGRAM_SET_PEER:
            case BIO_CTRL_DGRAM_SET_CONNECTED:
                return 1;
            // DTLSv1_listen asks for the peer's address through this command. The port is passed
            // on as stored, because BIO_ADDR_rawmake expects network byte order.
            case BIO_CTRL_DGRAM_GET_PEER: {
                if (io == nullptr || pointer == nullptr) {
                    return 0;
                }
                auto* address = static_cast<BIO_ADDR*>(pointer);
                if (io->address.ss_family == AF_INET) {
                    const auto* in = reinterpret_cast<const sockaddr_in*>(&io->address);
                    return BIO_ADDR_rawmake(address, AF_INET, &in->sin_addr, sizeof in->sin_addr,
                                            in->sin_port);
                }
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&io->address);
                return BIO_ADDR_rawmake(address, AF_INET6, &in6->sin6_addr, sizeof in6->sin6_addr,
                                        in6->sin6_port);
            }
            // The IP header plus 8 bytes of UDP: 20 + 8 for IPv4, 40 + 8 for IPv6. OpenSSL takes
            // this off the link MTU, so a link of 1400 leaves 1372 or 1352 bytes.
            case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
                return io != nullptr && io->address.ss_family == AF_INET6 ? 48 : 28;
            default:
                return 0;
        }
    }

    // Sent in one go when the lock's holder lets it go (FlushSends).
    void QueueSend(const PeerIo& io, std::span<const std::uint8_t> datagram) {
        if (datagram.size() > kSlot) {
            FlushSends();
            sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&io.address), io.addressLength);
            return;
        }
        if (outbound.count == kBatch) {
            FlushSends();
        }
        const auto at = static_cast<std::size_t>(outbound.count++);
        std::uint8_t* slot = outbound.bytes.data() + at * kSlot;
        std::memcpy(slot, datagram.data(), datagram.size());
        outbound.addresses[at] = io.address;
        outbound.slots[at] = {slot, datagram.size()};
        outbound.headers[at] = {};
        outbound.headers[at].msg_hdr.msg_name = &outbound.addresses[at];
        outbound.headers[at].msg_hdr.msg_namelen = io.addressLength;
        outbound.headers[at].msg_hdr.msg_iov = &outbound.slots[at];
        outbound.headers[at].msg_hdr.msg_iovlen = 1;
    }

    // What a full socket buffer refuses is lost, as it would be on the way.
    void FlushSends() {
        int sent = 0;
        while (sent < outbound.count) {
            const int n = sendmmsg(fd, outbound.headers.data() + sent,
                                   static_cast<unsigned int>(outbound.count - sent), MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                ++sent;  // that one cannot go (unreachable, no room): the rest may
                continue;
            }
            sent += n;
        }
        outbound.count = 0;
    }

    bool TryTake() { return !busy.exchange(true); }

    // What the holder sent goes out, then the relay is free. A reader that queued while it was
    // held has gone back to its socket: the holder must look at the queues again after this.
    void Release() {
        FlushSends();
        busy.store(false);
    }

    bool AnyQueued() const {
        return std::any_of(readers.begin(), readers.end(), [](const auto& r) {
            return r->head.load() != r->tail.load(std::memory_order_relaxed);
        });
    }

    // One turn at every reader's queue if the relay is free and something is queued. A reader
    // takes short turns: while it forwards, nobody drains its own socket, and a flood there
    // would fill the kernel's queue in front of everyone else's datagrams.
    void Combine(int rounds) {
        if (AnyQueued() && TryTake()) {
            now = Now();
            TakeQueued(rounds);
            Release();
        }
    }

    // Turns until nothing is queued or another thread holds the relay (the I/O thread, which
    // reads no socket).
    void CombineAll() {
        while (AnyQueued() && TryTake()) {
            now = Now();
            TakeQueued(64);
            Release();
        }
    }

    // The readers' queues in turns, a few datagrams from each at a time, up to `rounds` rounds.
    void TakeQueued(int rounds) {
        for (int round = 0; round < rounds; ++round) {
            bool any = false;
            for (const auto& reader : readers) {
                Reader& r = *reader;
                std::size_t tail = r.tail.load(std::memory_order_relaxed);
                const std::size_t head = r.head.load();
                for (std::size_t taken = 0; taken < kTurn && tail != head; ++taken, ++tail) {
                    const Reader::Datagram& d = r.ring[tail % kRing];
                    OnDatagram(d.address, d.length, {d.bytes, d.size});
                    any = true;
                }
                r.tail.store(tail, std::memory_order_release);
            }
            if (!any) {
                return;
            }
            now = Now();
        }
    }

    // The relay for the I/O thread, which waits its turn (and calls CombineAll() once let go).
    struct Held {
        Impl& impl;
        explicit Held(Impl& i) : impl(i) {
            while (!impl.TryTake()) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        ~Held() { impl.Release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
    };

    static int BioCreate(BIO* bio) {
        // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
        BIO_set_init(bio, 1);
        return 1;
    }

    BIO* NewBio(PeerIo* io) {
        BIO* bio = BIO_new(method);
        if (bio != nullptr) {
            BIO_set_data(bio, io);
        }
        return bio;
    }

    // --- callbacks --------------------------------------------------------------------------

    static Impl* FromSsl(SSL* ssl) {
        return static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    }
    // Follows the BIO's data pointer, so it yields listenerIo for the listener and the session's
    // own io once OnDatagram has moved the pointer.
    static PeerIo* IoOf(SSL* ssl) { return static_cast<PeerIo*>(BIO_get_data(SSL_get_rbio(ssl))); }

    // Computes the cookie as an HMAC over family, port and address, so the relay can check it
    // later without having stored anything about the peer. Just these fields go in, 8 bytes for
    // IPv4 and 20 for IPv6. out must have room for the 32 bytes of a SHA-256 HMAC.
    void CookieFor(const PeerIo& io, const std::vector<std::uint8_t>& secret,
                   unsigned char* out) const {
        std::uint8_t address[2 + 2 + 16] = {};
        std::size_t length = 0;
        if (io.address.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&io.address);
            address[0] = 4;
            std::memcpy(address + 2, &in->sin_port, 2);
            std::memcpy(address + 4, &in->sin_addr, 4);
            length = 8;
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&io.address);
            address[0] = 6;
            std::memcpy(address + 2, &in6->sin6_port, 2);
            std::memcpy(address + 4, &in6->sin6_addr, 16);
            length = 20;
        }
        unsigned int written = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), address, length, out,
             &written);
    }

    static int GenerateCookie(SSL* ssl, unsigned char* cookie, unsigned int* length) {
        const Impl* impl = FromSsl(ssl);
        impl->CookieFor(*IoOf(ssl), impl->cookieSecret, cookie);
        *length = 32;
        return 1;
    }

    static int VerifyCookie(SSL* ssl, const unsigned char* cookie, unsigned int length) {
        const Impl* impl = FromSsl(ssl);
        if (length != 32) {
            return 0;
        }
        unsigned char expected[32];
        // The previous secret counts too, so that a cookie handed out just before Sweep rotates
        // the secrets still works when the peer returns it.
        for (const auto* secret : {&impl->cookieSecret, &impl->previousCookieSecret}) {
            impl->CookieFor(*IoOf(ssl), *secret, expected);
            if (CRYPTO_memcmp(expected, cookie, 32) == 0) {
                return 1;
            }
        }
        return 0;
    }

    static unsigned int PskServer(SSL* ssl, const char* identity, unsigned char* psk,
                                  unsigned int maxPsk) {
        Impl* impl = FromSsl(ssl);
        const auto token = TokenFromIdentity(identity);
        if (!token || token->relayNode != impl->options.nodeNumber ||
            token->expiresAt <= UnixNow() || maxPsk < 32) {
            impl->counters.bindsRefused++;
            return 0;
        }
        try {
            const Key key = DeriveKey(impl->options.secret, token->Encode());
            std::memcpy(psk, key.data(), key.size());
            return static_cast<unsigned int>(key.size());
        } catch (const std::exception&) {
            return 0;  // nothing may unwind through OpenSSL
        }
    }

    void CountSessions() {
        counters.sessions = sessions.size();
        counters.hosts = hosts.size();
        counters.clients = clientCount;
        counters.handshaking = handshakes.size();
    }

    // --- set-up -----------------------------------------------------------------------------

    void Open() {
        if (options.secret.empty()) {
            throw std::runtime_error("relay: no relay secret");
        }
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(options.port);
        if (const int rc =
                getaddrinfo(options.listenHost.empty() ? nullptr : options.listenHost.c_str(),
                            service.c_str(), &hints, &found);
            rc != 0) {
            throw std::runtime_error("relay: cannot resolve listen address \"" +
                                     options.listenHost + "\": " + gai_strerror(rc));
        }
        const int readerCount = std::max(1, options.readerThreads);
        const int one = 1;
        fd = socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && readerCount > 1) {
            setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        }
        if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
            const std::string why = SystemErrorText(errno);
            freeaddrinfo(found);
            throw std::runtime_error("relay: cannot listen on " + options.listenHost + ":" +
                                     service + ": " + why);
        }
        freeaddrinfo(found);
        // Room for a burst while a batch is handled; past the system's cap where allowed.
        const int bufferSize = 16 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof bufferSize) != 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
        }
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
        // The first socket also sends everything; the others join its port.
        readers.push_back(std::make_unique<Reader>());
        readers.back()->fd = fd;
        for (int i = 1; i < readerCount; ++i) {
            const int more = socket(bound.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (more < 0) {
                throw std::runtime_error("relay: cannot open another socket: " +
                                         SystemErrorText(errno));
            }
            readers.push_back(std::make_unique<Reader>());
            readers.back()->fd = more;
            setsockopt(more, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            if (bind(more, reinterpret_cast<const sockaddr*>(&bound), boundLength) != 0) {
                throw std::runtime_error("relay: cannot share port " + std::to_string(port) + ": " +
                                         SystemErrorText(errno));
            }
            if (setsockopt(more, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof bufferSize) != 0) {
                setsockopt(more, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
            }
        }
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

        method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tetrad relay peer");
        BIO_meth_set_read(method, BioRead);
        BIO_meth_set_write(method, BioWrite);
        BIO_meth_set_ctrl(method, BioCtrl);
        BIO_meth_set_create(method, BioCreate);

        ctx = SSL_CTX_new(DTLS_server_method());
        if (ctx == nullptr || wakeFd < 0 ||
            SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
            SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
            SSL_CTX_set_cipher_list(ctx, kCipher) != 1) {
            throw std::runtime_error("relay: cannot set up DTLS");
        }
        SSL_CTX_set_app_data(ctx, this);
        SSL_CTX_set_cookie_generate_cb(ctx, GenerateCookie);
        SSL_CTX_set_cookie_verify_cb(ctx, VerifyCookie);
        SSL_CTX_set_psk_server_callback(ctx, PskServer);
        // No session ids or tickets: nothing to resume, and a smaller first answer.
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_QUERY_MTU | SSL_OP_COOKIE_EXCHANGE);
        cookieSecret = RandomBytes(32);
        previousCookieSecret = RandomBytes(32);
        NewListener();
    }

    // Builds a server-side SSL object whose BIO reads from and writes through io. That io must
    // live as long as the object, or the BIO's data pointer must be moved first, as OnDatagram
    // does.
    SSL* NewSsl(PeerIo* io) {
        SSL* ssl = SSL_new(ctx);
        BIO* bio = NewBio(io);
        if (ssl == nullptr || bio == nullptr) {
            // Either pointer may be null here, which both free functions accept.
            BIO_free(bio);
            SSL_free(ssl);
            throw std::runtime_error("relay: out of memory");
        }
        // The same BIO serves for reading and writing, and the SSL object takes over the single
        // reference to it.
        SSL_set_bio(ssl, bio, bio);
        SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
        DTLS_set_link_mtu(ssl, options.linkMtu);
        SSL_set_accept_state(ssl);
        return ssl;
    }

    // Sets up a fresh listener and resets listenerIo. The previous listener must already be freed
    // or handed to a session, because the pointer is overwritten.
    void NewListener() {
        listenerIo = PeerIo{};
        listenerIo.impl = this;
        listener = NewSsl(&listenerIo);
    }

    // --- sessions ---------------------------------------------------------------------------

    static std::string_view AddressKey(const sockaddr_storage& address, socklen_t length) {
        return {reinterpret_cast<const char*>(&address), length};
    }

    // The network of an address: IPv4 /24, IPv6 /64 (an IPv4-mapped address counts as IPv4).
    static std::string PrefixKey(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
            return std::string("4") + std::string(reinterpret_cast<const char*>(&in->sin_addr), 3);
        }
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            return std::string("4") +
                   std::string(reinterpret_cast<const char*>(&in6->sin6_addr) + 12, 3);
        }
        return std::string("6") + std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 8);
    }

    // The address without its port: what one machine (or one NAT) has.
    static std::string SourceKey(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
            return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof in->sin_addr);
        }
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof in6->sin6_addr);
    }

    void Write(Session& session, RelayFrameType type, std::uint16_t connection,
               std::span<const std::uint8_t> payload = {}) {
        RelayFrame{type, connection, payload}.EncodeTo(frame);
        if (session.link) {
            session.link->Deliver(frame);
            return;
        }
        SSL_write(session.ssl, frame.data(), static_cast<int>(frame.size()));
        ERR_clear_error();
    }

    // Ends a session. A host's end also ends its clients' sessions (they hear Disconnected 0) and
    // its allocation; a client's end is told to its host.
    void Close(Session* session, bool allocationEnds) {
        std::vector<AllocationTag> closed;
        CloseInner(session, allocationEnds, closed);
        CountSessions();
        if (closed.empty() || !options.onAllocationClosed) {
            return;
        }
        {
            std::lock_guard lock(reportMutex);
            toReport.insert(toReport.end(), closed.begin(), closed.end());
        }
        reportReady.notify_one();
    }

    // The reporter thread: every closed allocation, in order, until stopped with none left.
    void Report() {
        std::unique_lock lock(reportMutex);
        while (true) {
            reportReady.wait(lock, [this] { return reporterStopping || !toReport.empty(); });
            if (toReport.empty()) {
                return;
            }
            const AllocationTag id = toReport.front();
            toReport.pop_front();
            lock.unlock();
            try {
                options.onAllocationClosed(id);
            } catch (const std::exception&) {
                // The owner's failure must not take the relay down with it.
            }
            lock.lock();
        }
    }

    // Reads what is waiting on the reader's socket, up to a batch; the number read.
    static int ReceiveBatch(Reader& r) {
        Batch& b = r.inbound;
        for (int i = 0; i < kBatch; ++i) {
            const auto at = static_cast<std::size_t>(i);
            b.slots[at] = {b.bytes.data() + at * kSlot, kSlot};
            b.headers[at] = {};
            b.headers[at].msg_hdr.msg_name = &b.addresses[at];
            b.headers[at].msg_hdr.msg_namelen = sizeof b.addresses[at];
            b.headers[at].msg_hdr.msg_iov = &b.slots[at];
            b.headers[at].msg_hdr.msg_iovlen = 1;
        }
        const int n = recvmmsg(r.fd, b.headers.data(), kBatch, MSG_DONTWAIT, nullptr);
        return n < 0 ? 0 : n;
    }

    static void TakeChanges(Reader& r) {
        if (!r.changed.exchange(false)) {
            return;
        }
        std::vector<std::pair<std::string, bool>> changes;
        {
            std::lock_guard lock(r.changesMutex);
            changes.swap(r.changes);
        }
        for (auto& [key, isBound] : changes) {
            if (isBound) {
                r.bound.try_emplace(key);
            } else {
                r.bound.erase(key);
            }
        }
    }

    // A reader's thread: reads, polices bound sessions' budgets without the lock, and handles
    // the rest a turn of the lock at a time.
    void Read(Reader& r) {
        pthread_setname_np(pthread_self(), "relay-read");
        while (!stopping.load()) {
            // With datagrams still queued (another thread held the relay), it only looks at its
            // socket and takes another turn.
            const bool queued = AnyQueued();
            if (queued) {
                Combine(kReaderRounds);
            }
            pollfd p{r.fd, POLLIN, 0};
            poll(&p, 1, queued ? 0 : 20);
            for (int batch = 0; batch < 64 && !stopping.load(); ++batch) {
                TakeChanges(r);
                const int n = ReceiveBatch(r);
                if (n == 0) {
                    break;
                }
                const double at = Now();
                std::size_t head = r.head.load(std::memory_order_relaxed);
                const std::size_t tail = r.tail.load(std::memory_order_acquire);
                for (int i = 0; i < n; ++i) {
                    const auto k = static_cast<std::size_t>(i);
                    const mmsghdr& m = r.inbound.headers[k];
                    counters.bytesReceived.fetch_add(m.msg_len, std::memory_order_relaxed);
                    if ((m.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                        counters.datagramsDropped++;  // larger than any record of a session
                        continue;
                    }
                    if (auto session =
                            r.bound.find(AddressKey(r.inbound.addresses[k], m.msg_hdr.msg_namelen));
                        session != r.bound.end() &&
                        !session->second.Take(options.sessionBudget, at, m.msg_len)) {
                        // Over budget: dropped before any decryption, as a congested link would.
                        counters.datagramsOverBudget.fetch_add(1, std::memory_order_relaxed);
                        counters.bytesOverBudget.fetch_add(m.msg_len, std::memory_order_relaxed);
                        continue;
                    }
                    if (head - tail >= kRing) {
                        counters.datagramsDropped++;  // the relay is that far behind
                        continue;
                    }
                    Reader::Datagram& d = r.ring[head % kRing];
                    d.address = r.inbound.addresses[k];
                    d.length = m.msg_hdr.msg_namelen;
                    d.size = m.msg_len;
                    std::memcpy(d.bytes, r.inbound.bytes.data() + k * kSlot, m.msg_len);
                    ++head;
                }
                r.head.store(head);
                Combine(kReaderRounds);
                if (n < kBatch) {
                    break;
                }
            }
        }
    }

    // Tells every reader that a session at `key` is bound (or has ended).
    void TellReaders(const std::string& key, bool isBound) {
        for (const auto& r : readers) {
            std::lock_guard lock(r->changesMutex);
            r->changes.emplace_back(key, isBound);
            r->changed = true;
        }
    }

    // Removes a session from the map and from whatever counts it.
    void Erase(const std::string& key) {
        const auto it = sessions.find(key);
        if (it == sessions.end()) {
            return;
        }
        Session& session = *it->second;
        LeaveHandshakes(session);
        if (session.kind == Kind::Client) {
            --clientCount;
        }
        if (auto shared = addressAllowances.find(session.source);
            shared != addressAllowances.end() && --shared->second.sessions == 0) {
            addressAllowances.erase(shared);
        }
        if (session.kind != Kind::Handshaking) {
            TellReaders(session.key, false);
        }
        sessions.erase(it);
        ++erased;
    }

    void LeaveHandshakes(Session& session) {
        if (!session.inHandshakes) {
            return;
        }
        session.inHandshakes = false;
        handshakes.erase(session.handshakeEntry);
        const auto source = handshakesBySource.find(session.source);
        if (source != handshakesBySource.end() && --source->second == 0) {
            handshakesBySource.erase(source);
        }
        auto network = handshakesByPrefix.find(session.prefix);
        if (network != handshakesByPrefix.end()) {
            prefixesBySize.erase(RankOf(session.prefix, network->second));
            network->second.erase(session.prefixEntry);
            if (network->second.empty()) {
                handshakesByPrefix.erase(network);
            } else {
                prefixesBySize.insert(RankOf(session.prefix, network->second));
            }
        }
    }

    void JoinHandshakes(Session& session) {
        session.inHandshakes = true;
        session.handshakeEntry = handshakes.insert(handshakes.end(), &session);
        ++handshakesBySource[session.source];
        std::list<Session*>& network = handshakesByPrefix[session.prefix];
        if (!network.empty()) {
            prefixesBySize.erase(RankOf(session.prefix, network));
        }
        session.prefixEntry = network.insert(network.end(), &session);
        prefixesBySize.insert(RankOf(session.prefix, network));
    }

    // Whether the address or its network has as many handshakes under way as it may.
    bool AtItsCap(const std::string& source, const std::string& prefix) const {
        const auto held = handshakesBySource.find(source);
        const auto heldByNetwork = handshakesByPrefix.find(prefix);
        return (held != handshakesBySource.end() &&
                held->second >= std::max<std::size_t>(1, options.maxHandshakesPerAddress)) ||
               (heldByNetwork != handshakesByPrefix.end() &&
                heldByNetwork->second.size() >=
                    std::max<std::size_t>(1, options.maxHandshakesPerPrefix));
    }

    // With every place taken: the oldest handshake of the network holding the most gives way to
    // one from a network holding fewer (by two or more: a flood spread evenly over networks does
    // not trade places among itself), if it is old enough that a real peer would have finished.
    // Nothing when none may go.
    Session* GivesWayTo(const std::string& prefix) {
        if (prefixesBySize.empty()) {
            return nullptr;
        }
        const auto network = handshakesByPrefix.find(std::get<2>(*prefixesBySize.rbegin()));
        if (network == handshakesByPrefix.end() || network->second.empty()) {
            return nullptr;
        }
        const auto mine = handshakesByPrefix.find(prefix);
        const std::size_t held = mine == handshakesByPrefix.end() ? 0 : mine->second.size();
        if (held + 1 >= network->second.size()) {
            return nullptr;
        }
        Session* oldest = network->second.front();
        return now - oldest->started < options.minHandshakeAgeSeconds ? nullptr : oldest;
    }

    bool EvictForNewHandshake(const std::string& prefix) {
        Session* oldest = GivesWayTo(prefix);
        if (oldest == nullptr) {
            return false;
        }
        counters.handshakesEvicted++;
        const std::string key = oldest->key;
        Erase(key);
        return true;
    }

    void CloseInner(Session* session, bool allocationEnds, std::vector<AllocationTag>& closed) {
        if (session->kind == Kind::Host) {
            const auto clients = session->clients;
            session->clients.clear();
            for (const auto& [number, client] : clients) {
                Write(*client, RelayFrameType::Disconnected, 0);
                ShutdownSsl(client->ssl);
                ERR_clear_error();
                const std::string clientKey = client->key;
                Erase(clientKey);
            }
            const auto it = hosts.find(session->token.allocationId);
            if (it != hosts.end() && it->second == session) {
                hosts.erase(it);
                if (allocationEnds) {
                    closed.push_back(session->token.allocationId);
                }
            }
        } else if (session->kind == Kind::Client) {
            const auto host = hosts.find(session->token.hostAllocationTag);
            if (host != hosts.end()) {
                const auto entry = host->second->clients.find(session->connection);
                if (entry != host->second->clients.end() && entry->second == session) {
                    host->second->clients.erase(entry);
                    Write(*host->second, RelayFrameType::Disconnected, session->connection);
                }
            }
        }
        if (session->kind != Kind::Handshaking) {
            ShutdownSsl(session->ssl);
            ERR_clear_error();
        }
        const std::string key = session->key;
        Erase(key);
    }

    // Tells a client that has no place with its host so, and ends its session.
    void Refuse(Session& session) {
        counters.bindsRefused++;
        Write(session, RelayFrameType::Disconnected, 0);
        ShutdownSsl(session.ssl);
        ERR_clear_error();
        const std::string key = session.key;
        Erase(key);
        CountSessions();
    }

    void OnBound(Session& session) {
        const auto token = session.link ? std::optional<RelayToken>(session.token)
                                        : TokenFromIdentity(SSL_get_psk_identity(session.ssl));
        if (!token) {
            Close(&session, false);
            return;
        }
        session.token = *token;
        session.io.limited = false;
        TellReaders(session.key, true);
        if (token->role == Role::Host) {
            const auto old = hosts.find(token->allocationId);
            if (old != hosts.end()) {
                // The same host again from another address: the new session takes over.
                Close(old->second, false);
            }
            session.kind = Kind::Host;
            hosts[token->allocationId] = &session;
            CountSessions();
            return;
        }
        const auto host = hosts.find(token->hostAllocationTag);
        if (host == hosts.end()) {
            Refuse(session);
            return;
        }
        Session& owner = *host->second;
        for (const auto& [number, client] : owner.clients) {
            if (client->token.allocationId == token->allocationId) {
                Close(client, false);  // the same client again: the new session takes over
                break;
            }
        }
        // The host's allocation was made for so many clients; more would share its game.
        if (owner.clients.size() >= owner.token.maxClients) {
            Refuse(session);
            return;
        }
        const auto number = TakeConnectionNumber(owner.clients, owner.nextConnection);
        if (!number) {
            Refuse(session);  // the host has as many clients as numbers
            return;
        }
        session.kind = Kind::Client;
        ++clientCount;
        session.connection = *number;
        owner.clients[session.connection] = &session;
        Write(owner, RelayFrameType::Connected, session.connection);
        CountSessions();
    }

    void OnRecord(Session& session, std::span<const std::uint8_t> record) {
        const auto f = RelayFrame::Decode(record);
        if (!f) {
            return;
        }
        if (f->type == RelayFrameType::Ping) {
            Write(session, RelayFrameType::Pong, 0);
            return;
        }
        if (f->type != RelayFrameType::Data) {
            return;
        }
        if (session.kind == Kind::Host) {
            const auto client = session.clients.find(f->connection);
            if (client != session.clients.end()) {
                Write(*client->second, RelayFrameType::Data, 0, f->payload);
                counters.datagramsForwarded.fetch_add(1, std::memory_order_relaxed);
            }
        } else if (session.kind == Kind::Client) {
            const auto host = hosts.find(session.token.hostAllocationTag);
            if (host != hosts.end()) {
                Write(*host->second, RelayFrameType::Data, session.connection, f->payload);
                counters.datagramsForwarded.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Returns false when the session has been closed.
    bool Drive(Session& session) {
        if (session.kind == Kind::Handshaking) {
            const int rc = SSL_do_handshake(session.ssl);
            if (rc != 1) {
                const int error = SSL_get_error(session.ssl, rc);
                ERR_clear_error();
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    return true;
                }
                counters.handshakesFailed++;
                const std::string key = session.key;
                Erase(key);
                CountSessions();
                return false;
            }
            const std::string key = session.key;
            LeaveHandshakes(session);
            OnBound(session);
            if (sessions.count(key) == 0) {
                return false;
            }
        }
        while (true) {
            const int n = SSL_read(session.ssl, buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) {
                session.lastHeard = now;  // only what authenticates keeps a session alive
                // Should a record ever end a session, `session` may be gone: stop here.
                const std::uint64_t before = erased;
                OnRecord(session, {buffer.data(), static_cast<std::size_t>(n)});
                if (erased != before) {
                    return false;
                }
                continue;
            }
            const int error = SSL_get_error(session.ssl, n);
            ERR_clear_error();
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                return true;
            }
            Close(&session, true);  // close_notify or a broken session
            return false;
        }
    }

    void OnDatagram(const sockaddr_storage& address, socklen_t length,
                    std::span<const std::uint8_t> datagram) {
        const std::string_view key = AddressKey(address, length);
        const auto found = sessions.find(key);
        if (found != sessions.end()) {
            Session& session = *found->second;
            if (!transport::PlausibleDtlsDatagram(datagram)) {
                counters.datagramsDropped++;
                return;  // forged or broken: the session goes on as if it never came
            }
            // Over budget: dropped before any decryption, as a congested link would.
            // A bound session's own budget its reader keeps; one still handshaking has it here.
            AddressAllowance& shared = *session.shared;
            if ((session.kind == Kind::Handshaking &&
                 !session.allowance.Take(options.sessionBudget, now, datagram.size())) ||
                !shared.allowance.Take(options.addressBudget, now, datagram.size())) {
                counters.datagramsOverBudget.fetch_add(1, std::memory_order_relaxed);
                counters.bytesOverBudget.fetch_add(datagram.size(), std::memory_order_relaxed);
                return;
            }
            session.io.pending = datagram;
            session.io.budget += datagram.size();
            Drive(session);
            return;
        }
        if (!transport::PlausibleDtlsDatagram(datagram)) {
            counters.datagramsDropped++;
            return;
        }
        // One address, and one network, may have only so many handshakes under way; they wait
        // for them to end.
        const std::string source = SourceKey(address);
        const std::string prefix = PrefixKey(address);
        if (AtItsCap(source, prefix)) {
            counters.handshakesRefused++;
            return;
        }
        // Every place taken by handshakes too young to give way: this one waits (its peer sends
        // its hello again), before it costs a cookie.
        if (handshakes.size() >= std::max<std::size_t>(1, options.maxHandshakes) &&
            GivesWayTo(prefix) == nullptr) {
            counters.handshakesRefused++;
            return;
        }
        listenerIo.address = address;
        listenerIo.addressLength = length;
        listenerIo.pending = datagram;
        listenerIo.budget = datagram.size();
        BIO_ADDR* peer = BIO_ADDR_new();
        const int rc = DTLSv1_listen(listener, peer);
        BIO_ADDR_free(peer);
        ERR_clear_error();
        if (rc != 1) {
            return;  // answered with a cookie request, or dropped
        }
        // Asked again: several first hellos may have had their cookies before any came back.
        if (AtItsCap(source, prefix)) {
            counters.handshakesRefused++;
            return;
        }
        // A returning peer with a valid cookie: from here on it has state. With every handshake
        // place taken one old enough gives way, else this one waits.
        if (handshakes.size() >= std::max<std::size_t>(1, options.maxHandshakes) &&
            !EvictForNewHandshake(prefix)) {
            counters.handshakesRefused++;
            return;
        }
        auto session = std::make_unique<Session>();
        session->io = listenerIo;
        session->io.pending = {};
        session->io.session = session.get();
        session->ssl = listener;
        session->key = std::string(key);
        session->source = source;
        session->prefix = prefix;
        session->started = now;
        session->lastHeard = now;
        BIO_set_data(SSL_get_rbio(listener), &session->io);
        listener = nullptr;
        NewListener();
        Session& added = *session;
        JoinHandshakes(added);
        added.shared = &addressAllowances[source];
        ++added.shared->sessions;
        sessions.emplace(key, std::move(session));
        CountSessions();
        Drive(added);
    }

    static std::string PeerKey(std::uint64_t peer) {
        return "\xff" + std::to_string(peer);  // never a socket address: those start with a family
    }

    void Queue(PeerCommand command) {
        {
            std::unique_lock lock(peerMutex);
            if (peersClosed) {
                lock.unlock();
                if (command.link) {
                    command.link->End();
                }
                return;
            }
            if (command.kind == PeerCommand::Kind::Record) {
                if (peerRecordsQueued >= kMaxPeerRecordsQueued) {
                    counters.datagramsDropped++;
                    return;
                }
                ++peerRecordsQueued;
            }
            peerCommands.push_back(std::move(command));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd, &one, sizeof one);
    }

    void TakePeerCommands() {
        std::deque<PeerCommand> commands;
        {
            std::lock_guard lock(peerMutex);
            commands.swap(peerCommands);
            peerRecordsQueued = 0;
        }
        for (PeerCommand& c : commands) {
            const std::string key = PeerKey(c.peer);
            if (c.kind == PeerCommand::Kind::Attach) {
                auto session = std::make_unique<Session>();
                session->token = c.token;
                session->link = std::move(c.link);
                session->key = key;
                session->source = std::move(c.source);
                session->started = now;
                session->lastHeard = now;
                session->io.limited = false;
                Session& added = *session;
                added.shared = &addressAllowances[added.source];
                ++added.shared->sessions;
                sessions[key] = std::move(session);
                OnBound(added);
                continue;
            }
            const auto found = sessions.find(key);
            if (found == sessions.end()) {
                continue;  // ended already
            }
            if (c.kind == PeerCommand::Kind::Record) {
                // The same budgets as a DTLS session's datagrams, its address's shared with them.
                Session& session = *found->second;
                AddressAllowance& shared = *session.shared;
                if (!session.allowance.Take(options.sessionBudget, now, c.record.size()) ||
                    !shared.allowance.Take(options.addressBudget, now, c.record.size())) {
                    counters.datagramsOverBudget.fetch_add(1, std::memory_order_relaxed);
                    counters.bytesOverBudget.fetch_add(c.record.size(), std::memory_order_relaxed);
                    continue;
                }
                session.lastHeard = now;
                OnRecord(session, c.record);
            } else {
                Close(found->second.get(), true);
            }
        }
    }

    void Sweep() {
        if (now - cookieRotated >= options.cookieSecretSeconds) {
            try {
                auto fresh = RandomBytes(32);
                previousCookieSecret = std::move(cookieSecret);
                cookieSecret = std::move(fresh);
            } catch (const std::exception&) {
                // Keeps the current secret until the generator answers again.
            }
            cookieRotated = now;
        }
        // Handshakes, oldest first: those out of time go, the others' flights are resent when
        // due. Their number is capped, so this is bounded work every time.
        bool changed = false;
        while (!handshakes.empty() &&
               now - handshakes.front()->started > options.handshakeTimeoutSeconds) {
            const std::string key = handshakes.front()->key;
            Erase(key);
            changed = true;
        }
        for (Session* session : handshakes) {
            timeval left{};
            if (DTLSv1_get_timeout(session->ssl, &left) == 1 && left.tv_sec == 0 &&
                left.tv_usec == 0) {
                DTLSv1_handle_timeout(session->ssl);
                ERR_clear_error();
            }
        }
        if (changed) {
            CountSessions();
        }
    }

    // Bound sessions that have been silent too long or whose token has run out.
    void SweepIdle() {
        const std::uint64_t unixNow = UnixNow();
        std::vector<std::string> idle;
        for (const auto& [key, session] : sessions) {
            if (session->kind != Kind::Handshaking &&
                (now - session->lastHeard > options.idleTimeoutSeconds ||
                 session->token.expiresAt <= unixNow)) {
                idle.push_back(key);
            }
        }
        for (const std::string& key : idle) {
            const auto it = sessions.find(key);
            if (it != sessions.end()) {
                Close(it->second.get(), true);
            }
        }
    }

    // The I/O thread: peers bound elsewhere, handshake timers and sweeps. Datagrams from the
    // sockets are handled by their readers.
    void Run() {
        pthread_setname_np(pthread_self(), "relay-io");
        double lastSweep = Now();
        double lastIdleSweep = lastSweep;
        {
            const Held held(*this);
            now = lastSweep;
            cookieRotated = now;
        }
        while (!stopping.load()) {
            pollfd wake{wakeFd, POLLIN, 0};
            poll(&wake, 1, 10);
            if (wake.revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = read(wakeFd, &count, sizeof count);
            }
            {
                const Held held(*this);
                now = Now();
                TakePeerCommands();
                if (now - lastSweep >= 0.01) {
                    Sweep();
                    lastSweep = now;
                }
                if (now - lastIdleSweep >= 0.25) {
                    SweepIdle();
                    lastIdleSweep = now;
                }
            }
            CombineAll();
        }
    }

    // Stopping, once no thread reads any more: every allocation ends.
    void Finish() {
        const Held held(*this);
        for (const auto& reader : readers) {
            reader->tail.store(reader->head.load());  // nobody reads any more: what is left goes
        }
        while (!hosts.empty()) {
            Close(hosts.begin()->second, true);
        }
        for (auto& [key, session] : sessions) {
            if (session->kind != Kind::Handshaking) {
                ShutdownSsl(session->ssl);
            }
        }
        handshakes.clear();
        handshakesBySource.clear();
        handshakesByPrefix.clear();
        prefixesBySize.clear();
        addressAllowances.clear();
        sessions.clear();
        std::deque<PeerCommand> unheard;
        {
            std::lock_guard lock(peerMutex);
            peersClosed = true;
            unheard.swap(peerCommands);
        }
        for (PeerCommand& c : unheard) {
            if (c.link) {
                c.link->End();
            }
        }
        clientCount = 0;
        CountSessions();
        ERR_clear_error();
    }
};

RelayServer::RelayServer(RelayOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

RelayServer::~RelayServer() {
    Stop();
}

void RelayServer::Start() {
    if (impl_->running) {
        return;
    }
    impl_->Open();
    {
        std::lock_guard lock(impl_->peerMutex);
        impl_->peersClosed = false;
    }
    impl_->running = true;
    impl_->reporterStopping = false;
    impl_->reporter = std::thread([impl = impl_.get()] { impl->Report(); });
    impl_->stopping = false;
    for (const auto& reader : impl_->readers) {
        reader->thread = std::thread([impl = impl_.get(), r = reader.get()] { impl->Read(*r); });
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

void RelayServer::Stop() {
    if (!impl_->running) {
        return;
    }
    impl_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(impl_->wakeFd, &one, sizeof one);
    impl_->thread.join();
    for (const auto& reader : impl_->readers) {
        reader->thread.join();
    }
    impl_->Finish();
    {
        std::lock_guard lock(impl_->reportMutex);
        impl_->reporterStopping = true;
    }
    impl_->reportReady.notify_one();
    impl_->reporter.join();  // after every closed allocation has been reported
    impl_->running = false;
}

std::uint64_t RelayServer::AttachPeer(const RelayToken& token, std::string source,
                                      std::shared_ptr<RelayPeerLink> link) {
    const std::uint64_t peer = impl_->nextPeer++;
    Impl::PeerCommand command{
        Impl::PeerCommand::Kind::Attach, peer, token, std::move(source), std::move(link), {}};
    impl_->Queue(std::move(command));
    return peer;
}

void RelayServer::PeerRecord(std::uint64_t peer, std::vector<std::uint8_t> record) {
    impl_->Queue({Impl::PeerCommand::Kind::Record, peer, {}, {}, {}, std::move(record)});
}

void RelayServer::DetachPeer(std::uint64_t peer) {
    impl_->Queue({Impl::PeerCommand::Kind::Detach, peer, {}, {}, {}, {}});
}

// The port actually bound, or 0 until Start has succeeded in binding.
std::uint16_t RelayServer::Port() const {
    return impl_->port;
}

RelayStats RelayServer::stats() const {
    const Impl::Counters& c = impl_->counters;
    RelayStats stats;
    stats.sessions = c.sessions;
    stats.hosts = c.hosts;
    stats.clients = c.clients;
    stats.handshaking = c.handshaking;
    stats.bindsRefused = c.bindsRefused;
    stats.handshakesFailed = c.handshakesFailed;
    stats.handshakesRefused = c.handshakesRefused;
    stats.handshakesEvicted = c.handshakesEvicted;
    stats.datagramsForwarded = c.datagramsForwarded;
    stats.datagramsDropped = c.datagramsDropped;
    stats.datagramsOverBudget = c.datagramsOverBudget;
    stats.bytesOverBudget = c.bytesOverBudget;
    stats.bytesReceived = c.bytesReceived;
    stats.bytesSent = c.bytesSent;
    return stats;
}

}  // namespace tetrad::relay
