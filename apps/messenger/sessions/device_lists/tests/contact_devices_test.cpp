// Resolving a contact's devices against scripted relays of the contact's swarm, at an injected
// clock: nothing asked without a pinned key, the hour's cache, the highest version that no
// relay can roll back (nor an unreadable one let through), the best of several answers, and
// the fetch's own verdicts.
#include "messenger_app/registration/contact_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_app/registration/device_list_swarm.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::registration {
namespace {

namespace t = messenger_app::testing;
using core_crypto::signatures::KeyPair;
using core_crypto::testing::filled_key;
using messenger_registration::device_list::DeviceEntry;

constexpr std::string_view kContact = "c-bob";
constexpr std::string_view kMailbox = "mb-contact0000000";
constexpr uint64_t kNow = 1'800'000'000;

// A signed list of `account` at `version` whose devices have keys filled with `fills`.
DeviceList list_of(const KeyPair& account, uint64_t version, std::vector<uint8_t> fills) {
  const auto& key = account.public_key_bytes();
  DeviceList list{.account_pubkey = base::Bytes(key.begin(), key.end()), .version = version};
  for (uint8_t fill : fills) {
    list.devices.push_back(DeviceEntry{.device_pubkey = base::Bytes(32, fill),
                                       .platform = "linux",
                                       .label = "d",
                                       .prekey_bundle = base::Bytes{fill, 0x01}});
  }
  MUST(list.sign(account));
  return list;
}

std::vector<SendTarget> targets(std::vector<uint8_t> fills) {
  std::vector<SendTarget> out;
  for (uint8_t fill : fills) out.push_back({base::to_hex(base::Bytes(32, fill)), {fill, 0x01}});
  return out;
}

class ContactDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(db_, t::bases_of(relays_)));
    // The scripted relays in the order the swarm asks them.
    const auto order = swarm_routing::swarm_bases(db_, kMailbox, false).value();
    ASSERT_EQ(order.size(), 3u);
    for (const auto& base : order) {
      for (auto& relay : relays_) {
        if (relay->base() == base) swarm_.push_back(relay.get());
      }
    }
  }

  void pin_contact() {
    const auto& key = contact_.public_key_bytes();
    t::put(db_, contact_account_pubkey_key(kContact), base::Bytes(key.begin(), key.end()));
  }
  // The cache as an earlier accepted fetch at `at` left it.
  void cache(const DeviceList& list, std::string at, std::string max_version) {
    t::put(db_, contact_device_list_key(kContact), base::as_bytes(wire_json::to_json(list)));
    t::put(db_, contact_device_list_time_key(kContact), base::as_bytes(at));
    t::put(db_, contact_device_list_max_version_key(kContact), base::as_bytes(max_version));
  }
  std::string stored(std::string key) {
    auto blob = messenger_store::get_blob(db_, key);
    return blob ? std::string(base::as_text(*blob)) : "<none>";
  }
  void serve(size_t position, const DeviceList& list) {
    swarm_[position]->answer(200, wire_json::to_json(list));
  }
  int requests() const {
    int n = 0;
    for (const auto& relay : relays_) n += relay->requests();
    return n;
  }
  std::optional<std::vector<SendTarget>> resolve(uint64_t now = kNow) {
    return contact_send_devices_at(db_, kContact, kMailbox, {}, now);
  }

  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
  KeyPair contact_ = filled_key(0x51);
  t::ScriptedRelays relays_ = t::scripted_relays(3);
  std::vector<t::ScriptedRelay*> swarm_;
};

TEST_F(ContactDevices, WithoutAPinnedKeyNothingIsAsked) {
  for (size_t i = 0; i < 3; ++i) serve(i, list_of(contact_, 2, {1, 2}));
  EXPECT_EQ(resolve(), std::nullopt);
  t::put(db_, contact_account_pubkey_key(kContact), base::Bytes{});
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_EQ(requests(), 0);
}

