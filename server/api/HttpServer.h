#pragma once
// The backend's HTTP/1.1 server: event-driven on Boost.Beast and asio, so an open connection costs
// a socket and a buffer, never a thread. It holds against hostile clients by
//   - a deadline for a request's whole header (an idle keep-alive connection included) and
//     another for its body, so slow senders are cut off;
//   - the body cap applied while reading, chunked bodies included; a Content-Length over the cap
//     is refused before any of the body is read;
//   - caps on connections per client address and per network (IPv4 /24, IPv6 /64), refused at
//     once with 429; when the total is full, the idlest connection of the network holding the
//     most gives way to the new one (503 only when none of it is idle);
//   - framing by RFC 9112: a Transfer-Encoding other than chunked alone is 400 and a close;
//   - answering pipelined requests one after the other, in order.
// Each connection lives on one of `threads` event loops, each with a thread of its own, and a
// thread more accepts. A handler runs on its connection's loop: one that blocks holds up the
// other connections of that loop, so one that waits (on a commit) answers later instead
// (HttpResponse::later).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tetrad::api {

struct HttpRequest {
    std::string method;                 // as sent: "GET", "POST", ...
    std::string path;                   // percent-decoded, without the query
    std::vector<std::string> segments;  // the path's segments, each decoded on its own
    std::string authorization;
    std::string body;
    std::string remoteAddress;
    std::string acceptEncoding;  // for files kept compressed (the game's page)
    std::string ifNoneMatch;     // for files the client already holds
};

struct HttpResponse;
// Takes the answer of a request that is answered later; called once, from any thread.
using AnswerLater = std::function<void(HttpResponse)>;

struct HttpResponse {
    int status = 200;
    std::string body;  // JSON unless a Content-Type header says otherwise; or empty
    std::vector<std::pair<std::string, std::string>> headers;
    std::string route;  // the pattern of the route that answered, for the metrics
    // Set by a handler whose answer waits on something (a commit): the server calls it on the
    // connection's loop, after the handler, with the function that takes the real answer. It
    // must hand long work elsewhere. The rest of this response is unused then, but for `route`
    // when the real answer has none.
    std::function<void(AnswerLater)> later;
};

struct HttpLimits {
    std::size_t maxBodyBytes = std::size_t{16} * 1024;
    std::size_t maxHeaderBytes = std::size_t{16} * 1024;  // request line and fields together
    double headerTimeoutSeconds = 10;  // from the end of the last answer (or the connect)
    double bodyTimeoutSeconds = 10;
    double writeTimeoutSeconds = 10;
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 128;
    int maxConnectionsPerPrefix = 1024;  // from one IPv4 /24 or IPv6 /64
    int threads = 16;                    // that serve connections; one more accepts them
    // Stop lets requests already read finish for at most this long.
    double drainSeconds = 10;
};

// What the server counts, for the metrics.
struct HttpCounters {
    std::atomic<std::int64_t> open{0};
    std::atomic<std::int64_t> accepted{0};
    std::atomic<std::int64_t> refusedPerAddress{0};
    std::atomic<std::int64_t> refusedPerPrefix{0};
    std::atomic<std::int64_t> refusedTotal{0};
    std::atomic<std::int64_t> idleClosedForNew{0};  // closed to admit a new one at the total cap
    std::atomic<std::int64_t> timedOut{0};
    std::atomic<std::int64_t> bytesIn{0};
    std::atomic<std::int64_t> bytesOut{0};
};

class HttpServer {
  public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Every answer written, the server's own refusals (400, 413, 431) included; the request may
    // be incomplete then (no body, an empty method or path).
    using AnswerHook = std::function<void(const HttpRequest&, const HttpResponse&, double seconds)>;
    // The listening loop ended for good while the server was meant to run.
    using FailureHook = std::function<void(const std::string& why)>;

    HttpServer(HttpLimits limits, Handler handler, AnswerHook onAnswer, FailureHook onFailure);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (port 0: any free port); returns the port. Throws std::runtime_error
    // naming the address and the reason ("address already in use").
    std::uint16_t Bind(const std::string& host, std::uint16_t port);
    // Serves on the I/O threads until Stop.
    void Start();
    // Stops accepting, lets requests already read be answered (for at most drainSeconds; an
    // answer during that time closes its connection), closes every connection and joins the
    // threads. An answer owed after that is dropped, whenever it comes. Safe to call twice.
    void Stop();

    const HttpCounters& Counters() const;

    struct Impl;  // its connections reach it too

  private:
    std::unique_ptr<Impl> impl_;
};

// The JSON body {"error": text} of every refusal.
std::string ErrorBody(const std::string& text);

}  // namespace tetrad::api
