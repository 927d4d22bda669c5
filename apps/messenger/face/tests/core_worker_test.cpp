// The core's worker on a real profile, started by the core's session: the worker's arms answer
// what a family posts with its handle, a wipe goes through the worker, dropping the handle stops
// the worker, and a profile whose store does not open under the key starts none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "http/testing/loopback_server.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/open_identity.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_store/accepted_sends.h"
#include "messenger_store/chats.h"

namespace messenger_app::face {
namespace {

struct WorkerProfile {
  messenger_app::testing::TempDir dir;
  base::Secret<32> database_key = messenger_app::testing::test_key(1);
  base::Secret<32> history_key = messenger_app::testing::test_key(2);

  std::unique_ptr<Worker> start(std::optional<FetchCycle> fetch_cycle = std::nullopt,
                                ProfileTransportPolicy transport_policy = {}) {
    messenger_app::testing::make_profile_database(dir.path(), database_key);
    return core_session().start_worker(WorkerStart{
        .profile_dir = dir.path(),
        .database_key = database_key,
        .history_key = history_key,
        .network_activity = core_session().network().make_network_activity(),
        .transport_policy = std::move(transport_policy),
        .fetch_cycle = std::move(fetch_cycle),
    });
  }
  // Writes the texts under their keys into the profile's store, made first when it is not there.
  void store(std::initializer_list<std::pair<std::string_view, std::string>> texts) {
    messenger_app::testing::make_profile_database(dir.path(), database_key);
    auto db = MUST(messenger_store::EncryptedDb::open(dir.path() / "messenger.db", database_key));
    for (const auto& [key, text] : texts) messenger_app::testing::put_text(db, key, text);
  }
};

std::optional<Event> next_event(Worker& worker) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (auto event = worker.try_recv()) return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

TEST(CoreWorker, RunsTheRealWorkerOfTheProfile) {
  WorkerProfile profile;
  auto worker = profile.start();
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->profile_dir(), profile.dir.path());
  // No relay serves this profile: the publication fails and says so under its mailbox.
  core_session().texts().publish(*worker, RelayTarget{"http://127.0.0.1:9", {}}, "mb-own");
  auto event = next_event(*worker);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, "publish");
  EXPECT_FALSE(event->ok);
  EXPECT_FALSE(event->detail.empty());

  // A changed key's acceptance is answered through its wait: no changed key is on hand, and the
  // worker's reply says so.
  auto wait = core_session().contacts().accept_changed_key(*worker, "changed");
  auto reply = wait->recv_for(std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<TrustReply>(reply));
  ASSERT_TRUE(std::get<TrustReply>(reply).has_value());
  EXPECT_TRUE(std::get<TrustReply>(reply)->starts_with("новый ключ контакта не принят"));

  EXPECT_TRUE(worker->wipe_handle()(WipeChoice{.messages = true}));
  auto stop = worker->stop_flag();
  EXPECT_FALSE(stop->stop_raised());
  worker.reset();
  EXPECT_TRUE(stop->stop_raised());
}

