#include "platform/services/ServicesClient.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/engine/MainThread.h"
#include "platform/services/ServicesHttp.h"

namespace tetrad::services {

namespace {

using Job = std::function<void(httplib::ClientImpl&)>;

// What the client and its worker share. It outlives both: completions still in the main-thread
// queue hold it to learn that the client is gone.
struct Shared {
    std::atomic<bool> alive{true};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stopping = false;
    httplib::ClientImpl* active = nullptr;  // the worker's connection while a job runs
    // The engine the client was made on: the worker has none of its own to post to.
    MainThread::Poster poster = MainThread::CurrentPoster();
};

// The one place where results are handed back to the main thread. A completion that arrives after
// the client was destroyed is dropped there, so it never touches the client or resumes its caller.
void PostToMain(const std::shared_ptr<Shared>& shared, std::function<void()> fn) {
    shared->poster.Post([shared, fn = std::move(fn)] {
        if (shared->alive.load()) {
            fn();
        }
    });
}

struct HttpCall {
    std::string method;
    std::string path;  // the API path; the URL's path prefix is added when sending
    std::string body;  // JSON, or empty
    std::string token;
    std::string Describe() const { return method + " " + path; }
};

std::string Seconds(double s) {
    std::string text = std::to_string(s);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text + " s";
}

void SetTimeout(double seconds, const std::function<void(time_t, time_t)>& set) {
    const double clamped = std::max(seconds, 0.001);  // rounding to 0 µs would mean no wait at all
    const auto whole = static_cast<time_t>(std::floor(clamped));
    set(whole, static_cast<time_t>((clamped - static_cast<double>(whole)) * 1e6));
}

std::unique_ptr<httplib::ClientImpl> MakeConnection(const BaseUrl& url,
                                                    const ServicesOptions& options) {
    // httplib takes an IPv6 host without its brackets and adds them back in the Host header.
    std::string host = url.host;
    if (host.size() > 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    std::unique_ptr<httplib::ClientImpl> http;
    if (url.scheme == "https") {
        auto tls = std::make_unique<httplib::SSLClient>(host, url.port);
        tls->enable_server_certificate_verification(true);
        http = std::move(tls);
    } else {
        http = std::make_unique<httplib::ClientImpl>(host, url.port);
    }
    SetTimeout(options.connectTimeoutSeconds,
               [&](time_t s, time_t us) { http->set_connection_timeout(s, us); });
    SetTimeout(options.readTimeoutSeconds,
               [&](time_t s, time_t us) { http->set_read_timeout(s, us); });
    SetTimeout(options.readTimeoutSeconds,
               [&](time_t s, time_t us) { http->set_write_timeout(s, us); });
    // Never follow a redirect: the bearer token would go along to wherever it points.
    http->set_follow_location(false);
    return http;
}

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// Runs on the worker. Throws ServicesError when no answer came.
HttpAnswer Perform(httplib::ClientImpl& http, const HttpCall& call, const BaseUrl& url,
                   const ServicesOptions& options) {
    httplib::Request req;
    req.method = call.method;
    req.path = url.pathPrefix + call.path;
    req.set_header("Accept", "application/json");
    if (!call.token.empty()) {
        req.set_header("Authorization", "Bearer " + call.token);
    }
    if (!call.body.empty()) {
        req.set_header("Content-Type", "application/json");
        req.body = call.body;
    }
    HttpAnswer answer;
    bool tooLarge = false;
    req.response_handler = [&](const httplib::Response& res) {
        if (res.has_header("Content-Length") &&
            res.get_header_value<std::uint64_t>("Content-Length") > options.maxAnswerBytes) {
            tooLarge = true;
            return false;
        }
        return true;
    };
    req.content_receiver = [&](const char* data, std::size_t size, std::uint64_t, std::uint64_t) {
        if (answer.body.size() + size > options.maxAnswerBytes) {
            tooLarge = true;
            return false;
        }
        answer.body.append(data, size);
        return true;
    };

    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = http.send(req, res, error);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::string prefix = call.Describe() + " failed: ";
    const std::string where = url.SchemeHostPort();
    using Kind = ServicesError::Kind;
    if (tooLarge) {
        throw ServicesError(Kind::BadResponse, prefix + "the answer is longer than " +
                                                   std::to_string(options.maxAnswerBytes) +
                                                   " bytes");
    }
    if (!ok) {
        switch (error) {
            case httplib::Error::Connection:
                throw ServicesError(Kind::Connection, prefix + "cannot connect to " + where);
            case httplib::Error::ConnectionTimeout:
                throw ServicesError(Kind::Timeout, prefix + "no connection to " + where +
                                                       " within " +
                                                       Seconds(options.connectTimeoutSeconds));
            case httplib::Error::Read:
            case httplib::Error::Write:
                // httplib reports a read timeout as a read error; the time taken tells them apart.
                if (elapsed >= options.readTimeoutSeconds * 0.9) {
                    throw ServicesError(Kind::Timeout, prefix + "no answer from " + where +
                                                           " within " +
                                                           Seconds(options.readTimeoutSeconds));
                }
                throw ServicesError(Kind::Connection,
                                    prefix + "the connection to " + where + " broke off");
            case httplib::Error::SSLServerVerification:
                throw ServicesError(Kind::Connection, prefix + "the certificate of " + where +
                                                          " could not be verified");
            case httplib::Error::SSLConnection:
                throw ServicesError(Kind::Connection,
                                    prefix + "the TLS handshake with " + where + " failed");
            case httplib::Error::Canceled:
                throw ServicesError(Kind::Connection, prefix + "the request was cancelled");
            default:
                throw ServicesError(Kind::Connection, prefix + "no answer from " + where + " (" +
                                                          httplib::to_string(error) + ")");
        }
    }
    answer.status = res.status;
    if (answer.status < 200 || answer.status > 299) {
        std::string text = DescribeErrorBody(answer.body);
        if (text.empty()) {
            text = res.reason.empty() ? "no error text" : DescribeErrorBody(res.reason);
        }
        throw ServicesError(Kind::Http,
                            prefix + "HTTP " + std::to_string(answer.status) + ": " + text,
                            answer.status);
    }
    return answer;
}

void WorkerLoop(std::shared_ptr<Shared> shared, BaseUrl url, ServicesOptions options) {
    std::unique_ptr<httplib::ClientImpl> http = MakeConnection(url, options);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
            if (shared->stopping) {
                return;
            }
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            shared->active = http.get();
        }
        job(*http);
        std::lock_guard lock(shared->mutex);
        shared->active = nullptr;
    }
}

// The decoded answer between the worker and the main thread.
template <class W>
struct Outcome {
    std::optional<W> value;
};
template <>
struct Outcome<void> {};

template <class T>
using Decoder = std::function<T(std::string_view)>;
template <class T>
struct SuccessHookOf {
    using Type = std::function<void(const T&)>;
};
template <>
struct SuccessHookOf<void> {
    using Type = std::function<void()>;
};
template <class T>
using SuccessHook = typename SuccessHookOf<T>::Type;

// The answer as T, or the codec's sentence naming what is wrong with it.
template <class T>
T DecodeAnswer(std::string_view body) {
    wire::Decoded<T> decoded = wire::Decode<T>(body);
    if (!decoded) {
        throw std::runtime_error(decoded.error);
    }
    return std::move(*decoded.value);
}

void CheckOptions(const ServicesOptions& options) {
    const auto positive = [](double seconds) { return std::isfinite(seconds) && seconds > 0; };
    if (!positive(options.connectTimeoutSeconds)) {
        throw std::invalid_argument("the connect timeout must be a positive number of seconds");
    }
    if (!positive(options.readTimeoutSeconds)) {
        throw std::invalid_argument("the read timeout must be a positive number of seconds");
    }
    if (options.maxAnswerBytes == 0) {
        throw std::invalid_argument("the answer size limit must be at least 1 byte");
    }
}

}  // namespace