TEST_F(ContactDevices, ADeviceIsFoundByItsIdentityKeyInAListThatStillCounts) {
  // The contact's own device and a linked one, each with the prekey header it publishes.
  auto linked = messenger_crypto::DeviceIdentity::create();
  auto own = messenger_crypto::DeviceIdentity::create();
  DeviceList list = list_of(contact_, 3, {1, 2});
  list.devices[0].prekey_bundle = MUST(own.build_publication(0, 0)).header_blob();
  list.devices[1].prekey_bundle = MUST(linked.build_publication(0, 0)).header_blob();
  MUST(list.sign(contact_));
  const std::string curve = linked.curve25519_b64();
  const std::string device = base::to_hex(base::Bytes(32, 2));

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"no pinned account key", [&] { cache(list, "1", "3"); }, std::nullopt},
      {"the cached list of the pinned key", [&] { pin_contact(); }, device},
      {"a list below the highest version accepted", [&] { cache(list, "1", "4"); }, std::nullopt},
      {"a highest version that is no number, read as 0",
       [&] {
         cache(list, "1", "3");
         t::put(db_, contact_device_list_max_version_key(kContact), base::as_bytes("x"));
       },
       device},
      {"a list whose signature does not verify",
       [&] {
         DeviceList forged = list;
         forged.identity_sig.back() ^= 0x01;
         cache(forged, "1", "3");
       },
       std::nullopt},
      {"no cached list",
       [&] { MUST(messenger_store::delete_blob(db_, contact_device_list_key(kContact))); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    EXPECT_EQ(contact_device_of_curve(db_, kContact, curve), c.found);
  }
  // The contact's other device, and a key no device of the list has.
  cache(list, "1", "3");
  EXPECT_EQ(contact_device_of_curve(db_, kContact, own.curve25519_b64()),
            base::to_hex(base::Bytes(32, 1)));
  EXPECT_EQ(contact_device_of_curve(db_, kContact, "someone else"), std::nullopt);
  EXPECT_EQ(contact_device_of_curve(db_, kContact, ""), std::nullopt);
  EXPECT_EQ(requests(), 0);
}

