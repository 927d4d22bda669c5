// The network status judgement on real profile databases whose relay pools are loopback relays
// answering "/health" with a chosen status: the plan, the probe one relay at a time and the
// judgement, the honest run beside it, the last sync time, the bootstrap file's refusal and the
// diagnostics report.
#include "app_lib/lan/network_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/bytes.h"
#include "json/codec.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/stored_keys.h"
#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_store/kv.h"

namespace app_lib::lan {
namespace {

using messenger_app::testing::kLastSyncAtKey;

namespace st = messenger_app::swarm_routing::testing;
namespace t = messenger_app::testing;
using messenger_app::face::SyncOutcome;

// Where the profile keeps why the registry refused to serve its list.
constexpr std::string_view kRegistryListRefusalKey = "relay_registry_list_refusal_v1";
using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::FakeRelay;

// Where the pool of a case comes from.
enum class Pool { None, List, ExpiredList, Chain, SelfHost };

// A profile whose pool is one loopback relay per status.
struct StatusProfile {
  // Declared ahead of `db` so that the directory is there when the database is made and is removed
  // only after the profile is gone.
  t::TempDir dir;
  messenger_app::face::Profile db = messenger_app::face::profile_over(t::scratch_db(dir));
  // The relays must live as long as the profile, since its pool holds only their base URLs.
  // `bases[i]` is the address of `relays[i]`, and the pointers keep each relay in place while the
  // vector grows.
  std::vector<std::unique_ptr<FakeRelay>> relays;
  std::vector<std::string> bases;

