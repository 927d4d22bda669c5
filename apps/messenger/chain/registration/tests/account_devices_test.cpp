// This device's key and the account's device list on a real profile database: the device key
// of a fixed seed and the device-set fingerprint against Python's cryptography and b3sum, seeds
// that are missing, malformed or unreadable, stored lists of another account, the other devices
// as send targets and their Curve25519 keys, removal, and the check of received lists.
#include "messenger_app/registration/account_devices.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

namespace t = messenger_app::testing;
using core_crypto::signatures::KeyPair;
using messenger_registration::device_list::DeviceEntry;

// Ed25519 public key of the secret b3sum("tavrin-msg:v1:device-identity" || 00 01 … 1f), from
// Python's cryptography.
constexpr std::string_view kFixedSeedDeviceKey =
    "3f667129262784a19601c2773658a7d94142d8d76f484b70bbd4a7ce78368db1";

base::Bytes key_bytes(const KeyPair& key) {
  return base::Bytes(key.public_key_bytes().begin(), key.public_key_bytes().end());
}

// Each call creates a new identity, so headers from separate calls carry different Curve25519 keys
// and can be told apart in the results.
base::Bytes header_of_new_account() {
  auto account = messenger_crypto::DeviceIdentity::create();
  return MUST(account.build_publication(0, 0)).header_blob();
}

DeviceEntry device_entry(base::Bytes device_key, base::Bytes header = {}) {
  return {.device_pubkey = std::move(device_key),
          .platform = "linux",
          .label = "другое",
          .added_at = 1'700'000'000,
          .prekey_bundle = std::move(header)};
}

// Each test starts with a fixed identity seed and no device seed: the account key is the same in
// every run, while a device key comes into being on first use unless the test stores a seed.
class AccountDevices : public ::testing::Test {
 protected:
  void SetUp() override { t::put(db_, "identity_seed", t::byte_range(32, 0x40)); }

  KeyPair account() { return MUST(account_identity_seedless(db_)); }

  // A signed list of the account holding `entries`, stored as this device's list.
  DeviceList store_list(std::vector<DeviceEntry> entries) {
    DeviceList list = MUST(local_device_list(db_));
    // The account key is needed for each addition, since the list has to carry the account's
    // signature.
    for (auto& e : entries) MUST(list.add_device(account(), std::move(e)));
    MUST(save_device_list(db_, list));
    return list;
  }

  base::Bytes own_key() {
    // Asking for the key creates and stores a device seed if there is none, so later calls in the
    // same test return the same key.
    const DevicePublicKey key = MUST(device_pubkey(db_));
    return base::Bytes(key.begin(), key.end());
  }

  // Declared before the database because the database is opened inside it; members are destroyed
  // in reverse, so the database closes before the directory goes.
  t::TempDir dir_;
  messenger_store::EncryptedDb db_ = t::scratch_db(dir_);
};

