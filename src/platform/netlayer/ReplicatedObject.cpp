/*
 * Backs a networked object's variables and remote calls with the checks and forwarding that need
 * the session. A variable write passes the host-only check and the size check before the value
 * changes, then is published and its handlers run. The manager pointer, null until spawn, decides
 * whether a write is restricted, sent or guarded.
 */
#include "platform/netlayer/ReplicatedObject.h"

#include "platform/engine/base/Log.h"
#include "platform/netlayer/NetSession.h"

namespace tetrad::netlayer {

ReplicatedValueBase::ReplicatedValueBase(ReplicatedObject& owner) : owner_(owner) {
    // Members number 0, 1, 2 in declaration order, so host and client must declare them alike.
    index_ = static_cast<std::uint16_t>(owner.variables_.size());
    owner.variables_.push_back(this);
}

bool ReplicatedValueBase::MayWrite() const {
    if (owner_.IsSpawned() && !owner_.IsServer()) {
        Log::Warning("netlayer: write of variable " + std::to_string(index_) + " on object " +
                     std::to_string(owner_.ObjectNumber()) + " refused: only the host writes");
        return false;
    }
    return true;
}

// Measures the whole spawn, since a later joiner gets all variables in one message. A 6-character
// type name and one 4-byte value give 27 + 2 + 4 = 33 bytes.
bool ReplicatedValueBase::Fits(const Bytes& value) const {
    // Header, object and owner numbers, type name, count; then each value with its length.
    std::size_t size = 2 + 8 + 8 + 1 + owner_.TypeName().size() + 2;
    for (const ReplicatedValueBase* v : owner_.variables_) {
        size += 2 + (v == this ? value.size() : v->Serialize().size());
    }
    if (size > kMaxMessageBytes) {
        Log::Error("netlayer: write of variable " + std::to_string(index_) + " on object " +
                   std::to_string(owner_.ObjectNumber()) + " refused: value too long (" +
                   std::to_string(value.size()) + " bytes)");
        return false;
    }
    return true;
}

void ReplicatedValueBase::Publish(const Bytes& value) const {
    if (owner_.manager_ && owner_.IsServer()) {
        owner_.manager_->PublishVariable(owner_, index_, value);
    }
}

void ReplicatedValueBase::Notify(const std::function<void()>& call) const {
    if (owner_.manager_) {
        owner_.manager_->Guarded("change handler", call);
    } else {
        call();
    }
}

std::shared_ptr<const void> ReplicatedValueBase::Hold() const {
    // Gives null, where shared_from_this would throw, if no shared_ptr owns the object yet, as
    // during its construction.
    return owner_.weak_from_this().lock();
}

bool ReplicatedObject::OwnedHere() const {
    // An unspawned object has owner number 0, the host's own, so the number alone proves nothing.
    return manager_ && manager_->LocalClientId() == ownerNumber_;
}

bool ReplicatedObject::IsServer() const {
    return manager_ && manager_->IsServer();
}

bool ReplicatedObject::Unhandled(std::uint32_t id) const {
    Log::Error("netlayer: call " + std::to_string(id) + " on object " + std::to_string(objectId_) +
               " is not registered");
    return false;
}

bool ReplicatedObject::SendRpcBytes(std::uint32_t id, Bytes args) {
    if (!manager_ || !manager_->IsSessionUp()) {
        Log::Warning("netlayer: call " + std::to_string(id) + " dropped: the layer is not running");
        return false;
    }
    return manager_->SendRpc(*this, id, std::move(args));
}

}  // namespace tetrad::netlayer
