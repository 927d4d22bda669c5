// The identity root of an account and the 32-byte identity scalars it yields for a compartment
// and a rotation number, under the four root schemes a profile database can record; the
// account identity, registration salt and open-layer commitment that hang on it. Pure reads of
// a borrowed profile database; the database's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "base/secret.h"
#include "core_crypto/signatures.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_vault/seed.h"

namespace messenger_app::registration {

using messenger_vault::seed::Compartment;

namespace compartment {

inline constexpr size_t kRootSize = 32;
using Scalar = base::Secret<32>;

// The byte stored as "reg_compartment_scheme".
enum class RootScheme : uint8_t { SeedV1 = 1, DetachedV2 = 2, PinnedScalarV1 = 3, RootKdfV1 = 4 };

// "SeedV1", "DetachedV2", "PinnedScalarV1", "RootKdfV1".
std::string_view name(RootScheme scheme);

struct CompartmentError {
  enum class Kind : uint8_t { LegacyMode, WrongRootLength, EmptySeed, PinnedSlotMismatch };
  Kind kind = Kind::LegacyMode;
  size_t length = 0;        // WrongRootLength
  std::string pinned_slot;  // PinnedSlotMismatch
  std::string requested_slot;

  bool operator==(const CompartmentError&) const = default;
};

// "legacy root mode is not available for a new identity", ...
std::string display(const CompartmentError& error);

// The compartment name, an at sign and the rotation in decimal: "ghost@1".
std::string slot(Compartment compartment, uint32_t rotation);

// The scalar of a detached root: BLAKE3 of the label, the length-prefixed compartment name,
// BE32(rotation) and the root.
Scalar detached_scalar(std::span<const uint8_t, kRootSize> root, Compartment compartment,
                       uint32_t rotation);

namespace migration {
// The scalar of the legacy seed derivation.
Scalar legacy_scalar_from_seed(base::ByteView seed, Compartment compartment, uint32_t rotation);
}  // namespace migration

// The root of an account's identity keys, in one of four forms.
class IdentityRoot {
 public:
  struct SeedV1 {
    base::SecretBytes seed;  // any non-empty length
  };
  struct RootKdfV1 {
    base::Secret<32> seed;
    uint8_t mode = 1;  // 1 main identity, 2 ghost-linked identity
  };
  struct DetachedV2 {
    base::Secret<kRootSize> root;
  };
  struct PinnedScalarV1 {
    Compartment compartment = Compartment::Open;
    base::Secret<32> scalar;
    uint32_t rotation = 0;
  };

  explicit IdentityRoot(SeedV1 form) : form_(std::move(form)) {}
  explicit IdentityRoot(RootKdfV1 form) : form_(std::move(form)) {}
  explicit IdentityRoot(DetachedV2 form) : form_(std::move(form)) {}
  explicit IdentityRoot(PinnedScalarV1 form) : form_(std::move(form)) {}

  // The SeedV1 root; EmptySeed for no bytes.
  static base::Result<IdentityRoot, CompartmentError> from_seed(base::ByteView seed);

  // The kind byte: 0 the root-derivation seed, 1 the legacy seed (both seed-backed),
  // 2 a detached root, 3 a pinned scalar.
  uint8_t kind() const;
  RootScheme scheme() const;
  const std::variant<SeedV1, RootKdfV1, DetachedV2, PinnedScalarV1>& form() const { return form_; }

  // The identity scalar for the compartment and rotation.
  base::Result<Scalar, CompartmentError> scalar(Compartment compartment, uint32_t rotation) const;

 private:
  std::variant<SeedV1, RootKdfV1, DetachedV2, PinnedScalarV1> form_;
};

// The identity scalar at rotation 0 of the root-derivation scheme for `mode` (1 main identity,
// 2 ghost identity linked to the phrase); nothing for any other mode.
std::optional<Scalar> root_kdf_scalar(const messenger_vault::seed::IdentitySeed& seed,
                                      uint8_t mode);

}  // namespace compartment

using compartment::IdentityRoot;

// The profile's root from its key-value entries, or a refusal text.
base::Result<IdentityRoot, std::string> identity_root(messenger_store::EncryptedDb& db);

// The compartment of "account_kind"; open when it is absent or not UTF-8. Never fails.
Compartment current_compartment(messenger_store::EncryptedDb& db);

// "reg_rotation_index" as 4 bytes big-endian; 0 when absent, of another length or unreadable.
uint32_t rotation_index(messenger_store::EncryptedDb& db);

// The account identity at the current compartment and rotation, or a refusal text.
base::Result<core_crypto::signatures::KeyPair, std::string> account_identity_seedless(
    messenger_store::EncryptedDb& db);

// The legacy (SeedV1) key pair of the seed bytes. Cannot fail.
core_crypto::signatures::KeyPair reg_identity_compartment(base::ByteView seed,
                                                          Compartment compartment,
                                                          uint32_t rotation);

// The registration salt at a rotation; only root-derivation (phrase) profiles have one.
base::Result<base::Secret<32>, std::string> registration_salt(messenger_store::EncryptedDb& db,
                                                              uint32_t rotation);

struct OpenCommitment {
  std::array<uint8_t, 32> commitment;
  std::array<uint8_t, 32> identity_public_key;
};

// The open layer's identity commitment at a rotation and the public key it commits to. Reads
// the key-value entries and writes nothing.
base::Result<OpenCommitment, std::string> open_commitment_at(messenger_store::EncryptedDb& db,
                                                             uint32_t rotation);

// How many rotations below the current one the proof inputs look for the key that registered
// a layer, before the rotation-0 identity.
inline constexpr uint32_t kProofRotationsBack = 64;

// What a profile presents to prove a layer's registration when it asks for anti-spam tokens:
// the identity that registered the layer (the one of the current rotation or one of the 64
// below it whose commitment with the layer's salt is the commitment noted when the layer was
// prepared; else the rotation-0 identity), the layer's commitment salt and the registration's
// transaction id.
struct ProofInputs {
  std::array<uint8_t, 32> identity_public_key{};
  base::Bytes salt;  // as stored
  core_crypto::signatures::KeyPair identity;
  bool private_layer = false;
  std::string registration_txid;

  // The layer byte the commitment was made with: 0 for the open layer, 1 for the private.
  uint8_t layer_id() const { return private_layer ? 1 : 0; }
};

// The proof inputs of the private or open layer, or a refusal text. Reads only.
base::Result<ProofInputs, std::string> issue_proof_inputs(messenger_store::EncryptedDb& db,
                                                          bool private_layer);

// The cloud backup locator of a pass phrase: Argon2id (64 MiB, 3 passes, 1 lane) under a fixed
// salt, as 64 lower-case hex characters. Deterministic; takes about a tenth of a second.
std::string cloud_backup_id(base::ByteView secret);

}  // namespace messenger_app::registration
