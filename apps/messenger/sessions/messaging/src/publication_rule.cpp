/*
 * Builds this account's next prekey publication, stores it and returns the record made from it.
 * The build settles the identity generation, chooses the signed prekey, collects one-time prekeys
 * and hands everything to persist_publication. New keys are generated inside the caller's account
 * object, which is then saved along with the publication. The signed prekey carries over from one
 * publication to the next through the stored header, which the persist step writes and the next
 * build reads back.
 */
#include "messenger_app/messaging/publication_rule.h"

#include <limits>
#include <string>

#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/bundle_replacement.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/registration/prekey_notes.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "messenger_vault/prekey_state.h"

namespace messenger_app::messaging {
namespace {

using messenger_crypto::DeviceIdentity;
using messenger_crypto::OneTimePrekey;
using messenger_crypto::SignedPrekey;
namespace prekey = messenger_vault::prekey;

// Compares before adding, because unsigned addition would wrap. With a two below 2^64 and b = 5
// the plain sum would be 3; this returns the maximum instead.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The rule's key maker: every key it makes comes from the account being published.
class AccountPrekeyMaker final : public registration::PrekeyMaker {
 public:
  explicit AccountPrekeyMaker(DeviceIdentity& account) : account_(account) {}
  std::optional<SignedPrekey> make_signed_prekey() override {
    auto made = account_.generate_signed_prekey();
    if (!made) return std::nullopt;
    return std::move(made).value();
  }
  std::vector<OneTimePrekey> make_one_time_prekeys(uint32_t count) override {
    return account_.generate_one_time_prekeys(count);
  }

