// The services client in the page: the same calls, checks and answers as the desktop's, sent
// with the browser's fetch instead of a worker thread. One request is on its way at a time, in
// the order of the calls; completions are handed to the main-thread queue like the desktop's.
#include <emscripten/fetch.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/engine/MainThread.h"
#include "platform/services/ServicesClient.h"
#include "platform/services/ServicesHttp.h"

namespace tetrad::services {
namespace {

// A request as the client describes it. An empty body or token means that its header is left out
// when the request is sent.
struct HttpCall {
    std::string method;
    std::string path;
    std::string body;
    std::string token;
    std::string Describe() const { return method + " " + path; }
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// What a request needs once it is sent: how to end it (an answer, or why none came).
struct Pending {
    // Of the two handlers below, Done posts exactly one for an answer it handles; both are dropped
    // when the client has gone.
    HttpCall call;
    std::function<void(HttpAnswer)> onAnswer;
    std::function<void(std::exception_ptr)> onError;
};

// Writes a duration without trailing zeros: 2.5 is "2.500000" and becomes "2.5 s"; 10 is
// "10.000000", is cut to "10." and becomes "10 s". The decimal point stops the cut, so the zero of
// 10 stays.
std::string Seconds(double s) {
    std::string text = std::to_string(s);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text + " s";
}

struct Shared;

// One request in flight; the browser's callbacks find their way back through it.
struct Flight {
    // Keeps the Shared in being for as long as this record exists, since Done reaches everything
    // through it.
    std::shared_ptr<Shared> shared;
    Pending pending;
    // Taken when the request is sent, not when it was queued, so waiting behind other requests
    // does not count towards the time limit.
    std::chrono::steady_clock::time_point start;
    // Raw pointers, among them one into auth below. The record stays at one heap address, so they
    // hold until it is deleted.
    std::vector<const char*> headers;
    std::string auth;
};

// The part of the client that flights and posted completions may outlive. It must be owned by a
// shared_ptr, as Impl does, because Post and SendNext call shared_from_this.
struct Shared : std::enable_shared_from_this<Shared> {
    // Cleared by the client's destructor and never set again. From then on nothing new is sent and
    // completions still in the queue do nothing.
    bool alive = true;
    BaseUrl url;
    ServicesOptions options;
    std::deque<Pending> queue;
    emscripten_fetch_t* active = nullptr;
    // Taken when the client is constructed, so completions go to the poster that was current at
    // that moment.
    MainThread::Poster poster = MainThread::CurrentPoster();

    // Runs fn later from the main-thread queue. The check is made when fn's turn comes, not here:
    // the client may be destroyed in between, and handlers hold a plain pointer to its Impl.
    void Post(std::function<void()> fn) {
        poster.Post([self = shared_from_this(), fn = std::move(fn)] {
            if (self->alive) {
                fn();
            }
        });
    }

    // With a request on its way, the new one just waits; Done starts it when its turn comes. That
    // keeps one request in flight and the order of the calls.
    void Enqueue(Pending p) {
        queue.push_back(std::move(p));
        if (!active) {
            SendNext();
        }
    }

    void SendNext() {
        if (!alive || queue.empty()) {
            return;
        }
        // Owned by a raw pointer while the browser has it, as userData can carry nothing else.
        // Done takes it back into a unique_ptr.
        auto* flight = new Flight{
            shared_from_this(), std::move(queue.front()), std::chrono::steady_clock::now(), {}, {}};
        queue.pop_front();
        // Refers to the flight's own copy, not to the queue entry, which is gone after the pop.
        // The body pointer given to the browser below relies on this.
        const HttpCall& call = flight->pending.call;
        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        std::snprintf(attr.requestMethod, sizeof attr.requestMethod, "%s", call.method.c_str());
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        // Fetch has a single timeout, so both limits are added: 5 s to connect and 15 s to read
        // give 20000 ms.
        attr.timeoutMSecs = static_cast<unsigned long>(
            std::lround((options.connectTimeoutSeconds + options.readTimeoutSeconds) * 1000.0));
        // Names and values alternate in one flat array, and the null pushed at the end marks where
        // it stops.
        flight->headers = {"Accept", "application/json"};
        if (!call.token.empty()) {
            // Must be complete before c_str() is taken; a later change to auth could leave the
            // header pointing at freed text.
            flight->auth = "Bearer " + call.token;
            flight->headers.insert(flight->headers.end(), {"Authorization", flight->auth.c_str()});
        }
        if (!call.body.empty()) {
            flight->headers.insert(flight->headers.end(), {"Content-Type", "application/json"});
            attr.requestData = call.body.data();
            attr.requestDataSize = call.body.size();
        }
        flight->headers.push_back(nullptr);
        attr.requestHeaders = flight->headers.data();
        attr.userData = flight;
        attr.onsuccess = Done;
        attr.onerror = Done;
        const std::string address = url.SchemeHostPort() + url.pathPrefix + call.path;
        active = emscripten_fetch(&attr, address.c_str());
    }

