// tetrad-services as a program: its options, its relay secret, graceful stop, and several nodes
// over one Redis, one of them killed with SIGKILL under load.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "server/raw_http.h"
#include "server/server_support.h"
#include "service/ServiceOptions.h"
#include "support/WaitUntil.h"

namespace tetrad::testing {
namespace {

using nlohmann::json;

// Runs the real option parser against a made-up environment, so the results do not depend on the
// variables of the machine running the tests. The lookup gives nullptr for an unset name, as
// getenv does, and otherwise a pointer into `all`, which stays valid until this function returns.
service::ParseResult Parse(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env = {}) {
    std::map<std::string, std::string> all = env;
    // emplace leaves an existing entry alone, so a test may pass its own HOME in `env`.
    all.emplace("HOME", "/home/player");
    return service::ParseServiceOptions(args, [&all](const char* name) -> const char* {
        auto it = all.find(name);
        return it == all.end() ? nullptr : it->second.c_str();
    });
}

TEST(ServiceOptions, DefaultsKeepEverythingOnLoopbackUnderTheDataDirectory) {
    auto r = Parse({});
    // An empty error string is how the parser reports success; the options are checked only after
    // that.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.listen, (service::HostPort{"127.0.0.1", 7770}));
    EXPECT_EQ(r.options.dataDir, "/home/player/.local/share/tetrad/services");
    // The default store is built from the default data directory, so the two expectations have to
    // change together.
    EXPECT_EQ(r.options.store, "sqlite:/home/player/.local/share/tetrad/services/services.db");
    EXPECT_TRUE(r.options.relay);
    EXPECT_EQ(r.options.api.lobbyLifetimeSeconds, 120);
    EXPECT_EQ(r.options.api.allocationLifetimeSeconds, 3600);
}

TEST(ServiceOptions, FlagsOverrideTheEnvironment) {
    // Covers both spellings of a value, `--rate 7` and `--max-body=1024`, as well as a flag that
    // may be repeated.
    auto r = Parse({"--rate", "7", "--relay-endpoint", "10.0.0.1:9000", "--relay-endpoint",
                    "[::1]:9001", "--max-body=1024", "--no-relay", "--region", "eu,us"},
                   {{"TETRAD_RATE", "5"},
                    {"TETRAD_LOBBY_LIFETIME", "30"},
                    {"TETRAD_RELAY_ENDPOINTS", "a:1,b:2,c:3"},
                    {"TETRAD_STORE", "redis://cache:6380"},
                    {"TETRAD_RELAY_SECRET_FILE", "/etc/tetrad/secret"}});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.api.ratePerSecond, 7);
    // No flag sets this one, so the environment's 30 stands, while the rate above takes the flag's
    // 7 over the environment's 5.
    EXPECT_EQ(r.options.api.lobbyLifetimeSeconds, 30);
    EXPECT_EQ(r.options.api.maxBodyBytes, 1024u);
    EXPECT_EQ(r.options.store, "redis://cache:6380");
    EXPECT_FALSE(r.options.relay);
    // Repeated flags add up to a list, and that list replaces the environment's three endpoints
    // instead of extending them. The brackets around an IPv6 address are only syntax: `[::1]:9001`
    // becomes host `::1` and port 9001.
    EXPECT_EQ(r.options.relayEndpoints,
              (std::vector<service::HostPort>{{"10.0.0.1", 9000}, {"::1", 9001}}));
    EXPECT_EQ(r.options.api.regions, (std::vector<std::string>{"eu", "us"}));

    // The caps on lobbies and on strangers' handshakes reach the API and the relay's settings.
    auto caps = Parse({"--max-lobbies-per-player", "0", "--relay-max-handshakes-per-address", "2"},
                      {{"TETRAD_RELAY_MAX_HANDSHAKES", "64"}});
    ASSERT_EQ(caps.error, "");
    // Zero is a legal value here, while -1 is refused in the test of bad values below.
    EXPECT_EQ(caps.options.api.maxLobbiesPerPlayer, 0);
    EXPECT_EQ(caps.options.relayMaxHandshakes, 64);
    EXPECT_EQ(caps.options.relayMaxHandshakesPerAddress, 2);

