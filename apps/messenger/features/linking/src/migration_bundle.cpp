/*
 * Builds, reads and imports the bundle that carries an account's messaging state to a linked
 * device. On the donor, assemble_pairing_bundle gathers the secrets from the profile database and
 * export_enrollment_bundle writes them as JSON. On the new device, create_profile_from_pairing
 * accepts one bundle shape, turns it into a seedless enrollment and runs the given import step
 * while the profile is being created. import_migration_bundle parses everything first and then
 * makes its writes inside one transaction.
 */
#include "messenger_app/linking/migration_bundle.h"

#include "base/little_endian.h"
#include "base/utf8.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/create_once.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "messenger_vault/seed.h"

namespace messenger_app::messaging {

namespace {

using messenger_vault::seed::Compartment;

constexpr size_t kKeySize = 32;
constexpr int64_t kOlmSuite = 1;

// A blob held as a secret, or empty when missing or unreadable.
base::SecretBytes secret_blob(messenger_store::EncryptedDb& db, std::string_view key) {
  std::optional<base::Bytes> value = messenger_store::get_blob(db, key);
  if (!value) return {};
  base::SecretBytes secret(*value);
  // get_blob returns an ordinary buffer, so the secret would stay in freed memory without this
  // wipe.
  base::wipe(value->data(), value->size());
  return secret;
}

// The public blob of a stored account: the JSON of its identity keys.
base::Bytes public_identity_json(const messenger_crypto::DeviceIdentity& account) {
  return base::to_bytes(wire_json::to_json(account.public_key()));
}

}  // namespace

base::Result<MigrationBundle, std::string> read_migration_bundle(base::ByteView bytes) {
  auto bundle = wire_json::from_json<MigrationBundle>(bytes);
  if (bundle) return std::move(bundle).value();
  const wire_json::JsonError& error = bundle.error();
  if (error.kind == wire_json::JsonErrorKind::DuplicateField ||
      error.kind == wire_json::JsonErrorKind::MissingField) {
    // "duplicate field `x` in struct MigrationBundle": the field alone names the fault.
    return base::fail(error.detail.substr(0, error.detail.find(" in struct ")));
  }
  return base::fail(wire_json::display(error));
}

base::SecretBytes write_migration_bundle(const MigrationBundle& bundle) {
  std::string json = wire_json::to_json(bundle);
  base::SecretBytes out(base::as_bytes(json));
  // The string holds every secret of the bundle as text, so it is cleared once `out` has been
  // built from it.
  base::wipe(json.data(), json.size());
  return out;
}

// The seed is read here just to derive the mailbox key and is never put in the bundle, since the
// linking side refuses a bundle that carries one. None is returned if the account, the identity
// root or a mailbox key cannot be had.
std::optional<MigrationBundle> assemble_pairing_bundle(messenger_store::EncryptedDb& db) {
  base::SecretBytes seed = secret_blob(db, messenger_store::kIdentitySeedKey);
  base::SecretBytes kind_blob = secret_blob(db, messenger_store::kAccountKindKey);
  base::SecretBytes blinding = secret_blob(db, messenger_store::kBlindingKeyKey);

  MigrationBundle bundle;
  std::string_view kind_text = base::as_text(kind_blob.view());
  // JSON text must be UTF-8, so a stored kind that is not keeps the field's default.
  if (base::valid_utf8(kind_text)) bundle.account_kind = std::string(kind_text);
  bundle.owner_token = secret_blob(db, messenger_store::kOwnerTokenKey);

  auto account = messenger_store::get_crypto_identity(db, kPrimarySlot);
  // Two tests in one: the read itself may fail, or it may succeed and find no account.
  if (!account || !*account) return std::nullopt;
  bundle.crypto_identity_priv = std::move((*account)->private_blob);

  // Uses the kind set above; the scalar and a derived mailbox key both depend on this compartment.
  Compartment compartment = messenger_vault::seed::from_account_kind(bundle.account_kind);
  auto root = registration::identity_root(db);
  if (!root) return std::nullopt;
  auto scalar = root->scalar(compartment, 0);
  if (!scalar) return std::nullopt;
  // The pin is one compartment's scalar, not the root it comes from. `root_scheme` below tells
  // enrollment_from_bundle to read these bytes that way.
  bundle.identity_pin = base::SecretBytes(scalar->view());

  // A stored blinding key wins over a derived one. A blob of any size but 32 counts as absent, so
  // a profile with neither a good key nor a seed cannot export.
  if (blinding.size() == kKeySize) {
    bundle.mailbox_root = std::move(blinding);
  } else if (!seed.empty()) {
    bundle.mailbox_root =
        base::SecretBytes(derive_blinding_key_from_seed(seed.view(), compartment).view());
  } else {
    return std::nullopt;
  }
  bundle.prekey_generation = identity_generation(db);
  bundle.root_scheme = kPinnedScalarScheme;
  return bundle;
}

std::optional<base::SecretBytes> export_enrollment_bundle(messenger_store::EncryptedDb& db) {
  auto bundle = assemble_pairing_bundle(db);
  if (!bundle) return std::nullopt;
  return write_migration_bundle(*bundle);
}

// Derives the key from the identity seed by way of the main root material, so the same seed gives
// the same key on every call. A profile without a seed has none to export.
std::optional<base::Secret<32>> export_backup_key(messenger_store::EncryptedDb& db) {
  auto seed = messenger_store::read_blob(db, messenger_store::kIdentitySeedKey);
  if (!seed || !*seed) return std::nullopt;
  base::SecretBytes held(**seed);
  base::wipe((*seed)->data(), (*seed)->size());
  // The size is checked before the fixed-size secret is built from these bytes.
  if (held.size() != messenger_vault::seed::kSeedSize) return std::nullopt;
  messenger_vault::seed::IdentitySeed identity(
      base::Secret<messenger_vault::seed::kSeedSize>::from(held.view()));
  base::Secret<messenger_vault::seed::kRootIkmSize> ikm = identity.main_root_ikm();
  return core_crypto::root_kdf::derive_backup(ikm.view());
}

std::optional<vaultflow::SeedlessEnrollment> enrollment_from_bundle(base::ByteView bytes) {
  auto bundle = read_migration_bundle(bytes);
  if (!bundle || bundle->identity_pin.size() != kKeySize) return std::nullopt;
  Compartment compartment = messenger_vault::seed::from_account_kind(bundle->account_kind);
  auto pin = base::Secret<kKeySize>::from(bundle->identity_pin.view());
  std::optional<registration::IdentityRoot> root;
  // Both schemes carry 32 bytes in `identity_pin`, so the scheme number alone decides how they are
  // read. An unknown number is refused, as guessing would yield another identity.
  if (bundle->root_scheme == kDetachedRootScheme) {
    root.emplace(registration::IdentityRoot::DetachedV2{std::move(pin)});
  } else if (bundle->root_scheme == kPinnedScalarScheme) {
    root.emplace(registration::IdentityRoot::PinnedScalarV1{compartment, std::move(pin), 0});
  } else {
    return std::nullopt;
  }
  // Without the account's blinding key the device would listen on a mailbox of its own.
  if (bundle->mailbox_root.size() != kKeySize) return std::nullopt;
  return vaultflow::SeedlessEnrollment{std::move(*root),
                                       base::Secret<kKeySize>::from(bundle->mailbox_root.view())};
}

std::string migration_account_kind(base::ByteView bytes) {
  auto bundle = read_migration_bundle(bytes);
  // Unreadable bytes and a bundle without a kind both give an empty string, and pairing_shape
  // treats them alike.
  return bundle ? bundle->account_kind : std::string();
}

bool migration_has_legacy_blinding_key(base::ByteView bytes) {
  auto bundle = read_migration_bundle(bytes);
  // Unreadable bytes answer true, so they are not mistaken for a bundle free of the old key.
  return !bundle || !bundle->blinding_key.empty();
}

// 0 is a bundle that yields a full enrollment, 1 a readable one that names a kind but has no old
// blinding key, 2 all the rest. Kind "open" with an empty pin and an empty `blinding_key` gives 1;
// fill `blinding_key` and it gives 2.
uint8_t pairing_shape(base::ByteView bytes) {
  if (enrollment_from_bundle(bytes)) return 0;
  if (!migration_account_kind(bytes).empty())
    return migration_has_legacy_blinding_key(bytes) ? 2 : 1;
  return 2;
}

Result<void> import_migration_bundle(messenger_store::EncryptedDb& db, base::ByteView bytes) {
  auto bundle = read_migration_bundle(bytes);
  if (!bundle) return base::fail(MessagingError::Kind::Crypto);
  // The donor's account is decoded before the transaction begins, so a damaged one is refused
  // before any write.
  auto donor = messenger_crypto::DeviceIdentity::deserialize(bundle->crypto_identity_priv.view());
  if (!donor) return base::fail(MessagingError::Kind::Crypto);

  // Every TRY below can return early, and then the commit at the end is not reached.
  messenger_store::JoinedTransaction tx = TRY(messenger_store::JoinedTransaction::begin(db));
  if (!bundle->account_kind.empty())
    TRY(messenger_store::put_blob(db, messenger_store::kAccountKindKey,
                                  base::as_bytes(bundle->account_kind)));
  // This device's own account first: every publication and new session uses it, never the
  // donor's, which is kept aside under its own name.
  TRY(ensure_device_identity(db));
  TRY(messenger_store::put_crypto_identity(db, kDonorAccountSlot, public_identity_json(*donor),
                                           bundle->crypto_identity_priv.view(), kOlmSuite));
  if (!bundle->owner_token.empty())
    TRY(messenger_store::put_blob(db, messenger_store::kOwnerTokenKey, bundle->owner_token.view()));
  // The generation only moves up. Local 3 with 2 in the bundle writes nothing; with 5 it stores
  // the bytes 05 00 00 00.
  if (identity_generation(db) < bundle->prekey_generation) {
    uint8_t generation[4];
    base::write_le<uint32_t>(generation, bundle->prekey_generation);
    TRY(messenger_store::put_blob(db, messenger_store::kIdentityGenerationKey, generation));
  }
  // Older form: the key comes with the bundle, and the mailbox is stored as given if there is one.
  if (!bundle->blinding_key.empty()) {
    TRY(messenger_store::put_blob(db, messenger_store::kBlindingKeyKey,
                                  bundle->blinding_key.view()));
    if (!bundle->mailbox.empty())
      TRY(messenger_store::put_blob(db, messenger_store::kOwnMailboxKey,
                                    base::as_bytes(bundle->mailbox)));
  } else {
    // Bundles from assemble_pairing_bundle come this way, as it fills `mailbox_root` and not
    // `blinding_key`. The mailbox is worked out from this database, and one named in the bundle is
    // ignored.
    std::string mailbox = TRY(multidevice::account_mailbox(db));
    TRY(messenger_store::put_blob(db, messenger_store::kOwnMailboxKey, base::as_bytes(mailbox)));
  }
  TRY(tx.commit());
  return base::ok();
}

base::Result<vaultflow::OpenedProfile, std::string> create_profile_from_pairing(
    vaultflow::keystore::Keystore& keystore, const std::filesystem::path& profile_dir,
    vaultflow::Password password, messenger_vault::container::Network network,
    base::ByteView bundle, const vaultflow::DescriptorInputs& inputs, const ImportStep& import) {
  // Shapes 1 and 2 are turned away before anything is created on disk.
  if (pairing_shape(bundle) != 0) return base::fail(std::string(kOldPairingBundle));
  auto enrollment = enrollment_from_bundle(bundle);
  if (!enrollment) return base::fail(std::string(kOldPairingBundle));

  // Filled by the lambda during init_profile_seedless, because the callback's own error type
  // cannot carry a MessagingError.
  std::optional<MessagingError> import_error;
  auto fill = [&](messenger_store::EncryptedDb& db) -> vaultflow::Result<void> {
    auto imported = import(db, bundle);
    if (imported) return base::ok();
    import_error = imported.error();
    // The kind only stops the creation; the import's own error is what the caller sees.
    return base::fail(vaultflow::AppError::Kind::MetaInvalid);
  };
  auto created = vaultflow::init_profile_seedless(keystore, profile_dir, password, network,
                                                  *enrollment, inputs, fill);
  if (import_error) return base::fail(debug(*import_error));
  if (!created) return base::fail(vaultflow::display(created.error()));
  return std::move(created).value();
}

}  // namespace messenger_app::messaging
