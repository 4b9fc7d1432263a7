#pragma once
// An interstitial advertising SDK over a bundled house inventory (<assets>/ads/house.json).
// Initialise once with a game identifier, load a placement, then show it: a full-screen overlay
// drawn over everything with its own close control. Every outcome reaches the caller as a
// listener report on the main thread in a later frame, never as an exception, so a failing ad
// cannot hold up the caller.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Geometry.h"

namespace tetrad {
class Object;
}

namespace tetrad::adsdk {

enum class InitializationError { UNKNOWN, INTERNAL_ERROR, INVALID_ARGUMENT };
enum class LoadError { UNKNOWN, NOT_INITIALIZED, INTERNAL_ERROR, INVALID_ARGUMENT, NO_FILL };
enum class ShowError {
    UNKNOWN,
    NOT_INITIALIZED,
    NOT_READY,
    INVALID_ARGUMENT,
    ALREADY_SHOWING,
    INTERNAL_ERROR,
};
enum class ShowCompletionState { UNKNOWN, COMPLETED, SKIPPED };

const char* Name(InitializationError e);
const char* Name(LoadError e);
const char* Name(ShowError e);
const char* Name(ShowCompletionState s);

// Listeners are held weakly: one destroyed before its report is due simply misses it.
class ListenerBase {
  public:
    ListenerBase() : alive_(std::make_shared<char>(0)) {}
    ListenerBase(const ListenerBase&) : ListenerBase() {}
    // A copy keeps its own token: a listener's lifetime is its own, not its source's.
    ListenerBase& operator=(const ListenerBase&) {  // NOLINT(bugprone-unhandled-self-assignment)
        return *this;
    }
    virtual ~ListenerBase() = default;
    std::weak_ptr<char> Token() const { return alive_; }

  private:
    std::shared_ptr<char> alive_;
};

class InitializationListener : public virtual ListenerBase {
  public:
    virtual void OnInitializationComplete() = 0;
    virtual void OnInitializationFailed(InitializationError error, const std::string& message) = 0;
};

class LoadListener : public virtual ListenerBase {
  public:
    virtual void OnAdLoaded(const std::string& placement) = 0;
    virtual void OnAdFailedToLoad(const std::string& placement, LoadError error,
                                  const std::string& message) = 0;
};

class ShowListener : public virtual ListenerBase {
  public:
    virtual void OnShowFailure(const std::string& placement, ShowError error,
                               const std::string& message) = 0;
    virtual void OnShowStart(const std::string& placement) = 0;
    virtual void OnShowClick(const std::string& placement) = 0;
    virtual void OnShowComplete(const std::string& placement, ShowCompletionState state) = 0;
};

// One house ad.
struct Creative {
    std::string id;
    std::string headline;
    std::string body;
    std::string action;  // label of the click area
    std::string url;     // opened on a click
    Color background{0.1f, 0.1f, 0.1f, 1.0f};
    Color card{1.0f, 1.0f, 1.0f, 1.0f};
    Color headlineColor{0.0f, 0.0f, 0.0f, 1.0f};
    Color bodyColor{0.0f, 0.0f, 0.0f, 1.0f};
    Color actionColor{0.2f, 0.4f, 0.8f, 1.0f};
    Color actionTextColor{1.0f, 1.0f, 1.0f, 1.0f};
};

struct Inventory {
    std::vector<std::string> placements;
    std::vector<Creative> creatives;
};

// Parses the inventory text; throws std::runtime_error naming the fault.
Inventory ParseInventory(std::string_view json);

class Advertisement {
  public:
    // Object names inside the overlay, for scripts and tests.
    static constexpr const char* kOverlayName = "AdOverlay";
    static constexpr const char* kCloseName = "close";
    static constexpr const char* kClickName = "action";

    // The game identifier must not be empty. Initialising again while initialised or in progress
    // changes nothing and reports success.
    static void Initialize(std::string gameId, bool testMode = false,
                           InitializationListener* listener = nullptr);
    static bool IsInitialized();
    static bool IsTestMode();
    static const std::string& GameId();

    static void Load(std::string placement, LoadListener* listener);
    static void Show(std::string placement, ShowListener* listener);
    // A load completed and has not been shown since.
    static bool IsReady(std::string_view placement);
    static bool IsShowing();
    // The overlay object while an ad is shown, else nullptr.
    static Object* Overlay();

    // Where the inventory is read from; default: <engine asset dir>/ads/house.json.
    static void SetInventoryPath(std::string path);
    // Forgets everything (initialisation, loads, a shown overlay, the inventory path).
    static void Reset();
};

}  // namespace tetrad::adsdk