    // The relay's budgets: RATE[/BURST], the burst twice the rate when left out, 0 for no limit,
    // unset ones left to the relay.
    using Budget = service::ServiceOptions::RelayBudget;
    auto budgets = Parse({"--relay-session-datagrams", "500/900", "--relay-address-bytes", "0"},
                         {{"TETRAD_RELAY_SESSION_BYTES", "65536"}});
    ASSERT_EQ(budgets.error, "");
    EXPECT_EQ(budgets.options.relaySessionDatagrams, (Budget{500, 900}));
    // Only the rate was given, so the burst is derived: 2 * 65536 = 131072.
    EXPECT_EQ(budgets.options.relaySessionBytes, (Budget{65536, 131072}));
    EXPECT_EQ(budgets.options.relayAddressBytes, (Budget{0, 0}));
    EXPECT_FALSE(budgets.options.relayAddressDatagrams.has_value());
}

TEST(ServiceOptions, BadValuesAreNamedInTheError) {
    // Each case pairs a command line with the text its error has to contain. That is usually the
    // flag with the bad value, but a Redis store with the relay left on is refused for the option
    // that is absent, so there the error names --relay-secret-file. Likewise --relay-node 2 is
    // refused when just one endpoint is listed.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--listen", "nowhere"}, "--listen"},
        {{"--listen", "host:70000"}, "--listen"},
        {{"--rate", "-1"}, "--rate"},
        {{"--lobby-lifetime", "0"}, "--lobby-lifetime"},
        {{"--threads", "2.5"}, "--threads"},
        {{"--store", "mysql://db"}, "--store"},
        {{"--relay-endpoint", "a:0"}, "--relay-endpoint"},
        {{"--max-body"}, "--max-body"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"--store", "redis://127.0.0.1:6379"}, "--relay-secret-file"},
        {{"--relay-node", "2", "--relay-endpoint", "a:1"}, "--relay-node"},
        {{"--relay-node", "1.5"}, "--relay-node"},
        {{"--max-body", "300.5"}, "--max-body"},
        {{"--max-lobbies-per-player", "-1"}, "--max-lobbies-per-player"},
        {{"--relay-max-handshakes", "0"}, "--relay-max-handshakes"},
        {{"--relay-session-datagrams", "-1"}, "--relay-session-datagrams"},
        {{"--relay-session-datagrams", "many"}, "--relay-session-datagrams"},
        {{"--relay-address-datagrams", "10/0"}, "--relay-address-datagrams"},
        {{"--relay-session-bytes", "100000/1000"}, "--relay-session-bytes"},  // below a datagram
        {{"--relay-address-bytes", "0/5000"}, "--relay-address-bytes"},       // a burst of no limit
    };
    for (const auto& [args, named] : cases) {
        auto r = Parse(args);
        // This also catches a bad value that is accepted, because the error is then empty and the
        // name is not found in it.
        EXPECT_NE(r.error.find(named), std::string::npos) << args[0] << " -> \"" << r.error << "\"";
    }
    // A bad value from the environment is reported under the variable's name, since the user typed
    // no flag.
    EXPECT_NE(Parse({}, {{"TETRAD_RATE", "fast"}}).error.find("TETRAD_RATE"), std::string::npos);
    // A Redis store without a relay to hand out needs no secret.
    EXPECT_EQ(Parse({"--store", "redis://127.0.0.1:6379", "--no-relay"}).error, "");
}