    // The browser's answer, or its word that none came (status 0).
    static void Done(emscripten_fetch_t* fetch) {
        // Takes ownership back, so the record is deleted on every way out of this function,
        // including the early return.
        std::unique_ptr<Flight> flight(static_cast<Flight*>(fetch->userData));
        Shared& self = *flight->shared;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - flight->start).count();
        HttpAnswer answer;
        answer.status = fetch->status;
        if (fetch->data && fetch->numBytes > 0) {
            // The body has to be copied before the close below, which frees the fetch and its
            // data.
            answer.body.assign(fetch->data, static_cast<std::size_t>(fetch->numBytes));
        }
        emscripten_fetch_close(fetch);
        // Cleared before SendNext at the end, which sets it again if another request is waiting.
        // Left set, it would make Enqueue hold back every later call.
        self.active = nullptr;
        if (!self.alive) {
            return;
        }
        Pending pending = std::move(flight->pending);
        const std::string prefix = pending.call.Describe() + " failed: ";
        const std::string where = self.url.SchemeHostPort();
        using Kind = ServicesError::Kind;
        std::exception_ptr error;
        if (answer.status == 0) {
            const double limit =
                self.options.connectTimeoutSeconds + self.options.readTimeoutSeconds;
            // Status 0 does not say why no answer came, so the elapsed time decides. With a limit
            // of 20 s, a failure after 18 s or more counts as a timeout and an earlier one as a
            // failed connection.
            error = std::make_exception_ptr(
                elapsed >= limit * 0.9
                    ? ServicesError(Kind::Timeout, prefix + "no answer from " + where + " within " +
                                                       Seconds(limit))
                    : ServicesError(Kind::Connection, prefix + "cannot connect to " + where));
        } else if (answer.body.size() > self.options.maxAnswerBytes) {
            error = std::make_exception_ptr(ServicesError(
                Kind::BadResponse, prefix + "the answer is longer than " +
                                       std::to_string(self.options.maxAnswerBytes) + " bytes"));
        } else if (answer.status < 200 || answer.status > 299) {
            std::string text = DescribeErrorBody(answer.body);
            if (text.empty()) {
                text = "no error text";
            }
            error = std::make_exception_ptr(ServicesError(
                Kind::Http, prefix + "HTTP " + std::to_string(answer.status) + ": " + text,
                answer.status));
        }
        if (error) {
            // Handlers are posted, not called here, so the caller's code runs from the queue and
            // not in the middle of this function.
            self.Post([onError = std::move(pending.onError), error] { onError(error); });
        } else {
            self.Post([onAnswer = std::move(pending.onAnswer),
                       answer = std::move(answer)]() mutable { onAnswer(std::move(answer)); });
        }
        self.SendNext();
    }
};

template <class T>
using Decoder = std::function<T(std::string_view)>;
// The hook takes the decoded value by reference. The void case needs its own specialisation, as
// there is no reference to void.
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

// Turns a decoding error into an exception, which onAnswer in Call reports as a BadResponse that
// names the request.
template <class T>
T DecodeAnswer(std::string_view body) {
    wire::Decoded<T> decoded = wire::Decode<T>(body);
    if (!decoded) {
        throw std::runtime_error(decoded.error);
    }
    return std::move(*decoded.value);
}

void CheckOptions(const ServicesOptions& options) {
    // isfinite also refuses infinity and NaN, which could not be turned into the milliseconds that
    // SendNext computes.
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

// Encodes a request body and turns an argument the encoder refuses into text in bad. An earlier
// complaint is kept. The empty string returned then is not sent, because Call refuses a request
// with bad set.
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

struct ServicesClient::Impl {
    ServicesOptions options;
    bool initialized = false;
    std::string token;
    std::string playerId;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    // Signs the player out on a 401, but only if the refused token is still the current one. If
    // request A was queued with an old token and a new sign-in has finished since, A's 401 leaves
    // the new token alone.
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

    // Ends a task that was refused before sending. It goes through Post like a real answer, so a
    // task does not finish inside the call that created it.
    template <class T>
    void Fail(const std::shared_ptr<detail::TaskState<T>>& state, ServicesError error) {
        shared->Post([state, e = std::make_exception_ptr(std::move(error))] {
            state->error = e;
            state->Finish();
        });
    }

    // The order sets which error wins: not initialised comes before not signed in, and Call looks
    // at a bad argument only after both.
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

    // The common path of the requests: check, attach the token, queue, then decode and finish the
    // task. W is what the answer decodes to and T what the task yields; they differ only when T is
    // void, as in sign-in, where the hook uses the value and the task drops it. The
    // type_identity_t parameters are not deduced, so lambdas and {} can be passed.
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
            // The token is fixed now, at the time of the call. A sign-in or sign-out while the
            // request waits does not change what it sends.
            call.token = token;
        }
        // Both copies are taken before call is moved into pending, because the handlers need them
        // later.
        const std::string describe = call.Describe();
        const std::string usedToken = call.token;
        Pending pending;
        pending.call = std::move(call);
        // Both run from the main-thread queue, and only while the client exists.
        pending.onError = [this, state, usedToken](std::exception_ptr error) {
            OnFailure(error, usedToken);
            state->error = error;
            state->Finish();
        };
        pending.onAnswer = [state, describe, decode = std::move(decode),
                            onSuccess = std::move(onSuccess)](HttpAnswer answer) {
            try {
                if constexpr (std::is_void_v<W>) {
                    decode(answer.body);
                    if (onSuccess) {
                        onSuccess();
                    }
                } else {
                    W value = decode(answer.body);
                    // The hook runs before the task finishes, so whoever waits for a sign-in
                    // already sees the new token and player id.
                    if (onSuccess) {
                        onSuccess(value);
                    }
                    if constexpr (!std::is_void_v<T>) {
                        state->value.emplace(std::move(value));
                    }
                }
            } catch (const std::exception& e) {
                // Covers the hook as well as the decoder: an exception from either ends the task
                // with an error instead of escaping into the queue.
                state->error = std::make_exception_ptr(
                    ServicesError(ServicesError::Kind::BadResponse,
                                  describe + " failed: unexpected answer: " + e.what()));
            }
            state->Finish();
        };
        shared->Enqueue(std::move(pending));
        return task;
    }

