// The lobby list screen against a real backend: the codes of the open lobbies, newest first, in
// the authored rows; its buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetRegistration.h"
#include "net/net_backend.h"
#include "net/net_devices.h"
#include "platform/engine/Components.h"
#include "platform/engine/Registry.h"
#include "shell/ShellRegistration.h"

namespace tetrad::testing {
namespace {

// Opens the lobby list screen on one simulated device and checks it through the scene's objects
// and the captured log. Each test puts the backend in the state it needs, loads the scene, waits
// for the log entry that ends the query, then reads the rows or taps by path. Scene access goes
// through `device_.On`, inside which `Engine::Current()` is looked up. The members are built
// before the constructor body, so the behaviours are registered after the device exists but before
// a scene is loaded.
class LobbyMenuTest : public ::testing::Test {
  protected:
    LobbyMenuTest() {
        BehaviourRegistry::Clear();
        RegisterShellBehaviours();
        RegisterNetBehaviours();
    }

    // Opens the screen and waits until it has filled its list.
    void Open() {
        device_.On([] { Engine::Current()->scenes().LoadSceneNow("LobbyMenu"); });
        ASSERT_TRUE(RunUntil({&device_}, [&] { return Seen(*log_, "lobby nob="); }));
    }

    // Looks the list up even when inactive and returns its children in order, shown or not. A
    // missing list gives an empty vector.
    std::vector<Object*> Rows() {
        return device_.On([] {
            std::vector<Object*> rows;
            Object* list = Engine::Current()->scenes().FindIncludingInactive("Canvas/lobby_items");
            for (std::size_t i = 0; list && i < list->ChildCount(); ++i) {
                rows.push_back(list->Child(i));
            }
            return rows;
        });
    }

    // Dereferences the found Text directly, so each row needs one beneath it.
    static std::string RowText(Object* row) { return row->GetInChildren<Text>(true)->text; }

    // A path that finds nothing is recorded as a failure and gives false. The two frames run
    // before returning, so callers see the state after the tap.
    bool Tap(const std::string& path) {
        return device_.On([&] {
            Engine& e = *Engine::Current();
            Object* obj = e.scenes().Find(path);
            EXPECT_NE(obj, nullptr) << path;
            const bool took = obj && e.TapObject(obj);
            e.RunFrames(2);
            return took;
        });
    }

    // Order matters: `device_` takes its address from `backend_`, so it is built last and
    // destroyed first.
    ScopedLogCapture log_;
    TempSettings store_;
    LocalBackend backend_;
    Device device_{backend_.Url()};
};

TEST_F(LobbyMenuTest, ThreeOpenLobbiesFillTheFirstThreeRowsNewestFirst) {
    std::vector<std::string> codes;
    for (const char* name : {"a", "b", "c"}) {
        // Inserting at the front turns creation order a, b, c into c, b, a, so codes[0] belongs to
        // the newest lobby.
        codes.insert(codes.begin(), backend_.CreateLobby(name)["lobbyCode"]);
    }
    Open();
    EXPECT_TRUE(log_->ContainsExact("lobby nob=3", LogLevel::Info));
    const std::vector<Object*> rows = Rows();
    // Also guards the indexing of rows 0 to 2 below.
    ASSERT_GE(rows.size(), 10u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(rows[i]->IsShown()) << i;
        EXPECT_EQ(RowText(rows[i]), codes[i]) << i;
    }
    for (std::size_t i = 3; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i]->IsShown()) << i;
        EXPECT_EQ(RowText(rows[i]), "") << i;
    }

    // A row is only shown: tapping it changes nothing.
    EXPECT_TRUE(Tap("Canvas/lobby_items/lobby_item"));
    EXPECT_EQ(device_.On([] { return Engine::Current()->scenes().CurrentScene(); }), "LobbyMenu");
    EXPECT_EQ(device_.On([] { return Engine::Current()->scenes().Find("userInfo"); }), nullptr);
}

TEST_F(LobbyMenuTest, WithNoOpenLobbyNoRowChanges) {
    Open();
    EXPECT_TRUE(log_->ContainsExact("lobby nob=0", LogLevel::Info));
    for (Object* row : Rows()) {
        EXPECT_FALSE(row->IsShown());
    }
}

TEST_F(LobbyMenuTest, AFailedQueryLeavesTheListAsAuthored) {
    // The device was built with the working backend's address, so the address is replaced before
    // the scene loads and sends its query. `Open` can't be used here: it waits for "lobby nob=",
    // which must not appear.
    const std::uint16_t closed = FreeTcpPort();
    device_.On([&] { MyNet::SetServicesUrl("http://127.0.0.1:" + std::to_string(closed)); });
    device_.On([] { Engine::Current()->scenes().LoadSceneNow("LobbyMenu"); });
    ASSERT_TRUE(RunUntil({&device_}, [&] { return Seen(*log_, "lobby list not filled"); }));
    EXPECT_FALSE(Seen(*log_, "lobby nob="));
    for (Object* row : Rows()) {
        EXPECT_FALSE(row->IsShown());
    }
}

TEST_F(LobbyMenuTest, UserShowsAnEmptyCardAndBackOpensTheMainMenu) {
    Open();
    ASSERT_TRUE(Tap("Canvas/user"));
    device_.On([] {
        Object* input = Engine::Current()->scenes().Find("userInfo/bc/name/Input");
        ASSERT_NE(input, nullptr);
        EXPECT_FALSE(input->Get<InputField>()->clickable);
        EXPECT_EQ(input->Get<InputField>()->Placeholder()->text, "");
        EXPECT_EQ(
            Engine::Current()->scenes().Find("userInfo/bc/items/score/data")->Get<Text>()->text,
            "0");
        // The card is closed through its own exit before the screen's back button is tried.
        Object* exit = Engine::Current()->scenes().Find("userInfo/exit");
        ASSERT_NE(exit, nullptr);
        Engine::Current()->TapObject(exit);
        Engine::Current()->RunFrames(2);
    });
    ASSERT_TRUE(Tap("Canvas/back"));
    EXPECT_EQ(device_.On([] { return Engine::Current()->scenes().CurrentScene(); }), "MainMenu");
}

}  // namespace
}  // namespace tetrad::testing
