/*
 * Exercises picking one relay list out of several collected bodies, storing it through the
 * coordinator and recording how many bodies backed it. The tests sign lists with the fixture's
 * keys, pass them in and then read back up to three things from the same database: the stored
 * list, the coordinator's last outcome and the confirmations record. A root key has to be pinned
 * before a body can verify. Later calls in a test see what earlier ones stored, so their order
 * matters.
 */
#include "messenger_app/first_contact/relay_list_adoption.h"

#include <gtest/gtest.h>

#include "messenger_app/relay_coordinator/sync_outcomes.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::first_contact {
namespace {

namespace t = messenger_app::testing;
namespace st = swarm_routing::testing;
using Adopted = ListAdoption::Adopted;
using Refusal = ListAdoption::Refusal;
using relay_coordinator::SyncOutcome;

constexpr int64_t kNow = 1'700'000'000;

class RelayListAdoption : public ::testing::Test {
 protected:
  void SetUp() override { st::accepted_test_chain(); }

  // A failed ASSERT here leaves just this helper, not the test that called it.
  void pin_root() {
    ASSERT_TRUE(swarm_routing::pin_root_pubkey(db, keys.root.public_key_bytes()).has_value());
  }
  // A list of `endpoints` (or of fresh ones, which makes its bytes differ from every other).
  base::Bytes list(uint64_t epoch, uint32_t version, bool fresh_endpoints = false) {
    auto listed =
        fresh_endpoints ? std::vector{st::endpoint("z", "https://z.list.test")} : endpoints;
    // Signs whatever `endpoints` holds at the moment of the call, so a test that replaces the
    // member changes the lists it builds afterwards.
    return base::to_bytes(
        st::json_of(st::signed_list_v2(keys, listed, {.epoch = epoch, .version = version})));
  }
  ListAdoption adopt(std::vector<base::Bytes> bodies) {
    return adopt_best_of(db, bodies, "testnet", kNow);
  }
  std::optional<base::Bytes> confirmations() {
    return messenger_store::get_blob(db, kConfirmationsKey);
  }
  std::string stored_list() { return swarm_routing::stored_v2_json(db).value_or("<none>"); }

  // Must stay declared before `db`: the database is created inside this directory, and reverse
  // destruction closes it before the directory goes.
  t::TempDir dir;
  messenger_store::EncryptedDb db = t::scratch_db(dir);
  st::ListKeys keys;
  std::vector<st::RelayEndpoint> endpoints = {st::endpoint("a", "https://a.list.test"),
                                              st::endpoint("b", "https://b.list.test")};
};

TEST_F(RelayListAdoption, ThreeEqualCopiesAndAnOlderOne) {
  pin_root();
  st::ListKeys strangers;
  // Epoch 9 is higher than all the others, but the signature is by keys that are not pinned, so
  // this body must count neither as newest nor as verified.
  auto foreign =
      base::to_bytes(st::json_of(st::signed_list_v2(strangers, endpoints, {.epoch = 9})));
  auto newest = list(7, 2);
  auto adoption =
      adopt({list(7, 1), newest, base::to_bytes("not json"), newest, foreign, newest, {}});
  // Of seven bodies four verify: version 1 once and version 2 three times. The older version is no
  // split, because a split needs different bytes under the same epoch and version.
  EXPECT_EQ(adoption, (ListAdoption{Adopted{.epoch = 7,
                                            .endpoints = 2,
                                            .version = 2,
                                            .agreeing = 3,
                                            .verified = 4,
                                            .split = false}}));
  EXPECT_EQ(stored_list(), base::as_text(newest));
  EXPECT_EQ(relay_coordinator::last_sync(db), SyncOutcome::Updated);
  // Big-endian record of 17 bytes: epoch in 8 (7), version in 4 (2), agreeing in 2 (3), verified
  // in 2 (4), and the split flag in the last.
  EXPECT_EQ(confirmations(), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 3, 0, 4, 0}));

  // The same copies again: the coordinator already holds the list, and it is still adopted.
  EXPECT_EQ(adopt({newest}),
            (ListAdoption{
                Adopted{.epoch = 7, .endpoints = 2, .version = 2, .agreeing = 1, .verified = 1}}));
  EXPECT_EQ(relay_coordinator::last_sync(db), SyncOutcome::UpToDate);
  // The record is replaced by the latest count, 1 of 1, and not added to the earlier 3 of 4.
  EXPECT_EQ(confirmations(), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 1, 0, 1, 0}));
}

