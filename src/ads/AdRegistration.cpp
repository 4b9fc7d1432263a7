/*
 * Makes Ad known to the behaviour registry by name, with ShowAd and LoadAd callable by name.
 */
#include "ads/AdRegistration.h"

#include "ads/Ad.h"
#include "platform/engine/Registry.h"

namespace tetrad {

void RegisterAdBehaviours() {
    BehaviourRegistry::Register<Ad>("Ad");
    BehaviourRegistry::Method<Ad>("Ad", "ShowAd", &Ad::ShowAd);
    BehaviourRegistry::Method<Ad>("Ad", "LoadAd", &Ad::LoadAd);
}

}  // namespace tetrad