// A text is one call to the core's texts over the open identity: with the chat's mailbox known it
// is journalled and its row stored before the call returns; without one it is refused with the
// family's own error, and its row says "Failed"; with no identity open it is Locked and nothing is
// stored.
TEST(CoreWorker, ATextIsOneCallThatTheRealWorkerTakes) {
  WorkerProfile profile;
  OpenIdentity open(core_session().make_shown_session());
  Texts& texts = core_session().texts();
  EXPECT_EQ(texts.send(open, "alice", "hi").error(), (Error{TextsError::Locked, ""}));

  open.worker = profile.start();
  ASSERT_TRUE(open.worker);
  open.db.emplace(profile_over(MUST(messenger_store::EncryptedDb::open(
      profile.dir.path() / "messenger.db", profile.database_key))));
  messenger_store::EncryptedDb& db = store_of(*open.db);
  messenger_app::testing::put_text(db, "mb:alice", "mb-alice");
  messenger_app::testing::put_text(db, messenger_app::testing::kNetworkSettingsKey,
                                   R"({"relay_url":"http://127.0.0.1:9"})");

  ASSERT_TRUE(texts.send(open, "alice", "hi").has_value());
  auto sent = MUST(messenger_store::list_chat_messages(db, "alice"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].direction, "out");
  // No relay takes it here, so whatever the worker has done with it meanwhile, it stays journalled.
  EXPECT_EQ(MUST(messenger_store::accepted_sends(db)).size(), 1u);

  auto refused = texts.send(open, "bob", "hi");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (Error{TextsError::NoRecipientMailbox, ""}));
  auto failed = MUST(messenger_store::list_chat_messages(db, "bob"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, "Failed");
}

// The fetch cycle runs in the core with nothing driving it: on the worker's own clock each round
// of the identity the program shows as the active one takes the relay the profile's settings
// name, and posts the account's mail fetch and the group sync to the worker (which say how they
// went under their scopes, with no relay serving), with the cover traffic switch on also one cover
// envelope. A round of another identity's worker posts nothing; without a relay for the own
// mailbox the program is told so.
TEST(CoreWorker, TheFetchCycleRunsWithNothingDrivingIt) {
  // What the loopback relay was asked: each request's first line, added on the server's thread.
  std::mutex requests_mutex;
  std::vector<std::string> requests;  // under requests_mutex
  http::testing::LoopbackServer relay([&](http::testing::Connection& connection) {
    std::string request = connection.read_request();
    std::lock_guard lock(requests_mutex);
    requests.push_back(request.substr(0, request.find('\r')));
    connection.write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
  });
  const struct {
    const char* name;
    std::optional<std::string> relay;  // the saved relay; none: another identity is shown
    bool cover;
    std::vector<std::string> scopes;  // the sync events' scopes, in order
    std::vector<bool> told;           // what the program heard of the mail fetch's relay
    bool enqueued;                    // a cover envelope went to the relay
  } rows[] = {
      {"relay", relay.base(), false, {"all", "groups"}, {true}, false},
      {"cover", relay.base(), true, {"all", "groups"}, {true}, true},
      {"no relay", "", true, {}, {false}, false},
      {"skipped", std::nullopt, true, {}, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WorkerProfile profile;
    profile.store({{"my_mailbox", "mb-own"},
                   {messenger_app::testing::kCoverTrafficKey, row.cover ? "1" : "0"},
                   {messenger_app::testing::kNetworkSettingsKey,
                    R"({"relay_url":")" + row.relay.value_or("") + R"("})"}});
    {
      std::lock_guard lock(requests_mutex);
      requests.clear();
    }
    std::mutex told_mutex;
    std::vector<bool> told;  // under told_mutex
    std::atomic<int> rounds{0};
    std::shared_ptr<ShownSession> shown = core_session().make_shown_session();
    shown->show_identity(row.relay ? profile.dir.path() : profile.dir.path() / "other");
    auto worker =
        profile.start(FetchCycle{.shown = shown,
                                 .mail_fetch_posted =
                                     [&](bool found) {
                                       std::lock_guard lock(told_mutex);
                                       told.push_back(found);
                                     },
                                 .next_delay =
                                     [&] {
                                       ++rounds;
                                       return std::chrono::milliseconds(std::chrono::hours(1));
                                     }});
    ASSERT_TRUE(worker);
    std::vector<std::string> scopes;
    while (scopes.size() < row.scopes.size()) {
      auto event = next_event(*worker);
      ASSERT_TRUE(event);
      if (event->kind == "sync") scopes.push_back(event->chat_id);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (rounds.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    worker.reset();  // the round's jobs are done or dropped once the worker has gone
    EXPECT_EQ(rounds.load(), 1);
    EXPECT_EQ(scopes, row.scopes);
    std::lock_guard lock(told_mutex);
    EXPECT_EQ(told, row.told);
    std::lock_guard seen(requests_mutex);
    EXPECT_EQ(std::ranges::count(requests, "POST /v1/mailbox/enqueue HTTP/1.1") > 0, row.enqueued)
        << ::testing::PrintToString(requests);
  }
}

// A round reads what the program shows when it starts, with nothing asked of the program: an
// enforced identity's jobs go through the onion proxy shown while it runs and through none once
// it has ended, and once another identity is shown as the active one its rounds post nothing.
TEST(CoreWorker, ARoundGoesWithTheShownProxyAndOnlyWhileItsIdentityIsShown) {
  WorkerProfile profile;
  profile.store(
      {{"my_mailbox", "mb-own"},
       {"account_kind", "ghost"},
       {messenger_app::testing::kCoverTrafficKey, "0"},
       {messenger_app::testing::kNetworkSettingsKey, R"({"relay_url":"http://127.0.0.1:9"})"}});
  constexpr std::string_view kProxy = "socks5h://127.0.0.1:9";
  std::shared_ptr<ShownSession> shown = core_session().make_shown_session();
  std::atomic<bool> proxy_runs = true;
  shown->show_onion_proxy(ShownOnionProxy{std::string(kProxy), [&] { return proxy_runs.load(); }});
  shown->show_identity(profile.dir.path());

  std::mutex mutex;
  std::vector<std::string> proxies;  // under mutex: each job's proxy, "" for none
  int told = 0;                      // under mutex: the rounds' mail fetches
  std::atomic<int> rounds{0};
  auto worker = profile.start(FetchCycle{.shown = shown,
                                         .mail_fetch_posted =
                                             [&](bool) {
                                               std::lock_guard lock(mutex);
                                               ++told;
                                             },
                                         .next_delay =
                                             [&] {
                                               ++rounds;
                                               return std::chrono::milliseconds(20);
                                             }},
                              [&](Profile&, const TransportConfig& base) {
                                EXPECT_TRUE(base.onion_only);
                                std::lock_guard lock(mutex);
                                proxies.push_back(base.proxy_url.value_or(""));
                                return base;
                              });
  ASSERT_TRUE(worker);
  auto eventually = [&](const std::function<bool()>& seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lock(mutex);
        if (seen()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  auto round_after = [&](int round) { return eventually([&] { return rounds.load() > round; }); };

  EXPECT_TRUE(eventually([&] { return std::ranges::count(proxies, std::string(kProxy)) > 0; }));
  proxy_runs = false;
  EXPECT_TRUE(eventually([&] { return std::ranges::count(proxies, "") > 0; }));

  shown->show_identity(profile.dir.path().parent_path() / "other");
  // Every round that starts after the next one has ended began with the other identity shown.
  ASSERT_TRUE(round_after(rounds.load()));
  const int told_before = [&] {
    std::lock_guard lock(mutex);
    return told;
  }();
  ASSERT_TRUE(round_after(rounds.load() + 1));
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, told_before);
}

// A job the core routes itself, a registration look-up at a gateway on this machine, posted with
// the profile and the program's onion proxy (a loopback stand-in): an ordinary account's reaches
// the gateway directly; an onion-only account's reaches only the onion proxy while it runs, and
// nothing at all without one.
TEST(CoreWorker, AGatewayJobOfAnOnionOnlyAccountGoesThroughTheOnionProxyOrNowhere) {
  http::testing::LoopbackServer gateway(
      http::testing::respond_with(http::testing::http_response(200, "[]")));
  http::testing::LoopbackServer onion_proxy(http::testing::respond_with(""));
  const OnionProxy running{"socks5h://127.0.0.1:" + std::to_string(onion_proxy.port()), true};
  struct Case {
    const char* name;
    std::string_view kind;
    std::optional<OnionProxy> proxy;
    int gateway_reached;
    int proxy_reached;
  };
  const Case cases[] = {
      {"an ordinary account", "open", running, 1, 0},
      {"an onion-only account, the onion proxy running", "max", running, 0, 1},
      {"an onion-only account without the onion proxy", "ghost", std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    WorkerProfile profile;
    profile.store({{"account_kind", std::string(c.kind)}});
    auto worker = profile.start();
    ASSERT_TRUE(worker) << c.name;
    Profile db = profile_over(MUST(messenger_store::EncryptedDb::open(
        profile.dir.path() / "messenger.db", profile.database_key)));
    const int gateway_before = gateway.accepted();
    const int proxy_before = onion_proxy.accepted();
    core_session().registration().registration_resolve(db, *worker, c.proxy, gateway.base(), false,
                                                       "tb1qexampleaddress");
    ASSERT_TRUE(next_event(*worker)) << c.name;
    EXPECT_EQ(gateway.accepted() - gateway_before, c.gateway_reached) << c.name;
    EXPECT_EQ(onion_proxy.accepted() - proxy_before, c.proxy_reached) << c.name;
  }
}

TEST(CoreWorker, AProfileThatDoesNotOpenStartsNoWorker) {
  WorkerProfile profile;
  ASSERT_TRUE(profile.start());  // creates the database under the first key
  profile.database_key = messenger_app::testing::test_key(9);
  EXPECT_EQ(profile.start(), nullptr);
}

}  // namespace
}  // namespace messenger_app::face