  // Checks made directly in the constructor use `EXPECT`, because GoogleTest's `ASSERT` macros
  // return from the function and do not compile in a constructor. `store_list` is a separate void
  // function and can use them.
  StatusProfile(Pool pool, const std::vector<int>& statuses) {
    st::accepted_test_chain();
    for (int status : statuses) {
      relays.push_back(std::make_unique<FakeRelay>(FakeAnswer{.status = status}));
      bases.push_back(relays.back()->base());
    }
    switch (pool) {
      case Pool::None:
        break;
      case Pool::List:
        store_list(int64_t(now()) + 86'400);
        break;
      case Pool::ExpiredList:
        // The list expired one second ago but is taken in with a time 100 s back, when it still
        // had 99 s to run. That way it is accepted and stored first and found expired only when
        // the status is judged.
        store_list(int64_t(now()) - 1);
        break;
      case Pool::Chain:
        EXPECT_TRUE(st::store_swarm_of_bases(store_of(db), bases));
        break;
      case Pool::SelfHost:
        // Only the first relay is used, and `at` throws if a self-host case is written without a
        // status.
        EXPECT_TRUE(
            messenger_app::face::core_session().relays().set_self_host_relay(db, bases.at(0)));
        break;
    }
  }
  // A list of epoch 4 and version 2 over the relays, taken in 100 s ago.
  void store_list(int64_t expires_at) {
    // The list must be signed with the same keys whose root is pinned here, and the pin has to be
    // in place before the list is taken in.
    st::ListKeys keys;
    ASSERT_TRUE(messenger_app::face::core_session().relays().pin_root_pubkey(
        db, keys.root.public_key_bytes()));
    std::vector<st::RelayEndpoint> endpoints;
    // The size is read before the new element is added, so the relays are named "r0", "r1" and so
    // on.
    for (const auto& base : bases)
      endpoints.push_back(st::endpoint("r" + std::to_string(endpoints.size()), base));
    const auto json = st::json_of(
        st::signed_list_v2(keys, endpoints, {.epoch = 4, .version = 2, .expires_at = expires_at}));
    const int64_t taken_at = int64_t(now()) - 100;
    ASSERT_EQ(messenger_app::face::core_session().relays().ingest_relay_list(
                  db, base::as_bytes(json), {.network = "testnet"}, taken_at),
              SyncOutcome::Updated);
  }
  // Counts over all the relays, including any that the pool leaves out, so a probe of a relay that
  // should not be asked shows up too.
  size_t requests() const {
    size_t n = 0;
    for (const auto& relay : relays) n += relay->requests().size();
    return n;
  }
  // Runs the three steps one by one: the plan gives the settings and the pool, the probe finds
  // which of that pool answer, and the judgement combines that with the stored state. The table
  // test compares the result with `honest_lan_status`, which does it all in one call.
  LanStatus planned_probed_judged() {
    const StatusPlan plan = status_plan(messenger_app::face::core_session(), db, {});
    return lan_status_judged(messenger_app::face::core_session(), db, plan.settings,
                             reachable_set(messenger_app::face::core_session(), plan.pool, {}));
  }
};

// With a pool, the state follows the count of 2xx answers: all is `Connected`, some is `Degraded`,
// none is `RelayUnavailable`. An unreachable registry turns the first two into
// `UsingCachedRelayList`, even at 1 of 3, and a self-hosted relay that answers is
// `UsingFallbackRelay`. With no pool the last sync decides, except that an expired list comes
// first.
TEST(LanNetworkStatus, TheJudgementOfEveryRuleOverProbedRelays) {
  // The statuses sit on the edges of the 2xx range: 299 counts as reachable and 300 does not. Only
  // the list cases expect an epoch; a chain swarm or a self-hosted relay has none.
  struct Case {
    const char* name;
    Pool pool;
    std::vector<int> statuses;
    std::optional<SyncOutcome> last;
    LanStatus expected;
  } cases[] = {
      {"nothing at all", Pool::None, {}, std::nullopt,
       {.state = "NoValidRelayList", .last_sync = "NotConfigured", .source = "None"}},
      {"a list whose relays all answer 2xx", Pool::List, {200, 204, 299}, SyncOutcome::Updated,
       {.state = "Connected", .reachable = 3, .total = 3, .epoch = 4, .last_sync = "Updated",
        .source = "SignedList"}},
      {"one relay answering 404", Pool::List, {200, 204, 404}, SyncOutcome::UpToDate,
       {.state = "Degraded", .reachable = 2, .total = 3, .epoch = 4, .last_sync = "UpToDate",
        .source = "SignedList"}},
      {"none answering 2xx", Pool::List, {300, 404, 503}, SyncOutcome::Updated,
       {.state = "RelayUnavailable", .total = 3, .epoch = 4, .last_sync = "Updated",
        .source = "SignedList"}},
      {"registry unreachable, every relay answering", Pool::List, {200, 204, 299},
       SyncOutcome::RegistryUnreachable,
       {.state = "UsingCachedRelayList", .reachable = 3, .total = 3, .epoch = 4,
        .last_sync = "RegistryUnreachable", .source = "SignedList"}},
      {"registry unreachable, one relay answering", Pool::List, {503, 200, 300},
       SyncOutcome::RegistryUnreachable,
       {.state = "UsingCachedRelayList", .reachable = 1, .total = 3, .epoch = 4,
        .last_sync = "RegistryUnreachable", .source = "SignedList"}},
      {"registry unreachable, no relay answering", Pool::List, {503, 404},
       SyncOutcome::RegistryUnreachable,
       {.state = "RelayUnavailable", .total = 2, .epoch = 4, .last_sync = "RegistryUnreachable",
        .source = "SignedList"}},
      {"a chain swarm", Pool::Chain, {200, 404}, SyncOutcome::Updated,
       {.state = "Degraded", .reachable = 1, .total = 2, .last_sync = "Updated",
        .source = "ChainAnchored"}},
      {"the self-hosted relay answering", Pool::SelfHost, {204}, std::nullopt,
       {.state = "UsingFallbackRelay", .reachable = 1, .total = 1, .last_sync = "NotConfigured",
        .source = "SelfHost"}},
      {"the self-hosted relay silent", Pool::SelfHost, {503}, SyncOutcome::Updated,
       {.state = "RelayUnavailable", .total = 1, .last_sync = "Updated", .source = "SelfHost"}},
      {"an expired list, whatever the last sync", Pool::ExpiredList, {200},
       SyncOutcome::RegistryListRefused,
       {.state = "RelayListExpired", .epoch = 4, .last_sync = "RegistryListRefused",
        .source = "None"}},
      {"no pool, the registry refused its list", Pool::None, {}, SyncOutcome::RegistryListRefused,
       {.state = "RegistryListRefused", .last_sync = "RegistryListRefused", .source = "None",
        .registry_refusal = "NoWindow"}},
      {"no pool, no chain relays yet", Pool::None, {}, SyncOutcome::NoChainRelaysYet,
       {.state = "NoChainRelaysYet", .last_sync = "NoChainRelaysYet", .source = "None"}},
      {"no pool, the registry unreachable", Pool::None, {}, SyncOutcome::RegistryUnreachable,
       {.state = "RegistryUnavailable", .last_sync = "RegistryUnreachable", .source = "None"}},
      {"no pool, a refused signature", Pool::None, {}, SyncOutcome::RejectedBadSignature,
       {.state = "NoValidRelayList", .last_sync = "RejectedBadSignature", .source = "None"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusProfile p(c.pool, c.statuses);
    // When no sync is recorded the status says "NotConfigured", which is why two cases leave this
    // empty.
    if (c.last) messenger_app::face::core_session().relays().record_sync(p.db, *c.last);
    // The registry's reason is an entry of its own beside the sync outcome, so the case has to
    // store both.
    if (c.expected.registry_refusal)
      t::put(store_of(p.db), kRegistryListRefusalKey, base::as_bytes(*c.expected.registry_refusal));
    // Must run before the honest calls below. They probe the relays again, and the request count
    // checked next would no longer equal the size of the pool.
    EXPECT_EQ(p.planned_probed_judged(), c.expected);
    // One request per relay of the pool, each on "/health".
    EXPECT_EQ(p.requests(), c.expected.total);
    // A relay behind an expired list is not in the pool and gets no request, so its list of
    // requests is empty and must not be indexed.
    for (const auto& relay : p.relays) {
      if (!relay->requests().empty()) {
        EXPECT_EQ(relay->requests()[0].path, "/health");
      }
    }
    // The honest run gives the same.
    EXPECT_EQ(honest_lan_status(messenger_app::face::core_session(), p.db, {}), c.expected);
    // The swarm answer reports expiry as a flag as well as in the state, and it still gives epoch
    // 4 for the expired list because that list remains stored.
    const SwarmStatusDto swarm = honest_swarm_status(messenger_app::face::core_session(), p.db, {});
    EXPECT_EQ(swarm.state, c.expected.state);
    EXPECT_EQ(swarm.expired, c.pool == Pool::ExpiredList);
    EXPECT_EQ(swarm.epoch, c.expected.epoch);
  }
}

// The sync time is the first eight bytes read big-endian: 00 00 00 00 65 00 00 01 gives
// 0x65000001. Seven bytes are too few and give no time, and bytes after the eighth are ignored.
// The bootstrap flag needs the full word "refused"; "refuse" and "accepted origin=file" leave it
// false.
TEST(LanNetworkStatus, TheLastSyncTimeAndTheBootstrapRefusalAreRead) {
  struct Case {
    const char* name;
    std::optional<base::Bytes> stamp;
    std::optional<std::string> bootstrap;
    std::optional<uint64_t> last_sync_at;
    bool refused;
  } cases[] = {
      {"none stored", std::nullopt, std::nullopt, std::nullopt, false},
      {"seven bytes", base::Bytes{0, 0, 0, 0, 0x65, 0x00, 0x00}, "accepted origin=file", std::nullopt,
       false},
      {"eight bytes", base::Bytes{0, 0, 0, 0, 0x65, 0x00, 0x00, 0x01}, "refused origin=file",
       0x65000001, true},
      {"twelve bytes: the first eight", base::Bytes{0, 0, 0, 0, 0x65, 0, 0, 2, 9, 9, 9, 9},
       "refuse", 0x65000002, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new profile for each case, so a case without a stamp or bootstrap text really has no such
    // entry.
    StatusProfile p(Pool::None, {});
    if (c.stamp) t::put(store_of(p.db), kLastSyncAtKey, *c.stamp);
    if (c.bootstrap)
      t::put(store_of(p.db), messenger_app::testing::kBootstrapStateKey,
             base::as_bytes(*c.bootstrap));
    EXPECT_EQ(last_sync_at(messenger_app::face::core_session(), p.db), c.last_sync_at);
    const LanStatus status = p.planned_probed_judged();
    EXPECT_EQ(status.last_sync_at, c.last_sync_at);
    EXPECT_EQ(status.bootstrap_refused, c.refused);
    // The one-call run must carry the flag too, not just the judgement called by hand.
    EXPECT_EQ(honest_lan_status(messenger_app::face::core_session(), p.db, {}).bootstrap_refused,
              c.refused);
  }
}

// Compares whole strings, so both the order of the members and their spelling are fixed. Members
// without a value are written as null and not left out, for example `last_sync_at` and
// `registry_refusal`.
TEST(LanNetworkStatus, TheAnswersKeepTheirKeyOrder) {
  LanStatus status{.state = "Degraded", .reachable = 2, .total = 3, .epoch = 4,
                   .last_sync = "UpToDate", .source = "SignedList"};
  EXPECT_EQ(wire_json::to_json(status),
            R"({"state":"Degraded","reachable":2,"total":3,"epoch":4,"last_sync":"UpToDate",)"
            R"("last_sync_at":null,"source":"SignedList","registry_refusal":null,)"
            R"("bootstrap_refused":false})");
  // `epoch` and `expired` are left unset on purpose: the answer must still contain them, as null
  // and false.
  SwarmStatusDto swarm{.state = "Connected", .reachable = 1, .total = 1,
                       .entry = EntryProgressDto{.height = 990, .target = 1000},
                       .checkpoint = CheckpointDto{.state = "pending", .height = 990, .target = 1000}};
  EXPECT_EQ(wire_json::to_json(swarm),
            R"({"state":"Connected","reachable":1,"total":1,"epoch":null,"expired":false,)"
            R"("entry":{"height":990,"target":1000},)"
            R"("checkpoint":{"state":"pending","height":990,"target":1000}})");
}

TEST(LanNetworkStatus, DiagnosticsReportTheSelfHostedRelayAndTheRefusedBootstrapFile) {
  StatusProfile p(Pool::SelfHost, {200});
  messenger_app::face::core_session().relays().record_sync(p.db, SyncOutcome::UpToDate);
  t::put(store_of(p.db), messenger_app::testing::kBootstrapStateKey,
         base::as_bytes(std::string("refused origin=file: signature")));
  // This call probes the relay itself, which is how the report can count one reachable relay out
  // of one without a separate status run.
  const DiagnosticsReport report = diagnostics(messenger_app::face::core_session(), p.db, {});
  EXPECT_EQ(report.relays.app_version, "0.1.0");
  EXPECT_EQ(report.relays.relay_labels.size(), 1u);
  EXPECT_EQ(report.relays.relay_fingerprints.size(), 1u);
  EXPECT_EQ(report.relays.reachable_relays, 1u);
  EXPECT_EQ(report.relays.total_relays, 1u);
  EXPECT_EQ(report.bootstrap_file, "refused origin=file: signature");
  const std::string json = wire_json::to_json(report);
  EXPECT_NE(json.find(R"("state":"UsingFallbackRelay")"), std::string::npos) << json;
  // The report spells the outcome "up_to_date", while `LanStatus` gives the same outcome as
  // "UpToDate". A reader of both has to accept the two spellings.
  EXPECT_NE(json.find(R"("last_sync":"up_to_date")"), std::string::npos) << json;
  // Collects where each key first occurs in the text; if the positions rise, the keys are in the
  // listed order. The quotes belong to the search, so that "state" is matched only as a whole
  // string.
  std::vector<size_t> at;
  for (const char* key :
       {"\"app_version\"", "\"state\"", "\"list_epoch\"", "\"list_version\"", "\"list_expires_at\"",
        "\"relay_labels\"", "\"relay_fingerprints\"", "\"reachable_relays\"", "\"total_relays\"",
        "\"last_sync\"", "\"error_counts\"", "\"bootstrap_file\""}) {
    at.push_back(json.find(key));
    // Has to come before the order check: `npos` is the largest value, so a missing last key would
    // still look sorted.
    ASSERT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << json;
  // The bootstrap text is passed on exactly as stored and is the last member of the object.
  EXPECT_TRUE(json.ends_with(R"("bootstrap_file":"refused origin=file: signature"})")) << json;

  // A profile with no bootstrap entry reports no value, which keeps it apart from one whose entry
  // is empty.
  StatusProfile none(Pool::None, {});
  EXPECT_EQ(diagnostics(messenger_app::face::core_session(), none.db, {}).bootstrap_file,
            std::nullopt);
}

}  // namespace
}  // namespace app_lib::lan
