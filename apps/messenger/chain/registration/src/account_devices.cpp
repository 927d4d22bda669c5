/*
 * Keeps the account's device list as one JSON blob in the profile store and derives from it the
 * account's own send targets, their messaging keys and a fingerprint of the set. Reads go through
 * local_device_list, which takes the account key to tell whether the stored list still belongs to
 * the current identity. Changes go through store_device_list_change, which writes the list and the
 * prekey note in one transaction. The other functions check a list given as bytes and handle
 * contacts' keys.
 */
#include "messenger_app/registration/account_devices.h"

#include <algorithm>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "json/codec.h"
#include "messenger_app/registration/device_identity.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contact_keys.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using core_crypto::signatures::KeyPair;
using messenger_registration::device_list::display;

constexpr std::string_view kDeviceSetLabel = "tavrin-msg:v1:prekey-device-set";

bool same_bytes(base::ByteView a, base::ByteView b) { return std::ranges::equal(a, b); }

DeviceList fresh_list(const KeyPair& account) {
  const auto& key = account.public_key_bytes();
  return DeviceList{.account_pubkey = base::Bytes(key.begin(), key.end())};
}

}  // namespace

// A missing list, or one stored under another account key, gives a fresh list with only the
// current key set, which is not saved here. An unreadable or undecodable blob is an error instead,
// so a caller does not go on to overwrite a damaged list with an empty one.
base::Result<DeviceList, std::string> local_device_list(messenger_store::EncryptedDb& db,
                                                        const KeyPair& account) {
  auto stored = messenger_store::read_blob(db, messenger_store::kDeviceListKey);
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  if (!*stored) return fresh_list(account);
  auto list = wire_json::from_json<DeviceList>(base::ByteView(**stored));
  if (!list) return base::fail(wire_json::display(list.error()));
  if (!same_bytes(list->account_pubkey, account.public_key_bytes())) return fresh_list(account);
  return std::move(list).value();
}

base::Result<DeviceList, std::string> local_device_list(messenger_store::EncryptedDb& db) {
  KeyPair account = TRY(account_identity_seedless(db));
  return local_device_list(db, account);
}

base::Result<void, std::string> save_device_list(messenger_store::EncryptedDb& db,
                                                 const DeviceList& list) {
  const std::string json = wire_json::to_json(list);
  auto saved = messenger_store::put_blob(db, messenger_store::kDeviceListKey, base::as_bytes(json));
  if (!saved) return base::fail(messenger_store::debug(saved.error()));
  return base::ok();
}

base::Result<DeviceList, std::string> remove_linked_device(messenger_store::EncryptedDb& db,
                                                           base::ByteView device_pubkey) {
  KeyPair account = TRY(account_identity_seedless(db));
  DeviceList list = TRY(local_device_list(db, account));
  // The change is made on the list in memory first, so a refusal here leaves the store untouched.
  if (auto removed = list.remove_device(account, device_pubkey); !removed) {
    return base::fail(display(removed.error()));
  }
  // The transactions opened inside the two calls below join this one, so the new list, the prekey
  // note and the removed key are committed together; a failure in either call returns before the
  // commit.
  auto tx = messenger_store::JoinedTransaction::begin(db);
  if (!tx) return base::fail(messenger_store::debug(tx.error()));
  TRY(store_device_list_change(db, list));
  TRY(note_removed_device(db, device_pubkey));
  if (auto committed = tx->commit(); !committed) {
    return base::fail(messenger_store::debug(committed.error()));
  }
  return list;
}

base::Result<void, std::string> store_device_list_change(messenger_store::EncryptedDb& db,
                                                         const DeviceList& list) {
  auto tx = messenger_store::JoinedTransaction::begin(db);
  if (!tx) return base::fail(messenger_store::debug(tx.error()));
  TRY(save_device_list(db, list));
  TRY(note_prekey_device_change(db));
  if (auto committed = tx->commit(); !committed) {
    return base::fail(messenger_store::debug(committed.error()));
  }
  return base::ok();
}

