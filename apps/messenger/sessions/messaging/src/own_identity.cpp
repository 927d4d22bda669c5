/*
 * Keeps the profile's own identities and wrap keys in its database, by slot, and creates them when
 * first needed. It also counts request headers that still have to be published.
 * ensure_request_identity_header makes a header and raises the due counter in one transaction; a
 * caller then reads the counter with request_channel_due, publishes, and hands that same value to
 * clear_request_channel_due. Wrap secrets are stored apart from the accounts, under a key made
 * from the slot name, so an account and its wrap key must be looked up with the same slot.
 */
#include "messenger_app/messaging/own_identity.h"

#include <optional>

#include "json/codec.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/create_once.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace {

using messenger_crypto::DeviceIdentity;
using messenger_crypto::envelope_wrap::WrapSecret;

constexpr int64_t kSuite = 1;

// The due mark: two big-endian counters, the headers made and the last of them published.
struct DueMark {
  uint64_t raised = 0;
  // Never moves past `raised`, since clear_request_channel_due refuses higher values; the two are
  // equal when nothing is due.
  uint64_t published = 0;
};

Result<DueMark> read_due_mark(messenger_store::EncryptedDb& db) {
  auto stored = TRY(messenger_store::read_blob(db, kRequestChannelDueKey));
  DueMark mark;
  // A missing or wrongly sized mark reads as two zeros, which means nothing is due.
  if (!stored || stored->size() != 16) return mark;
  for (size_t i = 0; i < 8; ++i) {
    mark.raised = mark.raised << 8 | (*stored)[i];
    mark.published = mark.published << 8 | (*stored)[8 + i];
  }
  return mark;
}

Result<void> write_due_mark(messenger_store::EncryptedDb& db, const DueMark& mark) {
  uint8_t bytes[16];
  for (size_t i = 0; i < 8; ++i) {
    // The shift runs from 56 down to 0, so a counter of 258 ends in the bytes 1 and 2.
    // read_due_mark relies on this order and on `raised` coming first.
    bytes[i] = uint8_t(mark.raised >> (56 - 8 * i));
    bytes[8 + i] = uint8_t(mark.published >> (56 - 8 * i));
  }
  TRY(messenger_store::put_blob(db, kRequestChannelDueKey, bytes));
  return base::ok();
}

// Raises the due counter; inside the caller's transaction.
Result<void> mark_request_channel_due(messenger_store::EncryptedDb& db) {
  DueMark mark = TRY(read_due_mark(db));
  ++mark.raised;
  return write_due_mark(db, mark);
}

base::Bytes public_blob_of(const DeviceIdentity& account) {
  std::string json = wire_json::to_json(account.public_key());
  return base::Bytes(json.begin(), json.end());
}

}  // namespace

// Writes the account to the slot and returns its public blob. An empty blob fails before the
// write, because ensure_device_identity takes an empty one for a missing identity.
Result<base::Bytes> store_own_account(messenger_store::EncryptedDb& db, std::string_view slot,
                                      const DeviceIdentity& account) {
  base::Bytes public_blob = public_blob_of(account);
  if (public_blob.empty()) return base::fail(MessagingError::Kind::Crypto);
  TRY(messenger_store::put_crypto_identity(db, slot, public_blob, account.serialize().view(),
                                           kSuite));
  return public_blob;
}

// A new identity is returned but not stored: the caller has to pass it to store_own_account, or
// the next call will create a different one. A row that does not restore is an error and is not
// replaced.
Result<DeviceIdentity> load_or_create_own_account(messenger_store::EncryptedDb& db,
                                                  std::string_view slot) {
  auto row = TRY(messenger_store::get_crypto_identity(db, slot));
  if (!row) return DeviceIdentity::create();
  auto restored = DeviceIdentity::deserialize(row->private_blob.view());
  if (!restored) return base::fail(MessagingError::Kind::Crypto);
  return std::move(restored).value();
}

// The presence of a row in the donor slot is the whole test; its contents are not checked.
Result<bool> is_linked_device(messenger_store::EncryptedDb& db) {
  return TRY(messenger_store::get_crypto_identity(db, kDonorAccountSlot)).has_value();
}

std::string wrap_key_name(std::string_view slot) { return "wrap_key:" + std::string(slot); }

Result<base::Bytes> ensure_device_identity(messenger_store::EncryptedDb& db) {
  auto read = [&]() -> Result<std::optional<base::Bytes>> {
    auto row = TRY(messenger_store::get_crypto_identity(db, kPrimarySlot));
    // An empty public blob counts as absent, which sends control to `create` to fill it in.
    if (!row || row->public_blob.empty()) return std::optional<base::Bytes>();
    return std::optional<base::Bytes>(std::move(row->public_blob));
  };
  auto create = [&]() -> Result<base::Bytes> {
    // An empty public blob beside a pickle that restores is the same identity.
    auto row = TRY(messenger_store::get_crypto_identity(db, kPrimarySlot));
    // Restoring first keeps the existing identity and only rewrites its row. A new identity is
    // made when there is no row or its private blob does not restore.
    if (row) {
      if (auto restored = DeviceIdentity::deserialize(row->private_blob.view())) {
        return store_own_account(db, kPrimarySlot, *restored);
      }
    }
    return store_own_account(db, kPrimarySlot, DeviceIdentity::create());
  };
  return messenger_store::create_once(db, read, create);
}

