/*
 * Drives one interstitial placement through a cycle of load, show and load again. Start publishes
 * the component and schedules the first load; after that the SDK's callbacks keep the cycle going,
 * since a show that completes or fails requests the next advertisement. loadOk tells whether a
 * load has succeeded since the last request.
 */
#include "ads/Ad.h"

#include "platform/engine/Object.h"
#include "platform/engine/base/Log.h"
#include "shell/Tool.h"

// A build setting (CMake: TETRAD_AD_GAME_ID).
#ifndef TETRAD_AD_GAME_ID
#define TETRAD_AD_GAME_ID "tetrad-house-0001"
#endif

namespace tetrad {

Ad::Ad() : ad_Id(TETRAD_AD_GAME_ID) {}

void Ad::Bind(FieldBinder& b) {
    b.Field("ad_timeInv", ad_timeInv);
}

void Ad::Start() {
    Log::Info("init ad");
    DontDestroyOnLoad(&object());
    instance = this;
    adsdk::Advertisement::Initialize(ad_Id, false);
    // The delayed call may outlive this component, so it captures a reference to the object and
    // looks the component up again instead of keeping `this`.
    ObjectRef self(&object());
    Tool::Delay_do(
        [self] {
            if (Object* obj = self.get()) {
                if (Ad* ad = obj->Get<Ad>()) {
                    ad->LoadAd();
                }
            }
        },
        0.3f);
}

void Ad::OnTeardown() {
    // A component started later has taken over `instance`; tearing down the older one must not
    // clear it.
    if (instance == this) {
        instance = nullptr;
    }
}

void Ad::LoadAd() {
    // Stays false until OnAdLoaded.
    loadOk = false;
    adsdk::Advertisement::Load(ad_place, this);
}

void Ad::ShowAd() {
    Log::Info("Showing Ad: " + ad_place);
    adsdk::Advertisement::Show(ad_place, this);
}

void Ad::OnInitializationComplete() {
    Log::Info("Init Success");
}

void Ad::OnInitializationFailed(adsdk::InitializationError error, const std::string& message) {
    Log::Info(std::string("Init Failed: [") + adsdk::Name(error) + "]: " + message);
}

void Ad::OnAdLoaded(const std::string& adUnitId) {
    (void)adUnitId;
    loadOk = true;
    Log::Info("load ad ok");
}

void Ad::OnAdFailedToLoad(const std::string& adUnitId, adsdk::LoadError error,
                          const std::string& message) {
    // No new load is requested here, so loadOk stays false until LoadAd is called again and
    // succeeds.
    Log::Warning("Error loading Ad Unit: " + adUnitId + " - " + adsdk::Name(error) + " - " +
                 message);
}

void Ad::OnShowFailure(const std::string& adUnitId, adsdk::ShowError error,
                       const std::string& message) {
    Log::Warning("Error showing Ad Unit " + adUnitId + ": " + adsdk::Name(error) + " - " + message);
    LoadAd();
}

void Ad::OnShowStart(const std::string& adUnitId) {
    (void)adUnitId;
}

void Ad::OnShowClick(const std::string& adUnitId) {
    (void)adUnitId;
}

void Ad::OnShowComplete(const std::string& adUnitId,
                        adsdk::ShowCompletionState showCompletionState) {
    (void)adUnitId;
    (void)showCompletionState;
    Log::Info("show complet ok");
    LoadAd();
}

}  // namespace tetrad
