/*
 * Derives the sync mailbox name, sealing key and owner token from the blinding key and an epoch.
 * Each value has its own pair of labels, so one key gives unrelated results for each use, and a
 * new epoch changes all three. Callers read the epoch once and pass the same number to each
 * function, so that the values belong together.
 */
#include "messenger_app/multidevice/sync_mailbox.h"

#include "base/encoding.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_store/kv.h"

namespace messenger_app::multidevice {
namespace {

base::Secret<32> secret_of(blake3::Digest digest) {
  base::Secret<32> secret(digest);
  // The digest is taken by value, so this clears the function's own object; the callers pass the
  // hash result straight in.
  base::wipe(digest.data(), digest.size());
  return secret;
}

}  // namespace

blake3::Digest kdf_epoch(std::string_view epoch0_label, std::string_view later_label,
                         std::span<const uint8_t, 32> key, uint64_t epoch) {
  if (epoch == 0) return kdf(epoch0_label, key);
  uint8_t epoch_bytes[8];
  // Most significant byte first, as sync_epoch reads it: epoch 258 ends in the bytes 01 02.
  for (size_t i = 0; i < 8; ++i) epoch_bytes[i] = uint8_t(epoch >> (56 - 8 * i));
  return blake3::Hasher()
      .update(base::as_bytes(later_label))
      .update(key)
      .update(epoch_bytes)
      .finalize();
}

uint64_t sync_epoch(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> stored = messenger_store::get_blob(db, kSyncEpochKey);
  if (!stored || stored->size() != 8) return 0;
  uint64_t epoch = 0;
  // Earlier bytes move up by eight bits each time: 01 then 02 gives 256 + 2 = 258.
  for (uint8_t byte : *stored) epoch = epoch << 8 | byte;
  return epoch;
}

std::string sync_mailbox(const messaging::BlindingKey& blinding, uint64_t epoch) {
  blake3::Digest k = kdf_epoch("tavrin-msg:md-sync-mbx:v1", "tavrin-msg:md-sync-mbx:v2",
                               blinding.view(), epoch);
  blake3::Digest h = blake3::hash(k);
  base::wipe(k.data(), k.size());
  return "mdsync:" + base::to_hex(base::ByteView(h.data(), 12));
}

base::Secret<32> sync_sealing_key(const messaging::BlindingKey& blinding, uint64_t epoch) {
  return secret_of(kdf_epoch("tavrin-msg:md-sync-key:v1", "tavrin-msg:md-sync-key:v2",
                             blinding.view(), epoch));
}

base::Secret<32> sync_owner_token(const messaging::BlindingKey& blinding, uint64_t epoch) {
  return secret_of(kdf_epoch("tavrin-msg:md-sync-tok:v1", "tavrin-msg:md-sync-tok:v2",
                             blinding.view(), epoch));
}

base::Secret<32> device_prekey_owner_token(const messaging::BlindingKey& blinding) {
  return secret_of(kdf("tavrin-msg:device-prekey-owner:v1", blinding.view()));
}

}  // namespace messenger_app::multidevice
