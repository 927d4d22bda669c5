/*
 * Tests the signed list of an account's devices: its encoding, the edits that raise its version
 * and sign it again, the rules verify applies, and when a received list replaces the current one.
 * known_list() is the frozen list parsed from JSON, while empty_list() and list_of() build lists
 * through the real sign and add_device, so most tests depend on these two working. Edits and the
 * accept step are also checked for leaving the list untouched when they refuse.
 */
#include "messenger_registration/device_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/encoding.h"
#include "core_crypto/testing/fixed_keys.h"

namespace {

namespace dl = messenger_registration::device_list;
using dl::DeviceEntry;
using dl::DeviceList;
using dl::DeviceListError;

// Frozen from Python's cryptography: account key seed 32 x 21, version 3, two devices.
constexpr const char* kAccountPublic =
    "884b8857f4eaa1613c61504db34d4beaf346517a0e31de3cddd4d9b4201d9d0b";
// Account key with its length, 8-byte version, 4-byte device count, then each device's key,
// platform, label, added_at and prekey_bundle. Label lengths count UTF-8 bytes: the seven Cyrillic
// letters take 14 (0e). added_at is signed, so -5 is fffffffffffffffb.
constexpr const char* kDevicesCanonical =
    "00000020884b8857f4eaa1613c61504db34d4beaf346517a0e31de3cddd4d9b4201d9d0b000000000000000300"
    "000002000000204141414141414141414141414141414141414141414141414141414141414141000000056c69"
    "6e75780000000ed09dd0bed183d182d0b1d183d0bafffffffffffffffb00000003010203000000204242424242"
    "424242424242424242424242424242424242424242424242424242000000056c696e7578000000046465736b00"
    "0000006553f10000000000";
constexpr const char* kDevicesSig =
    "77563d489a472dd87e85fa51314b1b2f7de00d6b407f7de0f7e2a1f78b7abeb8a61290096b5e4963b538aec8fc"
    "0e4e1c2882c22e7b2baeeb8caeeff2067b370b";
constexpr std::string_view kDevicesJson =
    R"({"account_pubkey":[136,75,136,87,244,234,161,97,60,97,80,77,179,77,75,234,243,70)"
    R"(,81,122,14,49,222,60,221,212,217,180,32,29,157,11],"version":3,"devices":[{"devi)"
    R"(ce_pubkey":[65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65,65)"
    R"(,65,65,65,65,65,65,65,65,65],"platform":"linux","label":"Ноутбук","added_at":-5,)"
    R"("prekey_bundle":[1,2,3]},{"device_pubkey":[66,66,66,66,66,66,66,66,66,66,66,66,6)"
    R"(6,66,66,66,66,66,66,66,66,66,66,66,66,66,66,66,66,66,66,66],"platform":"linux",")"
    R"(label":"desk","added_at":1700000000,"prekey_bundle":[]}],"identity_sig":[119,86,)"
    R"(61,72,154,71,45,216,126,133,250,81,49,75,27,47,125,224,13,107,64,127,125,224,247)"
    R"(,226,161,247,139,122,190,184,166,18,144,9,107,94,73,99,181,56,174,200,252,14,78,)"
    R"(28,40,130,194,46,123,43,174,235,140,174,239,242,6,123,55,11]})";

using core_crypto::testing::filled_key;
// Made from the seed behind the frozen values, so lists signed here can be compared with
// kDevicesSig.
const auto kAccount = filled_key(0x21);

// The fill byte sets both the key and the one-byte prekey_bundle, so different fills give
// different devices. The time is fixed to keep the lists repeatable.
DeviceEntry device(uint8_t fill, std::string label = "dev") {
  return DeviceEntry{base::Bytes(32, fill), "linux", std::move(label), 1700000000, {fill}};
}

DeviceList known_list() { return wire_json::from_json<DeviceList>(kDevicesJson).value(); }

DeviceList empty_list() {
  DeviceList list;
  const auto& key = kAccount.public_key_bytes();
  // Has to come before sign, which refuses a key other than the account's.
  list.account_pubkey.assign(key.begin(), key.end());
  // EXPECT, because ASSERT returns without a value and can't be used in a function that returns a
  // list.
  EXPECT_TRUE(list.sign(kAccount).has_value());
  return list;
}

// Device i has a key of 32 bytes 0x50 + i, which the tests use to name devices: list_of(3) holds
// 0x50, 0x51 and 0x52. Each add raises the version by one, so a longer list is also a newer one.
// Five devices is the most it can build.
DeviceList list_of(size_t devices) {
  auto list = empty_list();
  for (size_t i = 0; i < devices; ++i) {
    EXPECT_TRUE(list.add_device(kAccount, device(uint8_t(0x50 + i))).has_value());
  }
  return list;
}