TEST_F(ContactDevices, AFetchedListIsStoredAndServedForTheNextHour) {
  pin_contact();
  serve(1, list_of(contact_, 3, {1, 2}));
  EXPECT_EQ(resolve(), targets({1, 2}));
  EXPECT_EQ(requests(), 3);
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), std::to_string(kNow));
  EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "3");
  EXPECT_EQ(stored(contact_device_list_key(kContact)),
            wire_json::to_json(list_of(contact_, 3, {1, 2})));

  // The relays now hold a newer list, unseen until the hour is over.
  serve(1, list_of(contact_, 4, {1, 2, 3}));
  EXPECT_EQ(resolve(kNow + 3'599), targets({1, 2}));
  EXPECT_EQ(requests(), 3);
  EXPECT_EQ(resolve(kNow + 3'600), targets({1, 2, 3}));
  EXPECT_EQ(requests(), 6);
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), std::to_string(kNow + 3'600));
}

TEST_F(ContactDevices, TheFetchTimeReadsAsSignedDecimalAndAnythingElseAsZero) {
  pin_contact();
  serve(0, list_of(contact_, 9, {7}));
  struct Case {
    std::string at;
    bool fresh;
  };
  const Case cases[] = {
      {std::to_string(kNow - 3'599), true},
      {"+" + std::to_string(kNow - 100), true},
      {std::to_string(kNow + 50'000), true},  // in the future: fresh
      {"9223372036854775807", true},
      {std::to_string(kNow - 3'600), false},
      {"-9223372036854775808", false},
      {"9223372036854775808", false},  // overflow: 0
      {"", false},
      {"+", false},
      {"-", false},
      {" " + std::to_string(kNow), false},
      {std::to_string(kNow) + "s", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ts \"" + c.at + "\"");
    cache(list_of(contact_, 5, {4}), c.at, "5");
    const int before = requests();
    EXPECT_EQ(resolve(), c.fresh ? targets({4}) : targets({7}));
    EXPECT_EQ(requests() > before, !c.fresh);
  }
}

TEST_F(ContactDevices, ACachedListThatDoesNotDecodeIsFetchedAgain) {
  pin_contact();
  t::put(db_, contact_device_list_key(kContact), base::as_bytes("{not a list"));
  t::put(db_, contact_device_list_time_key(kContact), base::as_bytes(std::to_string(kNow)));
  serve(2, list_of(contact_, 1, {5}));
  EXPECT_EQ(resolve(), targets({5}));
  EXPECT_EQ(requests(), 3);
}

TEST_F(ContactDevices, ARelayServingAnOlderListCannotRollTheContactBack) {
  pin_contact();
  cache(list_of(contact_, 7, {1, 2}), "1000", "7");
  for (size_t i = 0; i < 3; ++i) serve(i, list_of(contact_, 4, {9}));
  EXPECT_EQ(resolve(), targets({1, 2}));
  EXPECT_EQ(requests(), 3);
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), "1000");
  EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "7");
  EXPECT_EQ(stored(contact_device_list_key(kContact)),
            wire_json::to_json(list_of(contact_, 7, {1, 2})));

  // The highest version seen so far is accepted again and renews the hour.
  serve(0, list_of(contact_, 7, {3}));
  EXPECT_EQ(resolve(), targets({3}));
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), std::to_string(kNow));
}

TEST_F(ContactDevices, TheHighestVersionReadsAsUnsignedDecimalAndAnythingElseAsZero) {
  pin_contact();
  for (size_t i = 0; i < 3; ++i) serve(i, list_of(contact_, 4, {9}));
  struct Case {
    std::string max_version;
    bool accepted;
  };
  const Case cases[] = {
      {"4", true},
      {"+3", true},
      {"5", false},
      {"+5", false},
      {"18446744073709551615", false},
      {"-5", true},
      {"18446744073709551616", true},
      {"5x", true},
      {"\xff\x35", true},
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("maxver \"" + c.max_version + "\"");
    cache(list_of(contact_, 2, {1}), "0", c.max_version);
    EXPECT_EQ(resolve(), c.accepted ? targets({9}) : targets({1}));
    EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)),
              c.accepted ? "4" : c.max_version);
  }
}

TEST_F(ContactDevices, AHighestVersionThatCannotBeReadLetsNothingThroughAndStoresNothing) {
  pin_contact();
  cache(list_of(contact_, 2, {1}), "0", "2");
  serve(0, list_of(contact_, 6, {9}));
  // The reads fail from the first answer on, so the highest version is read after the fetch.
  std::optional<t::FailingReads> failing;
  swarm_[0]->before_answer([&] { failing.emplace(db_); });
  EXPECT_EQ(resolve(), targets({1}));
  failing.reset();
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), "0");
  EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "2");
  EXPECT_EQ(stored(contact_device_list_key(kContact)),
            wire_json::to_json(list_of(contact_, 2, {1})));
}

TEST_F(ContactDevices, WithNoRelayAnsweringTheCachedListServesWhateverItsAge) {
  pin_contact();
  for (auto* relay : swarm_) relay->drop();
  EXPECT_EQ(resolve(), std::nullopt);
  cache(list_of(contact_, 3, {1}), "5", "3");
  EXPECT_EQ(resolve(), targets({1}));
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), "5");

  // No swarm at all: nothing asked, the cache answers.
  t::TempDir other_dir;
  auto other = t::scratch_db(other_dir);
  const auto& key = contact_.public_key_bytes();
  t::put(other, contact_account_pubkey_key(kContact), base::Bytes(key.begin(), key.end()));
  EXPECT_EQ(contact_send_devices_at(other, kContact, kMailbox, {}, kNow), std::nullopt);
}