// Reuses the stored request account, or makes one, and builds a new header from it on each call.
// The account is read inside the immediate transaction, so no other writer can change the row
// between this read and the commit.
Result<base::Bytes> ensure_request_identity_header(messenger_store::EncryptedDb& db) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  auto row = TRY(messenger_store::get_crypto_identity(db, kRequestSlot));
  std::optional<DeviceIdentity> account;
  if (row) {
    auto restored = DeviceIdentity::deserialize(row->private_blob.view());
    if (!restored) return base::fail(MessagingError::Kind::Crypto);
    account.emplace(std::move(restored).value());
  } else {
    account.emplace(DeviceIdentity::create());
  }
  auto publication = account->build_publication(0, identity_generation(db));
  if (!publication) return base::fail(MessagingError::Kind::Crypto);
  TRY(attach_own_wrap_key(db, *account, kRequestSlot, *publication));
  // Stored after the publication is built, so that the row holds the account as building left it.
  TRY(store_own_account(db, kRequestSlot, *account));
  // Raised in the same transaction as the account, so a committed header is always counted as due.
  TRY(mark_request_channel_due(db));
  TRY(tx.commit());
  return publication->header_blob();
}

uint64_t request_channel_due(messenger_store::EncryptedDb& db) {
  auto mark = read_due_mark(db);
  // An unreadable mark counts as due, so that a read error does not hide a header waiting to be
  // published.
  if (!mark) return 1;
  return mark->raised == mark->published ? 0 : mark->raised;
}

// `seen` is the value request_channel_due gave before publishing, so a header made in the meantime
// stays due. With raised 5 and published 3, a `seen` of 4 leaves one header due, while 3 or 6
// changes nothing.
Result<void> clear_request_channel_due(messenger_store::EncryptedDb& db, uint64_t seen) {
  messenger_store::TxScope tx = TRY(db.immediate_tx());
  DueMark mark = TRY(read_due_mark(db));
  if (seen <= mark.published || seen > mark.raised) return base::ok();
  mark.published = seen;
  TRY(write_due_mark(db, mark));
  TRY(tx.commit());
  return base::ok();
}

// Stored low byte first, unlike the due mark: 01 02 00 00 is 513. A missing or wrongly sized value
// reads as generation 0.
uint32_t identity_generation(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> stored =
      messenger_store::get_blob(db, messenger_store::kIdentityGenerationKey);
  if (!stored || stored->size() != 4) return 0;
  const base::Bytes& b = *stored;
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

Result<void> raise_identity_generation(messenger_store::EncryptedDb& db, uint32_t generation) {
  // The generation only goes up; an equal or lower one is accepted without a write.
  if (identity_generation(db) >= generation) return base::ok();
  const uint8_t bytes[4] = {uint8_t(generation), uint8_t(generation >> 8),
                            uint8_t(generation >> 16), uint8_t(generation >> 24)};
  TRY(messenger_store::put_blob(db, messenger_store::kIdentityGenerationKey, bytes));
  return base::ok();
}

Result<WrapSecret> load_or_create_wrap_secret(messenger_store::EncryptedDb& db,
                                              std::string_view slot) {
  const std::string key = wrap_key_name(slot);
  auto read = [&]() -> Result<std::optional<WrapSecret>> {
    std::optional<base::Bytes> stored = TRY(messenger_store::read_blob(db, key));
    std::optional<WrapSecret> secret;
    // A stored value of the wrong size leaves `secret` empty, so `create` writes a new secret over
    // it.
    if (stored && stored->size() == messenger_crypto::envelope_wrap::kKeySize) {
      secret = WrapSecret::from_bytes(
          std::span<const uint8_t, messenger_crypto::envelope_wrap::kKeySize>(stored->data(),
                                                                              stored->size()));
    }
    // The raw copy is cleared only after the secret has been built from it, and also when its size
    // was wrong.
    if (stored) base::wipe(stored->data(), stored->size());
    return secret;
  };
  auto create = [&]() -> Result<WrapSecret> {
    WrapSecret secret = WrapSecret::generate();
    TRY(messenger_store::put_blob(db, key, secret.view()));
    return secret;
  };
  return messenger_store::create_once(db, read, create);
}

// Creates the slot's wrap secret if there is none yet and attaches its public half to the
// publication. `slot` must be the one the account belongs to.
Result<void> attach_own_wrap_key(messenger_store::EncryptedDb& db, const DeviceIdentity& account,
                                 std::string_view slot,
                                 messenger_crypto::PrekeyPublication& publication) {
  WrapSecret secret = TRY(load_or_create_wrap_secret(db, slot));
  if (!publication.attach_envelope_key(account, secret.public_key())) {
    return base::fail(MessagingError::Kind::Crypto);
  }
  return base::ok();
}

Result<messenger_crypto::OpeningKeyField> own_opening_key_field(messenger_store::EncryptedDb& db,
                                                                const DeviceIdentity& account) {
  // The wrap key comes from the primary slot whichever account is passed in.
  WrapSecret secret = TRY(load_or_create_wrap_secret(db, kPrimarySlot));
  return account.opening_key_field(secret.public_key());
}

}  // namespace messenger_app::messaging