TEST(ServiceOptions, SignInKeysAreReadInOrderAndRequestLoggingIsChosen) {
    // Each key file is written inside its own braces so that the stream is closed, and the bytes
    // flushed, before the parser opens the file.
    TempDir dir;
    { std::ofstream(dir / "new", std::ios::binary) << std::string(32, 'n'); }
    { std::ofstream(dir / "old", std::ios::binary) << std::string(32, 'o'); }
    { std::ofstream(dir / "short", std::ios::binary) << std::string(31, 's'); }
    auto r = Parse({"--sign-in-key-file", dir / "new", "--sign-in-key-file", dir / "old",
                    "--log-requests", "errors"});
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.options.api.signInKeys.size(), 2u);
    // Each file repeats a single letter, so the first byte is enough to tell which file a key came
    // from. The order of the flags must be kept.
    EXPECT_EQ(r.options.api.signInKeys[0][0], 'n');
    EXPECT_EQ(r.options.api.signInKeys[1][0], 'o');
    EXPECT_EQ(r.options.api.requestLogging, api::RequestLogging::Errors);
    EXPECT_TRUE(Parse({}).options.api.signInKeys.empty());
    EXPECT_EQ(Parse({}).options.api.requestLogging, api::RequestLogging::All);

    // A whole number instead of a word keeps the mode at All and sets the sample value, so the two
    // fields have to be read together.
    auto sampled = Parse({}, {{"TETRAD_LOG_REQUESTS", "100"}});
    ASSERT_EQ(sampled.error, "");
    EXPECT_EQ(sampled.options.api.requestLogging, api::RequestLogging::All);
    EXPECT_EQ(sampled.options.api.requestLogSample, 100);
    EXPECT_EQ(Parse({"--log-requests", "none"}).options.api.requestLogging,
              api::RequestLogging::None);
    auto queries =
        Parse({"--max-query-lobbies", "5000", "--query-threads", "2", "--query-cache", "0"});
    ASSERT_EQ(queries.error, "");
    EXPECT_EQ(queries.options.api.maxQueryLobbies, 5000);
    EXPECT_EQ(queries.options.api.queryThreads, 2);
    EXPECT_EQ(queries.options.api.queryCacheSeconds, 0);
    // 10 is refused although it is a positive whole number, unlike the 5000 accepted above.
    EXPECT_NE(Parse({"--max-query-lobbies", "10"}).error.find("--max-query-lobbies"),
              std::string::npos);

    // One key is a byte short of the 32 used above and the other file does not exist; both must
    // fail with a message about the sign-in key.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--sign-in-key-file", dir / "short"},
          {"--sign-in-key-file", dir / "missing"}}) {
        const std::string error = Parse(bad).error;
        EXPECT_NE(error.find("sign-in key"), std::string::npos) << error;
        // The error may name the file but must not echo its contents, which here are 31 times the
        // letter s.
        EXPECT_EQ(error.find(std::string(31, 's')), std::string::npos) << "the key is not shown";
    }
    for (const char* bad : {"some", "0", "2.5"}) {
        EXPECT_NE(Parse({"--log-requests", bad}).error.find("--log-requests"), std::string::npos)
            << bad;
    }
}

TEST(ServiceOptions, TheSystemdUnitsCommandLineIsAccepted) {
    // Reads the unit template from the source tree, so an option renamed in the parser but not in
    // the packaging fails here.
    std::ifstream unit(TETRAD_SOURCE_DIR "/packaging/tetrad-services.service.in");
    ASSERT_TRUE(unit.good());
    std::string line, exec;
    while (std::getline(unit, line)) {
        // rfind with position 0 is a prefix test, and 10 is the length of `ExecStart=`. If several
        // lines match, the last one is used.
        if (line.rfind("ExecStart=", 0) == 0) {
            exec = line.substr(10);
        }
    }
    std::vector<std::string> words;
    // Words are split on white space alone, with no handling of systemd's quoting or line
    // continuation, so the unit's command has to stay on one line with plain arguments.
    std::istringstream split(exec);
    for (std::string w; split >> w;) {
        words.push_back(w);
    }
    // Guards both `words[0]` and `begin() + 1` below against an empty list.
    ASSERT_GE(words.size(), 1u);
    EXPECT_EQ(words[0], "@TETRAD_SERVICES_BINDIR@/tetrad-services");
    // The program path is dropped, since the parser expects the arguments only.
    auto r = Parse({words.begin() + 1, words.end()});
    EXPECT_EQ(r.error, "") << exec;
}