TEST_F(ContactDevices, AStopBeforeTheFetchAsksNothingAndAnswersTheCache) {
  pin_contact();
  cache(list_of(contact_, 3, {1}), "5", "3");
  serve(0, list_of(contact_, 4, {2}));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(contact_send_devices_at(db_, kContact, kMailbox, {}, kNow, stop.get_token()),
            targets({1}));
  EXPECT_EQ(requests(), 0);
  EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "3");
}

// The swarm walk itself, over the same scripted relays.
TEST_F(ContactDevices, AnUnknownDeviceAsksAgainWithinTheHourButNotTwiceInHalfAMinute) {
  const auto recheck = [&](uint64_t now) {
    return recheck_contact_device_list_at(db_, kContact, kMailbox, {}, now);
  };
  serve(1, list_of(contact_, 4, {1, 2}));
  EXPECT_FALSE(recheck(kNow));
  EXPECT_EQ(requests(), 0) << "asked without a pinned key";

  // Ten minutes after the last fetch the cache would still be served, but the list is asked
  // for again and the newer one, which names the linked device, is cached.
  pin_contact();
  cache(list_of(contact_, 3, {1}), std::to_string(kNow - 600), "3");
  EXPECT_TRUE(recheck(kNow));
  EXPECT_EQ(stored(contact_device_list_key(kContact)),
            wire_json::to_json(list_of(contact_, 4, {1, 2})));
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), std::to_string(kNow));
  EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "4");
  const int asked = requests();
  EXPECT_FALSE(recheck(kNow + kContactDeviceListRecheckSecs - 1));
  EXPECT_EQ(requests(), asked);

  // Half a minute later it asks again; an older list is a rollback and stores nothing.
  serve(1, list_of(contact_, 2, {1, 2, 3}));
  EXPECT_FALSE(recheck(kNow + kContactDeviceListRecheckSecs));
  EXPECT_GT(requests(), asked);
  EXPECT_EQ(stored(contact_device_list_key(kContact)),
            wire_json::to_json(list_of(contact_, 4, {1, 2})));
  EXPECT_EQ(stored(contact_device_list_time_key(kContact)), std::to_string(kNow));

  // A list that a send fetched a moment ago holds nothing back, nor does a fetch time in the
  // future: the device that wrote may have been linked since.
  for (const uint64_t fetched_at : {kNow + 59, kNow + 50'000}) {
    cache(list_of(contact_, 4, {1, 2}), std::to_string(fetched_at), "4");
    serve(1, list_of(contact_, 5, {1, 2, 3}));
    const int before_recheck = requests();
    EXPECT_TRUE(recheck(kNow + 60)) << fetched_at;
    EXPECT_GT(requests(), before_recheck);
    EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "5");
    (void)messenger_store::delete_blob(db_, contact_device_list_asked_key(kContact));
  }

  // Relays that do not answer are not asked again within half a minute either.
  for (auto* relay : swarm_) relay->drop();
  const int before = requests();
  EXPECT_FALSE(recheck(kNow + 100));
  EXPECT_GT(requests(), before);
  EXPECT_EQ(stored(contact_device_list_asked_key(kContact)), std::to_string(kNow + 100));
  const int failed = requests();
  EXPECT_FALSE(recheck(kNow + 129));
  EXPECT_EQ(requests(), failed);
  EXPECT_FALSE(recheck(kNow + 130));
  EXPECT_GT(requests(), failed);
  EXPECT_EQ(stored(contact_device_list_max_version_key(kContact)), "5");
}