TEST_F(AccountDevices, TheDeviceKeyComesFromItsSeedAndStaysOnceStored) {
  t::put(db_, kDeviceSeedKey, t::byte_range(32));
  EXPECT_EQ(MUST(device_fp_hex(db_)), kFixedSeedDeviceKey);
  EXPECT_EQ(device_fp_hex_if_any(db_), kFixedSeedDeviceKey);
  EXPECT_EQ(base::to_hex(MUST(device_pubkey(db_))), kFixedSeedDeviceKey);

  // A seed of any length but 32 has to behave like a missing one: no key when only looking, a new
  // key when one is demanded.
  struct Case {
    const char* name;
    std::optional<base::Bytes> stored;
  } cases[] = {{"no seed", std::nullopt}, {"a 31-byte seed", t::byte_range(31)},
               {"a 33-byte seed", t::byte_range(33)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t::TempDir dir;
    auto db = t::scratch_db(dir);
    if (c.stored) t::put(db, kDeviceSeedKey, *c.stored);
    // This has to come before device_fp_hex, which stores a seed and would make the lookup
    // succeed.
    EXPECT_FALSE(device_fp_hex_if_any(db));
    const std::string made = MUST(device_fp_hex(db));
    // The 31- and 33-byte seeds share their leading bytes with the fixed seed, so padding or
    // cutting them to size must not pass for a proper seed.
    EXPECT_NE(made, kFixedSeedDeviceKey);
    EXPECT_EQ(messenger_store::get_blob(db, kDeviceSeedKey)->size(), 32u);
    EXPECT_EQ(device_fp_hex_if_any(db), made);
    EXPECT_EQ(MUST(device_fp_hex(db)), made);
  }
}

TEST_F(AccountDevices, ASeedThatCannotBeReadOrStoredGivesNoKeyAndKeepsTheStoredOne) {
  t::put(db_, kDeviceSeedKey, t::byte_range(32));
  {
    // Reads fail only while this object lives; the scope ends before the checks that need the
    // database again.
    t::FailingReads failing(db_);
    EXPECT_FALSE(device_identity(db_));
    EXPECT_FALSE(device_fp_hex_if_any(db_));
  }
  // A failed read must not be mistaken for a missing seed: a new seed written in its place would
  // cost the device its identity.
  EXPECT_EQ(messenger_store::get_blob(db_, kDeviceSeedKey), t::byte_range(32));
  EXPECT_EQ(MUST(device_fp_hex(db_)), kFixedSeedDeviceKey);

  // A new seed that cannot be stored is no key at all, so no caller ever holds a key that the
  // next call would not give again.
  t::TempDir dir;
  auto db = t::scratch_db(dir);
  t::refuse_kv_writes(db, std::string(kDeviceSeedKey));
  EXPECT_FALSE(device_pubkey(db));
  EXPECT_FALSE(device_fp_hex(db));
  EXPECT_FALSE(device_set_fingerprint(db));
  EXPECT_FALSE(self_send_devices(db));
  // Nothing may be left behind under the key, not even after several calls that each tried to make
  // a seed.
  EXPECT_FALSE(messenger_store::get_blob(db, kDeviceSeedKey));
}

TEST_F(AccountDevices, AStoredListOfAnotherAccountReadsAsAFreshOne) {
  // The secret is the byte 9 followed by 31 zeros, which gives an account key other than the one
  // the fixture's seed leads to.
  const KeyPair other = KeyPair::from_bytes(std::array<uint8_t, 32>{9});
  DeviceList foreign{.account_pubkey = key_bytes(other)};
  // The foreign list is properly made with its own account's key, so the account mismatch alone is
  // what makes the reader drop it.
  MUST(foreign.add_device(other, device_entry(base::Bytes(32, 1))));
  MUST(save_device_list(db_, foreign));

  const DeviceList read = MUST(local_device_list(db_));
  EXPECT_EQ(read.account_pubkey, key_bytes(account()));
  // Version 0, no devices and no signature show that nothing of the foreign list was carried into
  // the fresh one.
  EXPECT_EQ(read.version, 0u);
  EXPECT_TRUE(read.devices.empty());
  EXPECT_TRUE(read.identity_sig.empty());

  // A list that is not JSON is an error, and a profile without an identity says why.
  t::put(db_, messenger_store::kDeviceListKey, base::as_bytes("{"));
  EXPECT_FALSE(local_device_list(db_));
  t::TempDir dir;
  auto bare = t::scratch_db(dir);
  EXPECT_EQ(local_device_list(bare).error(), "no identity seed and no seedless compartment root");
}

TEST_F(AccountDevices, OtherDevicesAreSendTargetsInListOrderAndEveryHeaderGivesItsCurve) {
  EXPECT_FALSE(self_send_devices(db_));  // a fresh list
  const base::Bytes first = header_of_new_account();
  const base::Bytes own_header = header_of_new_account();
  const base::Bytes second = header_of_new_account();
  // This device stands second, so leaving it out must not disturb the order of the others. The
  // last header is not JSON and tests an entry whose identity cannot be read.
  store_list({device_entry(base::Bytes(32, 0x11), first), device_entry(own_key(), own_header),
              device_entry(base::Bytes(32, 0x05), second), device_entry(base::Bytes(32, 0x22), {1, 2, 3})});

  const auto targets = self_send_devices(db_).value();
  // Four devices are listed and this one is left out, which leaves three.
  ASSERT_EQ(targets.size(), 3u);
  // A target names its device by the hex of the key: 32 bytes of 0x11 make 64 times the digit 1.
  EXPECT_EQ(targets[0], (SendTarget{std::string(64, '1'), first}));
  EXPECT_EQ(targets[1], (SendTarget{"05050505050505050505050505050505"
                                    "05050505050505050505050505050505",
                                    second}));
  // The unreadable header stays a target with its bytes untouched; sending and reading the curve
  // are separate matters.
  EXPECT_EQ(targets[2].prekey_bundle, (base::Bytes{1, 2, 3}));

  // Three curves are expected from four entries: this device's own is included, unlike among the
  // targets, and the unreadable header adds none.
  std::set<std::string> expected;
  for (const auto& header : {first, own_header, second}) {
    expected.insert(MUST(wire_json::from_json<messenger_crypto::PublishedHeader>(
                             base::ByteView(header)))
                        .identity.curve25519_b64);
  }
  EXPECT_EQ(self_device_curves(db_), expected);
}

TEST_F(AccountDevices, AListOfOnlyThisDeviceHasNoSendTargets) {
  store_list({device_entry(own_key(), header_of_new_account())});
  EXPECT_FALSE(self_send_devices(db_));
  // The own curve still counts although there is no one to send to.
  EXPECT_EQ(self_device_curves(db_).size(), 1u);
}

TEST_F(AccountDevices, TheDeviceSetFingerprintHashesTheSortedKeys) {
  // The fixed seed makes the device key, and with it both hashes below, the same in every run.
  t::put(db_, kDeviceSeedKey, t::byte_range(32));
  // b3sum of "tavrin-msg:v1:prekey-device-set" and the device key alone, then with the listed
  // keys 05…, 11… and the device key in ascending order.
  EXPECT_EQ(base::to_hex(MUST(device_set_fingerprint(db_))),
            "1bfbddb9e204265d9f0ab2c1a6df31bfc8f739f7d51e5ea208b584d9532e366f");
  // The keys are stored as 11…, 3f… and 05…, out of order, so the expected hash is met only if
  // they are sorted first.
  store_list({device_entry(base::Bytes(32, 0x11)), device_entry(own_key()), device_entry(base::Bytes(32, 0x05))});
  EXPECT_EQ(base::to_hex(MUST(device_set_fingerprint(db_))),
            "3724de58f326ecbf5078f2b83555162b0b934bedc1f55c780a5893d721afe5b3");
}

TEST_F(AccountDevices, RemovingADeviceSignsStoresAndNotesTheNewSet) {
  const DeviceList stored =
      store_list({device_entry(base::Bytes(32, 0x11)), device_entry(own_key()), device_entry(base::Bytes(32, 0x05))});
  // The saved state holds the fingerprint of the full set, which lets the removal below show up as
  // a change.
  MUST(save_prekey_rotation_state(
      db_, messenger_vault::prekey::PrekeyState::new_for_device_set(
               base::as_bytes("sp"), 10, 0, MUST(device_set_fingerprint(db_)))));

  // An unknown key is refused by name, and the next check makes sure the refusal wrote nothing.
  EXPECT_EQ(remove_linked_device(db_, base::Bytes(32, 0x77)).error(), "device not in list");
  EXPECT_EQ(MUST(local_device_list(db_)), stored);

  const DeviceList after = MUST(remove_linked_device(db_, base::Bytes(32, 0x11)));
  EXPECT_EQ(after.version, stored.version + 1);
  ASSERT_EQ(after.devices.size(), 2u);
  EXPECT_EQ(after.devices[0].device_pubkey, own_key());
  // The signature has to cover the shortened list; the one from before the removal would no longer
  // fit.
  EXPECT_TRUE(after.verify());
  EXPECT_EQ(MUST(local_device_list(db_)), after);
  const auto state = prekey_rotation_state(db_).value();
  // Computed again after the removal, so the state is compared with the set that is now stored,
  // not with a value the removal reported.
  const auto noted = MUST(device_set_fingerprint(db_));
  EXPECT_EQ(state.device_fingerprint, base::Bytes(noted.begin(), noted.end()));
  EXPECT_EQ(state.pending, messenger_vault::prekey::RepublishReason::DeviceChanged);
  EXPECT_EQ(state.revision, 2u);
  EXPECT_FALSE(MUST(note_prekey_device_change(db_)));  // the set is already noted

  // A state that cannot be saved leaves the list as it was.
  t::refuse_kv_writes(db_, std::string(kPrekeyRotationStateKey));
  // The list and the rotation state have to agree: were the list shortened without the state
  // noting it, the changed set would give no reason to republish.
  EXPECT_FALSE(remove_linked_device(db_, base::Bytes(32, 0x05)));
  EXPECT_EQ(MUST(local_device_list(db_)), after);
}

TEST_F(AccountDevices, AReceivedListIsCheckedForItsAccountBeforeItsSignature) {
  const DeviceList good = store_list({device_entry(base::Bytes(32, 0x11)), device_entry(own_key())});
  const base::Bytes account_key = key_bytes(account());
  auto bytes_of = [](const DeviceList& list) {
    const std::string json = wire_json::to_json(list);
    return base::Bytes(json.begin(), json.end());
  };
  // Changing the account key also breaks the signature, so this list fails both checks. The
  // refusal it gets shows which one runs first.
  DeviceList unsigned_other = good;
  unsigned_other.account_pubkey = base::Bytes(32, 0x99);
  DeviceList tampered = good;
  // The signature is left as it was, which shows that it covers the label too and not just the
  // keys.
  tampered.devices[0].label = "changed";
  DeviceList twice = good;
  twice.devices.push_back(twice.devices[0]);
  // Signed again after the duplicate is added, so the signature holds and only the structural rule
  // against repeated devices can refuse it.
  MUST(twice.sign(account()));

  struct Case {
    const char* name;
    base::Bytes bytes;
    base::Bytes expected_account;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"a good list", bytes_of(good), account_key, ""},
      {"not JSON", base::Bytes{'x'}, account_key, "device-list did not decode"},
      {"another account, unsigned", bytes_of(unsigned_other), account_key,
       "device-list account mismatch"},
      {"a shorter expected key", bytes_of(good), base::Bytes(account_key.begin(), account_key.end() - 1),
       "device-list account mismatch"},
      {"a changed label", bytes_of(tampered), account_key,
       "device-list failed signature/structural verification"},
      {"a device twice, signed", bytes_of(twice), account_key,
       "device-list failed signature/structural verification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = verify_device_list_bytes(c.bytes, c.expected_account);
    if (c.refusal.empty()) {
      // An accepted list must come back equal to the one encoded, with no field lost on the way
      // through JSON.
      EXPECT_EQ(MUST(std::move(checked)), good);
    } else {
      EXPECT_EQ(checked.error(), c.refusal);
    }
  }
}

// The function takes either a prekey header, from which it extracts the identity, or identity
// JSON, which comes out unchanged. Input that is neither gives an empty result, not an error.
TEST_F(AccountDevices, TheIdentityOfAPrekeyHeaderOrOfIdentityJson) {
  const base::Bytes header = header_of_new_account();
  const auto identity =
      MUST(wire_json::from_json<messenger_crypto::PublishedHeader>(base::ByteView(header))).identity;
  const std::string identity_json = wire_json::to_json(identity);
  EXPECT_EQ(base::as_text(messaging_identity_from_prekey_bundle(header)), identity_json);
  EXPECT_EQ(base::as_text(messaging_identity_from_prekey_bundle(base::as_bytes(identity_json))),
            identity_json);
  EXPECT_TRUE(messaging_identity_from_prekey_bundle({}).empty());
  EXPECT_TRUE(messaging_identity_from_prekey_bundle(base::as_bytes("{\"x\":1}")).empty());
  EXPECT_EQ(contact_account_pubkey_key("c1"), "contact_account_pubkey:c1");
}

}  // namespace
}  // namespace messenger_app::registration