// Nothing is returned when the list names no other device, so a returned vector is never empty: a
// list of this device and two others gives two targets. Looking up the own key creates the device
// seed if none is stored yet.
std::optional<std::vector<SendTarget>> self_send_devices(messenger_store::EncryptedDb& db) {
  auto own = device_pubkey(db);
  auto list = local_device_list(db);
  if (!own || !list) return std::nullopt;
  std::vector<SendTarget> targets;
  for (const auto& entry : list->devices) {
    if (same_bytes(entry.device_pubkey, *own)) continue;
    targets.push_back({base::to_hex(entry.device_pubkey), entry.prekey_bundle});
  }
  if (targets.empty()) return std::nullopt;
  return targets;
}

std::set<std::string> self_device_curves(messenger_store::EncryptedDb& db) {
  std::set<std::string> curves;
  auto list = local_device_list(db);
  if (!list) return curves;
  for (const auto& entry : list->devices) {
    auto bundle = messenger_crypto::PrekeyBundle::from_relay(entry.prekey_bundle);
    // A bundle that does not parse or has no curve key is skipped, and the other devices still
    // count.
    if (bundle && !bundle->identity.curve25519_b64.empty()) {
      curves.insert(std::move(bundle->identity.curve25519_b64));
    }
  }
  return curves;
}

base::Result<DeviceList, std::string> verify_device_list_bytes(base::ByteView bytes,
                                                               base::ByteView account_pubkey) {
  auto list = wire_json::from_json<DeviceList>(bytes);
  if (!list) return base::fail(std::string("device-list did not decode"));
  // The list carries its own account key and verify() is given no other, so without this
  // comparison a list validly signed for a different account would pass.
  if (!same_bytes(list->account_pubkey, account_pubkey)) {
    return base::fail(std::string("device-list account mismatch"));
  }
  if (!list->verify()) {
    return base::fail(std::string("device-list failed signature/structural verification"));
  }
  return std::move(list).value();
}

base::Result<std::array<uint8_t, 32>, std::string> device_set_fingerprint(
    messenger_store::EncryptedDb& db) {
  auto own = device_pubkey(db);
  if (!own) return base::fail(messenger_store::debug(own.error()));
  std::vector<base::Bytes> keys;
  // An unreadable list adds no keys, which leaves the label and the own key as the whole hash
  // input.
  if (auto list = local_device_list(db)) {
    for (auto& entry : list->devices) keys.push_back(std::move(entry.device_pubkey));
  }
  // Sorting makes the fingerprint independent of the order of entries in the list.
  std::ranges::sort(keys);
  blake3::Hasher hasher;
  hasher.update(base::as_bytes(kDeviceSetLabel)).update(*own);
  for (const auto& key : keys) hasher.update(key);
  return hasher.finalize();
}

std::string contact_account_pubkey_key(std::string_view contact_id) {
  return messenger_store::contact_key(messenger_store::kContactAccountPubkeyPrefix, contact_id);
}

messenger_store::Result<void> learn_contact_account_key(messenger_store::EncryptedDb& db,
                                                        std::string_view contact_id,
                                                        base::ByteView key) {
  const std::string name = contact_account_pubkey_key(contact_id);
  const std::optional<base::Bytes> known = TRY(messenger_store::read_blob(db, name));
  // The first non-empty key learned for a contact stays, and a later, different one is not
  // written. A failed read is returned to the caller; a failed write is not.
  if (!known || known->empty()) (void)messenger_store::put_blob(db, name, key);
  return base::ok();
}

// Takes either a whole prekey bundle, whose identity part is serialized to JSON again, or a bare
// identity, whose bytes come back unchanged. Input that is neither gives empty bytes.
base::Bytes messaging_identity_from_prekey_bundle(base::ByteView bytes) {
  if (bytes.empty()) return {};
  auto bundle = messenger_crypto::PrekeyBundle::from_relay(bytes);
  if (bundle && !bundle->identity.curve25519_b64.empty()) {
    const std::string json = wire_json::to_json(bundle->identity);
    return base::Bytes(json.begin(), json.end());
  }
  if (wire_json::from_json<messenger_crypto::IdentityPublicKey>(bytes)) {
    return base::Bytes(bytes.begin(), bytes.end());
  }
  return {};
}

}  // namespace messenger_app::registration
