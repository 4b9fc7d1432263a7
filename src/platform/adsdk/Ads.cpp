/*
 * Keeps one ad state per engine and moves it from initialising through loading to showing.
 * Initialize posts the inventory read to a later frame; loads asked for meanwhile wait in a queue,
 * which FinishInitialize drains through CompleteLoad. A loaded placement sits in the ready list
 * until Show builds an overlay for it and takes it off again. The overlay's buttons lead to
 * ClickAction and EndShow. Load, show and click results go out through Later, which checks the
 * generation and the listener's token just before the call, so listener pointers can be held
 * without owning them.
 */
#include "platform/adsdk/Ads.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Object.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Context.h"
#include "platform/engine/base/Log.h"

namespace tetrad::adsdk {

// This and the three overloads below leave out a default label, so a compiler that checks enum
// switches can point out an enumerator added later. UNKNOWN and values outside the enum both reach
// the last return.
const char* Name(InitializationError e) {
    switch (e) {
        case InitializationError::INTERNAL_ERROR:
            return "INTERNAL_ERROR";
        case InitializationError::INVALID_ARGUMENT:
            return "INVALID_ARGUMENT";
        case InitializationError::UNKNOWN:
            break;
    }
    return "UNKNOWN";
}

const char* Name(LoadError e) {
    switch (e) {
        case LoadError::NOT_INITIALIZED:
            return "NOT_INITIALIZED";
        case LoadError::INTERNAL_ERROR:
            return "INTERNAL_ERROR";
        case LoadError::INVALID_ARGUMENT:
            return "INVALID_ARGUMENT";
        case LoadError::NO_FILL:
            return "NO_FILL";
        case LoadError::UNKNOWN:
            break;
    }
    return "UNKNOWN";
}

const char* Name(ShowError e) {
    switch (e) {
        case ShowError::NOT_INITIALIZED:
            return "NOT_INITIALIZED";
        case ShowError::NOT_READY:
            return "NOT_READY";
        case ShowError::INVALID_ARGUMENT:
            return "INVALID_ARGUMENT";
        case ShowError::ALREADY_SHOWING:
            return "ALREADY_SHOWING";
        case ShowError::INTERNAL_ERROR:
            return "INTERNAL_ERROR";
        case ShowError::UNKNOWN:
            break;
    }
    return "UNKNOWN";
}

const char* Name(ShowCompletionState s) {
    switch (s) {
        case ShowCompletionState::COMPLETED:
            return "COMPLETED";
        case ShowCompletionState::SKIPPED:
            return "SKIPPED";
        case ShowCompletionState::UNKNOWN:
            break;
    }
    return "UNKNOWN";
}

namespace {

using json = nlohmann::json;

// Out-of-range values are pulled in rather than refused: [1.5, 0.5, -1] becomes (1, 0.5, 0, 1). A
// wrong length or a non-number throws, with `field` in the message.
Color ParseColor(const json& j, const char* field) {
    if (!j.is_array() || (j.size() != 3 && j.size() != 4)) {
        throw std::runtime_error(std::string("\"") + field +
                                 "\" must be [r, g, b] or [r, g, b, a]");
    }
    // Alpha starts at 1, so a colour given as three numbers comes out opaque.
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (std::size_t i = 0; i < j.size(); ++i) {
        if (!j[i].is_number()) {
            throw std::runtime_error(std::string("\"") + field + "\" holds a non-number");
        }
        c[i] = std::clamp(j[i].get<float>(), 0.0f, 1.0f);
    }
    return {c[0], c[1], c[2], c[3]};
}

// `where` names the list entry, so a fault in the second creative is reported under creatives[1].
// A missing field, a non-text and an empty text are refused alike.
std::string RequiredText(const json& j, const char* field, const std::string& where) {
    auto it = j.find(field);
    if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw std::runtime_error(where + ": \"" + field + "\" must be a non-empty text");
    }
    return it->get<std::string>();
}

// The SDK's whole state. Posted reports carry the generation they were made in, so a Reset
// silences everything still in flight.
struct PendingLoad {
    std::string placement;
    // Not owned: follow it only after finding `token` unexpired, as the listener may be destroyed
    // while the load waits.
    LoadListener* listener;
    std::weak_ptr<char> token;
};

// Initialize moves None or Failed to Pending, and FinishInitialize moves Pending to Done or
// Failed. Done stays until Reset.
enum class InitState { None, Pending, Done, Failed };

struct State {
    InitState init = InitState::None;
    std::string gameId;
    bool testMode = false;
    std::string inventoryPath;
    Inventory inventory;
    // Placements loaded and not yet shown. A name appears at most once, because CompleteLoad looks
    // before it adds.
    std::vector<std::string> ready;
    std::vector<PendingLoad> waiting;
    std::size_t nextCreative = 0;
    // Must not return to an earlier value within one engine, or reports posted before a Reset
    // would count as current again.
    std::uint64_t generation = 1;