// Before a linked device's message is taken the list is asked for again, unless a list was
// accepted or asked for in the last half minute: a device the contact removed writes for half a
// minute at most, not for the cached list's hour.
TEST_F(ContactDevices, ALinkedDevicesMessageHasTheListAskedForAgainUnlessOneCameLately) {
  struct Case {
    const char* what;
    bool pinned;
    std::optional<uint64_t> accepted_before;  // seconds before now of the cached list's fetch
    std::optional<uint64_t> asked_before;     // of the last question
    bool relays_answer;
    bool asks;
    bool accepted;
  };
  constexpr uint64_t kLately = kContactDeviceListRecheckSecs;
  const Case cases[] = {
      {"no pinned account key", false, 600, std::nullopt, true, false, false},
      {"a list accepted ten minutes ago", true, 600, std::nullopt, true, true, true},
      {"a list accepted a moment ago", true, kLately - 1, std::nullopt, true, false, false},
      {"a list accepted half a minute ago", true, kLately, std::nullopt, true, true, true},
      {"a question a moment ago", true, 600, kLately - 1, true, false, false},
      {"a question half a minute ago", true, 600, kLately, true, true, true},
      {"relays that do not answer", true, 600, std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& key :
         {contact_account_pubkey_key(kContact), contact_device_list_asked_key(kContact)})
      (void)messenger_store::delete_blob(db_, key);
    if (c.pinned) pin_contact();
    cache(list_of(contact_, 3, {1, 2}), std::to_string(kNow - *c.accepted_before), "3");
    if (c.asked_before)
      t::put(db_, contact_device_list_asked_key(kContact),
             base::as_bytes(std::to_string(kNow - *c.asked_before)));
    for (auto* relay : swarm_) {
      if (c.relays_answer)
        relay->answer(404, "");
      else
        relay->drop();
    }
    if (c.relays_answer) serve(1, list_of(contact_, 4, {1}));
    const int before = requests();
    EXPECT_EQ(reconfirm_contact_device_list_at(db_, kContact, kMailbox, {}, kNow), c.accepted);
    EXPECT_EQ(requests() > before, c.asks);
    EXPECT_EQ(contact_list_names_device(db_, kContact, base::to_hex(base::Bytes(32, 2))),
              c.pinned ? std::optional<bool>(!c.accepted) : std::nullopt);
    EXPECT_EQ(contact_list_names_device(db_, kContact, base::to_hex(base::Bytes(32, 1))),
              c.pinned ? std::optional<bool>(true) : std::nullopt);
    // Only a question that brought no list is stamped: an accepted one holds no stranger's first
    // message back.
    const std::string asked = stored(contact_device_list_asked_key(kContact));
    if (c.asks && !c.accepted) {
      EXPECT_EQ(asked, std::to_string(kNow));
    } else if (!c.asked_before) {
      EXPECT_EQ(asked, "<none>");
    }
  }
}

// A list that leaves out a device drops the contact's sessions with it, and only with it, and
// marks the contact; a list that keeps every device marks nothing.
TEST_F(ContactDevices, AnAcceptedListThatLeavesADeviceOutDropsItsSessions) {
  const auto session = [&](std::string_view device, std::string_view id) {
    MUST(messenger_store::put_crypto_session(db_, {.contact_id = kContact,
                                                   .device_id = device,
                                                   .session_id = id,
                                                   .session_blob = base::as_bytes(id),
                                                   .trust_state = "Unverified",
                                                   .safety_number_hash = ""}));
  };
  const auto devices = [&] {
    std::vector<std::string> out;
    for (const auto& item : MUST(messenger_store::list_crypto_sessions_all(db_, kContact)))
      out.push_back(item.device_id);
    std::ranges::sort(out);
    return out;
  };
  const std::string one = base::to_hex(base::Bytes(32, 1));
  const std::string two = base::to_hex(base::Bytes(32, 2));
  pin_contact();
  cache(list_of(contact_, 3, {1, 2}), "0", "3");
  session("primary", "s0");
  session(one, "s1");
  session(two, "s2");
  session(two, "s3");

  serve(1, list_of(contact_, 4, {1, 2, 3}));
  EXPECT_EQ(resolve(), targets({1, 2, 3}));
  EXPECT_EQ(devices(), (std::vector<std::string>{one, two, two, "primary"}));
  EXPECT_FALSE(contact_dropped_devices(db_, kContact));

  serve(1, list_of(contact_, 5, {1, 3}));
  EXPECT_EQ(resolve(kNow + kContactDeviceListTtlSecs), targets({1, 3}));
  EXPECT_EQ(devices(), (std::vector<std::string>{one, "primary"}));
  EXPECT_TRUE(contact_dropped_devices(db_, kContact));
}