TEST(RelaySecret, IsCreatedOnceReadableByTheOwnerOnlyAndCheckedForSize) {
    TempDir dir;
    // An empty file name selects `relay.secret` in the data directory, which is created here
    // because the directory starts out empty.
    const auto first = service::LoadRelaySecret("", dir.path());
    ASSERT_EQ(first.size(), 32u);
    struct stat st {};
    ASSERT_EQ(stat((dir / "relay.secret").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second load must return the same bytes. A secret made anew at each start would no longer
    // match the one used before.
    EXPECT_EQ(service::LoadRelaySecret("", dir.path()), first);
    // A file named explicitly is read without the data directory, which does not exist here.
    EXPECT_EQ(service::LoadRelaySecret(dir / "relay.secret", "/nonexistent"), first);
    { std::ofstream(dir / "short", std::ios::binary) << std::string(31, 'x'); }
    EXPECT_THROW(service::LoadRelaySecret(dir / "short", dir.path()), std::runtime_error);
    // A named file that is missing is an error, in contrast to the default one, which is created
    // on demand.
    EXPECT_THROW(service::LoadRelaySecret(dir / "missing", dir.path()), std::runtime_error);
    // A folder given for the file: the message names it, in words of ours.
    try {
        service::LoadRelaySecret(dir.path().string(), dir.path());
        // Reached only if nothing was thrown; without it, a silent success would pass the test.
        ADD_FAILURE() << "a folder read as the secret";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(dir.path().string() + ": it is a folder"),
                  std::string::npos)
            << e.what();
    }
}

TEST(AllocationClosed, DropsTheHostsLobbiesAndLogsStoreFailuresInsteadOfThrowing) {
    TempDir dir;
    auto store = store::OpenStore("sqlite:" + dir / "s.db");
    // The braces zero the whole tag before one byte is set, so its UUID text is the same on each
    // run.
    relay::AllocationTag id{};
    id[0] = 0xAB;
    store::LobbyRecord lobby;
    lobby.id = "11111111-2222-4333-8444-555555555555";
    lobby.code = "ABCDEF";
    lobby.name = "n";
    lobby.hostId = "h";
    lobby.maxPlayers = 2;
    lobby.players = {"h"};
    lobby.created = 1;
    // The lobby cannot expire by itself, so its absence later has to be the handler's doing.
    lobby.expiresAt = std::numeric_limits<store::Micros>::max();
    // Ties the lobby to the allocation: the field holds the UUID text of the same tag that is
    // passed to the handler below.
    lobby.hostAllocationTag = relay::ToUuid(id);
    ASSERT_EQ(store->InsertLobby(lobby, 0), store::InsertStatus::Inserted);
    std::vector<std::string> log;
    auto handler = service::AllocationClosedHandler(
        *store, [&log](api::LogLevel, const std::string& line) { log.push_back(line); });
    handler(id);
    EXPECT_FALSE(store->GetLobby(lobby.id, 2));
    ASSERT_EQ(log.size(), 1u);
    // The log line has to name the allocation, in the UUID form also stored in the lobby.
    EXPECT_NE(log[0].find(relay::ToUuid(id)), std::string::npos);

    RedisServer redis;
    ASSERT_TRUE(redis.Ready());
    auto shared = store::OpenStore(redis.Spec());
    auto failing = service::AllocationClosedHandler(
        *shared, [&log](api::LogLevel, const std::string& line) { log.push_back(line); });
    // Redis is stopped only after the store is open and the handler is built, so the failure
    // happens inside the handler's own call to the store.
    redis.Stop();
    EXPECT_NO_THROW(failing(id));
    // `log` is shared with the first handler and already holds its line, so the newest entry is
    // the one to look at.
    EXPECT_NE(log.back().find("cannot drop"), std::string::npos);
}

// Returns the whole file as raw bytes, or an empty string if it cannot be opened. The process
// tests call it on a child's output, mostly after the child has ended, so that the text is
// complete.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ServiceProcess, HelpAndBadCommandLines) {
    TempDir dir;
    ChildProcess help(TETRAD_SERVICES_BINARY, {"--help"}, dir / "help");
    auto status = help.WaitFor(10);
    ASSERT_TRUE(status);
    // This is a raw wait status. WIFEXITED has to be checked first, because the exit code means
    // nothing for a process that died from a signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::string text = ReadAll(dir / "help");
    for (const char* word : {"--listen", "--store", "--lobby-lifetime", "TETRAD_STORE"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    ChildProcess bad(TETRAD_SERVICES_BINARY, {"--listen", "nowhere"}, dir / "bad");
    status = bad.WaitFor(10);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
    EXPECT_NE(ReadAll(dir / "bad").find("--listen"), std::string::npos);
}

TEST(ServiceProcess, UsageErrorsAreOneLineWithStatus2AndABusyPortSaysWhy) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* named;
    };
    // `--threads 0` appears both before and after `--no-relay`, to show that the error does not
    // depend on the order of the options.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"--max-body"}, "--max-body needs a value"},
        {{"--no-relay=yes"}, "--no-relay takes no value"},
        {{"--threads", "0", "--no-relay"}, "--threads \"0\""},
        {{"--no-relay", "--threads", "0"}, "--threads \"0\""},
        {{"stray"}, "unexpected argument \"stray\""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = dir / ("usage" + std::to_string(n++));
        ChildProcess p(TETRAD_SERVICES_BINARY, c.args, out);
        const auto status = p.WaitFor(10);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << c.named;
        const std::string text = ReadAll(out);
        // Counting newlines holds the message to exactly one line, which also rules out printing
        // the whole help text after it.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.rfind("tetrad-services: ", 0), 0u) << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
    }
    ChildProcess version(TETRAD_SERVICES_BINARY, {"--version"}, dir / "version");
    ASSERT_TRUE(version.WaitFor(10));
    EXPECT_EQ(ReadAll(dir / "version").rfind("tetrad-services ", 0), 0u);

    // Options in any order; a port that is taken is named with the reason.
    ServiceNode first(TETRAD_SERVICES_BINARY, {"--no-relay", "--data-dir", dir / "a"},
                      dir / "a.log");
    ASSERT_TRUE(first.Ready());
    // The second process gets a data directory of its own, so the port is the only thing the two
    // compete for.
    ChildProcess second(TETRAD_SERVICES_BINARY,
                        {"--data-dir", dir / "b", "--listen",
                         "127.0.0.1:" + std::to_string(first.Port()), "--no-relay"},
                        dir / "b.log");
    const auto status = second.WaitFor(10);
    ASSERT_TRUE(status);
    // Status 1 is a failure to start with valid options; 2 is kept for usage errors, as in the
    // cases above.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_NE(ReadAll(dir / "b.log").find("Address already in use"), std::string::npos)
        << ReadAll(dir / "b.log");
}

