/*
 * Turns backend calls into HTTP requests, each with a Task that completes on the main thread. The
 * methods check their arguments, encode a body and hand both to Impl::Call, which either refuses
 * the call or passes it to the sender that SetUpAsync created. A reply is checked and decoded
 * where it arrives, then travels through PostToMain, which lets it run only while the client
 * exists. The sign-in state changes only in those main-thread completions. SetUpAsync must succeed
 * before any request, and a sign-in before each call that needs a token.
 */
#include "platform/services/ServicesClient.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/engine/MainThread.h"
#include "platform/services/ServicesHttp.h"
#include "platform/services/ServicesSender.h"

namespace tetrad::services {

namespace {

// Outlives the client: completions still in the main-thread queue hold it to learn that the client
// is gone.
struct Liveness {
    // Cleared once, by the client's destructor, and never set again.
    std::atomic<bool> alive{true};
    // The engine the client was made on: the sender's thread has none of its own to post to.
    MainThread::Poster poster = MainThread::CurrentPoster();
};

// The one place where results are handed back to the main thread. A completion that arrives after
// the client was destroyed is dropped there, so it never touches the client or resumes its caller.
void PostToMain(const std::shared_ptr<Liveness>& life, std::function<void()> fn) {
    // The task keeps its own reference to life, so the flag can still be read after Impl is gone.
    // The test happens when the queued task runs, not when it is posted, so a client destroyed in
    // between still stops the completion.
    life->poster.Post([life, fn = std::move(fn)] {
        if (life->alive.load()) {
            fn();
        }
    });
}

// An answer outside 2xx as the call's error, with the backend's own text.
void CheckStatus(const std::string& call, const HttpReply& reply) {
    if (reply.status >= 200 && reply.status <= 299) {
        return;
    }
    // The body's text comes first and the reason phrase is the fallback. A 503 with an empty body
    // and the reason "Service Unavailable" ends in "failed: HTTP 503: Service Unavailable".
    std::string text = DescribeErrorBody(reply.body);
    if (text.empty()) {
        text = reply.reason.empty() ? "no error text" : DescribeErrorBody(reply.reason);
    }
    throw ServicesError(ServicesError::Kind::Http,
                        call + " failed: HTTP " + std::to_string(reply.status) + ": " + text,
                        reply.status);
}

// The decoded answer between the sender's thread and the main thread.
template <class W>
struct Outcome {
    // Empty until the decoder succeeds, so it may be read only when the call carries no error.
    std::optional<W> value;
};
// std::optional<void> cannot exist, so a call without a value carries an empty struct.
template <>
struct Outcome<void> {};

// Reports a bad answer by throwing; a Decoder<void> can only accept or throw.
template <class T>
using Decoder = std::function<T(std::string_view)>;
template <class T>
struct SuccessHookOf {
    using Type = std::function<void(const T&)>;
};
// const void& is not a valid parameter type, so the hook for void takes no argument. That is why a
// trait picks the type instead of a plain alias.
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
    // The codec returns its error as a value, while Call expects an exception: this throw is what
    // becomes Kind::BadResponse there.
    if (!decoded) {
        throw std::runtime_error(decoded.error);
    }
    return std::move(*decoded.value);
}

// Throws std::invalid_argument because that is the one type SetUpAsync catches and turns into a
// failed task.
void CheckOptions(const ServicesOptions& options) {
    // Infinity is greater than 0, so isfinite is what refuses it.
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

// Stays at one address behind the client's unique_ptr, so completions and the sign-in hook can
// hold a plain pointer to it. They use it only after PostToMain has found the client alive.
struct ServicesClient::Impl {
    ServicesOptions options;
    BaseUrl url;
    // Set last in SetUpAsync: true means url is parsed, the options are checked and sender exists.
    bool initialized = false;
    // Filled together with playerId by a sign-in and cleared together with it by OnFailure. Empty
    // means not signed in.
    std::string token;
    std::string playerId;
    std::shared_ptr<Liveness> life = std::make_shared<Liveness>();
    std::unique_ptr<ServicesSender> sender;  // from SetUpAsync on

    // Main thread, on the completion of a failed call.
    void OnFailure(const std::exception_ptr& error, const std::string& usedToken) {
        try {
            std::rethrow_exception(error);
        } catch (const ServicesError& e) {
            // Only a 401 for the token still in use ends the sign-in. If a call went out with
            // token A and a new sign-in has since stored token B, a late 401 for A must not throw
            // B away. A call sent without a token never clears anything.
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
        // Posted, not finished in place, so even a call refused at once returns its task first and
        // fails later from the main-thread queue, as a failed request does.
        PostToMain(life, [state, e = std::make_exception_ptr(std::move(error))] {
            state->error = e;
            state->Finish();
        });
    }

    // Checks made before anything is sent; the task fails with the first that does not hold.
    std::optional<ServicesError> Precheck(const HttpCall& call, bool needsToken) const {
        // Tested before the token, so a call on a fresh client reports NotInitialised although it
        // has no token either.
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
        // The completion moves the decoded W into the task's value, so the types must match unless
        // the task has no value. The type_identity_t parameters take no part in deduction, which
        // lets callers pass lambdas and leaves W to its default or an explicit choice.
        static_assert(std::is_void_v<T> || std::is_same_v<T, W>);
        auto state = std::make_shared<detail::TaskState<T>>();
        Task<T> task(state);
        // Comes before badArgument on purpose: before a sign-in playerId is empty, so CheckMember
        // objects to any named player, and the caller should see NotSignedIn instead.
        if (auto refused = Precheck(call, needsToken)) {
            Fail(state, std::move(*refused));
            return task;
        }
        if (badArgument) {
            Fail(state, ServicesError(ServicesError::Kind::BadArgument,
                                      call.Describe() + " failed: " + *badArgument));
            return task;
        }
        // Copied when the call is made, so a queued request keeps this token even if a later
        // sign-in replaces it. usedToken below records the same value for OnFailure.
        if (needsToken) {
            call.token = token;
        }
        // Decoded where the reply arrives (the desktop's worker), so a long answer does not hold up
        // the main thread.
        auto onReply = [life = life, self = this, state, describe = call.Describe(),
                        usedToken = call.token, decode = std::move(decode),
                        onSuccess = std::move(onSuccess)](HttpReply reply) {
            Outcome<W> outcome;
            // An error already in the reply goes to the task unchanged, since there is no answer
            // to check.
            std::exception_ptr error = reply.error;
            if (!error) {
                try {
                    // Stands outside the inner try, so its error keeps Kind::Http and its status
                    // instead of being rewrapped as BadResponse.
                    CheckStatus(describe, reply);
                    try {
                        if constexpr (std::is_void_v<W>) {
                            decode(reply.body);
                        } else {
                            outcome.value.emplace(decode(reply.body));
                        }
                    } catch (const std::exception& e) {
                        throw ServicesError(ServicesError::Kind::BadResponse,
                                            describe + " failed: unexpected answer: " + e.what());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
            }
            // Runs on the main thread only while the client exists (see PostToMain), so `self` is
            // alive there.
            PostToMain(life, [self, state, outcome = std::move(outcome), error, usedToken,
                              onSuccess]() mutable {
                if (error) {
                    // Done before Finish, so a continuation that sees the 401 already finds
                    // IsSignedIn() false and can sign in again.
                    self->OnFailure(error, usedToken);
                    state->error = error;
                } else {
                    // The hook runs before Finish, so a sign-in has stored its token by the time
                    // the caller continues. It also has to read the outcome before the move below
                    // empties it.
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
                // Must come last: the error or value has to be in place when the waiting caller
                // goes on.
                state->Finish();
            });
        };
        // Precheck has passed, so sender exists. The description and token were captured above,
        // before the call is moved away here.
        sender->Send(std::move(call), std::move(onReply));
        return task;
    }

    // Gives a reason in the form Call takes as badArgument. No player at all passes.
    std::optional<std::string> CheckMember(const std::optional<wire::LobbyPlayer>& player) const {
        if (player && player->id != playerId) {
            return "the member must be the signed-in player";
        }
        return std::nullopt;
    }
};

ServicesClient::ServicesClient(ServicesOptions options) : impl_(std::make_unique<Impl>()) {
    // Nothing is checked here; a bad URL, timeout or size limit surfaces as the failure of
    // SetUpAsync.
    impl_->options = std::move(options);
}

ServicesClient::~ServicesClient() {
    // The flag drops first, so a completion posted while the sender shuts down is discarded too.
    // The sender then goes while the rest of Impl is still whole.
    impl_->life->alive.store(false);
    impl_->sender.reset();
}

Task<> ServicesClient::SetUpAsync() {
    auto state = std::make_shared<detail::TaskState<void>>();
    Task<> task(state);
    // A repeated call keeps the existing sender and whatever it has queued. After a failure
    // initialized is still false, so the checks run again.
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
        impl_->sender = MakeServicesSender(impl_->url, impl_->options);
        impl_->initialized = true;
    }
    PostToMain(impl_->life, [state] { state->Finish(); });
    return task;
}

bool ServicesClient::IsInitialized() const {
    // Turns true inside SetUpAsync, ahead of that task's completion, so calls made right after it
    // pass the set-up check.
    return impl_->initialized;
}

Task<> ServicesClient::SignInAnonymouslyAsync() {
    Impl* impl = impl_.get();
    // The task has no value while the answer decodes to a SignInResponse, which the hook stores.
    // No token is sent, so a 401 here leaves an existing sign-in alone.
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
    // Refers to live state: a later sign-in or a 401 changes the string behind the reference, so
    // copy it to keep it.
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
        // An earlier reason wins over the encoder's. The empty body returned below is never sent,
        // because Call refuses once a reason is set.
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
    // options.player is only compared with the signed-in player; it does not go into the request.
    std::optional<std::string> bad = impl_->CheckMember(options.player);
    // Replaces CheckMember's reason when both fail.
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
    // The decoder ignores the body, so any 2xx status counts as success. RefuseEmpty stops an
    // empty id, whose path would be the bare "/v1/lobbies/".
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
    // An empty id takes precedence over the member's reason. The path is still built, as
    // "/v1/lobbies//join", but Call refuses before sending it.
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
    // Set before Body runs, so this reason is kept if the encoder objects as well.
    if (maxConnections < 1) {
        bad = "maxConnections must be at least 1";
    }
    const wire::CreateAllocationRequest request{maxConnections, std::move(region)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Allocation>({"POST", "/v1/relay/allocations", std::move(body), {}}, true,
                                   DecodeAnswer<Allocation>, {}, bad);
}

Task<std::string> ServicesClient::GetJoinCodeAsync(std::string allocationId) {
    // Escaping keeps the id a single path segment: "a/b" becomes "a%2Fb".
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
    // Has to read joinCode before the next line moves it away.
    std::optional<std::string> bad = RefuseEmpty(joinCode, "join code");
    const wire::JoinRelayRequest request{std::move(joinCode)};
    std::string body = Body([&] { return wire::Encode(request); }, bad);
    return impl_->Call<Allocation>(
        {"POST", "/v1/relay/join", std::move(body), {}}, true,
        [](std::string_view answer) {
            Allocation joined = DecodeAnswer<Allocation>(answer);
            // CreateAllocationAsync decodes the same type without this test; only a joining client
            // depends on the host's token. Throwing inside the decoder fails the call.
            if (joined.hostRelayToken.empty()) {
                throw wire::WireError("hostRelayToken", "is missing");
            }
            return joined;
        },
        {}, bad);
}

}  // namespace tetrad::services
