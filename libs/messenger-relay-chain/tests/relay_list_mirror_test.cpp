/*
 * Checks how a relay takes over a signed relay list, stores it and hands it out again. Lists built
 * here are offered as JSON bytes to accept_list_bytes_in_view, which judges them at a given time
 * and chain view and stores the list with an (epoch, version) floor. Later servable_list_in_view
 * judges the stored bytes afresh, so a list that was accepted can still be refused when served.
 * mirror_cycle puts the HTTP fetch in front of this, and is run against a fake registry and the
 * real clock.
 */
#include "messenger_relay_server/relay_list_mirror.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "descriptor_fixture.h"
#include "fake_registry.h"
#include "http/server/content_coding.h"
#include "json/codec.h"
#include "messenger_registration/relay_list_cap.h"
#include "messenger_registration/relay_list_tag.h"
#include "messenger_registration/relays.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/env.h"
#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/testing/relay_fixture.h"
#include "sqlite/connection.h"

namespace messenger_relay_server {
namespace {

namespace mirror = relay_list_mirror;
using descriptor_testing::private_store;
using messenger_registration::relays::RelayEndpoint;
using messenger_registration::relays::SignedRelayListV2;
using mirror::ChainView;
using ListKind = mirror::ListRefusal::Kind;

// The window is one day long (86400 seconds) and kNow lies 40000 seconds inside it. The expected
// texts spell these limits out as numbers and as UTC times, so a change here has to be carried
// into them.
constexpr int64_t kFrom = 1700000000;
constexpr int64_t kUntil = 1700086400;
constexpr int64_t kNow = 1700040000;

// With placed set, the public key and the placement id are both filled with 0x5a, and the texts
// below count such an endpoint as one window placement.
RelayEndpoint endpoint(std::string label, bool placed = false) {
  RelayEndpoint e;
  e.label = std::move(label);
  e.https = "https://" + e.label + ".test";
  if (placed) {
    e.relay_pubkey = base::Bytes(32, 0x5a);
    e.placement_id.fill(0x5a);
  }
  return e;
}

// Builds a list whose window opens at the delegation's not_before and closes at its own
// expires_at. The delegation runs 1000 seconds longer, so at kUntil + 1 it is the list that has
// expired and not the delegation. Epoch and chain id each appear twice and are set to the same
// value.
SignedRelayListV2 list_of(uint64_t epoch, uint32_t version, std::vector<RelayEndpoint> endpoints) {
  SignedRelayListV2 list;
  list.list.chain_id = "testnet";
  list.list.version = version;
  list.list.endpoints = std::move(endpoints);
  list.epoch = epoch;
  list.expires_at = kUntil;
  list.delegation.epoch = epoch;
  list.delegation.not_before = kFrom;
  list.delegation.not_after = kUntil + 1000;
  list.delegation.chain_id = "testnet";
  return list;
}

// The same encoding is used for offering and for comparing, so the equality checks below show that
// the store keeps the offered bytes unchanged.
std::string bytes_of(const SignedRelayListV2& list) { return wire_json::to_json(list); }

// Without further arguments a list is judged at kNow, for a network with no window and a relay
// that knows no tip. On success the value is the number of endpoints, as in the checks for 1, 2
// and 0.
base::Result<uint64_t, mirror::ListRefusal> offer(RelayStore& store, const SignedRelayListV2& list,
                                                  int64_t now = kNow, ChainView view = {}) {
  return mirror::accept_list_bytes_in_view(store, base::as_bytes(bytes_of(list)), now, view);
}

TEST(RelayListMirror, AcceptanceChecksInOrder) {
  // ChainView holds the window's end first and the tip second: here the tip 50 lies before the end
  // 100, so the window is open. Without a tip the window counts as closed.
  const ChainView open{100, 50};
  const ChainView no_tip{100, std::nullopt};
  // Both endpoints are named as disabled, so none is left to use. This is refused even in an open
  // window, whereas a list with no endpoints at all is accepted there, as the serving test shows.
  auto disabled = list_of(1, 1, {endpoint("r1"), endpoint("r2")});
  disabled.disabled_relays = {"r1", "r2"};
  struct Case {
    const char* name;
    std::string body;
    int64_t now;
    ChainView view;
    std::optional<ListKind> refusal;
    std::string detail;
  };
  const Case cases[] = {
      {"not a list", "{\"list\":1}", kNow, {}, ListKind::Unparsable, "not a SignedRelayListV2"},
      {"all disabled, window open", bytes_of(disabled), kNow, open, ListKind::NoEndpoints,
       "the list names no endpoints"},
      {"empty, window closed", bytes_of(list_of(1, 1, {})), kNow, {}, ListKind::NoEndpoints,
       "the list names no endpoints"},
      {"not yet valid", bytes_of(list_of(1, 1, {endpoint("r1")})), kFrom - 1, {},
       ListKind::NotYetValid,
       "the list is not valid yet (its window has not opened) — valid_from=1700000000 "
       "(2023-11-14T22:13:20Z); the cached list is kept"},
      {"expired", bytes_of(list_of(1, 1, {endpoint("r1")})), kUntil + 1, {}, ListKind::Expired,
       "the list has already expired — valid_until=1700086400 (2023-11-15T22:13:20Z); the cached "
       "list is kept"},
      {"placements without a tip", bytes_of(list_of(1, 1, {endpoint("r1", true)})), kNow, no_tip,
       ListKind::WindowClosed,
       "D-374 window closed: the list carries window placements and the window is not open at "
       "this relay's chain height — 1 window placement(s), this relay does not know its chain "
       "height (fail-closed); nothing is cut out of a signed list, the cached list is kept"},
      {"valid from, first second", bytes_of(list_of(1, 1, {endpoint("r1")})), kFrom, {},
       std::nullopt, ""},
  };
  // Each case gets a store of its own, so no list accepted earlier can turn a refusal into one for
  // not being newer.
  for (const auto& c : cases) {
    auto store = private_store();
    auto result = mirror::accept_list_bytes_in_view(store, base::as_bytes(c.body), c.now, c.view);
    ASSERT_EQ(result.has_value(), !c.refusal) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().kind, *c.refusal) << c.name;
      EXPECT_EQ(result.error().detail(), c.detail) << c.name;
      // A refused list leaves no trace: the store was empty before and has no cached list
      // afterwards.
      EXPECT_EQ(store.get_meta(mirror::kCachedKey).value(), std::nullopt) << c.name;
    }
  }
  auto store = private_store();
  // Both ends of the window belong to it: kFrom and kUntil are accepted, while kFrom - 1 and
  // kUntil + 1 are refused.
  EXPECT_EQ(offer(store, list_of(1, 1, {endpoint("r1")}), kUntil).value(), 1u);  // last second
}

