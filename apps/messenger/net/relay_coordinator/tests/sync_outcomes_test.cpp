/*
 * Checks what a sync leaves in the store and how it is read back: the last outcome byte, the tally
 * per code, the source text of the chain swarm and the registry's refusal text. The fixture signs
 * lists with its own keys and ingests them into a scratch store, so each verdict of
 * ingest_relay_list can be compared with the exact bytes recorded for it. Other tests write
 * entries directly to show how unusable ones are read. The last part follows stored lists and
 * tallies into the diagnostics report.
 */
#include "messenger_app/relay_coordinator/sync_outcomes.h"

#include <gtest/gtest.h>

#include "messenger_app/relay_coordinator/diagnostics.h"
#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_coordinator {
namespace {

namespace t = messenger_app::testing;
namespace st = swarm_routing::testing;
using R = swarm_routing::RelayListRejection;
using O = SyncOutcome;
using t::kNow;

// The marker keeps a missing entry apart from one stored with an empty value.
std::string stored_text(messenger_store::EncryptedDb& db, std::string_view key) {
  auto value = messenger_store::get_blob(db, key);
  return value ? std::string(base::as_text(*value)) : std::string("<absent>");
}

class SyncRecords : public ::testing::Test {
 protected:
  void SetUp() override { st::accepted_test_chain(); }