struct ServicesClient::Impl {
    ServicesOptions options;
    BaseUrl url;
    bool initialized = false;
    std::string token;
    std::string playerId;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread worker;

    // Main thread, on the completion of a failed call.
    void OnFailure(const std::exception_ptr& error, const std::string& usedToken) {
        try {
            std::rethrow_exception(error);
        } catch (const ServicesError& e) {
            if (e.GetKind() == ServicesError::Kind::Http && e.Status() == 401 &&
                !usedToken.empty() && usedToken == token) {
                token.clear();
                playerId.clear();
            }
        } catch (...) {
        }
    }

    template <class T>
    void Fail(const std::shared_ptr<detail::TaskState<T>>& state, ServicesError error) {
        PostToMain(shared, [state, e = std::make_exception_ptr(std::move(error))] {
            state->error = e;
            state->Finish();
        });
    }

    // Checks made before anything is sent; the task fails with the first that does not hold.
    std::optional<ServicesError> Precheck(const HttpCall& call, bool needsToken) const {
        if (!initialized) {
            return ServicesError(ServicesError::Kind::NotInitialised,
                                 call.Describe() + " failed: the services are not initialised");
        }
        if (needsToken && token.empty()) {
            return ServicesError(ServicesError::Kind::NotSignedIn,
                                 call.Describe() + " failed: not signed in");
        }
        return std::nullopt;
    }