    bool showing = false;
    // Does not keep the object alive: it tests false once the overlay is gone, which Show and
    // IsShowing rely on.
    ObjectRef overlay;
    std::string showPlacement;
    ShowListener* showListener = nullptr;
    std::weak_ptr<char> showToken;
    double shownAt = 0.0;
};

// Each engine has an SDK of its own.
State& S() {
    static EngineLocal<State> state;
    return state.Get();
}

// The limit itself counts: closing after 3.0 seconds is a completed showing, after 2.9 a skipped
// one.
constexpr double kCompletedAfterSeconds = 3.0;

// Runs fn in a later frame unless the SDK was reset or the listener died meanwhile.
void Later(std::weak_ptr<char> token, std::function<void()> fn) {
    // Read now, at posting time, and compared with the state's value when the closure runs.
    const std::uint64_t gen = S().generation;
    MainThread::Post([gen, token = std::move(token), fn = std::move(fn)] {
        // Both tests must come before fn, which holds a bare listener pointer that may no longer
        // be valid.
        if (gen != S().generation || token.expired()) {
            return;
        }
        fn();
    });
}

// A null listener is allowed and means the failure goes unreported. The closure copies the texts,
// since the caller's strings may be gone by the time it runs.
void ReportLoadFailure(const std::string& placement, LoadListener* listener, LoadError error,
                       const std::string& message) {
    if (!listener) {
        return;
    }
    Later(listener->Token(), [listener, placement, error, message] {
        listener->OnAdFailedToLoad(placement, error, message);
    });
}

void ReportShowFailure(const std::string& placement, ShowListener* listener, ShowError error,
                       const std::string& message) {
    if (!listener) {
        return;
    }
    Later(listener->Token(), [listener, placement, error, message] {
        listener->OnShowFailure(placement, error, message);
    });
}

bool KnownPlacement(const std::string& placement) {
    const auto& p = S().inventory.placements;
    return std::find(p.begin(), p.end(), placement) != p.end();
}

bool IsReadyNow(std::string_view placement) {
    const auto& r = S().ready;
    return std::find(r.begin(), r.end(), placement) != r.end();
}

// Called once initialisation is done.
void CompleteLoad(const std::string& placement, LoadListener* listener) {
    State& s = S();
    // Failed gets here too, because FinishInitialize drains its queue after an unsuccessful start.
    // Testing it first gives those loads NOT_INITIALIZED instead of an unknown placement in an
    // inventory that was not read.
    if (s.init != InitState::Done) {
        ReportLoadFailure(placement, listener, LoadError::NOT_INITIALIZED,
                          "the SDK is not initialised");
        return;
    }
    if (!KnownPlacement(placement)) {
        ReportLoadFailure(placement, listener, LoadError::INVALID_ARGUMENT,
                          "unknown placement \"" + placement + "\"");
        return;
    }
    // ParseInventory accepts an empty creatives list, so having no ad to offer comes to light
    // here.
    if (s.inventory.creatives.empty()) {
        ReportLoadFailure(placement, listener, LoadError::NO_FILL, "no advertisement to show");
        return;
    }
    // Loading a ready placement again adds no second entry, so a single Show still uses it up; the
    // listener hears OnAdLoaded all the same.
    if (!IsReadyNow(placement)) {
        s.ready.push_back(placement);
    }
    if (listener) {
        Later(listener->Token(), [listener, placement] { listener->OnAdLoaded(placement); });
    }
}

// A path from SetInventoryPath wins, then the current engine's asset folder, then the folder fixed
// at compile time.
std::filesystem::path InventoryPath() {
    if (!S().inventoryPath.empty()) {
        return S().inventoryPath;
    }
    if (Engine* engine = Engine::Current()) {
        return engine->scenes().AssetDir() / "ads" / "house.json";
    }
    return std::filesystem::path(TETRAD_DEFAULT_ASSET_DIR) / "ads" / "house.json";
}

// Runs from the closure posted by Initialize, so calling the listener directly is already a later
// frame for the caller. An exception from reading or parsing turns into Failed with its text. The
// inventory is assigned after a full parse, so a bad file leaves no half-filled lists.
void FinishInitialize(InitializationListener* listener, std::weak_ptr<char> token) {
    State& s = S();
    std::string error;
    try {
        const auto path = InventoryPath();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read " + path.string());
        }
        std::stringstream text;
        text << in.rdbuf();
        s.inventory = ParseInventory(text.str());
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Settled before the listener is told, so that a Load made inside OnInitializationComplete
    // goes straight through instead of joining the queue.
    s.init = error.empty() ? InitState::Done : InitState::Failed;
    if (error.empty()) {
        Log::Info("ads: initialised");
    } else {
        Log::Warning("ads: initialisation failed: " + error);
    }
    if (listener && !token.expired()) {
        if (error.empty()) {
            listener->OnInitializationComplete();
        } else {
            listener->OnInitializationFailed(InitializationError::INTERNAL_ERROR, error);
        }
    }
    // Moved to a local, so the loop walks a list that no other call can reach; loads are answered
    // in the order they were asked for.
    auto waiting = std::move(s.waiting);
    s.waiting.clear();
    for (auto& w : waiting) {
        if (!w.token.expired()) {
            CompleteLoad(w.placement, w.listener);
        }
    }
}

// Does nothing when no ad is shown, so a second tap on the close button cannot report a second
// completion.
void EndShow(ShowCompletionState state) {
    State& s = S();
    if (!s.showing) {
        return;
    }
    // Cleared at once, so when OnShowComplete arrives in a later frame the listener can already
    // ask for the next ad.
    s.showing = false;
    if (Object* overlay = s.overlay.get()) {
        Discard(overlay);
    }
    s.overlay = ObjectRef();
    ShowListener* listener = s.showListener;
    s.showListener = nullptr;
    // The report carries its own copy, as a new Show may overwrite the field before it runs.
    const std::string placement = s.showPlacement;
    if (listener && !s.showToken.expired()) {
        Later(s.showToken,
              [listener, placement, state] { listener->OnShowComplete(placement, state); });
    }
}

// Opens the address and leaves the overlay up, so one showing can report several clicks. The test
// on `showing` drops a tap that comes after EndShow.
void ClickAction(const std::string& url) {
    State& s = S();
    if (!s.showing) {
        return;
    }
    Platform::OpenUrl(url);
    ShowListener* listener = s.showListener;
    const std::string placement = s.showPlacement;
    if (listener && !s.showToken.expired()) {
        Later(s.showToken, [listener, placement] { listener->OnShowClick(placement); });
    }
}

// Returns the new child so that the caller can hang labels or a button on it.
Object* AddPanel(Object* parent, const char* name, Vec2 pos, Vec2 size, Color color,
                 ImageShape shape, float radius) {
    Object* o = parent->AddChild(name);
    o->position = pos;
    o->size = size;
    auto& img = o->Add<Image>();
    img.color = color;
    img.shape = shape;
    img.radius = radius;
    return o;
}

Object* AddLabel(Object* parent, const char* name, Vec2 pos, Vec2 size, const std::string& text,
                 float fontSize, Color color, bool bold) {
    Object* o = parent->AddChild(name);
    o->position = pos;
    o->size = size;
    auto& t = o->Add<Text>();
    t.text = text;
    t.fontSize = fontSize;
    t.color = color;
    t.bold = bold;
    return o;
}

// The overlay: a backdrop that swallows every tap, the creative on a card, a click area and the
// close control. It is a root kept across scene changes, so it is drawn over and hit before
// everything the screens own until the player closes it.
Object* BuildOverlay(Engine& engine, const Creative& c, bool testMode) {
    Vec2 canvas = engine.Mapping().canvasSize;
    // Without a positive size both ways the layout falls back to 720 by 1280. A canvas of zero
    // would put the close button at (-60, -60).
    if (canvas.x <= 0.0f || canvas.y <= 0.0f) {
        canvas = {720.0f, 1280.0f};
    }
    Object* root = engine.scenes().CreateRoot(Advertisement::kOverlayName);
    root->size = canvas;
    auto& backdrop = root->Add<Image>();
    backdrop.color = c.background;
    backdrop.blocksTaps = true;

    Object* card = AddPanel(root, "card", {0.0f, 0.0f}, {600.0f, 760.0f}, c.card,
                            ImageShape::RoundedRect, 28.0f);
    // Test mode changes this badge and nothing else in the overlay.
    AddLabel(card, "badge", {-230.0f, 340.0f}, {120.0f, 40.0f}, testMode ? "测试广告" : "广告",
             22.0f, c.bodyColor, false);
    AddLabel(card, "headline", {0.0f, 200.0f}, {540.0f, 120.0f}, c.headline, 40.0f, c.headlineColor,
             true);
    AddLabel(card, "body", {0.0f, 20.0f}, {540.0f, 220.0f}, c.body, 30.0f, c.bodyColor, false);

    Object* action = AddPanel(card, Advertisement::kClickName, {0.0f, -250.0f}, {360.0f, 100.0f},
                              c.actionColor, ImageShape::RoundedRect, 22.0f);
    AddLabel(action, "label", {0.0f, 0.0f}, {340.0f, 90.0f}, c.action, 34.0f, c.actionTextColor,
             true);
    // Copied so that the handler has its own text and does not lean on the inventory entry behind
    // `c`, which Reset clears.
    const std::string url = c.url;
    action->Add<Button>().AddHandler([url] { ClickAction(url); });

    // Half the canvas less 60 in both directions: on 720 by 1280 the position is (300, 580), so
    // the button follows the canvas and not the fixed-size card.
    Object* close = AddPanel(root, Advertisement::kCloseName,
                             {canvas.x * 0.5f - 60.0f, canvas.y * 0.5f - 60.0f}, {72.0f, 72.0f},
                             Color{1.0f, 1.0f, 1.0f, 0.25f}, ImageShape::Circle, 0.0f);
    AddLabel(close, "label", {0.0f, 0.0f}, {72.0f, 72.0f}, "×", 44.0f,
             Color{1.0f, 1.0f, 1.0f, 1.0f}, false);
    close->Add<Button>().AddHandler([] {
        const double shown = S().shownAt;
        Engine* e = Engine::Current();
        // With no current engine the elapsed time becomes zero, and the showing counts as skipped.
        const double now = e ? e->clock().UnscaledTime() : shown;
        EndShow(now - shown >= kCompletedAfterSeconds ? ShowCompletionState::COMPLETED
                                                      : ShowCompletionState::SKIPPED);
    });

    engine.scenes().DontDestroyOnLoad(root);
    return root;
}

}  // namespace