TEST(RelayListMirror, OnlyNewerListsReplaceTheCachedOne) {
  auto store = private_store();
  // Sets the floor at epoch 5, version 3, which the cases below are measured against.
  ASSERT_EQ(offer(store, list_of(5, 3, {endpoint("r1"), endpoint("r2")})).value(), 2u);
  struct Case {
    uint64_t epoch;
    uint32_t version;
    bool stored;
  };
  // Epoch is compared first and version only within the same epoch. So 4/9 loses to 5/3 and 6/0
  // beats 5/4. The cases share one store and their order matters: 5/9 would be newer than 5/4, but
  // 6/0 has been stored before it.
  for (const Case& c : {Case{5, 3, false}, Case{4, 9, false}, Case{5, 2, false}, Case{5, 4, true},
                        Case{6, 0, true}, Case{5, 9, false}}) {
    auto result = offer(store, list_of(c.epoch, c.version, {endpoint("r1")}));
    EXPECT_EQ(result.has_value(), c.stored) << c.epoch << "/" << c.version;
    if (!result) {
      EXPECT_EQ(result.error().kind, ListKind::NotNewer);
    }
  }
  // The last accepted list is the one held; the refused 5/9 after it has not overwritten it.
  EXPECT_EQ(std::string(base::as_text(*store.get_meta(mirror::kCachedKey).value())),
            bytes_of(list_of(6, 0, {endpoint("r1")})));
  // A floor of another length lets any valid list in.
  ASSERT_TRUE(store.put_meta(mirror::kFloorKey, base::Bytes(15, 0xff)));
  EXPECT_TRUE(offer(store, list_of(1, 1, {endpoint("r9")})).has_value());
}