    // T is the task's value; W what the answer decodes to, handed to onSuccess on the main thread
    // first (a sign-in keeps its token and gives the caller nothing).
    template <class T, class W = T>
    Task<T> Call(HttpCall call, bool needsToken, std::type_identity_t<Decoder<W>> decode,
                 std::type_identity_t<SuccessHook<W>> onSuccess = {},
                 std::optional<std::string> badArgument = std::nullopt) {
        static_assert(std::is_void_v<T> || std::is_same_v<T, W>);
        auto state = std::make_shared<detail::TaskState<T>>();
        Task<T> task(state);
        if (auto refused = Precheck(call, needsToken)) {
            Fail(state, std::move(*refused));
            return task;
        }
        if (badArgument) {
            Fail(state, ServicesError(ServicesError::Kind::BadArgument,
                                      call.Describe() + " failed: " + *badArgument));
            return task;
        }
        if (needsToken) {
            call.token = token;
        }
        Job job = [shared = shared, url = url, options = options, self = this, state,
                   call = std::move(call), decode = std::move(decode),
                   onSuccess = std::move(onSuccess)](httplib::ClientImpl& http) {
            Outcome<W> outcome;
            std::exception_ptr error;
            try {
                const HttpAnswer answer = Perform(http, call, url, options);
                try {
                    if constexpr (std::is_void_v<W>) {
                        decode(answer.body);
                    } else {
                        outcome.value.emplace(decode(answer.body));
                    }
                } catch (const std::exception& e) {
                    throw ServicesError(
                        ServicesError::Kind::BadResponse,
                        call.Describe() + " failed: unexpected answer: " + e.what());
                }
            } catch (...) {
                error = std::current_exception();
            }
            // Runs on the main thread only while the client exists (see PostToMain), so `self` is
            // alive there.
            PostToMain(shared, [self, state, outcome = std::move(outcome), error,
                                usedToken = call.token, onSuccess]() mutable {
                if (error) {
                    self->OnFailure(error, usedToken);
                    state->error = error;
                } else {
                    if (onSuccess) {
                        if constexpr (std::is_void_v<W>) {
                            onSuccess();
                        } else {
                            onSuccess(*outcome.value);
                        }
                    }
                    if constexpr (!std::is_void_v<T>) {
                        state->value.emplace(std::move(*outcome.value));
                    }
                }
                state->Finish();
            });
        };
        {
            std::lock_guard lock(shared->mutex);
            shared->jobs.push_back(std::move(job));
        }
        shared->wake.notify_one();
        return task;
    }

    std::optional<std::string> CheckMember(const std::optional<wire::LobbyPlayer>& player) const {
        if (player && player->id != playerId) {
            return "the member must be the signed-in player";
        }
        return std::nullopt;
    }
};