TEST(ServiceProcess, StopsGracefullyOnSigtermAndLogsNoToken) {
    TempDir dir;
    ServiceNode node(TETRAD_SERVICES_BINARY, {"--data-dir", dir / "data", "--no-relay"},
                     dir / "log");
    ASSERT_TRUE(node.Ready()) << ReadAll(dir / "log");
    ApiClient player(node.Port());
    ASSERT_TRUE(player.SignIn());
    ASSERT_EQ(player.CreateLobby("l", 2).status, 201);
    // Kill hands back the wait status, so the process has ended by the time the log is read.
    const int status = node.Process().Kill(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = ReadAll(dir / "log");
    EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
    EXPECT_NE(log.find("POST /v1/lobbies 201"), std::string::npos) << log;
    // The log shows the request but must not contain the bearer token that was sent with it.
    EXPECT_EQ(log.find(player.token), std::string::npos);
}

// SIGTERM under load: the node stops accepting, answers every request it had read (sign-ins wait
// on a commit), closes those connections and exits 0. A request is lost only if it went on a
// connection the node had already served and no answer came.
TEST(ServiceProcess, SigtermUnderLoadAnswersEveryRequestItHadReadThenExits) {
    TempDir dir;
    ServiceNode node(TETRAD_SERVICES_BINARY,
                     {"--data-dir", dir / "data", "--no-relay", "--rate", "0"}, dir / "log");
    ASSERT_TRUE(node.Ready()) << ReadAll(dir / "log");
    // HTTP/1.1 without a `Connection: close` header keeps the connection open, so a client can
    // send this request repeatedly on one connection.
    const std::string signIn =
        "POST /v1/auth/anonymous HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    std::atomic<int> answered{0}, lost{0};
    std::atomic<bool> quit{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        // The outer loop opens connections; the inner one sends a request and waits for its answer
        // before sending the next. A client therefore has at most one request outstanding.
        clients.emplace_back([&] {
            while (!quit) {
                RawConnection c(node.Port());
                if (!c.Connected()) {
                    return;  // nobody listens any more
                }
                // True once this connection has had an answer, which proves that the node accepted
                // it.
                bool served = false;
                while (!quit) {
                    // Received() holds everything read on this connection so far, so a new answer
                    // shows as a higher count of status lines, not as a non-empty buffer.
                    const std::size_t before = Statuses(c.Received()).size();
                    const bool sent = c.Send(signIn);
                    c.ReadUntil(
                        [before](const std::string& r) {
                            // The status line alone is not enough: waiting for the end of the JSON
                            // body keeps the tail of one answer from mixing with the next
                            // request's wait.
                            return Statuses(r).size() > before && r.ends_with("\"}");
                        },
                        10);
                    if (Statuses(c.Received()).size() > before) {
                        answered++;
                        served = true;
                        // The node has announced that it will close, so this connection is given
                        // up without a loss. The outer loop then tries a new one, which fails once
                        // the node has stopped listening.
                        if (c.Received().find("Connection: close") != std::string::npos) {
                            break;
                        }
                        continue;
                    }
                    // An unanswered first request is not counted, because the kernel may have
                    // taken the connection into its backlog without the node ever accepting it. A
                    // failed send is not counted either.
                    if (served && sent) {
                        lost++;
                    }
                    break;
                }
            }
        });
    }
    const bool underLoad = WaitUntil([&] { return answered >= 200; }, 60);
    const int status = node.Process().Kill(SIGTERM);
    // Set only after the node has ended, so the clients keep sending throughout the shutdown.
    quit = true;
    for (auto& t : clients) {
        t.join();
    }
    // Checked after the joins on purpose: a fatal assertion returns from the test, and destroying
    // threads that are still joinable would terminate the program.
    ASSERT_TRUE(underLoad) << "only " << answered << " sign-ins were answered before the stop";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(dir / "log");
    EXPECT_EQ(lost, 0) << "requests read by the node got no answer; " << answered << " did";
}

// The soft file limit is raised to the hard one at start, and a hard limit below what the
// connection cap needs is named in the log.
TEST(ServiceProcess, RaisesItsFileLimitAndWarnsWhenEvenTheHardOneIsTooLow) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto limitsOf = [](pid_t pid) {
        // On Linux this file has one row per limit, with the soft value, the hard value and the
        // unit after the name. An empty string is returned if the row is not found.
        std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Max open files", 0) == 0) {
                return line;
            }
        }
        return std::string();
    };
    struct Case {
        rlim_t soft, hard;
        bool warns;
    };
    // With the hard limit left as it was, the node can raise itself from 256 and must not warn.
    std::vector<Case> cases = {{256, saved.rlim_max, false}};
    if (geteuid() == 0) {
        cases.push_back({256, 512, true});  // only root may raise the hard limit back
    }
    for (const Case& c : cases) {
        TempDir dir;
        rlimit low{c.soft, c.hard};
        // The limit is lowered in the test process itself because a child inherits its parent's
        // limits when it is started.
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        ServiceNode node(TETRAD_SERVICES_BINARY,
                         {"--data-dir", dir / "data", "--no-relay", "--max-connections", "1000"},
                         dir / "log");
        // Restored as soon as the child exists and before any assertion can return, so the test
        // process does not go on with the low limit.
        setrlimit(RLIMIT_NOFILE, &saved);
        ASSERT_TRUE(node.Ready()) << ReadAll(dir / "log");
        // `Max open files` is 14 characters long, so what remains starts with the soft and hard
        // values.
        std::istringstream fields(limitsOf(node.Process().Pid()).substr(14));
        std::string soft, hard;
        fields >> soft >> hard;
        // Compared as text, so a hard limit shown as `unlimited` works as well as a number.
        EXPECT_EQ(soft, hard) << "the soft limit stayed where it was";
        const std::string log = ReadAll(dir / "log");
        // Tests both directions: the warning must be there in the 512 case and must be absent in
        // the other.
        EXPECT_EQ(log.find("open file limit is " + std::to_string(c.hard)) != std::string::npos,
                  c.warns)
            << log;
    }
}