class DeviceListFetch : public ContactDevices {
 protected:
  std::vector<messenger_relay_client::RelayClient> clients() {
    std::vector<messenger_relay_client::RelayClient> out;
    for (auto* relay : swarm_) {
      out.push_back(messenger_relay_client::RelayClient::with_transport(relay->base(), {}).value());
    }
    return out;
  }
  base::Result<DeviceList, std::string> fetch() {
    const auto& key = contact_.public_key_bytes();
    return fetch_device_list_over_swarm(clients(), base::ByteView(key.data(), key.size()));
  }
};

TEST_F(DeviceListFetch, TheHighestVersionWinsAndOnATieTheFirst) {
  serve(0, list_of(contact_, 3, {1}));
  serve(2, list_of(contact_, 5, {2}));
  EXPECT_EQ(fetch().value(), list_of(contact_, 5, {2}));

  serve(0, list_of(contact_, 5, {3}));
  EXPECT_EQ(fetch().value(), list_of(contact_, 5, {3}));
  const std::string head = swarm_[2]->received().back().head;
  EXPECT_EQ(head.substr(0, head.find("\r\n")),
            "GET /v1/devicelist/" + base::to_hex(contact_.public_key_bytes()) + " HTTP/1.1");
}

TEST_F(DeviceListFetch, OnlyTheLastFailureIsReported) {
  const auto stranger = list_of(filled_key(0x52), 9, {1});
  DeviceList forged = list_of(contact_, 9, {1});
  forged.devices[0].label = "changed after signing";
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> answers;  // status 0: connection dropped
    std::string error;
  };
  const Case cases[] = {
      {"404 everywhere", {{404, ""}, {404, ""}, {404, ""}}, "Malformed"},
      {"last one down", {{404, ""}, {503, ""}, {0, ""}}, "RelayUnavailable"},
      {"other account",
       {{0, ""}, {404, ""}, {200, wire_json::to_json(stranger)}},
       "device-list account mismatch"},
      {"forged",
       {{0, ""}, {0, ""}, {200, wire_json::to_json(forged)}},
       "device-list failed signature/structural verification"},
      {"no list", {{0, ""}, {0, ""}, {200, "[]"}}, "device-list did not decode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < 3; ++i) swarm_[i]->answer(c.answers[i].first, c.answers[i].second);
    auto fetched = fetch();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error(), c.error);
  }

  // A 404 beside a valid list is no failure.
  swarm_[1]->answer(404, "");
  serve(2, list_of(contact_, 2, {4}));
  EXPECT_EQ(fetch().value(), list_of(contact_, 2, {4}));

  const auto& key = contact_.public_key_bytes();
  EXPECT_EQ(fetch_device_list_over_swarm({}, base::ByteView(key.data(), key.size())).error(),
            "device-list: no swarm member had it");
}

// The relays are asked side by side: a stop raised while one answers ends the fetch without the
// list it had found.
TEST_F(DeviceListFetch, AStopEndsTheFetchWithoutAList) {
  serve(0, list_of(contact_, 3, {1}));
  std::stop_source stop;
  swarm_[0]->before_answer([&] { stop.request_stop(); });
  const auto& key = contact_.public_key_bytes();
  auto fetched = fetch_device_list_over_swarm(clients(), base::ByteView(key.data(), key.size()),
                                              stop.get_token());
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error(), "RelayUnavailable");
}

}  // namespace
}  // namespace messenger_app::registration