TEST_F(RelayListAdoption, SplitCopiesOfTheSameEpochAndVersion) {
  pin_root();
  auto once = list(3, 1, true);
  auto twice = list(3, 1);
  // `adopted` is a reference to `once` or `twice`, which must outlive the table. In the first case
  // list(2, 5) verifies but loses, since epoch is compared before version.
  struct Case {
    const char* name;
    std::vector<base::Bytes> bodies;
    const base::Bytes& adopted;
    uint16_t agreeing, verified;
  } cases[] = {
      {"two against one", {once, twice, list(2, 5), twice}, twice, 2, 4},
      {"one against one: the first collected", {once, twice}, once, 1, 2},
      {"one against one, the other way round", {twice, once}, twice, 1, 2},
  };
  for (const auto& c : cases) {
    t::TempDir case_dir;
    // The pinned root and the stored list live in the database, so each case gets a new one and
    // pins again; otherwise an earlier case's list would affect the next.
    db = t::scratch_db(case_dir);
    pin_root();
    auto adoption = adopt(c.bodies);
    ASSERT_NE(adoption.adopted(), nullptr) << c.name;
    EXPECT_EQ(adoption.adopted()->agreeing, c.agreeing) << c.name;
    EXPECT_EQ(adoption.adopted()->verified, c.verified) << c.name;
    EXPECT_TRUE(adoption.adopted()->split) << c.name;
    EXPECT_EQ(stored_list(), base::as_text(c.adopted)) << c.name;
    ASSERT_EQ(confirmations()->size(), 17u) << c.name;
    EXPECT_EQ(confirmations()->back(), 1) << c.name;
  }
}

TEST_F(RelayListAdoption, RefusalsBeforeTheCoordinator) {
  // No root pinned: not a body is judged, and nothing is recorded.
  EXPECT_EQ(adopt({list(3, 1)}), (ListAdoption{Refusal::NoPinnedRoot}));
  EXPECT_EQ(relay_coordinator::last_sync(db), SyncOutcome::NotConfigured);
  EXPECT_EQ(stored_list(), "<none>");

  pin_root();
  EXPECT_EQ(adopt({}), (ListAdoption{Refusal::NothingVerified}));
  ASSERT_NE(adopt({list(5, 1)}).adopted(), nullptr);
  // Below the stored epoch floor, for another network, or expired at the hour asked.
  EXPECT_EQ(adopt({list(4, 9)}), (ListAdoption{Refusal::NothingVerified}));
  // Epoch 6 is above the stored floor of 5, so the network name alone causes this refusal, as the
  // hour alone does in the next one.
  EXPECT_EQ(adopt_best_of(db, std::vector<base::Bytes>{list(6, 1)}, "mainnet", kNow),
            (ListAdoption{Refusal::NothingVerified}));
  EXPECT_EQ(adopt_best_of(db, std::vector<base::Bytes>{list(6, 1)}, "testnet", 2'000'000'001),
            (ListAdoption{Refusal::NothingVerified}));
  // Still the outcome of adopting epoch 5: the refused bodies did not reach the coordinator, and
  // the refused epoch 6 did not raise the floor.
  EXPECT_EQ(relay_coordinator::last_sync(db), SyncOutcome::Updated);
  EXPECT_EQ(swarm_routing::stored_epoch(db), 5u);
}

TEST_F(RelayListAdoption, TheCoordinatorFailingToStoreIsNotStored) {
  pin_root();
  // Comes after pinning, so that the refused writes hit the adoption and not the setup.
  t::refuse_kv_writes(db, "relay_list%");
  EXPECT_EQ(adopt({list(3, 1)}), (ListAdoption{Refusal::NotStored}));
  EXPECT_EQ(relay_coordinator::last_sync(db), SyncOutcome::StoreFailed);
  EXPECT_EQ(confirmations(), std::nullopt);
}

// Once the coordinator holds the list, a failed write of the confirmations must not turn the
// adoption into a refusal: the refresh would then hand its first body over the list just stored.
TEST_F(RelayListAdoption, ConfirmationsThatCannotBeWrittenStillAdopt) {
  pin_root();
  auto agreed = list(4, 1);
  t::refuse_kv_writes(db, kConfirmationsKey);
  ::testing::internal::CaptureStderr();
  // The minority copy comes first on purpose: falling back to the first body would store the wrong
  // list, and the check of the stored bytes would show it.
  auto adoption = adopt({list(4, 1, true), agreed, agreed});
  const std::string said = ::testing::internal::GetCapturedStderr();

  ASSERT_NE(adoption.adopted(), nullptr);
  EXPECT_EQ(adoption.adopted()->agreeing, 2u);
  EXPECT_EQ(stored_list(), base::as_text(agreed));
  EXPECT_EQ(relay_coordinator::last_sync(db), SyncOutcome::Updated);
  EXPECT_EQ(confirmations(), std::nullopt);
  EXPECT_TRUE(said.starts_with("[lan] relay list epoch 4 version 1 adopted")) << said;
  // One newline means the failed write is reported within a single log line.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(RelayListAdoption, EntryPointsOfTheListThatVerifiesNow) {
  EXPECT_EQ(entry_points(db, kNow), std::vector<std::string>{});
  pin_root();
  endpoints = {st::endpoint("a", "https://a.list.test//"), st::endpoint("b", ""),
               st::endpoint("c", "https://c.list.test"), st::endpoint("d", "https://a.list.test"),
               st::endpoint("e", "https://A.list.test/")};
  endpoints[1].onion = "http://bbbb.onion";
  ASSERT_NE(adopt({list(2, 1)}).adopted(), nullptr);
  EXPECT_EQ(entry_points(db, kNow),
            (std::vector<std::string>{"https://a.list.test", "https://c.list.test",
                                      "https://A.list.test"}));
  // The stored list is checked again at the hour asked, so an expired one yields nothing although
  // it is still in the database.
  EXPECT_EQ(entry_points(db, 2'000'000'001), std::vector<std::string>{});
}

}  // namespace
}  // namespace messenger_app::first_contact
