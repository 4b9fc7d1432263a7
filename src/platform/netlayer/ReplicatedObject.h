#pragma once
// A networked object: the layer spawns one per connection on every device, numbers it, and
// carries its remote calls and replicated variables. Derive from it (one type per layer, made by
// the manager's player factory), declare ReplicatedValue members and register the calls in the
// constructor. The manager holds spawned objects; everyone else keeps std::weak_ptr to them,
// since they go when their owner leaves or the layer shuts down.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/netlayer/NetMessages.h"

namespace tetrad::netlayer {

class NetSession;
class ReplicatedObject;

// Where a call is carried out. Host: sent by the object's owner only, run on the host.
// Clients: sent by the host only, run on every client and at once on the host itself.
enum class RpcTarget { Host, Clients };

// A remote call of an object type: its number on the wire, where it runs and its argument types,
// declared once. Registering its handler and sending it both take the handle, so a send with
// other arguments than the handler takes does not compile.
template <class... Args>
struct RemoteCall {
    std::uint32_t id;
    RpcTarget target;
};

namespace detail {
// Decodes every argument in order; the arguments must fill the call exactly.
template <class... Args>
bool ReadArgs(Reader& r, std::tuple<Args...>& out) {
    bool ok = std::apply([&](auto&... a) { return (NetCodec<Args>::Read(r, a) && ...); }, out);
    return ok && r.AtEnd();
}
}  // namespace detail

class ReplicatedValueBase {
  public:
    explicit ReplicatedValueBase(ReplicatedObject& owner);
    virtual ~ReplicatedValueBase() = default;
    ReplicatedValueBase(const ReplicatedValueBase&) = delete;
    ReplicatedValueBase& operator=(const ReplicatedValueBase&) = delete;

    std::uint16_t Index() const { return index_; }

  protected:
    // False (logged) when this device may not write now: only the host writes a spawned object.
    bool MayWrite() const;
    // False (logged) when the object's spawn would no longer fit one message with this value.
    bool Fits(const Bytes& value) const;
    // Sends the new value to every client, when the object is spawned on the host.
    void Publish(const Bytes& value) const;
    // Runs a change handler under the layer's guard.
    void Notify(const std::function<void()>& call) const;
    // Keeps the owning object alive while handlers run: one may stop the layer, which lets go of
    // its objects.
    std::shared_ptr<const void> Hold() const;

  private:
    friend class NetSession;
    virtual Bytes Serialize() const = 0;
    // Takes a value that came from the host; false when the bytes are not one.
    virtual bool Apply(std::span<const std::uint8_t> bytes, bool notify) = 0;

    ReplicatedObject& owner_;
    std::uint16_t index_ = 0;
};

// Read everywhere, written by the host; every device runs the change handlers on every write.
// A client that joins later receives the current value with the object's spawn (before
// OnNetworkSpawn, without change handlers).
template <class T, class Codec = NetCodec<T>>
class ReplicatedValue : public ReplicatedValueBase {
  public:
    using ChangeHandler = std::function<void(const T& previous, const T& current)>;

    explicit ReplicatedValue(ReplicatedObject& owner, T initial = T{})
        : ReplicatedValueBase(owner), value_(std::move(initial)) {}

    const T& Value() const { return value_; }

    // Refused (false, logged) on a client once the object is spawned, or when the value is
    // too long for one message.
    bool Set(T value) {
        if (!MayWrite()) {
            return false;
        }
        Bytes bytes = Encode(value);
        if (!Fits(bytes)) {
            return false;
        }
        T previous = std::exchange(value_, std::move(value));
        Publish(bytes);
        RunHandlers(previous);
        return true;
    }

    void AddChangeHandler(ChangeHandler handler) { handlers_.push_back(std::move(handler)); }
    void ClearChangeHandlers() { handlers_.clear(); }

  private:
    static Bytes Encode(const T& value) {
        Writer w;
        Codec::Write(w, value);
        return w.Take();
    }
    Bytes Serialize() const override { return Encode(value_); }
    bool Apply(std::span<const std::uint8_t> bytes, bool notify) override {
        Reader r(bytes);
        T incoming{};
        if (!Codec::Read(r, incoming) || !r.AtEnd()) {
            return false;
        }
        T previous = std::exchange(value_, std::move(incoming));
        if (notify) {
            RunHandlers(previous);
        }
        return true;
    }
    void RunHandlers(const T& previous) {
        auto hold = Hold();
        // A copy: a handler may add handlers.
        auto handlers = handlers_;
        for (const auto& handler : handlers) {
            Notify([&] { handler(previous, value_); });
        }
    }

    T value_;
    std::vector<ChangeHandler> handlers_;
};

class ReplicatedObject : public std::enable_shared_from_this<ReplicatedObject> {
  public:
    ReplicatedObject() = default;
    virtual ~ReplicatedObject() = default;
    ReplicatedObject(const ReplicatedObject&) = delete;
    ReplicatedObject& operator=(const ReplicatedObject&) = delete;

    // The object's kind on the wire; both devices must make the same kind.
    virtual std::string TypeName() const = 0;
    // The object has been spawned on this device (its number, owner and variables are set).
    virtual void OnNetworkSpawn() {}
    // The object leaves this device: its owner left, the host removed it, or the layer stopped.
    virtual void OnNetworkGone() {}

    bool IsSpawned() const { return manager_ != nullptr; }
    // Numbered 1, 2, … in spawn order from each start; the same on every device. 0 until spawned.
    std::uint64_t ObjectNumber() const { return objectId_; }
    std::uint64_t OwnerNumber() const { return ownerNumber_; }
    // Owned by this device (one object per connection, so: the local player's).
    bool OwnedHere() const;
    bool IsServer() const;
    NetSession* Manager() const { return manager_; }

  protected:
    // Registers the handler of `call`. Calls that arrive with arguments that do not decode are
    // dropped and logged.
    template <class... Args, class F>
    void Handle(const RemoteCall<Args...>& call, F handler) {
        rpcs_.insert_or_assign(
            call.id,
            Rpc{call.target, [h = std::move(handler)](std::span<const std::uint8_t> bytes) mutable {
                    Reader r(bytes);
                    std::tuple<Args...> args;
                    if (!detail::ReadArgs(r, args)) {
                        return false;
                    }
                    std::apply(h, args);
                    return true;
                }});
    }

    // Sends `call` to where it runs. False (logged) when it was not sent or run: a call this
    // object has no handler for, not running, not allowed.
    template <class... Args>
    bool Send(const RemoteCall<Args...>& call, const std::type_identity_t<Args>&... args) {
        if (!rpcs_.contains(call.id)) {
            return Unhandled(call.id);
        }
        Writer w;
        (NetCodec<Args>::Write(w, args), ...);
        return SendRpcBytes(call.id, w.Take());
    }

  private:
    friend class NetSession;
    friend class ReplicatedValueBase;
    struct Rpc {
        RpcTarget target;
        std::function<bool(std::span<const std::uint8_t>)> invoke;
    };

    bool Unhandled(std::uint32_t id) const;
    bool SendRpcBytes(std::uint32_t id, Bytes args);

    NetSession* manager_ = nullptr;
    std::uint64_t objectId_ = 0;
    std::uint64_t ownerNumber_ = 0;
    std::map<std::uint32_t, Rpc> rpcs_;
    std::vector<ReplicatedValueBase*> variables_;
};

}  // namespace tetrad::netlayer