TEST(RelayListMirror, AListAndItsFloorAreWrittenTogether) {
  // The database has to be a file, because a second connection opens it below. The process id
  // keeps parallel runs apart, and the directory is cleared first in case an earlier run left one
  // of the same name.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("relay-list-floor-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "relay.db").string();
  {
    auto store =
        RelayStore::open(path, {}, messenger_relay_store::RelayMode::Public, std::nullopt).value();
    const auto cached = list_of(5, 3, {endpoint("r1")});
    ASSERT_TRUE(offer(store, cached));
    // The store refuses the floor's row: neither the list nor its floor may change.
    auto inspector = sqlite::Connection::open(path).value();
    // The trigger aborts only the insert of the floor's row. The list's own row could still be
    // written, so the old list surviving below shows that both writes stand or fall together.
    ASSERT_TRUE(inspector.execute(
        "CREATE TRIGGER refuse_floor BEFORE INSERT ON relay_meta WHEN NEW.key = '" +
        std::string(mirror::kFloorKey) + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    auto refused = offer(store, list_of(6, 0, {endpoint("r2")}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ListKind::StoreRefused);
    EXPECT_EQ(std::string(base::as_text(*store.get_meta(mirror::kCachedKey).value())),
              bytes_of(cached));
    ASSERT_TRUE(inspector.execute("DROP TRIGGER refuse_floor;"));
    // Once the store takes writes again, the newer list and then its floor hold.
    ASSERT_TRUE(offer(store, list_of(6, 0, {endpoint("r2")})));
    // This shows that the floor moved along with the list: 5/9 would be newer than the old floor
    // 5/3 and is refused only against 6/0.
    EXPECT_EQ(offer(store, list_of(5, 9, {endpoint("r1")})).error().kind, ListKind::NotNewer);
  }
  // The store and the inspecting connection are closed at the end of the inner block, before their
  // files are removed.
  std::filesystem::remove_all(dir);
}

TEST(RelayListMirror, ServingJudgesTheStoredListNow) {
  auto store = private_store();
  auto served = mirror::servable_list_in_view(store, kNow, {});
  EXPECT_EQ(served.error().reason(), "no signed relay list cached on this relay yet");

  auto list = list_of(3, 2, {endpoint("r1")});
  ASSERT_TRUE(offer(store, list));
  auto ok = mirror::servable_list_in_view(store, kNow, {}).value();
  EXPECT_EQ(ok.bytes, bytes_of(list));
  // An ordinary list has no state; the value is set only for the list without endpoints further
  // down.
  EXPECT_EQ(ok.state, std::nullopt);
  // The stored list has not changed since it was accepted. Only the time passed in differs, and
  // each refusal names the limit, epoch and version of the list it holds back.
  EXPECT_EQ(mirror::servable_list_in_view(store, kUntil + 1, {}).error().reason(),
            "signed relay list expired at 2023-11-15T22:13:20Z (valid_until=1700086400, epoch=3, "
            "version=2); waiting for a newer one from the registry");
  EXPECT_EQ(mirror::servable_list_in_view(store, kFrom - 1, {}).error().reason(),
            "signed relay list is not valid until 2023-11-14T22:13:20Z (valid_from=1700000000, "
            "epoch=3, version=2); it will be served once its window opens");

  // No endpoints: a state while the window is open, refused once the tip reaches its end.
  auto empty_store = private_store();
  // An accepted list may have no endpoints while the window is open, so the value 0 here is a
  // success and not a failure.
  ASSERT_EQ(offer(empty_store, list_of(1, 1, {}), kNow, {100, 99}).value(), 0u);
  auto state = mirror::servable_list_in_view(empty_store, kNow, {100, 99}).value();
  EXPECT_EQ(state.state, "no-chain-relays-yet");
  // The window's end does not belong to it: with the end at 100, tip 99 is open and tip 100 is
  // closed.
  EXPECT_EQ(mirror::servable_list_in_view(empty_store, kNow, {100, 100}).error().reason(),
            "the cached signed relay list names no endpoints (epoch=1, version=1) and the D-374 "
            "window is not open at a known chain height; waiting for a list that names relays");

  auto placed_store = private_store();
  ASSERT_TRUE(offer(placed_store, list_of(2, 1, {endpoint("p", true)}), kNow, {100, 10}));
  EXPECT_TRUE(mirror::servable_list_in_view(placed_store, kNow, {100, 10}).has_value());
  // The list was accepted in an open window, but the view now has no window at all. A known tip
  // does not help then, and the placements are refused.
  EXPECT_EQ(mirror::servable_list_in_view(placed_store, kNow, {std::nullopt, 10}).error().reason(),
            "D-374 window closed: the cached signed relay list carries 1 window placement(s) "
            "(epoch=2, version=1) and tip=10, this network has no D-374 window; waiting for an "
            "anchored list from the registry");
  EXPECT_EQ(mirror::window_closed_why({100, 100}), "tip=100, window end 100: the window is closed");

  // Written straight into the store, past the acceptance checks, because a body that is no list
  // would not get in through them.
  ASSERT_TRUE(store.put_meta(mirror::kCachedKey, base::as_bytes("garbage")));
  EXPECT_EQ(mirror::servable_list_in_view(store, kNow, {}).error().kind,
            mirror::ServeRefusal::Kind::Unparsable);
}

TEST(RelayListMirror, UtcTextAndViewForms) {
  struct Case {
    int64_t secs;
    const char* text;
  };
  // The cases sit on edges of the calendar: the last second of a day, a leap day in a year
  // divisible by 400, and times before 1970. For -1 the day has to be rounded down, to day -1 and
  // second 86399; cutting towards zero would give day 0.
  for (const Case& c : {Case{0, "1970-01-01T00:00:00Z"}, Case{86399, "1970-01-01T23:59:59Z"},
                        Case{-1, "1969-12-31T23:59:59Z"}, Case{951782400, "2000-02-29T00:00:00Z"},
                        Case{1700000000, "2023-11-14T22:13:20Z"},
                        Case{-62135596800, "0001-01-01T00:00:00Z"}}) {
    EXPECT_EQ(mirror::utc_rfc3339(c.secs), c.text) << c.secs;
  }
  EXPECT_EQ((ChainView{100, std::nullopt}.debug()), "ChainView { window_until: Some(100), tip: None }");
  EXPECT_EQ((ChainView{std::nullopt, 7}.debug()), "ChainView { window_until: None, tip: Some(7) }");
}

TEST(RelayListMirror, CyclesFetchStoreAndCount) {
  registry_testing::FakeRegistry registry;
  auto store = memory_store();
  auto client = http::Client::create({}).value();
  const std::string url = registry.base() + "/v1/registry/relay-list";
  // Valid around the real clock, which the cycles read.
  auto list = list_of(1, 1, {endpoint("r1"), endpoint("r2")});
  // mirror_cycle takes no time argument, so the fixed window of list_of would not do. This one
  // runs from 0 to a day from now.
  list.delegation.not_before = 0;
  list.expires_at = list.delegation.not_after = static_cast<int64_t>(now_secs()) + 86400;
  // Its epoch 2 is newer than the list held by then, so the refusal can only come from its expiry
  // at second 1000.
  auto expired = list_of(2, 1, {endpoint("r1")});
  expired.delegation.not_before = 0;
  expired.expires_at = 1000;
  // The answers are handed out in the order they are queued, one for each of the four cycles: a
  // failure, a new list, the same list again, and an expired one.
  registry.answer(registry_testing::kRelayList, 503, "down");
  registry.answer(registry_testing::kRelayList, 200, bytes_of(list));
  registry.answer(registry_testing::kRelayList, 200, bytes_of(list));
  registry.answer(registry_testing::kRelayList, 200, bytes_of(expired));

  // The counter is shared with other tests in the process, so only its growth is checked.
  uint64_t expired_before = counters().list_accept_expired_refusals.load();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 4; ++i) mirror::mirror_cycle(client, url, store);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "relay-list mirrored: 2 endpoint(s)\n");
  // The first error line is compared exactly, which also shows that the failed fetch came first.
  // The later lines are only searched for.
  EXPECT_EQ(err.substr(0, err.find('\n') + 1), "relay-list fetch failed (will retry): HTTP 503\n");
  EXPECT_NE(err.find("relay-list not accepted: (epoch, version) is not newer than what is "
                     "already cached\n"),
            std::string::npos);
  EXPECT_NE(err.find("relay-list not accepted: the list has already expired — valid_until=1000 "
                     "(1970-01-01T00:16:40Z); the cached list is kept\n"),
            std::string::npos);
  // Four cycles add one: the failed fetch and the list that is not newer are not counted as
  // expired.
  EXPECT_EQ(counters().list_accept_expired_refusals.load(), expired_before + 1);
  EXPECT_GT(counters().mirror_last_ok.load(), 1700000000u);
  auto served = store->locked([](RelayStore& s) {
    return mirror::servable_list_in_view(s, static_cast<int64_t>(now_secs()), ChainView{});
  });
  ASSERT_TRUE(served.has_value());
  // The failed fetch and the refused lists left the held list as it was.
  EXPECT_EQ(served->bytes, bytes_of(list));
}

// Once a list is held, each cycle names its tag: the registry's 304 keeps the held list, costs no
// body and counts as a fresh mirror; a new list is fetched whole again.
TEST(RelayListMirror, CyclesNameTheHeldListSoAnUnchangedOneCostsNoBody) {
  registry_testing::FakeRegistry registry;
  auto store = memory_store();
  auto client = http::Client::create({}).value();
  const std::string url = registry.base() + "/v1/registry/relay-list";
  // Works on its own copy and replaces the fixed window with one around the real clock. Each
  // result is encoded once and kept, because a second call could read a later time and give other
  // bytes, and with them another tag.
  auto valid_now = [](SignedRelayListV2 list) {
    list.delegation.not_before = 0;
    list.expires_at = list.delegation.not_after = static_cast<int64_t>(now_secs()) + 86400;
    return list;
  };
  const std::string first = bytes_of(valid_now(list_of(1, 1, {endpoint("r1")})));
  const std::string second = bytes_of(valid_now(list_of(2, 1, {endpoint("r1"), endpoint("r2")})));
  registry.answer(registry_testing::kRelayList, 200, first);
  registry.answer(registry_testing::kRelayList, 304, "");
  registry.answer(registry_testing::kRelayList, 200, second);

  ::testing::internal::CaptureStdout();
  mirror::mirror_cycle(client, url, store);
  // Set to 0 so that the time seen after the next cycle can come only from the 304 answer.
  counters().mirror_last_ok.store(0);
  mirror::mirror_cycle(client, url, store);
  EXPECT_GT(counters().mirror_last_ok.load(), 1700000000u);
  mirror::mirror_cycle(client, url, store);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "relay-list mirrored: 1 endpoint(s)\nrelay-list mirrored: 2 endpoint(s)\n");

  const auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The store is empty at the first request, so there is no tag to name.
  EXPECT_FALSE(seen[0].headers.contains("if-none-match"));
  const std::string first_tag =
      messenger_registration::relays::relay_list_tag(base::as_bytes(first));
  EXPECT_EQ(seen[1].headers.at("if-none-match"), first_tag);
  // The third request still names the first list: the 304 kept it, and the second list arrives
  // only as the answer to this request.
  EXPECT_EQ(seen[2].headers.at("if-none-match"), first_tag);
  auto served = store->locked([](RelayStore& s) {
    return mirror::servable_list_in_view(s, static_cast<int64_t>(now_secs()), ChainView{});
  });
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->bytes, second);
}