ServicesClient::ServicesClient(ServicesOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

ServicesClient::~ServicesClient() {
    Shared& shared = *impl_->shared;
    shared.alive.store(false);
    {
        std::lock_guard lock(shared.mutex);
        shared.stopping = true;
        shared.jobs.clear();
        if (shared.active != nullptr) {
            shared.active->stop();  // breaks off a request in flight
        }
    }
    shared.wake.notify_all();
    if (impl_->worker.joinable()) {
        impl_->worker.join();
    }
}

Task<> ServicesClient::SetUpAsync() {
    auto state = std::make_shared<detail::TaskState<void>>();
    Task<> task(state);
    if (!impl_->initialized) {
        try {
            impl_->url = ParseBaseUrl(impl_->options.baseUrl);
            CheckOptions(impl_->options);
        } catch (const std::invalid_argument& e) {
            impl_->Fail(state,
                        ServicesError(ServicesError::Kind::NotInitialised,
                                      std::string("services initialisation failed: ") + e.what()));
            return task;
        }
        impl_->initialized = true;
        impl_->worker = std::thread(WorkerLoop, impl_->shared, impl_->url, impl_->options);
    }
    PostToMain(impl_->shared, [state] { state->Finish(); });
    return task;
}

bool ServicesClient::IsInitialized() const {
    return impl_->initialized;
}

Task<> ServicesClient::SignInAnonymouslyAsync() {
    Impl* impl = impl_.get();
    return impl->Call<void, wire::SignInResponse>({"POST", "/v1/auth/anonymous", {}, {}}, false,
                                                  DecodeAnswer<wire::SignInResponse>,
                                                  [impl](const wire::SignInResponse& a) {
                                                      impl->token = a.token;
                                                      impl->playerId = a.playerId;
                                                  });
}

bool ServicesClient::IsSignedIn() const {
    return !impl_->token.empty();
}

const std::string& ServicesClient::PlayerId() const {
    return impl_->playerId;
}

namespace {

// A request body the encoder refuses fails the task like any other bad argument, instead of
// throwing out of the call.
template <class Fn>
std::string Body(Fn&& encode, std::optional<std::string>& bad) {
    try {
        return encode();
    } catch (const std::invalid_argument& e) {
        if (!bad) {
            bad = e.what();
        }
        return {};
    }
}

std::optional<std::string> RefuseEmpty(const std::string& text, const char* what) {
    if (text.empty()) {
        return std::string("empty ") + what;
    }
    return std::nullopt;
}

}  // namespace

Task<Lobby> ServicesClient::CreateLobbyAsync(std::string name, int maxPlayers,
                                             CreateLobbyOptions options) {
    std::optional<std::string> bad = impl_->CheckMember(options.player);
    if (maxPlayers < 1) {
        bad = "maxPlayers must be at least 1";
    }
    const wire::CreateLobbyRequest request{std::move(name), maxPlayers, options.isPrivate,
                                           std::move(options.data)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Lobby>({"POST", "/v1/lobbies", std::move(body), {}}, true,
                              DecodeAnswer<Lobby>, {}, bad);
}

Task<> ServicesClient::DeleteLobbyAsync(std::string lobbyId) {
    return impl_->Call<void>(
        {"DELETE", "/v1/lobbies/" + EscapePathSegment(lobbyId), {}, {}}, true,
        [](std::string_view) {}, {}, RefuseEmpty(lobbyId, "lobby id"));
}

Task<QueryResponse> ServicesClient::SearchLobbiesAsync(QueryRequest query) {
    std::optional<std::string> bad;
    std::string body = Body([&] { return wire::Encode(query); }, bad);
    return impl_->Call<QueryResponse>({"POST", "/v1/lobbies/query", std::move(body), {}}, true,
                                      DecodeAnswer<QueryResponse>, {}, bad);
}

Task<Lobby> ServicesClient::JoinLobbyByIdAsync(std::string lobbyId, JoinLobbyByIdOptions options) {
    std::optional<std::string> bad = impl_->CheckMember(options.player);
    if (lobbyId.empty()) {
        bad = RefuseEmpty(lobbyId, "lobby id");
    }
    return impl_->Call<Lobby>(
        {"POST", "/v1/lobbies/" + EscapePathSegment(lobbyId) + "/join", {}, {}}, true,
        DecodeAnswer<Lobby>, {}, bad);
}

Task<std::vector<Region>> ServicesClient::ListRegionsAsync() {
    return impl_->Call<std::vector<Region>>(
        {"GET", "/v1/relay/regions", {}, {}}, true, [](std::string_view answer) {
            return DecodeAnswer<wire::RegionsResponse>(answer).regions;
        });
}

Task<Allocation> ServicesClient::CreateAllocationAsync(int maxConnections, std::string region) {
    std::optional<std::string> bad;
    if (maxConnections < 1) {
        bad = "maxConnections must be at least 1";
    }
    const wire::CreateAllocationRequest request{maxConnections, std::move(region)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Allocation>({"POST", "/v1/relay/allocations", std::move(body), {}}, true,
                                   DecodeAnswer<Allocation>, {}, bad);
}

Task<std::string> ServicesClient::GetJoinCodeAsync(std::string allocationId) {
    const std::string path =
        "/v1/relay/allocations/" + EscapePathSegment(allocationId) + "/joincode";
    return impl_->Call<std::string>(
        {"POST", path, {}, {}}, true,
        [](std::string_view answer) {
            return DecodeAnswer<wire::JoinCodeResponse>(answer).joinCode;
        },
        {}, RefuseEmpty(allocationId, "allocation id"));
}

Task<Allocation> ServicesClient::JoinAllocationAsync(std::string joinCode) {
    std::optional<std::string> bad = RefuseEmpty(joinCode, "join code");
    const wire::JoinRelayRequest request{std::move(joinCode)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Allocation>(
        {"POST", "/v1/relay/join", std::move(body), {}}, true,
        [](std::string_view answer) {
            Allocation joined = DecodeAnswer<Allocation>(answer);
            if (joined.hostRelayToken.empty()) {
                throw wire::WireError("hostRelayToken", "is missing");
            }
            return joined;
        },
        {}, bad);
}

}  // namespace tetrad::services