  // Epoch and version always come from the arguments and replace those in terms; the other terms,
  // such as the expiry, pass through to the signed list.
  std::string list(uint64_t epoch, uint32_t version, st::ListTerms terms = {}) {
    terms.epoch = epoch;
    terms.version = version;
    return st::json_of(st::signed_list_v2(keys, endpoints, terms));
  }
  // Kept apart from SetUp because one test needs the state before a root is pinned, in which a
  // good list ends as NotConfigured.
  void pin_root() {
    ASSERT_TRUE(swarm_routing::pin_root_pubkey(db, keys.root.public_key_bytes()).has_value());
  }
  O ingest(std::string_view body, int64_t now = kNow) {
    return ingest_relay_list(db, base::as_bytes(body), settings, now);
  }

  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  st::ListKeys keys;
  std::vector<st::RelayEndpoint> endpoints = {st::endpoint("a", "https://a.list.test"),
                                              st::endpoint("b", "https://b.list.test")};
  RelaySettings settings{.network = "testnet"};
};

// Walks the outcomes in table order, where the codes do not rise steadily: 14 follows 6, and 7 and
// 8 come after 13. A row put in the wrong place would give one outcome the code and names of
// another.
TEST_F(SyncRecords, CodesNamesAndDebugForms) {
  struct Case {
    O outcome;
    uint8_t code;
    std::string_view name, debug;
  } cases[] = {
      {O::Updated, 1, "updated", "Updated"},
      {O::UpToDate, 2, "up_to_date", "UpToDate"},
      {O::RegistryUnreachable, 3, "registry_unreachable", "RegistryUnreachable"},
      {O::RejectedBadSignature, 4, "rejected_bad_signature", "RejectedBadSignature"},
      {O::RejectedRollback, 5, "rejected_rollback", "RejectedRollback"},
      {O::RejectedExpired, 6, "rejected_expired", "RejectedExpired"},
      {O::RejectedNotYetValid, 14, "rejected_not_yet_valid", "RejectedNotYetValid"},
      {O::RejectedEmpty, 9, "rejected_empty", "RejectedEmpty"},
      {O::RejectedWrongChain, 10, "rejected_wrong_chain", "RejectedWrongChain"},
      {O::RejectedForeignChain, 11, "rejected_foreign_chain", "RejectedForeignChain"},
      {O::RejectedNoPlacement, 12, "rejected_no_placement", "RejectedNoPlacement"},
      {O::RejectedForeignRoot, 13, "rejected_foreign_root", "RejectedForeignRoot"},
      {O::RejectedMalformed, 7, "rejected_malformed", "RejectedMalformed"},
      {O::NotConfigured, 8, "not_configured", "NotConfigured"},
      {O::NoChainRelaysYet, 15, "no_chain_relays_yet", "NoChainRelaysYet"},
      {O::RegistryListRefused, 16, "registry_list_refused", "RegistryListRefused"},
      {O::StoreFailed, 17, "store_failed", "StoreFailed"},
      {O::RejectedRefusedBase, 18, "rejected_refused_base", "RejectedRefusedBase"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_code(c.outcome), c.code);
    EXPECT_EQ(name(c.outcome), c.name);
    EXPECT_EQ(debug_name(c.outcome), c.debug);
    record_sync(db, c.outcome);
    // The round trip through the store also shows that no two rows share a code, since the lookup
    // returns the first match.
    EXPECT_EQ(last_sync(db), c.outcome) << c.debug;
  }
  // 0 and 19 lie just outside the codes in use, 1 to 18.
  for (uint64_t code : {0, 19, 99, 255}) EXPECT_EQ(outcome_of_code(code), std::nullopt);
}

TEST_F(SyncRecords, FreshProfileAndUnusableEntries) {
  EXPECT_EQ(last_sync(db), O::NotConfigured);
  EXPECT_EQ(registry_list_refusal(db), std::nullopt);
  EXPECT_EQ(diagnostics(db, settings, ConnectionStatus{}),
            (Diagnostics{.app_version = "0.1.0",
                         .state = ConnectionState::NoValidRelayList,
                         .last_sync = O::NotConfigured}));
  // Four values that name no outcome: nothing at all, the codes 0 and 19 next to the valid range,
  // and 200 followed by a valid 1, which must not be tried in its place.
  for (base::Bytes stored : {base::Bytes{}, base::Bytes{0}, base::Bytes{19}, base::Bytes{200, 1}}) {
    t::put(db, kLastSyncKey, stored);
    EXPECT_EQ(last_sync(db), O::NotConfigured);
  }
  t::put(db, kLastSyncKey, base::Bytes{5, 99});  // only the first byte counts
  EXPECT_EQ(last_sync(db), O::RejectedRollback);
}

TEST_F(SyncRecords, CountsGrowPerStoredCode) {
  // An unreadable tally does not block recording; the first record_sync starts a new one over it.
  t::put(db, kSyncCountsKey, base::as_bytes("not json"));
  for (O outcome : {O::Updated, O::Updated, O::RejectedExpired, O::Updated})
    record_sync(db, outcome);
  EXPECT_EQ(stored_text(db, kSyncCountsKey), R"({"1":3,"6":1})");
  // The last outcome is one raw byte, not the digit used as a key in the tally.
  EXPECT_EQ(stored_text(db, kLastSyncKey), "\x01");
  record_registry_unreachable(db);
  EXPECT_EQ(record_no_chain_relays_yet(db), O::NoChainRelaysYet);
  // The keys are ordered as text, which puts "15" ahead of "3".
  EXPECT_EQ(stored_text(db, kSyncCountsKey), R"({"1":3,"15":1,"3":1,"6":1})");
  EXPECT_EQ(last_sync(db), O::NoChainRelaysYet);
}

TEST_F(SyncRecords, ChainRosterOutcomeAndSwarmSource) {
  // A default swarm is not anchored, so the stored source text decides until the flag is set
  // below.
  swarm_routing::ChainSwarm swarm;
  EXPECT_EQ(chain_swarm_source(db, swarm), SwarmSource::ChainWindow);
  EXPECT_EQ(record_chain_roster_outcome(db, false), O::RegistryUnreachable);
  // The failed attempt counted as an unreachable registry but wrote no source text.
  EXPECT_EQ(stored_text(db, kChainSwarmSourceKey), "<absent>");
  EXPECT_EQ(record_chain_roster_outcome(db, true), O::Updated);
  EXPECT_EQ(stored_text(db, kChainSwarmSourceKey), "chain_roster");
  EXPECT_EQ(last_sync(db), O::Updated);
  // The text "chain_roster" gives ChainWindow, the same answer as no entry; only "registry_word"
  // is told apart.
  EXPECT_EQ(chain_swarm_source(db, swarm), SwarmSource::ChainWindow);
  t::put(db, kChainSwarmSourceKey, base::as_bytes("registry_word"));
  EXPECT_EQ(chain_swarm_source(db, swarm), SwarmSource::RegistryWord);
  // One trailing space is enough to miss, because the text is compared whole and not trimmed.
  t::put(db, kChainSwarmSourceKey, base::as_bytes("registry_word "));
  EXPECT_EQ(chain_swarm_source(db, swarm), SwarmSource::ChainWindow);
  // The flag outranks the store.
  swarm.anchored = true;
  EXPECT_EQ(chain_swarm_source(db, swarm), SwarmSource::ChainAnchored);
}

TEST_F(SyncRecords, RegistryRefusalOnlyAfterARefusedSync) {
  t::put(db, kRegistryListRefusalKey, base::as_bytes("WindowClosed"));
  // The reason is present, but the last sync is still NotConfigured, so it is not reported.
  EXPECT_EQ(registry_list_refusal(db), std::nullopt);
  record_sync(db, O::RegistryListRefused);
  EXPECT_EQ(registry_list_refusal(db), RegistryListRefusal::WindowClosed);
  struct Case {
    std::string stored;
    std::optional<RegistryListRefusal> read;
  } cases[] = {
      {"Malformed", RegistryListRefusal::Malformed},
      {"NotStored", RegistryListRefusal::NotStored},
      {"NotWindowPlacement", RegistryListRefusal::NotWindowPlacement},
      {"notstored", std::nullopt},
      {" NotStored", std::nullopt},
      {"\xff", std::nullopt},
      {"", std::nullopt},
  };
  // The last sync stays RegistryListRefused throughout, so each case turns on the stored text
  // alone: other case, a leading space, a byte that is not text and an empty value all read as no
  // reason.
  for (const auto& c : cases) {
    t::put(db, kRegistryListRefusalKey, base::as_bytes(c.stored));
    EXPECT_EQ(registry_list_refusal(db), c.read) << c.stored;
  }
}

TEST(RejectionOutcome, FirstPresentReasonWins) {
  st::ListKeys keys;
  // Window: not_before 1,000 up to expires_at 2,000,000,000.
  auto list = st::signed_list_v2(keys, {st::endpoint("a", "https://a.list.test")});
  // The pairs form a chain, the losing reason of one case being the winner of a later one, so
  // together they fix the whole order from Empty down to BadSignature. The time matters for
  // Expired and OutsideDelegation: at 999, before the window opens at 1,000, both become
  // RejectedNotYetValid. Malformed alone and an empty list of reasons end as RejectedBadSignature.
  struct Case {
    std::vector<R> reasons;
    int64_t now;
    O outcome;
  } cases[] = {
      {{R::Empty, R::WrongChain}, kNow, O::RejectedEmpty},
      {{R::WrongChain, R::NotConfigured}, kNow, O::RejectedWrongChain},
      {{R::NotConfigured, R::ForeignChain}, kNow, O::NotConfigured},
      {{R::ForeignChain, R::NoPlacement}, kNow, O::RejectedForeignChain},
      {{R::NoPlacement, R::RefusedBase}, kNow, O::RejectedNoPlacement},
      {{R::RefusedBase, R::Expired}, kNow, O::RejectedRefusedBase},
      {{R::Expired, R::Rollback}, 2'000'000'001, O::RejectedExpired},
      {{R::Expired}, 999, O::RejectedNotYetValid},
      {{R::OutsideDelegation}, 999, O::RejectedNotYetValid},
      {{R::OutsideDelegation}, kNow, O::RejectedExpired},
      {{R::Rollback, R::ForeignRoot}, kNow, O::RejectedRollback},
      {{R::ForeignRoot, R::BadSignature}, kNow, O::RejectedForeignRoot},
      {{R::BadSignature}, kNow, O::RejectedBadSignature},
      {{R::Malformed}, kNow, O::RejectedBadSignature},
      {{}, kNow, O::RejectedBadSignature},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_for_rejections(c.reasons, list, c.now), c.outcome)
        << debug_name(c.outcome) << " at " << c.now;
}

// The steps build on one another: each verdict depends on the epoch and version held from the
// steps before, so a step cannot be moved without changing the expected results and the final
// tally.
TEST_F(SyncRecords, IngestJudgesStoresAndRecords) {
  // A body that does not parse is judged before the missing root key comes into play, hence
  // RejectedMalformed and not NotConfigured.
  EXPECT_EQ(ingest("not json"), O::RejectedMalformed);
  EXPECT_EQ(stored_text(db, kLastSyncKey), "\x07");
  EXPECT_EQ(stored_text(db, kSyncCountsKey), R"({"7":1})");

  // No root key pinned yet.
  EXPECT_EQ(ingest(list(2, 1)), O::NotConfigured);
  pin_root();
  EXPECT_EQ(ingest(list(2, 1)), O::Updated);
  EXPECT_EQ(ingest(list(3, 1)), O::Updated);
  // The same list a second time is not an error and is tallied separately from an update.
  EXPECT_EQ(ingest(list(3, 1)), O::UpToDate);
  EXPECT_EQ(ingest(list(3, 2)), O::UpToDate);  // a newer version within the epoch
  // The newer version was stored although the outcome was UpToDate.
  EXPECT_EQ(swarm_routing::stored_version(db), 2u);

  // Rollback before any signature check: a list signed by nobody we know.
  st::ListKeys strangers;
  // Epoch 2 is below the held epoch 3, and that is reported even though the signing root is
  // unknown too.
  EXPECT_EQ(ingest(st::json_of(st::signed_list_v2(strangers, endpoints, {.epoch = 2}))),
            O::RejectedRollback);
  // Version 3 is above the held 2 within epoch 3, so this is no rollback and only the expiry is
  // left to fail.
  EXPECT_EQ(ingest(list(3, 3, {.expires_at = kNow - 1})), O::RejectedExpired);
  EXPECT_EQ(ingest(list(4, 1, {.not_before = kNow + 10})), O::RejectedNotYetValid);
  EXPECT_EQ(ingest(list(4, 1, {.chain_id = "mainnet", .delegation_chain_id = "mainnet"})),
            O::RejectedWrongChain);
  // With epoch 4 the rollback check passes, so the same strangers are now refused for their root
  // key.
  EXPECT_EQ(ingest(st::json_of(st::signed_list_v2(strangers, endpoints, {.epoch = 4}))),
            O::RejectedForeignRoot);
  auto forged = st::signed_list_v2(keys, endpoints, {.epoch = 4});
  // One flipped bit after signing leaves the keys and terms right and spoils only the list
  // signature.
  forged.list_sig[0] ^= 1;
  EXPECT_EQ(ingest(st::json_of(forged)), O::RejectedBadSignature);
  // None of the rejected lists with epoch 4 replaced the one held.
  EXPECT_EQ(swarm_routing::stored_epoch(db), 3u);
  // The counts add up to 12, one for each ingest above, whether it was accepted or not.
  EXPECT_EQ(stored_text(db, kSyncCountsKey),
            R"({"1":2,"10":1,"13":1,"14":1,"2":2,"4":1,"5":1,"6":1,"7":1,"8":1})");
}

// A list that verifies but cannot be written is a store fault, never a forged list.
TEST_F(SyncRecords, StoreFaultIsNotABadSignature) {
  pin_root();
  // The pattern covers the list's keys but not the sync records, so the failure itself can still
  // be recorded and read back.
  t::refuse_kv_writes(db, "relay_list%");
  EXPECT_EQ(ingest(list(2, 1)), O::StoreFailed);
  EXPECT_EQ(last_sync(db), O::StoreFailed);
  EXPECT_EQ(stored_text(db, kSyncCountsKey), R"({"17":1})");
  ASSERT_TRUE(db.connection().execute("DROP TRIGGER refuse_write").has_value());
  // The same list now counts as Updated and not UpToDate, so the failed attempt left no trace of
  // its epoch.
  EXPECT_EQ(ingest(list(2, 1)), O::Updated);
}

// A list signed as it should be but naming a base this build does not connect to says so, and
// the list held stays in use.
TEST_F(SyncRecords, RefusedBaseIsNotABadSignature) {
  pin_root();
  // The list that must survive the refusals; its epoch 2 is checked again at the end.
  ASSERT_EQ(ingest(list(2, 1)), O::Updated);
  for (std::string_view base : {"http://r.example", "http://10.0.0.7:8090", "ftp://127.0.0.1"}) {
    // Works on a copy, so each round differs from a good list in one address. One refused base is
    // enough to refuse the whole list, though the other endpoint is fine.
    auto refused = endpoints;
    refused[1].https = base;
    // Epoch 3 is above the held epoch 2, which rules out a rollback as the reason.
    EXPECT_EQ(ingest(st::json_of(st::signed_list_v2(keys, refused, {.epoch = 3}))),
              O::RejectedRefusedBase)
        << base;
  }
  EXPECT_EQ(last_sync(db), O::RejectedRefusedBase);
  EXPECT_EQ(swarm_routing::stored_epoch(db), 2u);
  // Code 1 comes from the first ingest and the three under 18 from the loop, one for each base.
  EXPECT_EQ(stored_text(db, kSyncCountsKey), R"({"1":1,"18":3})");
}

TEST_F(SyncRecords, DiagnosticsOfAStoredList) {
  pin_root();
  endpoints = {st::endpoint("a", "https://a.list.test"), st::endpoint("b", ""),
               st::endpoint("c", "https://c.list.test"), st::endpoint("d", "https://d.list.test")};
  endpoints[1].onion = "http://bbbb.onion";
  endpoints[2].onion = "http://cccc.onion";
  endpoints[3].onion = " ";
  // Disabling c does not remove it from the report: its label and fingerprint are expected below
  // with the others.
  ASSERT_EQ(ingest(list(5, 2, {.disabled = {"c"}})), O::Updated);
  // Replaces the tally left by the ingest with one that mixes known codes, an unknown number and a
  // key that is no number.
  t::put(db, kSyncCountsKey, base::as_bytes(R"({"1":4,"8":2,"99":7,"x":1,"17":3})"));

  // The status is filled in by hand, and its figures must reach the report unchanged: two relays
  // in total, although four are listed.
  ConnectionStatus status{.list_epoch = 5,
                          .list_expires_at = 2'000'000'000,
                          .list_version = 2,
                          .reachable_relays = 1,
                          .total_relays = 2,
                          .state = ConnectionState::Degraded,
                          .last_sync = O::Updated};
  auto d = diagnostics(db, settings, status);
  // Disabled endpoints are listed too. Fingerprints by b3sum.
  EXPECT_EQ(d.relay_labels, (std::vector<std::string>{"a", "b", "c", "d"}));
  // a: https://a.list.test; b: its empty https gives way to http://bbbb.onion; c:
  // https://c.list.test, and http://cccc.onion once onion addresses are preferred; d: its
  // blank onion address gives way to https://d.list.test.
  EXPECT_EQ(d.relay_fingerprints,
            (std::vector<std::string>{"7a65ebc9", "e1e06acc", "546484b4", "3270c975"}));
  // Only c has both a usable https address and a usable onion address, so only its fingerprint
  // changes.
  settings.use_onion = true;
  EXPECT_EQ(diagnostics(db, settings, status).relay_fingerprints,
            (std::vector<std::string>{"7a65ebc9", "e1e06acc", "36602314", "3270c975"}));
  // 99 outranks the stored "8" and the unreadable "x" under "not_configured".
  EXPECT_EQ(d, (Diagnostics{
                   .app_version = "0.1.0",
                   .state = ConnectionState::Degraded,
                   .list_epoch = 5,
                   .list_version = 2,
                   .list_expires_at = 2'000'000'000,
                   .relay_labels = {"a", "b", "c", "d"},
                   .relay_fingerprints = {"7a65ebc9", "e1e06acc", "546484b4", "3270c975"},
                   .reachable_relays = 1,
                   .total_relays = 2,
                   .last_sync = O::Updated,
                   .error_counts = {{"not_configured", 7}, {"store_failed", 3}, {"updated", 4}}}));

  // Relays from the settings take the place of the list in the report. They have no labels of
  // their own, so each is shown as "self-host", while the fingerprints still differ by address.
  settings.relays = {"http://127.0.0.1:7000", "https://own.example"};
  d = diagnostics(db, settings, status);
  EXPECT_EQ(d.relay_labels, (std::vector<std::string>{"self-host", "self-host"}));
  EXPECT_EQ(d.relay_fingerprints, (std::vector<std::string>{"5ca859c4", "7ccc3f0e"}));
}

TEST(RelayFingerprint, FirstEightHexOfBlake3) {
  // b3sum of the empty input and of "https://a.list.test".
  EXPECT_EQ(relay_fingerprint(""), "af1349b9");
  // The same value stands for relay a in the diagnostics test, so the report and this function
  // must agree on the hashed text.
  EXPECT_EQ(relay_fingerprint("https://a.list.test"), "7a65ebc9");
}

}  // namespace
}  // namespace messenger_app::relay_coordinator