// Keeps creating lobbies through `port` until `stop`, noting each one the node acknowledged.
struct Acknowledged {
    // Guards `lobbies` while the creator threads run. `failures` is atomic and needs no lock, and
    // after the threads are joined the tests read the list directly.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> lobbies;  // id, the creator's token
    std::atomic<int> failures{0};

    // For polling while the load runs, when reading the vector's size without the lock would be a
    // data race.
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return lobbies.size();
    }
};

// Players that each host a few lobbies (as many as one may), one after another.
void CreateUntil(std::uint16_t port, const std::atomic<bool>& stop, Acknowledged& out) {
    constexpr int kLobbiesPerPlayer = 5;
    ApiClient player(port);
    // The counter decides when to change player: attempts 0 to 4 belong to the first one, and
    // attempt 5 signs in anew. Failed attempts count too, so a player may host fewer than five
    // lobbies but never more.
    for (int created = 0; !stop; ++created) {
        if (created % kLobbiesPerPlayer == 0) {
            while (!stop && !player.SignIn()) {
                out.failures++;
                // Once a node has been killed, each sign-in fails until `stop` is set; the pause
                // keeps this retry from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (stop) {
                break;
            }
        }
        Answer a = player.CreateLobby("load", 2);
        if (a.status == 201) {
            // Only a 201 that the client has received is recorded, so a lobby whose answer was cut
            // off by the kill is not expected to survive.
            std::lock_guard lock(out.mutex);
            out.lobbies.emplace_back(a.body["id"], player.token);
        } else {
            out.failures++;
        }
    }
}

