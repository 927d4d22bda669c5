/*
 * Records that this device was dropped from its account's list and which devices were removed, so
 * that a list naming them again can be recognised and corrected. The removed keys sit in one blob,
 * end to end and without separators. Writes that belong together share a joined transaction.
 */
#include "messenger_app/registration/device_link_state.h"

#include <algorithm>

#include "messenger_app/registration/prekey_notes.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

constexpr size_t kKeySize = 32;

bool names_device(const DeviceList& list, base::ByteView key) {
  return std::ranges::any_of(list.devices, [&](const auto& entry) {
    return std::ranges::equal(entry.device_pubkey, key);
  });
}

}  // namespace

// The presence of the marker decides, whatever its value, and a failed read counts as unlinked.
bool device_unlinked(messenger_store::EncryptedDb& db) {
  auto stored = messenger_store::read_blob(db, kDeviceUnlinkedKey);
  return !stored || stored->has_value();
}

// With own key A, going from {A, B} to {B} is a drop. Going from {A} to an empty list is not,
// since the held list must name more than this one device.
bool drops_device(const DeviceList& held, const DeviceList& newer, base::ByteView own) {
  return names_device(held, own) && held.devices.size() > 1 && !names_device(newer, own);
}

base::Result<void, std::string> store_unlinking(messenger_store::EncryptedDb& db,
                                                const DeviceList& list) {
  auto tx = messenger_store::JoinedTransaction::begin(db);
  if (!tx) return base::fail(messenger_store::debug(tx.error()));
  TRY(store_device_list_change(db, list));
  // The marker holds the list's version as decimal text, so version 7 is stored as "7", in the
  // same transaction as the list.
  const std::string version = std::to_string(list.version);
  if (auto put = messenger_store::put_blob(db, kDeviceUnlinkedKey, base::as_bytes(version)); !put)
    return base::fail(messenger_store::debug(put.error()));
  if (auto committed = tx->commit(); !committed) return base::fail(messenger_store::debug(committed.error()));
  return base::ok();
}

std::vector<base::Bytes> removed_devices(messenger_store::EncryptedDb& db) {
  std::vector<base::Bytes> keys;
  auto stored = messenger_store::read_blob(db, kRemovedDevicesKey);
  if (!stored || !*stored) return keys;
  const base::Bytes& all = **stored;
  // Only whole keys are read: a blob of 70 bytes gives two keys and its last 6 bytes are ignored.
  for (size_t at = 0; at + kKeySize <= all.size(); at += kKeySize)
    keys.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                      all.begin() + static_cast<ptrdiff_t>(at + kKeySize));
  return keys;
}

base::Result<void, std::string> note_removed_device(messenger_store::EncryptedDb& db,
                                                    base::ByteView device_pubkey) {
  // A key of another length would shift the boundaries of all keys after it, so it is not
  // recorded, and the call still succeeds.
  if (device_pubkey.size() != kKeySize) return base::ok();
  auto tx = messenger_store::JoinedTransaction::begin(db);
  if (!tx) return base::fail(messenger_store::debug(tx.error()));
  std::vector<base::Bytes> keys = removed_devices(db);
  // A key already noted is not added twice; nothing has been written at this point, so there is
  // nothing to commit.
  if (std::ranges::any_of(keys, [&](const auto& key) { return std::ranges::equal(key, device_pubkey); }))
    return base::ok();
  base::Bytes all;
  for (const auto& key : keys) all.insert(all.end(), key.begin(), key.end());
  all.insert(all.end(), device_pubkey.begin(), device_pubkey.end());
  if (auto put = messenger_store::put_blob(db, kRemovedDevicesKey, all); !put)
    return base::fail(messenger_store::debug(put.error()));
  if (auto committed = tx->commit(); !committed) return base::fail(messenger_store::debug(committed.error()));
  return base::ok();
}

bool names_removed(const DeviceList& list, const std::vector<base::Bytes>& removed) {
  return std::ranges::any_of(removed, [&](const auto& key) { return names_device(list, key); });
}

// Edits the list in place and stores nothing; the result tells the caller whether at least one key
// was taken out.
bool drop_removed(DeviceList& list, const core_crypto::signatures::KeyPair& account,
                  const std::vector<base::Bytes>& removed) {
  bool changed = false;
  // The removal stands left of the "or" so that it runs for every key; with the operands swapped,
  // the first success would skip the rest.
  for (const auto& key : removed) changed = list.remove_device(account, key).has_value() || changed;
  return changed;
}

}  // namespace messenger_app::registration
