#pragma once
// The one advertising component: initialises the SDK at start-up, keeps an interstitial loaded and
// shows it when a result screen asks. It lives across scene changes.
#include <string>

#include "platform/adsdk/Ads.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/base/Context.h"

namespace tetrad {

class Ad : public Behaviour,
           public adsdk::InitializationListener,
           public adsdk::LoadListener,
           public adsdk::ShowListener {
  public:
    // The live component, or nullptr (none started yet, or it was destroyed).
    inline static EngineLocal<Ad*> instance{nullptr};  // per engine

    bool loadOk = false;
    // Minimum game length in minutes that earns an advertisement.
    int ad_timeInv = 3;

    Ad();

    void Bind(FieldBinder& b) override;
    void Start() override;
    void OnTeardown() override;

    void LoadAd();
    void ShowAd();

    const std::string& AdId() const { return ad_Id; }
    const std::string& AdPlace() const { return ad_place; }

    void OnInitializationComplete() override;
    void OnInitializationFailed(adsdk::InitializationError error,
                                const std::string& message) override;
    void OnAdLoaded(const std::string& adUnitId) override;
    void OnAdFailedToLoad(const std::string& adUnitId, adsdk::LoadError error,
                          const std::string& message) override;
    void OnShowFailure(const std::string& adUnitId, adsdk::ShowError error,
                       const std::string& message) override;
    void OnShowStart(const std::string& adUnitId) override;
    void OnShowClick(const std::string& adUnitId) override;
    void OnShowComplete(const std::string& adUnitId,
                        adsdk::ShowCompletionState showCompletionState) override;

  private:
    std::string ad_Id;  // the build's advertising game identifier
    std::string ad_place = "Interstitial_Android";
};

}  // namespace tetrad