TEST(ServiceProcess, SqliteStoreKeepsEveryAcknowledgedLobbyThroughSigkill) {
    // The lifetime of 600 seconds keeps lobbies from expiring between the load and the final
    // check, where they would look like losses.
    TempDir dir;
    const std::vector<std::string> args = {"--data-dir", dir / "data",       "--no-relay", "--rate",
                                           "0",          "--lobby-lifetime", "600"};
    auto node = std::make_unique<ServiceNode>(TETRAD_SERVICES_BINARY, args, dir / "log");
    ASSERT_TRUE(node->Ready()) << ReadAll(dir / "log");
    Acknowledged acked;
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i) {
        // std::thread copies its arguments, so the flag and the list are passed as references;
        // both have to outlive the joins below.
        load.emplace_back(CreateUntil, node->Port(), std::cref(stop), std::ref(acked));
    }
    // Killed in the middle of the load, once it has acknowledged a good number.
    const bool loaded = WaitUntil([&] { return acked.Count() >= 200; }, 60);
    node->Process().Kill(SIGKILL);
    // Set after the kill, not before, so that creators are still at work when the process dies.
    stop = true;
    for (auto& t : load) {
        t.join();
    }
    ASSERT_TRUE(loaded) << "only " << acked.lobbies.size() << " lobbies before the kill";

    // The same arguments point the new process at the same data directory. The new node is built
    // before the old object is released, which works because the old process is already dead.
    node = std::make_unique<ServiceNode>(TETRAD_SERVICES_BINARY, args, dir / "log");
    ASSERT_TRUE(node->Ready()) << ReadAll(dir / "log");
    // The port is asked for again because it belongs to the new node.
    ApiClient reader(node->Port());
    int missing = 0;
    for (const auto& [id, token] : acked.lobbies) {
        // Each lobby is read back with its creator's token, and any status other than 200 counts
        // as missing.
        reader.token = token;
        missing += reader.Get(id).status == 200 ? 0 : 1;
    }
    EXPECT_EQ(missing, 0) << "of " << acked.lobbies.size();
}

// Starts two service processes that share one Redis and one secret file but have separate data
// directories, so what one node knows of the other's lobbies comes through Redis. Neither runs a
// relay; both are given the same relay endpoint to hand out.
class TwoNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can count on
        // both nodes being up.
        ASSERT_TRUE(redis_.Ready()) << "redis-server did not start";
        { std::ofstream(dir_ / "secret", std::ios::binary) << std::string(32, 's'); }
        for (int i = 0; i < 2; ++i) {
            nodes_.push_back(std::make_unique<ServiceNode>(
                TETRAD_SERVICES_BINARY,
                std::vector<std::string>{
                    "--store", redis_.Spec(), "--data-dir", dir_ / ("data" + std::to_string(i)),
                    "--no-relay", "--relay-endpoint", "127.0.0.1:40001", "--relay-secret-file",
                    dir_ / "secret", "--rate", "0", "--lobby-lifetime", "600"},
                dir_ / ("log" + std::to_string(i))));
            ASSERT_TRUE(nodes_.back()->Ready()) << ReadAll(dir_ / ("log" + std::to_string(i)));
        }
    }
    // Returns a client already signed in through the given node. It uses EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    ApiClient Player(int node) {
        ApiClient c(nodes_[node]->Port());
        EXPECT_TRUE(c.SignIn());
        return c;
    }

    // Members are destroyed in reverse order: the nodes first, then Redis, and last the directory
    // that holds their files.
    TempDir dir_;
    RedisServer redis_;
    std::vector<std::unique_ptr<ServiceNode>> nodes_;
};