TEST(DeviceList, BytesSignatureAndJsonMatchAnIndependentSigner) {
  auto list = known_list();
  EXPECT_EQ(base::to_hex(list.canonical_bytes()), kDevicesCanonical);
  EXPECT_EQ(base::to_hex(list.identity_sig), kDevicesSig);
  EXPECT_EQ(wire_json::to_json(list), kDevicesJson);
  EXPECT_TRUE(list.verify());
  auto resigned = list;
  ASSERT_TRUE(resigned.sign(kAccount).has_value());
  // Ed25519 signatures are deterministic, so signing the same bytes again gives the same
  // signature.
  EXPECT_EQ(resigned.identity_sig, list.identity_sig);
  // With no devices: 4 + 32 for the key, 8 for the version and 4 for the count.
  EXPECT_EQ(empty_list().canonical_bytes().size(), 48u);
  // identity_sig is required; a list without it doesn't parse.
  EXPECT_FALSE(
      wire_json::from_json<DeviceList>(R"({"account_pubkey":[],"version":1,"devices":[]})"));
}

TEST(DeviceList, EditsKeepTheirRules) {
  // start builds the list, edit makes one call on it, and an empty error means that the edit must
  // succeed.
  struct Case {
    const char* name;
    std::function<DeviceList()> start;
    std::function<base::Result<void, DeviceListError>(DeviceList&)> edit;
    std::optional<DeviceListError> error;
  };
  const Case cases[] = {
      {"a sixth device", [] { return list_of(5); },
       [](DeviceList& l) { return l.add_device(kAccount, device(0x60)); }, DeviceListError::Full},
      {"a listed device to a full list", [] { return list_of(5); },
       [](DeviceList& l) { return l.add_device(kAccount, device(0x52, "renamed")); }, std::nullopt},
      {"a key of 31 bytes", [] { return list_of(1); },
       [](DeviceList& l) {
         auto d = device(0x60);
         d.device_pubkey.pop_back();
         return l.add_device(kAccount, d);
       },
       DeviceListError::Malformed},
      {"a key of 33 bytes", [] { return list_of(1); },
       [](DeviceList& l) {
         auto d = device(0x60);
         d.device_pubkey.push_back(0);
         return l.add_device(kAccount, d);
       },
       DeviceListError::Malformed},
      {"add with another key", [] { return list_of(1); },
       [](DeviceList& l) { return l.add_device(filled_key(0x22), device(0x60)); },
       DeviceListError::NotAuthorized},
      {"remove with another key", [] { return list_of(1); },
       [](DeviceList& l) { return l.remove_device(filled_key(0x22), base::Bytes(32, 0x50)); },
       DeviceListError::NotAuthorized},
      {"edit of a list without a 32-byte account key",
       [] {
         auto l = list_of(1);
         // The 31-byte account key can't match the signer, so the edit is refused although
         // kAccount made the list.
         l.account_pubkey.pop_back();
         return l;
       },
       [](DeviceList& l) { return l.add_device(kAccount, device(0x60)); },
       DeviceListError::NotAuthorized},
      {"sign with another key", [] { return list_of(1); },
       [](DeviceList& l) { return l.sign(filled_key(0x22)); }, DeviceListError::NotAuthorized},
      {"remove a device not listed", [] { return list_of(2); },
       [](DeviceList& l) { return l.remove_device(kAccount, base::Bytes(32, 0x60)); },
       DeviceListError::DeviceNotInList},
      {"remove by a prefix of a key", [] { return list_of(2); },
       [](DeviceList& l) { return l.remove_device(kAccount, base::Bytes(31, 0x50)); },
       DeviceListError::DeviceNotInList},
      {"remove a listed device", [] { return list_of(3); },
       [](DeviceList& l) { return l.remove_device(kAccount, base::Bytes(32, 0x51)); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto list = c.start();
    const auto before = list;
    auto result = c.edit(list);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      // A refused edit leaves devices, version and signature as they were, so a caller can go on
      // using the list.
      EXPECT_EQ(list, before) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      // A successful edit moves the version up by exactly one and signs the new state, so the
      // caller needn't call sign itself.
      EXPECT_EQ(list.version, before.version + 1) << c.name;
      EXPECT_TRUE(list.verify()) << c.name;
    }
  }
  // The limit of five applies to new keys. A key already listed replaces its entry, so the count
  // stays at five.
  auto full = list_of(5);
  ASSERT_TRUE(full.add_device(kAccount, device(0x52, "renamed")).has_value());
  EXPECT_EQ(full.devices.size(), 5u);
  EXPECT_EQ(full.devices[2].label, "renamed");  // replaced where it stood
  auto three = list_of(3);
  ASSERT_TRUE(three.remove_device(kAccount, base::Bytes(32, 0x51)).has_value());
  EXPECT_EQ(three.devices[0].device_pubkey, base::Bytes(32, 0x50));
  // Removal keeps the order: 0x52 moves from index 2 to index 1.
  EXPECT_EQ(three.devices[1].device_pubkey, base::Bytes(32, 0x52));

  auto top = list_of(1);
  // At the largest value the version stays put. Wrapping round to 0 would make the edited list
  // look older than the one before it.
  top.version = std::numeric_limits<uint64_t>::max();
  ASSERT_TRUE(top.add_device(kAccount, device(0x60)).has_value());
  EXPECT_EQ(top.version, std::numeric_limits<uint64_t>::max());
}

TEST(DeviceList, VerifyRefusesBrokenListsEvenWhenSigned) {
  struct Case {
    const char* name;
    std::function<void(DeviceList&)> change;
    // True signs the list again after the change, so the signature fits and the list's own rules
    // must cause the refusal. False leaves the old signature in place.
    bool resign;
  };
  const Case cases[] = {
      {"six devices", [](DeviceList& l) { l.devices.push_back(device(0x60)); }, true},
      {"one key twice", [](DeviceList& l) { l.devices[1] = l.devices[0]; }, true},
      {"a short device key", [](DeviceList& l) { l.devices[0].device_pubkey.pop_back(); }, true},
      {"a changed label", [](DeviceList& l) { l.devices[0].label = "x"; }, false},
      {"a short signature", [](DeviceList& l) { l.identity_sig.pop_back(); }, false},
      {"an invalid account key", [](DeviceList& l) { l.account_pubkey.assign(32, 0xff); }, false},
  };
  for (const auto& c : cases) {
    // Starts at the limit, so one more device breaks it.
    auto list = list_of(5);
    c.change(list);
    if (c.resign) {
      // Signing succeeds on six devices, a repeated key or a short key: sign doesn't check these
      // rules, verify does.
      ASSERT_TRUE(list.sign(kAccount).has_value()) << c.name;
    }
    EXPECT_FALSE(list.verify()) << c.name;
  }
}

TEST(DeviceList, AcceptsOnlyANewerListOfTheSameAccount) {
  // If current has version v, newer has v + 1 and much_newer v + 2.
  auto current = list_of(2);
  auto newer = current;
  ASSERT_TRUE(newer.add_device(kAccount, device(0x60)).has_value());
  auto much_newer = newer;
  ASSERT_TRUE(much_newer.remove_device(kAccount, base::Bytes(32, 0x50)).has_value());

  auto other_account = much_newer;
  auto other_key = filled_key(0x22);
  const auto& other_public = other_key.public_key_bytes();
  other_account.account_pubkey.assign(other_public.begin(), other_public.end());
  // Copied from much_newer and validly signed by its own key, so neither version nor signature
  // explains the refusal, only the account.
  ASSERT_TRUE(other_account.sign(other_key).has_value());
  auto bad_signature = much_newer;
  // The version is still higher than current's, which leaves the signature as the sole reason to
  // refuse.
  bad_signature.identity_sig[0] ^= 1;
  auto older = list_of(1);
  struct Case {
    const char* name;
    // A reference, so the lists above must outlive the table.
    const DeviceList& received;
  };
  const Case refused[] = {
      {"the same version", current},
      {"a lower version", older},
      {"another account", other_account},
      {"a bad signature", bad_signature},
  };
  for (const auto& c : refused) {
    auto kept = current;
    EXPECT_FALSE(dl::accept_newer(kept, c.received)) << c.name;
    EXPECT_EQ(kept, current) << c.name;
  }
  auto updated = current;
  EXPECT_TRUE(dl::accept_newer(updated, newer));
  EXPECT_EQ(updated, newer);
  EXPECT_TRUE(dl::accept_newer(updated, much_newer));
  // Once much_newer is in place, the earlier list is refused even though its signature is valid.
  EXPECT_FALSE(dl::accept_newer(updated, newer));

  // A superseding list of the same entries replaces one of the same version; another account's
  // key changes nothing.
  auto superseding = current;
  // supersede raises the version and signs again without touching the devices, which is enough for
  // accept_newer to prefer the result.
  ASSERT_TRUE(superseding.supersede(kAccount).has_value());
  EXPECT_EQ(superseding.version, current.version + 1);
  EXPECT_EQ(superseding.devices, current.devices);
  auto replaced = current;
  EXPECT_TRUE(dl::accept_newer(replaced, superseding));
  auto kept = superseding;
  EXPECT_EQ(kept.supersede(other_key).error(), dl::DeviceListError::NotAuthorized);
  EXPECT_EQ(kept, superseding);
}

TEST(DeviceList, ErrorTexts) {
  // The text contains a non-ASCII sign and is compared byte for byte.
  EXPECT_EQ(dl::display(DeviceListError::NotAuthorized), "not authorized (identity key ≠ account)");
  EXPECT_EQ(dl::display(DeviceListError::Full), "device list full (max 5)");
  EXPECT_EQ(dl::display(DeviceListError::DeviceNotInList), "device not in list");
  EXPECT_EQ(dl::display(DeviceListError::Malformed), "malformed device-list data");
}

}  // namespace