    // No player given is fine. One that is given must carry the id from the sign-in, since the
    // request itself does not send the player.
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
    // Set first: completions already posted still hold the Shared, and this is what stops them
    // from using the Impl that is about to go.
    shared.alive = false;
    shared.queue.clear();
    // The flight's own record goes when the browser reports the abort.
    if (shared.active) {
        emscripten_fetch_t* fetch = shared.active;
        shared.active = nullptr;
        delete static_cast<Flight*>(fetch->userData);
        emscripten_fetch_close(fetch);
    }
}

// Sends nothing to the server; it checks the address and the limits. Calling it again once it has
// succeeded only finishes the new task.
Task<> ServicesClient::SetUpAsync() {
    auto state = std::make_shared<detail::TaskState<void>>();
    Task<> task(state);
    if (!impl_->initialized) {
        try {
            impl_->shared->url = ParseBaseUrl(impl_->options.baseUrl);
            CheckOptions(impl_->options);
        } catch (const std::invalid_argument& e) {
            impl_->Fail(state,
                        ServicesError(ServicesError::Kind::NotInitialised,
                                      std::string("services initialisation failed: ") + e.what()));
            return task;
        }
        impl_->shared->options = impl_->options;
        // Set only when the address and the options both passed, so Precheck refuses requests
        // after a failed set-up.
        impl_->initialized = true;
    }
    impl_->shared->Post([state] { state->Finish(); });
    return task;
}

bool ServicesClient::IsInitialized() const {
    return impl_->initialized;
}

Task<> ServicesClient::SignInAnonymouslyAsync() {
    // The hook holds the Impl itself. It runs through Post, so not after the client is destroyed.
    Impl* impl = impl_.get();
    return impl->Call<void, wire::SignInResponse>({"POST", "/v1/auth/anonymous", {}, {}}, false,
                                                  DecodeAnswer<wire::SignInResponse>,
                                                  [impl](const wire::SignInResponse& a) {
                                                      impl->token = a.token;
                                                      impl->playerId = a.playerId;
                                                  });
}

// Turns false again when a request is refused with a 401 for the current token.
bool ServicesClient::IsSignedIn() const {
    return !impl_->token.empty();
}

// Empty before the first sign-in and after such a refusal. The reference is to the client's own
// string, so its text changes with the sign-in state.
const std::string& ServicesClient::PlayerId() const {
    return impl_->playerId;
}

Task<Lobby> ServicesClient::CreateLobbyAsync(std::string name, int maxPlayers,
                                             CreateLobbyOptions options) {
    std::optional<std::string> bad = impl_->CheckMember(options.player);
    if (maxPlayers < 1) {
        // Replaces a complaint about the member; one from the encoder below does not replace this.
        bad = "maxPlayers must be at least 1";
    }
    const wire::CreateLobbyRequest request{std::move(name), maxPlayers, options.isPrivate,
                                           std::move(options.data)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Lobby>({"POST", "/v1/lobbies", std::move(body), {}}, true,
                              DecodeAnswer<Lobby>, {}, bad);
}

Task<> ServicesClient::DeleteLobbyAsync(std::string lobbyId) {
    // The answer's body is ignored, so any 2xx status counts as deleted. An empty id is refused
    // because the path would then name no lobby.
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
        // An empty id takes precedence over a wrong member in the error text.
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
    // Checked before the code is moved into the request, after which the string could no longer be
    // relied on.
    std::optional<std::string> bad = RefuseEmpty(joinCode, "join code");
    const wire::JoinRelayRequest request{std::move(joinCode)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Allocation>(
        {"POST", "/v1/relay/join", std::move(body), {}}, true,
        [](std::string_view answer) {
            Allocation joined = DecodeAnswer<Allocation>(answer);
            // A joined allocation must carry the host's relay token, so an answer without it is
            // refused. CreateAllocationAsync decodes the same type without this check.
            if (joined.hostRelayToken.empty()) {
                throw wire::WireError("hostRelayToken", "is missing");
            }
            return joined;
        },
        {}, bad);
}

}  // namespace tetrad::services