// The first fault throws, so a caller gets a complete inventory or none. Both lists must be
// present but may be empty, and repeated entries are kept.
Inventory ParseInventory(std::string_view text) {
    json j;
    try {
        // The library's own exception is turned into std::runtime_error, the type used for the
        // other faults too.
        j = json::parse(text);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("inventory is not JSON: ") + e.what());
    }
    if (!j.is_object()) {
        throw std::runtime_error("inventory must be an object");
    }
    Inventory inv;
    auto placements = j.find("placements");
    if (placements == j.end() || !placements->is_array()) {
        throw std::runtime_error("inventory: \"placements\" must be a list");
    }
    for (const auto& p : *placements) {
        if (!p.is_string() || p.get<std::string>().empty()) {
            throw std::runtime_error("inventory: a placement must be a non-empty text");
        }
        inv.placements.push_back(p.get<std::string>());
    }
    auto creatives = j.find("creatives");
    if (creatives == j.end() || !creatives->is_array()) {
        throw std::runtime_error("inventory: \"creatives\" must be a list");
    }
    for (std::size_t i = 0; i < creatives->size(); ++i) {
        const json& cj = (*creatives)[i];
        const std::string where = "creatives[" + std::to_string(i) + "]";
        if (!cj.is_object()) {
            throw std::runtime_error(where + " must be an object");
        }
        Creative c;
        c.id = RequiredText(cj, "id", where);
        c.headline = RequiredText(cj, "headline", where);
        c.body = RequiredText(cj, "body", where);
        c.action = RequiredText(cj, "action", where);
        c.url = RequiredText(cj, "url", where);
        if (c.url.rfind("https://", 0) != 0 && c.url.rfind("http://", 0) != 0) {
            throw std::runtime_error(where + ": \"url\" must be an http(s) address");
        }
        // Colours are optional: a field left out keeps the default from Creative, but one that is
        // present must be valid. The pointers aim into `c`, so the table has to be used up before
        // `c` is moved into the list.
        const std::pair<const char*, Color*> colours[] = {
            {"background", &c.background},       {"card", &c.card},
            {"headlineColor", &c.headlineColor}, {"bodyColor", &c.bodyColor},
            {"actionColor", &c.actionColor},     {"actionTextColor", &c.actionTextColor},
        };
        for (const auto& [field, target] : colours) {
            if (auto it = cj.find(field); it != cj.end()) {
                *target = ParseColor(*it, field);
            }
        }
        inv.creatives.push_back(std::move(c));
    }
    return inv;
}

