// Whether a stored session's device still belongs to its contact, on a real profile database
// with the contact's signed device list cached and asked for again at scripted relays: a device
// the list no longer names loses its sessions, and nothing else does.
#include "messenger_app/screening/device_standing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_app/testing/trust_profile.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

namespace store = messenger_store;
// Handed to the code under test as the current time, so the age of a cached list is exact and does
// not depend on the clock.
constexpr uint64_t kNow = 1'800'000'000;
constexpr std::string_view kMailbox = "mb-anna";

// A device id here is the hex of the device's public key, so these two match the list entries made
// with fills 1 and 2.
const std::string kFirstComputer = base::to_hex(base::Bytes(32, 1));
const std::string kLaptop = base::to_hex(base::Bytes(32, 2));

// Anna's signed list at `version` with the devices whose keys are filled with `fills`.
registration::DeviceList anna_list(uint64_t version, std::vector<uint8_t> fills) {
  // The test pins the public half of this same filled key as Anna's account key, which is what
  // lets the lists check out against it.
  const auto account = core_crypto::testing::filled_key(0x51);
  const auto& key = account.public_key_bytes();
  registration::DeviceList list{.account_pubkey = base::Bytes(key.begin(), key.end()),
                                .version = version};
  for (uint8_t fill : fills)
    list.devices.push_back({.device_pubkey = base::Bytes(32, fill), .prekey_bundle = {fill}});
  // Signed last, when the version and all devices are in place.
  MUST(list.sign(account));
  return list;
}

TEST(DeviceStanding, ALinkedDeviceBelongsWhileTheContactsListNamesIt) {
  // The defaults describe a cached list at version 3 naming both computers, while the relay holds
  // version 4 naming only the first. Each case states just what differs from that.
  struct Case {
    const char* what;
    std::string device;
    bool pinned = true;                 // Anna's account key is known
    bool cached = true;                 // her list naming both devices is cached
    // Has to be at least kContactDeviceListRecheckSecs, or the cases that expect a fresh list
    // would never reach the relay.
    uint64_t fetched_before = 600;      // seconds since that list was fetched
    bool ask = false;                   // the relays may be asked
    // Leaves the laptop out, so in a case where the relay should not be asked, a stray request
    // could also cost the laptop its place and fail the result.
    std::vector<uint8_t> served = {1};  // what the relays hold, at version 4
    bool belongs = true;
  };
  const Case cases[] = {
      {.what = "her primary device, whatever the list", .device = "primary", .ask = true},
      {.what = "a device the cached list names, the relays not asked, that they dropped",
       .device = kLaptop},
      {.what = "a device the fresh list dropped", .device = kLaptop, .ask = true, .belongs = false},
      {.what = "a device the fresh list still names",
       .device = kLaptop,
       .ask = true,
       .served = {1, 2}},
      {.what = "a list fetched a moment ago, not asked again",
       .device = kLaptop,
       .fetched_before = registration::kContactDeviceListRecheckSecs - 1,
       .ask = true},
      {.what = "a device no cached list names",
       .device = base::to_hex(base::Bytes(32, 3)),
       .belongs = false},
      {.what = "no list to hold it against", .device = kLaptop, .cached = false},
      {.what = "no account key to check a list with", .device = kLaptop, .pinned = false},
  };
  // Every case gets a new profile and relay, so neither dropped sessions nor request counts carry
  // over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TrustProfile anna;
    testing::ScriptedRelays relays = testing::scripted_relays(1);
    ASSERT_TRUE(swarm_routing::testing::store_swarm_of_bases(anna.db(), testing::bases_of(relays)));
    relays[0]->answer(200, wire_json::to_json(anna_list(4, c.served)));
    anna.blob("mb:anna", kMailbox);
    const auto& key = core_crypto::testing::filled_key(0x51).public_key_bytes();
    if (c.pinned)
      anna.blob(registration::contact_account_pubkey_key("anna"),
                base::as_text(base::ByteView(key.data(), key.size())));
    if (c.cached) {
      anna.blob(registration::contact_device_list_key("anna"),
                wire_json::to_json(anna_list(3, {1, 2})));
      // For the default age of 600 this stores 1'799'999'400; one second short of the recheck
      // interval is the youngest-side edge, where the cached list must still decide.
      anna.blob(registration::contact_device_list_time_key("anna"),
                std::to_string(kNow - c.fetched_before));
      // The relay's version 4 lies above this mark, so the served list is newer than anything seen
      // before.
      anna.blob(registration::contact_device_list_max_version_key("anna"), "3");
    }
    // The primary and first computer are there to show that dropping one device leaves the others
    // alone. In the first case c.device is "primary" again, and the count of one below expects the
    // second put to replace the first.
    for (const std::string& device : {std::string("primary"), kFirstComputer, c.device})
      MUST(store::put_crypto_session(anna.db(), {.contact_id = "anna",
                                                 .device_id = device,
                                                 .session_id = "s-" + device,
                                                 .session_blob = base::as_bytes(device),
                                                 .trust_state = "Unverified",
                                                 .safety_number_hash = ""}));
    const messenger_relay_client::TransportConfig direct;
    // A null transport stands for relays that may not be asked, leaving only the cached list to
    // judge by.
    EXPECT_EQ(MUST(session_device_belongs_at(anna.db(), "anna", c.device, c.ask ? &direct : nullptr,
                                             kNow, {})),
              c.belongs);
    std::vector<std::string> kept;
    for (const auto& item : MUST(store::list_crypto_sessions_all(anna.db(), "anna")))
      kept.push_back(item.device_id);
    // The check itself removes the sessions: a device that does not belong must have none left,
    // and one that belongs must keep its own.
    EXPECT_EQ(std::ranges::count(kept, c.device) > 0, c.belongs);
    EXPECT_EQ(std::ranges::count(kept, "primary"), 1);
    EXPECT_EQ(std::ranges::count(kept, kFirstComputer), 1);
    // A request is expected only when asking is allowed, the list is old enough and the device is
    // a linked one. The primary case allows asking with a list 600 seconds old and must still send
    // nothing.
    EXPECT_EQ(relays[0]->requests() > 0,
              c.ask && c.fetched_before >= registration::kContactDeviceListRecheckSecs &&
                  c.device != "primary");
  }
}

}  // namespace
}  // namespace messenger_app::messaging