TEST_F(TwoNodes, ALobbyMadeThroughOneNodeIsFoundAndJoinedThroughTheOther) {
    ApiClient host = Player(0);
    // A sign-in on one node is good on the other, and so is the relay's state.
    ApiClient roaming(nodes_[1]->Port());
    // No sign-in happens on node 1. The allocation is then made there, and its join code is
    // requested through node 0.
    roaming.token = host.token;
    Answer alloc = roaming.Post("/v1/relay/allocations", {{"maxConnections", 2}});
    ASSERT_EQ(alloc.status, 200) << alloc.raw;
    Answer code = host.Post(
        "/v1/relay/allocations/" + alloc.body["allocationId"].get<std::string>() + "/joincode",
        json::object());
    ASSERT_EQ(code.status, 200);
    const std::string joinCode = code.body["joinCode"];
    Answer created =
        host.CreateLobby("across", 2, false, {{"RelayJoinCode", {{"value", joinCode}}}});
    ASSERT_EQ(created.status, 201);
    ApiClient guest = Player(1);
    Answer found = guest.Query(OpenLobbiesQuery());
    ASSERT_EQ(found.body["results"].size(), 1u) << found.raw;
    EXPECT_EQ(found.body["results"][0]["id"], created.body["id"]);
    Answer joined = guest.Join(created.body["id"]);
    ASSERT_EQ(joined.status, 200);
    EXPECT_EQ(joined.body["data"]["RelayJoinCode"]["value"], joinCode);
    // The lobby holds two, and the host and the guest fill it, so a third player gets a conflict.
    EXPECT_EQ(Player(0).Join(created.body["id"]).status, 409);
    // Being a member is not enough to delete a lobby; the host succeeds at the end of the test.
    EXPECT_EQ(guest.Delete(created.body["id"]).status, 403);

    Answer relayJoin = guest.Post("/v1/relay/join", {{"joinCode", joinCode}});
    ASSERT_EQ(relayJoin.status, 200);
    // The guest must receive the very token that was issued with the allocation, since that is how
    // the two ends are matched.
    EXPECT_EQ(relayJoin.body["hostRelayToken"], alloc.body["relayToken"]);
    EXPECT_EQ(host.Delete(created.body["id"]).status, 204);
}

TEST_F(TwoNodes, TheJoinRaceAcrossBothNodesHasOneWinner) {
    ApiClient host = Player(0);
    for (int round = 0; round < 3; ++round) {
        const std::string id = host.CreateLobby("race", 2).body["id"];
        std::vector<ApiClient> racers;
        for (int i = 0; i < 16; ++i) {
            // Alternating by parity puts eight racers on each node.
            racers.push_back(Player(i % 2));
        }
        // JoinAtOnce gives the number of answers per status. The host has one of the two seats, so
        // 16 racers compete for the other: one 200 and fifteen 409.
        EXPECT_EQ(JoinAtOnce(racers, id), (std::map<int, int>{{200, 1}, {409, 15}}))
            << "one wins, every other is told the lobby is full";
    }
}

TEST_F(TwoNodes, KillingOneNodeUnderLoadLosesNoLobbyAndTheOtherKeepsServing) {
    Acknowledged fromKilled, fromSurvivor;
    // Separate flags, because the survivor's creators have to keep going after those of the killed
    // node are told to stop.
    std::atomic<bool> stopKilled{false}, stopSurvivor{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 3; ++i) {
        load.emplace_back(CreateUntil, nodes_[0]->Port(), std::cref(stopKilled),
                          std::ref(fromKilled));
        load.emplace_back(CreateUntil, nodes_[1]->Port(), std::cref(stopSurvivor),
                          std::ref(fromSurvivor));
    }
    const bool loaded = WaitUntil([&] { return fromKilled.Count() >= 50; }, 60);
    nodes_[0]->Process().Kill(SIGKILL);
    stopKilled = true;
    // Sampled after Kill has returned, so the further lobbies awaited below were recorded with the
    // other node already gone.
    const std::size_t beforeKill = fromSurvivor.Count();
    // The survivor goes on acknowledging after the kill (a few, so the kill's effects have come).
    const bool served = WaitUntil([&] { return fromSurvivor.Count() > beforeKill + 20; }, 60);
    // Set, and the threads joined, whether or not the waits succeeded, because the assertion below
    // may leave the test.
    stopSurvivor = true;
    for (auto& t : load) {
        t.join();
    }
    ASSERT_TRUE(loaded) << "only " << fromKilled.lobbies.size() << " lobbies before the kill";
    EXPECT_TRUE(served) << "the survivor stopped serving after " << beforeKill;
    // Checked for the survivor alone: creators on the killed node are bound to fail until they
    // stop.
    EXPECT_EQ(fromSurvivor.failures, 0);

    // Everything is read through the survivor, including the lobbies that the dead node
    // acknowledged.
    ApiClient reader(nodes_[1]->Port());
    int missing = 0;
    for (auto* acked : {&fromKilled, &fromSurvivor}) {
        for (const auto& [id, token] : acked->lobbies) {
            reader.token = token;
            missing += reader.Get(id).status == 200 ? 0 : 1;
        }
    }
    EXPECT_EQ(missing, 0) << "of " << fromKilled.lobbies.size() + fromSurvivor.lobbies.size();
}

}  // namespace
}  // namespace tetrad::testing
