/*
 * Derives and keeps the key and tokens a profile uses with its mailboxes. Where a 32-byte identity
 * seed is stored, the blinding key follows from that seed and the account's compartment; otherwise
 * it is drawn at random. The key is saved under one store key and then keys an hourly hash that
 * yields sender tokens. Owner tokens take a separate path: a stored one wins, and a new one is
 * handed back to the caller unsaved.
 */
#include "messenger_app/messaging/blinding_key.h"

#include "base/canonical.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/create_once.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

constexpr size_t kSeedSize = 32;

// The identity seed when it is stored with its 32 bytes.
Result<std::optional<base::SecretBytes>> stored_seed(messenger_store::EncryptedDb& db) {
  // A failed read returns here as an error, so a store fault is not mistaken for a profile without
  // a seed.
  std::optional<base::Bytes> seed =
      TRY(messenger_store::read_blob(db, messenger_store::kIdentitySeedKey));
  if (!seed) return std::optional<base::SecretBytes>();
  base::SecretBytes kept(*seed);
  // The plain buffer may be wiped only after the secret copy is built from it.
  base::wipe(seed->data(), seed->size());
  // A seed of any other length counts as absent rather than as an error, so callers fall back to
  // random bytes.
  if (kept.size() != kSeedSize) return std::optional<base::SecretBytes>();
  return std::optional<base::SecretBytes>(std::move(kept));
}

}  // namespace

BlindingKey derive_blinding_key_from_seed(base::ByteView seed,
                                          messenger_vault::seed::Compartment compartment) {
  // The compartment name is hashed before the seed, so one seed gives a different key in each
  // differently named compartment. Changing the label, the names or the order changes every
  // derived key.
  blake3::Digest digest = blake3::Hasher()
                              .update(base::as_bytes("tavrin-msg:v1:blinding-key-compartment"))
                              .update(base::as_bytes(messenger_vault::seed::name(compartment)))
                              .update(seed)
                              .finalize();
  BlindingKey key = BlindingKey::from(digest);
  base::wipe(digest.data(), digest.size());
  return key;
}

messenger_vault::seed::Compartment blinding_compartment(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> kind = messenger_store::get_blob(db, messenger_store::kAccountKindKey);
  // A missing kind and one that is not valid UTF-8 take the same fallback.
  if (!kind || !base::valid_utf8(base::as_text(*kind)))
    return messenger_vault::seed::from_account_kind("");
  return messenger_vault::seed::from_account_kind(base::as_text(*kind));
}

Result<BlindingKey> load_or_create_blinding_key(messenger_store::EncryptedDb& db) {
  auto read = [&]() -> Result<std::optional<BlindingKey>> {
    std::optional<base::Bytes> stored =
        TRY(messenger_store::read_blob(db, messenger_store::kBlindingKeyKey));
    std::optional<BlindingKey> key;
    // A stored value of the wrong size reads as no key, just like a missing one, and the buffer is
    // wiped in either case.
    if (stored && stored->size() == kBlindingKeySize) key = BlindingKey::from(*stored);
    if (stored) base::wipe(stored->data(), stored->size());
    return key;
  };
  auto create = [&]() -> Result<BlindingKey> {
    BlindingKey key;
    if (std::optional<base::SecretBytes> seed = TRY(stored_seed(db))) {
      key = derive_blinding_key_from_seed(seed->view(), blinding_compartment(db));
    } else {
      core_crypto::random::generate_random_bytes(key.span());
    }
    // The key is returned only after the write succeeds; a failed write ends in an error instead
    // of a key that the next start could not find.
    TRY(messenger_store::put_blob(db, messenger_store::kBlindingKeyKey, key.view()));
    return key;
  };
  return messenger_store::create_once(db, read, create);
}

uint64_t blind_epoch(std::chrono::system_clock::time_point now) {
  const int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Epochs are whole hours since 1970: second 7199 is in epoch 1, second 7200 in epoch 2. A clock
  // set before 1970 gives 0, where the bare cast would give a huge number.
  return secs < 0 ? 0 : uint64_t(secs) / 3600;
}

uint64_t blind_epoch_now() { return blind_epoch(std::chrono::system_clock::now()); }

SenderBlindToken sender_blind_token(const BlindingKey& key, std::string_view mailbox_id,
                                    uint64_t epoch) {
  base::CanonicalWriter input;
  input.raw("tavrin-msg:v1:sender-blind").raw(mailbox_id).u64(epoch);
  blake3::Digest digest = blake3::keyed_hash(key.view(), input.view());
  SenderBlindToken token;
  std::copy_n(digest.begin(), token.size(), token.begin());
  return token;
}

Result<base::Bytes> mailbox_owner_token(messenger_store::EncryptedDb& db, std::string_view blob_key,
                                        std::string_view mailbox_id) {
  std::optional<base::Bytes> stored = TRY(messenger_store::read_blob(db, blob_key));
  // A stored token is returned as it is, whatever its length; only an empty one counts as missing.
  if (stored && !stored->empty()) return std::move(*stored);
  base::Bytes token(32);
  std::optional<base::SecretBytes> seed = TRY(stored_seed(db));
  if (!seed) {
    // Without a seed each call makes a different token, so the caller has to store the one it
    // means to keep. The seed path below gives the same token again for the same mailbox.
    core_crypto::random::generate_random_bytes(token);
    return token;
  }
  // Always from the seed, not from the stored blinding key, which may be an imported one.
  BlindingKey blinding = derive_blinding_key_from_seed(seed->view(), blinding_compartment(db));
  base::CanonicalWriter input;
  input.raw("tavrin-msg:mailbox-owner-token:v1").bytes(blinding.view()).text(mailbox_id);
  base::Bytes material = input.take();
  blake3::Digest digest = blake3::hash(material);
  // The encoded input holds the blinding key's bytes, hence the wipe once it is hashed.
  base::wipe(material.data(), material.size());
  std::copy(digest.begin(), digest.end(), token.begin());
  return token;
}

}  // namespace messenger_app::messaging