void Advertisement::Initialize(std::string gameId, bool testMode,
                               InitializationListener* listener) {
    State& s = S();
    // Taken while the caller's listener is still there. A null listener gives an empty token,
    // which counts as expired.
    std::weak_ptr<char> token = listener ? listener->Token() : std::weak_ptr<char>();
    if (s.init == InitState::Pending || s.init == InitState::Done) {
        if (listener) {
            // Answered once the first request settles, with its outcome.
            Later(token, [listener] {
                if (S().init == InitState::Done) {
                    listener->OnInitializationComplete();
                } else if (S().init == InitState::Failed) {
                    listener->OnInitializationFailed(InitializationError::INTERNAL_ERROR,
                                                     "initialisation failed");
                }
            });
        }
        return;
    }
    // An empty identifier leaves `init` as it was, so a later call with a proper one can still
    // start.
    if (gameId.empty()) {
        Log::Warning("ads: initialise without a game identifier");
        if (listener) {
            Later(token, [listener] {
                listener->OnInitializationFailed(InitializationError::INVALID_ARGUMENT,
                                                 "the game identifier is empty");
            });
        }
        return;
    }
    // Set before the post, so that a Load in the meantime is queued and a second Initialize does
    // not start a second read.
    s.init = InitState::Pending;
    s.gameId = std::move(gameId);
    s.testMode = testMode;
    const std::uint64_t gen = s.generation;
    // Posted directly and not through Later, which would drop the closure if the listener died.
    // The start has to finish, and the queue has to be drained, without a listener too; a Reset
    // still cancels it.
    MainThread::Post([gen, listener, token] {
        if (gen != S().generation) {
            return;
        }
        FinishInitialize(listener, token);
    });
}