 private:
  // Held by reference, so keys made through the maintenance rule land in the caller's account,
  // which must outlive the maker.
  DeviceIdentity& account_;
};

}  // namespace

uint64_t bundle_valid_until(std::optional<uint64_t> proven_height) {
  // Without a proven height the result is 0, not the validity span counted from height 0.
  if (!proven_height) return 0;
  return saturating_add(*proven_height, kBundleValidityBlocks);
}

messenger_relay_protocol::PrekeyBundleRecord bundle_record(
    std::string_view mailbox, const messenger_crypto::PrekeyPublication& publication,
    uint64_t valid_until_height) {
  return {.mailbox = std::string(mailbox),
          .bundle_version = 1,
          .generation = publication.generation,
          .signed_prekey_blob = publication.header_blob(),
          .signed_prekey_sig = publication.signature_blob(),
          .one_time_prekeys = publication.one_time_blobs(),
          .valid_until_height = valid_until_height};
}

std::optional<SignedPrekey> current_signed_prekey(messenger_store::EncryptedDb& db,
                                                  const DeviceIdentity& account) {
  std::optional<base::Bytes> header =
      messenger_store::get_blob(db, messenger_store::kMyPrekeyPublicationKey);
  if (!header) return std::nullopt;
  auto bundle = messenger_crypto::PrekeyBundle::from_relay(base::ByteView(*header));
  if (!bundle) return std::nullopt;
  messenger_crypto::IdentityPublicKey own = account.public_key();
  // Both public keys must match the account. A header left by another identity would otherwise
  // supply a signed prekey that this account does not own.
  if (bundle->identity.ed25519_b64 != own.ed25519_b64 ||
      bundle->identity.curve25519_b64 != own.curve25519_b64) {
    return std::nullopt;
  }
  return std::move(bundle->signed_prekey);
}

Result<messenger_relay_protocol::PrekeyBundleRecord> build_and_persist_publication_by_rule(
    messenger_store::EncryptedDb& db, DeviceIdentity& account, std::string_view mailbox,
    base::ByteView owner_token) {
  bool replacement = false;
  // The raise has to come before identity_generation is read below, so that a replacement bundle
  // is published under the raised number.
  if (std::optional<uint32_t> wanted = bundle_replacement_generation(db)) {
    TRY(raise_identity_generation(db, *wanted));
    replacement = true;
  }
  const uint32_t generation = identity_generation(db);
  const uint64_t proven = registration::last_known_chain_height(db).value_or(0);
  // Clamped, since a plain cast of a larger count would keep only its low 32 bits.
  const auto held = uint32_t(std::min<size_t>(account.held_one_time_prekeys(),
                                              std::numeric_limits<uint32_t>::max()));

  std::optional<SignedPrekey> starting = current_signed_prekey(db, account);
  // No stored header, an unreadable one or one of another identity all lead here, and the account
  // starts with a fresh signed prekey.
  if (!starting) {
    auto made = account.generate_signed_prekey();
    if (!made) return base::fail(MessagingError::Kind::Crypto);
    starting = std::move(made).value();
  }
  std::string starting_bytes = wire_json::to_json(*starting);

  // First messages made against a signed prekey retired long enough ago are refused from now.
  if (std::optional<prekey::PrekeyState> state = registration::prekey_rotation_state(db)) {
    // A key retired at height 1000 is forgotten from 1000 + kRetiredPrekeyBlocks onwards. The
    // saturating sum keeps a huge stored height from wrapping to a small one and dropping the key
    // early.
    if (state->retired &&
        proven >= saturating_add(state->retired->retired_at_height, prekey::kRetiredPrekeyBlocks)) {
      account.forget_fallback_key();
    }
  }

  AccountPrekeyMaker maker(account);
  auto maintained = registration::prekey_maintenance_at_height(
      db, proven, base::as_bytes(starting_bytes), held, maker);
  // The maintenance call reads this text through a view, so the wipe must wait until it returns;
  // it stands before the result check so that a failure wipes the text too.
  base::wipe(starting_bytes.data(), starting_bytes.size());
  if (!maintained) return base::fail(MessagingError::Kind::Crypto);

  SignedPrekey chosen = maintained->rotated ? std::move(*maintained->rotated) : *starting;
  auto built = account.build_publication_keeping_signed_prekey(std::move(chosen), 0, generation);
  if (!built) return base::fail(MessagingError::Kind::Crypto);
  messenger_crypto::PrekeyPublication publication = std::move(built).value();
  // The maintenance rule's one-time keys become the publication's list. The maker generated them
  // in this same account, so their private halves are already there.
  publication.one_time_prekeys = std::move(maintained->one_time);
  // A replacement bundle is topped up to the minimum. The size test also keeps the unsigned
  // subtraction below from wrapping when there are enough keys already.
  if (replacement && publication.one_time_prekeys.size() < kReplacementOneTimePrekeys) {
    for (OneTimePrekey& key : account.generate_one_time_prekeys(
             kReplacementOneTimePrekeys - publication.one_time_prekeys.size())) {
      publication.one_time_prekeys.push_back(std::move(key));
    }
  }
  return persist_publication(db, account, mailbox, owner_token, publication);
}

Result<messenger_relay_protocol::PrekeyBundleRecord> persist_publication(
    messenger_store::EncryptedDb& db, const DeviceIdentity& account, std::string_view mailbox,
    base::ByteView owner_token, messenger_crypto::PrekeyPublication& publication) {
  // Comes first because the header stored below and the record returned at the end are both taken
  // from the publication after this call.
  TRY(attach_own_wrap_key(db, account, kPrimarySlot, publication));
  // The account is saved before the record is returned, so a caller gets no record for keys whose
  // account failed to store.
  TRY(store_own_account(db, kPrimarySlot, account));
  TRY(messenger_store::put_blob(db, messenger_store::kMyPrekeyPublicationKey,
                                publication.header_blob()));
  TRY(messenger_store::put_prekey(db, "signed-0", "signed",
                                  base::as_bytes(publication.signed_prekey.key_b64), "available"));
  // Row names are positions in this publication: three keys become otp-0, otp-1 and otp-2.
  for (size_t i = 0; i < publication.one_time_prekeys.size(); ++i) {
    TRY(messenger_store::put_prekey(db, "otp-" + std::to_string(i), "one_time",
                                    base::as_bytes(publication.one_time_prekeys[i].key_b64),
                                    "available"));
  }
  TRY(messenger_store::put_blob(db, messenger_store::kOwnMailboxKey, base::as_bytes(mailbox)));
  TRY(messenger_store::put_blob(db, messenger_store::kOwnerTokenKey, owner_token));
  return bundle_record(mailbox, publication,
                       bundle_valid_until(registration::last_known_chain_height(db)));
}

}  // namespace messenger_app::messaging
