// What the core keeps of an open profile under the face's Profile, and the core's way in: the
// families' implementations reach the profile's store through db_of.
#pragma once

#include <optional>

#include "messenger_app/face/identity_seed.h"
#include "messenger_app/face/keystore.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/vaultflow/creation.h"
#include "messenger_app/vaultflow/keystore.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/network.h"
#include "messenger_vault/seed.h"

namespace messenger_app::face {

// Either the store a profile owns, or one that its owner keeps open (a worker's own, lent to the
// desktop's callbacks that it runs on its thread).
struct ProfileStore {
  std::optional<messenger_store::EncryptedDb> owned;
  messenger_store::EncryptedDb* db = nullptr;
};

inline messenger_store::EncryptedDb& db_of(Profile& profile) { return *profile.store().db; }

// The relay and proxy settings of a profile, a JSON object: the network family's, and a new
// profile's first ones written by the profiles family.
inline constexpr std::string_view kNetworkSettingsKey = "app_settings_v1";

// A Profile that owns `db`; and one over `db`, which must outlive it.
Profile make_profile(messenger_store::EncryptedDb db);
Profile lend_profile(messenger_store::EncryptedDb& db);
// The vault's network of the face's.
messenger_vault::container::Network vault_network(ProfileNetwork network);
// The face's record of a profile the core just opened or created.
OpenedProfile make_opened(vaultflow::OpenedProfile opened);

// The face's keyring as the vault's functions take it, for the length of one call.
class VaultKeystore final : public vaultflow::keystore::Keystore {
 public:
  explicit VaultKeystore(face::Keystore& keyring) : keyring_(keyring) {}
  std::optional<base::SecretBytes> get(std::string_view account) override {
    return keyring_.get(account);
  }
  bool set(std::string_view account, base::ByteView secret) override {
    return keyring_.set(account, secret);
  }
  void remove(std::string_view account) override { keyring_.remove(account); }

 private:
  face::Keystore& keyring_;  // the caller's, which outlives the call
};

// What a new identity's descriptor is made with, as the vault takes it.
inline vaultflow::DescriptorInputs vault_inputs(const DescriptorInputs& inputs) {
  return vaultflow::DescriptorInputs{.account_kind = inputs.account_kind,
                                     .kind_tag = inputs.kind_tag,
                                     .legacy_import = inputs.legacy_import,
                                     .mode_tag = inputs.mode_tag,
                                     .root_source_tag = inputs.root_source_tag,
                                     .custody_tag = inputs.custody_tag};
}

// The bytes of a face's seed, which only the core reads.
struct IdentitySeedBytes {
  static const base::Secret<kIdentitySeedBytes>& of(const IdentitySeed& seed) {
    return seed.bytes_;
  }
};
static_assert(kIdentitySeedBytes == messenger_vault::seed::kSeedSize);

// The vault's compartment of the face's, and the face's of the vault's: the same numbering.
inline messenger_vault::seed::Compartment core_compartment(Compartment compartment) {
  return messenger_vault::seed::Compartment(uint8_t(compartment));
}
inline Compartment face_compartment(messenger_vault::seed::Compartment compartment) {
  return Compartment(uint8_t(compartment));
}
static_assert(uint8_t(Compartment::Ghost) == uint8_t(messenger_vault::seed::Compartment::Ghost) &&
              uint8_t(Compartment::Private) ==
                  uint8_t(messenger_vault::seed::Compartment::Private));

// The vault's seed of the face's, and the face's of the vault's.
inline messenger_vault::seed::IdentitySeed vault_seed(const IdentitySeed& seed) {
  return messenger_vault::seed::IdentitySeed(IdentitySeedBytes::of(seed).clone());
}
inline IdentitySeed face_seed(const messenger_vault::seed::IdentitySeed& seed) {
  return IdentitySeed(seed.bytes().clone());
}

}  // namespace messenger_app::face