// A list that names a roster of 30,000 relays is larger than the base cap: the mirror, whose
// verified roster holds them, offers to take it compressed, reads it decoded past 16 MiB from a
// small answer, and serves the very bytes.
TEST(RelayListMirror, AListNamingThirtyThousandRelaysIsReadCompressed) {
  constexpr size_t kRelays = 30000;
  membership::VerifiedRoster roster;
  std::vector<RelayEndpoint> endpoints;
  for (size_t i = 0; i < kRelays; ++i) {
    membership::IdentityKey key{};
    // Spreads the three low bytes of i over the key and adds a different offset at each position.
    // 30000 is below 2^24, so no two keys are equal. For i = 30000 (0x7530) the first byte is 0x30
    // + 1 = 49 and the second 0x75 + 32 = 149.
    for (size_t b = 0; b < key.size(); ++b) key[b] = uint8_t((i >> (8 * (b % 3))) + 31 * b + 1);
    roster.members.push_back(key);
    RelayEndpoint e = endpoint("relay-" + std::to_string(i));
    // The names repeat after 400, 60 and 40 relays, which leaves the list plenty of repetition to
    // compress.
    e.operator_id = "operator-" + std::to_string(i % 400);
    e.provider_id = "provider-" + std::to_string(i % 60);
    e.geo = "geo-" + std::to_string(i % 40);
    e.relay_pubkey.assign(key.begin(), key.end());
    // The product is cut to one byte, so i = 37 gives 259 and fills the field with 3.
    e.tls_spki.assign(91, uint8_t(i * 7));
    // Differs from the key in each byte, as x ^ 0x5a is not equal to x; in the placed endpoints of
    // the other tests the two hold the same bytes.
    for (size_t b = 0; b < e.placement_id.size(); ++b) e.placement_id[b] = uint8_t(key[b] ^ 0x5a);
    endpoints.push_back(std::move(e));
  }
  // Has to come before the cycle, because the list is too large for the base cap and the allowance
  // for more rests on the verified roster.
  membership::note_verified_roster(roster);
  auto list = list_of(3, 1, std::move(endpoints));
  list.delegation.not_before = 0;
  list.expires_at = list.delegation.not_after = static_cast<int64_t>(now_secs()) + 86400;
  const std::string bytes = bytes_of(list);
  // Guards the premise of the test: a list within the base cap would pass without any of what is
  // tested here.
  ASSERT_GT(bytes.size(), messenger_registration::relays::kRelayListBaseCap);
  const std::string wire = http::server::compressed(bytes).value();
  EXPECT_LT(wire.size() * 2, bytes.size());

  registry_testing::FakeRegistry registry;
  // The body is already compressed, so the header has to name the coding, or the mirror would read
  // the compressed bytes as the list itself.
  registry.answer(registry_testing::kRelayList, 200, wire, "Content-Encoding: br\r\n");
  auto store = memory_store();
  ::testing::internal::CaptureStdout();
  mirror::mirror_cycle(http::Client::create({}).value(),
                       registry.base() + "/v1/registry/relay-list", store);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "relay-list mirrored: 30000 endpoint(s)\n");
  ASSERT_EQ(registry.requests().size(), 1u);
  EXPECT_EQ(registry.requests()[0].headers.at("accept-encoding"), "br");
  auto served = store->locked([](RelayStore& s) {
    return mirror::servable_list_in_view(s, static_cast<int64_t>(now_secs()), ChainView{});
  });
  ASSERT_TRUE(served.has_value());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of many megabytes.
  EXPECT_TRUE(served->bytes == bytes);
}

}  // namespace
}  // namespace messenger_relay_server