bool Advertisement::IsInitialized() {
    return S().init == InitState::Done;
}

bool Advertisement::IsTestMode() {
    return S().testMode;
}

// The reference points into the engine's state, so a Reset empties the text behind it. Copy it to
// keep it.
const std::string& Advertisement::GameId() {
    return S().gameId;
}

void Advertisement::Load(std::string placement, LoadListener* listener) {
    State& s = S();
    switch (s.init) {
        case InitState::None:
        case InitState::Failed:
            ReportLoadFailure(placement, listener, LoadError::NOT_INITIALIZED,
                              "the SDK is not initialised");
            return;
        // The name is not checked yet; CompleteLoad does that when the queue is drained. After a
        // successful start an empty name still ends as INVALID_ARGUMENT, since ParseInventory lets
        // no empty placement in.
        case InitState::Pending:
            s.waiting.push_back({std::move(placement), listener,
                                 listener ? listener->Token() : std::weak_ptr<char>()});
            return;
        case InitState::Done:
            break;
    }
    if (placement.empty()) {
        ReportLoadFailure(placement, listener, LoadError::INVALID_ARGUMENT, "empty placement");
        return;
    }
    CompleteLoad(placement, listener);
}

// The order of the tests decides which error is reported: while an ad is up, a known placement
// that is not loaded gives ALREADY_SHOWING, not NOT_READY.
void Advertisement::Show(std::string placement, ShowListener* listener) {
    State& s = S();
    if (s.showing && !s.overlay) {
        // The overlay went with its engine; that showing is over.
        s.showing = false;
        s.showListener = nullptr;
    }
    if (s.init != InitState::Done) {
        ReportShowFailure(placement, listener, ShowError::NOT_INITIALIZED,
                          "the SDK is not initialised");
        return;
    }
    if (!KnownPlacement(placement)) {
        ReportShowFailure(placement, listener, ShowError::INVALID_ARGUMENT,
                          "unknown placement \"" + placement + "\"");
        return;
    }
    if (s.showing) {
        ReportShowFailure(placement, listener, ShowError::ALREADY_SHOWING,
                          "an advertisement is already shown");
        return;
    }
    if (!IsReadyNow(placement)) {
        ReportShowFailure(placement, listener, ShowError::NOT_READY,
                          "placement \"" + placement + "\" is not loaded");
        return;
    }
    Engine* engine = Engine::Current();
    if (!engine || s.inventory.creatives.empty()) {
        ReportShowFailure(placement, listener, ShowError::INTERNAL_ERROR,
                          engine ? "no advertisement to show" : "no screen to show on");
        return;
    }
    // Creatives take turns: with three of them the picks run 0, 1, 2, 0. The counter goes up
    // before the build, so after a failed build the next try moves on to the following creative.
    const Creative& creative = s.inventory.creatives[s.nextCreative % s.inventory.creatives.size()];
    ++s.nextCreative;
    Object* overlay = nullptr;
    try {
        overlay = BuildOverlay(*engine, creative, s.testMode);
    } catch (const std::exception& e) {
        ReportShowFailure(placement, listener, ShowError::INTERNAL_ERROR, e.what());
        return;
    }
    // One load pays for one showing. It is used up after the overlay stands, so a failed build
    // leaves the placement ready.
    s.ready.erase(std::remove(s.ready.begin(), s.ready.end(), placement), s.ready.end());
    s.showing = true;
    s.overlay = ObjectRef(overlay);
    s.showPlacement = placement;
    s.showListener = listener;
    // Kept beside the raw pointer because EndShow and ClickAction run later, on a tap, when the
    // listener may have died.
    s.showToken = listener ? listener->Token() : std::weak_ptr<char>();
    // Must come from the same clock the close button reads, or the elapsed time would mean
    // nothing.
    s.shownAt = engine->clock().UnscaledTime();
    Log::Info("ads: showing " + creative.id);
    if (listener) {
        Later(s.showToken, [listener, placement] { listener->OnShowStart(placement); });
    }
}

bool Advertisement::IsReady(std::string_view placement) {
    return IsReadyNow(placement);
}

// Looks at the object as well as the flag, because an overlay can go without EndShow and leave
// `showing` set until the next Show.
bool Advertisement::IsShowing() {
    return S().showing && S().overlay;
}

Object* Advertisement::Overlay() {
    return S().showing ? S().overlay.get() : nullptr;
}

// Takes effect when the inventory is next read, so a change after a successful start does nothing
// until a new start. Reset clears the path: set it after Reset and before Initialize.
void Advertisement::SetInventoryPath(std::string path) {
    S().inventoryPath = std::move(path);
}

// An ad on screen disappears without OnShowComplete, and loads still queued go unanswered.
void Advertisement::Reset() {
    State& s = S();
    if (Object* overlay = s.overlay.get()) {
        Discard(overlay);
    }
    // A fresh State starts at generation 1 again, so the successor is saved first and put back. A
    // report posted in generation 1 then meets 2 and stays silent.
    const std::uint64_t next = s.generation + 1;
    s = State{};
    s.generation = next;
}

}  // namespace tetrad::adsdk
