// Linking a new device to an account: the migration bundle a donor device builds from its
// profile (with the account's backup key), how the new device classifies and reads it, and
// the seedless profile it makes from it. The linked device keeps the donor's Olm account only
// to read what was sent to the account before linking, under kDonorAccountSlot; its own new
// account stays the "primary" one that publications and new sessions use. Free functions on
// the caller's thread and database handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "json/codec.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/network.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kOldPairingBundle =
    "старый seed-пакет сопряжения не поддерживается; обновите устройство-донор";

// Root schemes of a bundle: a detached compartment root, or the identity scalar of one
// compartment at rotation 0. Every other value marks the older, seed-carrying kind.
inline constexpr uint8_t kDetachedRootScheme = 2;
inline constexpr uint8_t kPinnedScalarScheme = 3;

// The account material a donor hands to a new device. Byte strings are arrays of numbers.
// Besides the object, an array of at least the first seven values in field order is read.
struct MigrationBundle {
  static constexpr std::string_view kJsonName = "MigrationBundle";
  base::SecretBytes seed;                  // always empty; never read
  base::SecretBytes crypto_identity_priv;  // the donor's "primary" Olm account as stored
  std::string account_kind;
  std::string mailbox;            // always empty
  base::SecretBytes owner_token;  // the account mailbox owner token, or empty
  uint32_t prekey_generation = 0;
  base::SecretBytes blinding_key;  // always empty
  base::SecretBytes identity_pin;  // 32 bytes
  base::SecretBytes mailbox_root;  // 32 bytes: the account's blinding key
  uint8_t root_scheme = 0;

  template <class V>
  void fields(V& v);
};

// The bundle, or the reader's refusal: "duplicate field `{}`", "missing field `{}`", or
// another text for input that is no bundle at all.
base::Result<MigrationBundle, std::string> read_migration_bundle(base::ByteView bytes);
// Compact JSON in field order; holds secrets.
base::SecretBytes write_migration_bundle(const MigrationBundle& bundle);

// Donor side. The donor's bundle (root scheme 3), or none when a part is missing or
// unreadable.
std::optional<MigrationBundle> assemble_pairing_bundle(messenger_store::EncryptedDb& db);
std::optional<base::SecretBytes> export_enrollment_bundle(messenger_store::EncryptedDb& db);
// The account backup key derived from a 32-byte "identity_seed"; none without one.
std::optional<base::Secret<32>> export_backup_key(messenger_store::EncryptedDb& db);

// New device side. 0 an enrollment bundle; 1 any other with an account kind and no blinding
// key; 2 any other, unreadable input included.
uint8_t pairing_shape(base::ByteView bundle);
// Empty when the bundle cannot be read.
std::string migration_account_kind(base::ByteView bundle);
// True when the bundle carries a blinding key or cannot be read.
bool migration_has_legacy_blinding_key(base::ByteView bundle);
// The identity root and blinding key the new device keeps; none for any other scheme, an
// identity pin of another length than 32, or a mailbox root neither empty nor 32 bytes.
std::optional<vaultflow::SeedlessEnrollment> enrollment_from_bundle(base::ByteView bundle);

// Writes the bundle's account material into a new profile in one immediate transaction (or
// the caller's): account kind, a new "primary" account of this device, the donor's account
// under kDonorAccountSlot, owner token, the identity generation (never lowered) and the account
// mailbox. Crypto for an unreadable bundle or account, Store for store failures.
Result<void> import_migration_bundle(messenger_store::EncryptedDb& db, base::ByteView bundle);

using ImportStep = std::function<Result<void>(messenger_store::EncryptedDb&, base::ByteView)>;

// The new seedless profile, opened, or a text: kOldPairingBundle for a bundle that is no
// enrollment, the creation's error text, or the name of the import's error kind. The import
// runs inside the creation, so a failed one leaves no profile behind. `import` is
// import_migration_bundle unless a test wraps it.
base::Result<vaultflow::OpenedProfile, std::string> create_profile_from_pairing(
    vaultflow::keystore::Keystore& keystore, const std::filesystem::path& profile_dir,
    vaultflow::Password password, messenger_vault::container::Network network,
    base::ByteView bundle, const vaultflow::DescriptorInputs& inputs,
    const ImportStep& import = import_migration_bundle);

template <class V>
void MigrationBundle::fields(V& v) {
  v("seed", seed);
  v("crypto_identity_priv", crypto_identity_priv);
  v("account_kind", account_kind, wire_json::defaulted);
  v("mailbox", mailbox);
  v("owner_token", owner_token);
  v("prekey_generation", prekey_generation, wire_json::defaulted);
  v("blinding_key", blinding_key);
  v("identity_pin", identity_pin, wire_json::defaulted);
  v("mailbox_root", mailbox_root, wire_json::defaulted);
  v("root_scheme", root_scheme, wire_json::defaulted);
}

}  // namespace messenger_app::messaging
