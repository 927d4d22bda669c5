/*
 * Derives the account's identity keys, registration salts and commitments from whichever root the
 * encrypted store holds. identity_root reads the store and picks one of four root forms; its
 * scalar() then turns a compartment and a rotation into a private scalar, and the key pairs come
 * from that. The functions for commitments and issue proofs build on these steps and must use the
 * same compartment, rotation and salt as the registration did, or the commitment does not match.
 * Buffers that held a seed or root are wiped once copied. The last function derives a backup id
 * and uses none of this.
 */
#include "messenger_app/registration/identity_root.h"

#include <argon2.h>

#include <algorithm>

#include "base/debug_text.h"
#include "base/encoding.h"
#include "base/overloaded.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_registration/commitment.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"

namespace messenger_app::registration {

namespace compartment {

namespace {

// Each label opens the hash input of one derivation and keeps the results of the four apart even
// for equal seeds. Changing a single byte gives existing accounts other keys.
constexpr std::string_view kDetachedLabel = "tavrin-msg:v2:compartment-identity";
constexpr std::string_view kLegacyCompartmentLabel = "tavrin-msg:v1:reg-identity-compartment";
constexpr std::string_view kLegacyRotationLabel = "tavrin-msg:v1:reg-identity-rotation";
constexpr std::string_view kLegacyLabel = "tavrin-msg:v1:reg-identity";

// Fixed big-endian order makes the hash input the same on all machines: 258 becomes 00 00 01 02.
std::array<uint8_t, 4> be32(uint32_t value) {
  return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// The digest is the secret scalar itself, so this by-value copy is wiped as soon as the Scalar is
// built.
Scalar take(blake3::Digest digest) {
  Scalar scalar = Scalar::from(digest);
  base::wipe(digest.data(), digest.size());
  return scalar;
}

}  // namespace

std::string_view name(RootScheme scheme) {
  switch (scheme) {
    case RootScheme::SeedV1:
      return "SeedV1";
    case RootScheme::DetachedV2:
      return "DetachedV2";
    case RootScheme::PinnedScalarV1:
      return "PinnedScalarV1";
    case RootScheme::RootKdfV1:
      return "RootKdfV1";
  }
  return "SeedV1";
}

// The length is read for WrongRootLength alone and the two slot texts for PinnedSlotMismatch
// alone, so whoever builds such an error must fill them in.
std::string display(const CompartmentError& error) {
  switch (error.kind) {
    case CompartmentError::Kind::LegacyMode:
      return "legacy root mode is not available for a new identity";
    case CompartmentError::Kind::WrongRootLength:
      return "compartment root must be exactly 32 bytes, got " + std::to_string(error.length);
    case CompartmentError::Kind::EmptySeed:
      return "account seed entropy is empty";
    case CompartmentError::Kind::PinnedSlotMismatch:
      return "pinned scalar is bound to " + error.pinned_slot + ", not " + error.requested_slot +
             "; this needs the account seed";
  }
  return "account seed entropy is empty";
}

// Joins the compartment's name and the decimal rotation with "@", so rotation 3 ends in "@3". It
// serves the mismatch message and enters no hash.
std::string slot(Compartment compartment, uint32_t rotation) {
  return std::string(messenger_vault::seed::name(compartment)) + "@" + std::to_string(rotation);
}

// The name is preceded by its length in one byte, so the boundary between name and rotation is
// part of the hash; a name of seven letters puts 07 first. The order of the updates is part of the
// derivation and cannot change without changing the keys.
Scalar detached_scalar(std::span<const uint8_t, kRootSize> root, Compartment compartment,
                       uint32_t rotation) {
  std::string_view compartment_name = messenger_vault::seed::name(compartment);
  const uint8_t length = uint8_t(compartment_name.size());
  return take(blake3::Hasher()
                  .update(base::as_bytes(kDetachedLabel))
                  .update({&length, 1})
                  .update(base::as_bytes(compartment_name))
                  .update(be32(rotation))
                  .update(root)
                  .finalize());
}

namespace migration {

// Keeps three input layouts that existing identities depend on. Open at rotation 0 hashes label
// and seed with no rotation at all, and Open at a later rotation uses another label and appends
// it. The other compartments include the rotation even when it is 0, as four zero bytes.
Scalar legacy_scalar_from_seed(base::ByteView seed, Compartment compartment, uint32_t rotation) {
  blake3::Hasher hasher;
  if (compartment != Compartment::Open) {
    hasher.update(base::as_bytes(kLegacyCompartmentLabel))
        .update(base::as_bytes(compartment == Compartment::Ghost ? "ghost" : "private"))
        .update(seed)
        .update(be32(rotation));
  } else if (rotation != 0) {
    hasher.update(base::as_bytes(kLegacyRotationLabel)).update(seed).update(be32(rotation));
  } else {
    hasher.update(base::as_bytes(kLegacyLabel)).update(seed);
  }
  return take(hasher.finalize());
}

}  // namespace migration

base::Result<IdentityRoot, CompartmentError> IdentityRoot::from_seed(base::ByteView seed) {
  if (seed.empty()) return base::fail(CompartmentError{CompartmentError::Kind::EmptySeed});
  return IdentityRoot(SeedV1{base::SecretBytes(seed)});
}

// The number is neither the variant index nor a RootScheme value: the first two forms are swapped,
// so index 0 gives 1 and index 1 gives 0.
uint8_t IdentityRoot::kind() const {
  switch (form_.index()) {
    case 0:
      return 1;  // SeedV1
    case 1:
      return 0;  // RootKdfV1
    case 2:
      return 2;
    default:
      return 3;
  }
}

// The table is indexed by the position in form_, so its order must follow the variant's
// alternatives; reordering one without the other reports the wrong scheme.
RootScheme IdentityRoot::scheme() const {
  static constexpr RootScheme kByForm[] = {RootScheme::SeedV1, RootScheme::RootKdfV1,
                                           RootScheme::DetachedV2, RootScheme::PinnedScalarV1};
  return kByForm[form_.index()];
}

// What the arguments do depends on the form. A seed or detached root derives a scalar for each
// compartment and rotation, a RootKdfV1 root heeds the rotation alone, and a pinned scalar can
// only be handed out for the slot it is bound to.
base::Result<Scalar, CompartmentError> IdentityRoot::scalar(Compartment compartment,
                                                            uint32_t rotation) const {
  if (auto* seed = std::get_if<SeedV1>(&form_)) {
    return migration::legacy_scalar_from_seed(seed->seed.view(), compartment, rotation);
  }
  if (auto* kdf = std::get_if<RootKdfV1>(&form_)) {
    if (kdf->mode != 1 && kdf->mode != 2)
      return base::fail(CompartmentError{CompartmentError::Kind::LegacyMode});
    // The mode alone picks the identity family; the compartment does not enter.
    base::Secret<64> ikm = messenger_vault::seed::IdentitySeed(kdf->seed.clone()).main_root_ikm();
    auto identity =
        kdf->mode == 1
            ? core_crypto::root_kdf::derive_main_at_rotation(ikm.view(), rotation)
            : core_crypto::root_kdf::derive_ghost_linked_at_rotation(ikm.view(), rotation);
    return identity.secret().clone();
  }
  if (auto* detached = std::get_if<DetachedV2>(&form_)) {
    return detached_scalar(detached->root.view(), compartment, rotation);
  }
  // The three other forms have returned by now, so std::get cannot throw here for a form that
  // holds a value.
  const auto& pinned = std::get<PinnedScalarV1>(form_);
  // Both parts must match: a scalar pinned at rotation 2 is refused for rotation 3, because a bare
  // scalar offers nothing to derive another one from.
  if (pinned.compartment != compartment || pinned.rotation != rotation) {
    CompartmentError error{CompartmentError::Kind::PinnedSlotMismatch};
    error.pinned_slot = slot(pinned.compartment, pinned.rotation);
    error.requested_slot = slot(compartment, rotation);
    return base::fail(std::move(error));
  }
  return pinned.scalar.clone();
}

// Gives the scalar at rotation 0 for mode 1 or 2 and nothing for other modes. Open is passed
// merely to fill the argument, since the mode picks the family.
std::optional<Scalar> root_kdf_scalar(const messenger_vault::seed::IdentitySeed& seed,
                                      uint8_t mode) {
  if (mode != 1 && mode != 2) return std::nullopt;
  IdentityRoot root(IdentityRoot::RootKdfV1{seed.bytes().clone(), mode});
  auto scalar = root.scalar(Compartment::Open, 0);
  if (!scalar) return std::nullopt;
  return std::move(scalar).value();
}

}  // namespace compartment

namespace {

using compartment::CompartmentError;

std::string wrong_length(size_t length) {
  CompartmentError error{CompartmentError::Kind::WrongRootLength};
  error.length = length;
  return display(error);
}

// Keeps a failed read apart from an absent entry: the first is an error, the second an empty
// optional.
base::Result<std::optional<base::Bytes>, std::string> read(messenger_store::EncryptedDb& db,
                                                           std::string_view key) {
  auto value = messenger_store::read_blob(db, key);
  if (!value) return base::fail(messenger_store::display(value.error()));
  return std::move(value).value();
}

// Overwrites the bytes in place and leaves the optional engaged, so callers must copy what they
// need beforehand.
void wipe(std::optional<base::Bytes>& value) {
  if (value) base::wipe(value->data(), value->size());
}

// Expects scheme 4 to be settled by identity_root. The mode is checked before the seed is read, so
// a malformed mode fails without bringing the seed into memory.
base::Result<IdentityRoot, std::string> root_kdf_root(messenger_store::EncryptedDb& db) {
  auto mode = TRY(read(db, messenger_store::kRootKdfModeKey));
  if (!mode) return base::fail(std::string("missing root_kdf mode"));
  if (mode->size() != 1) return base::fail(std::string("invalid root_kdf mode"));
  // Modes 0, 1 and 2 pass here, and 0 is refused below, after the seed lookup. A store with mode 0
  // and no seed therefore reports the missing seed.
  if ((*mode)[0] >= 3) return base::fail(std::string("unknown root_kdf mode"));
  auto seed = TRY(read(db, messenger_store::kIdentitySeedKey));
  if (!seed) return base::fail(std::string("no identity seed"));
  if ((*mode)[0] == 0) {
    wipe(seed);
    return base::fail(display(CompartmentError{CompartmentError::Kind::LegacyMode}));
  }
  if (seed->size() != 32) {
    size_t length = seed->size();
    wipe(seed);
    return base::fail(wrong_length(length));
  }
  // The Secret holds its own copy, so the plain buffer can be wiped before the root is returned.
  IdentityRoot root(IdentityRoot::RootKdfV1{base::Secret<32>::from(*seed), (*mode)[0]});
  wipe(seed);
  return root;
}

// A 32-byte seedless root entry: the root, nothing when absent, or the wrong-length refusal.
base::Result<std::optional<base::Secret<32>>, std::string> seedless_entry(
    messenger_store::EncryptedDb& db, std::string_view key) {
  std::optional<base::Bytes> value = messenger_store::get_blob(db, key);
  if (!value) return std::optional<base::Secret<32>>();
  if (value->size() != 32) {
    size_t length = value->size();
    wipe(value);
    return base::fail(wrong_length(length));
  }
  std::optional<base::Secret<32>> root(base::Secret<32>::from(*value));
  wipe(value);
  return root;
}

}  // namespace

// Checks that scheme and mode fit together before touching key material, then takes the first root
// found: RootKdfV1 if the scheme says so, else a detached root, else a pinned scalar, else the
// seed. A store that holds both a detached root and a seed thus uses the detached root.
base::Result<IdentityRoot, std::string> identity_root(messenger_store::EncryptedDb& db) {
  auto scheme = TRY(read(db, messenger_store::kCompartmentSchemeKey));
  auto mode = TRY(read(db, messenger_store::kRootKdfModeKey));
  bool scheme_is_kdf = scheme && scheme->size() == 1 && (*scheme)[0] == 4;
  // A mode entry makes sense only beside scheme 4, so any other pairing is refused instead of
  // falling through to a different root and a different identity.
  if (mode && !scheme_is_kdf)
    return base::fail(std::string("root_kdf mode requires RootKdfV1 scheme"));
  // An absent scheme is accepted and left to the entries below. Scheme 4 without a mode also
  // passes, and root_kdf_root then reports the missing mode.
  if (!mode && scheme && (scheme->size() != 1 || (*scheme)[0] < 1 || (*scheme)[0] > 4))
    return base::fail(std::string("unknown identity root scheme"));
  if (scheme_is_kdf) return root_kdf_root(db);

  // Whatever scheme 1 to 3 says, the entries decide, in this order.
  if (auto detached = TRY(seedless_entry(db, messenger_store::kCompartmentRootV2Key)))
    return IdentityRoot(IdentityRoot::DetachedV2{std::move(*detached)});
  // The pinned entry is just the 32-byte scalar. Its slot is taken from the compartment and
  // rotation stored at the time of loading, so the root answers for the current slot and refuses
  // others.
  if (auto pinned = TRY(seedless_entry(db, messenger_store::kCompartmentPinKey))) {
    return IdentityRoot(IdentityRoot::PinnedScalarV1{current_compartment(db), std::move(*pinned),
                                                     rotation_index(db)});
  }
  auto seed = messenger_store::read_blob(db, messenger_store::kIdentitySeedKey);
  if (!seed) return base::fail(messenger_store::debug(seed.error()));
  if (!*seed) return base::fail(std::string("no identity seed and no seedless compartment root"));
  auto root = IdentityRoot::from_seed(**seed);
  // Wiped before the result is looked at, so the refusal path leaves no seed in this buffer
  // either.
  wipe(*seed);
  if (!root) return base::fail(display(root.error()));
  return std::move(root).value();
}

// The blinding key is made in the account's compartment, so the two read "account_kind" alike.
Compartment current_compartment(messenger_store::EncryptedDb& db) {
  return messaging::blinding_compartment(db);
}

uint32_t rotation_index(messenger_store::EncryptedDb& db) {
  return stored_be32(db, messenger_store::kRotationIndexKey);
}

// Gives the key pair for the account's current compartment and rotation, whichever form the root
// has; despite the name, a root made from a seed works as well.
base::Result<core_crypto::signatures::KeyPair, std::string> account_identity_seedless(
    messenger_store::EncryptedDb& db) {
  IdentityRoot root = TRY(identity_root(db));
  auto scalar = root.scalar(current_compartment(db), rotation_index(db));
  if (!scalar) return base::fail(display(scalar.error()));
  return core_crypto::signatures::KeyPair::from_bytes(scalar->view());
}

// Goes straight to the legacy derivation and ignores the scheme in the store. The parameter does
// not hide the namespace of the same name, because a name before "::" is looked up among
// namespaces and types only.
core_crypto::signatures::KeyPair reg_identity_compartment(base::ByteView seed,
                                                          Compartment compartment,
                                                          uint32_t rotation) {
  auto scalar = compartment::migration::legacy_scalar_from_seed(seed, compartment, rotation);
  return core_crypto::signatures::KeyPair::from_bytes(scalar.view());
}

// Derives the salt from the same key material as the identity, together with mode and rotation, so
// it can be made again from the seed. The other root forms are refused with a message that names
// their scheme.
base::Result<base::Secret<32>, std::string> registration_salt(messenger_store::EncryptedDb& db,
                                                              uint32_t rotation) {
  IdentityRoot root = TRY(identity_root(db));
  const auto* kdf = std::get_if<IdentityRoot::RootKdfV1>(&root.form());
  if (!kdf) {
    return base::fail(
        std::string("соль регистрации выводится только из фразы профиля 0.3.0 (схема "
                    "RootKdfV1): у этого профиля её нет \u2014 новую регистрацию готовит "
                    "профиль, восстановленный из фразы (схема ") +
        std::string(compartment::name(root.scheme())) + ")");
  }
  base::Secret<64> ikm = messenger_vault::seed::IdentitySeed(kdf->seed.clone()).main_root_ikm();
  auto salt = core_crypto::root_kdf::derive_registration_salt(ikm.view(), kdf->mode, rotation);
  if (!salt) return base::fail(core_crypto::root_kdf::display(salt.error()));
  return std::move(salt).value();
}

// Salt and key must come from the same rotation. Asking for the salt first means that a root other
// than RootKdfV1 is refused before a key is derived.
base::Result<OpenCommitment, std::string> open_commitment_at(messenger_store::EncryptedDb& db,
                                                             uint32_t rotation) {
  base::Secret<32> salt = TRY(registration_salt(db, rotation));
  IdentityRoot root = TRY(identity_root(db));
  auto scalar = root.scalar(current_compartment(db), rotation);
  if (!scalar) return base::fail(display(scalar.error()));
  auto key_pair = core_crypto::signatures::KeyPair::from_bytes(scalar->view());
  OpenCommitment result;
  result.identity_public_key = key_pair.public_key_bytes();
  // The final 0 marks the open layer; registering_identity passes 1 there for the private one.
  // Both calls must agree on these arguments for a commitment to be found again.
  result.commitment = messenger_registration::record::identity_commitment(
      result.identity_public_key, salt.view(), 1, 0);
  return result;
}

namespace {

// The variant name of a status, with its data in braces where it has any.
std::string status_debug(const messenger_registration::RegistrationStatus& status) {
  using S = messenger_registration::RegistrationStatus;
  return std::visit(base::Overloaded{
                        [](const S::LocalOnly&) { return std::string("LocalOnly"); },
                        [](const S::PendingPayment&) { return std::string("PendingPayment"); },
                        [](const S::PendingChainConfirm& s) {
                          return "PendingChainConfirm { txid: " + base::debug_quoted(s.txid) + " }";
                        },
                        [](const S::Registered& s) {
                          return "Registered { txid: " + base::debug_quoted(s.proof.txid) + " }";
                        },
                        [](const S::Failed& s) {
                          return "Failed { reason: " + messenger_registration::to_json(s.reason) +
                                 " }";
                        },
                        [](const S::Tombstoned&) { return std::string("Tombstoned"); },
                    },
                    status.value);
}

// The identity key pair at a rotation, or the root's refusal as text.
base::Result<core_crypto::signatures::KeyPair, std::string> identity_at(const IdentityRoot& root,
                                                                        Compartment compartment,
                                                                        uint32_t rotation) {
  auto scalar = root.scalar(compartment, rotation);
  if (!scalar) return base::fail(display(scalar.error()));
  return core_crypto::signatures::KeyPair::from_bytes(scalar->view());
}

// The identity that registered the layer. A layer is prepared under the rotation current at
// the time (a rotation prepares the open layer anew), so the commitment noted at preparation
// names the key: the current rotation and those below it are tried against it, newest first.
// Without a noted commitment that one of them makes, the rotation-0 identity, as before
// rotations were tracked.
base::Result<core_crypto::signatures::KeyPair, std::string> registering_identity(
    messenger_store::EncryptedDb& db, const IdentityRoot& root, base::ByteView salt,
    bool private_layer) {
  const Compartment compartment = current_compartment(db);
  auto expected =
      messenger_store::read_blob(db, private_layer ? messenger_store::kExpectedPrivateCommitmentKey
                                                   : messenger_store::kExpectedOpenCommitmentKey);
  if (!expected) return base::fail(messenger_store::debug(expected.error()));
  if (*expected) {
    const uint32_t current = rotation_index(db);
    // The bound is exclusive. If kProofRotationsBack were 3, a current rotation of 10 would give 6
    // and try 10, 9, 8 and 7, while a current of 2 gives 0 and tries 2 and 1. The comparison keeps
    // the unsigned subtraction from wrapping, and rotation 0 is left to the fallback after the
    // loop.
    const uint32_t oldest = current > kProofRotationsBack ? current - kProofRotationsBack - 1 : 0;
    for (uint32_t rotation = current; rotation > oldest; --rotation) {
      // A root that cannot give a rotation (a pinned scalar gives one only) is asked the next.
      auto identity = identity_at(root, compartment, rotation);
      if (!identity) continue;
      const auto commitment = messenger_registration::record::identity_commitment(
          identity->public_key_bytes(), salt, 1, private_layer ? 1 : 0);
      // Comparing with both end iterators makes a stored commitment of another length a plain
      // mismatch rather than a read past its end.
      if (std::equal(commitment.begin(), commitment.end(), (*expected)->begin(),
                     (*expected)->end()))
        return identity;
    }
  }
  return identity_at(root, compartment, 0);
}

}  // namespace

// Collects what an issue proof needs, in an order that fixes which refusal is seen first: seed,
// root, salt, registration row, then status. Only a layer whose status is Registered gets through,
// since the transaction id comes from that status.
base::Result<ProofInputs, std::string> issue_proof_inputs(messenger_store::EncryptedDb& db,
                                                          bool private_layer) {
  {
    // Only the presence of the seed matters here, so its bytes are wiped at once. A store without
    // one is refused even if it holds a detached or pinned root.
    auto seed = messenger_store::read_blob(db, messenger_store::kIdentitySeedKey);
    if (!seed) return base::fail(messenger_store::debug(seed.error()));
    if (!*seed) return base::fail(std::string("no identity seed"));
    wipe(*seed);
  }
  IdentityRoot root = TRY(identity_root(db));
  // Checked before the salt, so that a root that cannot derive at all says so first.
  TRY(identity_at(root, current_compartment(db), 0));

  auto salt = messenger_store::read_blob(
      db, private_layer ? messenger_store::kPrivateSaltKey : messenger_store::kOpenSaltKey);
  if (!salt) return base::fail(messenger_store::debug(salt.error()));
  if (!*salt)
    return base::fail(std::string("no commitment salt \u2014 this layer was never prepared"));

  const auto layer =
      private_layer ? messenger_registration::Layer::Private : messenger_registration::Layer::Open;
  auto row = messenger_store::load_registration(db, layer);
  if (!row) return base::fail(messenger_store::display(row.error()));
  if (!*row) return base::fail(std::string("no registration for this layer"));
  // Points into row, which must therefore stay alive and unmoved until the transaction id has been
  // copied into the result.
  const auto* registered =
      std::get_if<messenger_registration::RegistrationStatus::Registered>(&(*row)->status.value);
  if (!registered) return base::fail("not registered yet: " + status_debug((*row)->status));

  auto identity = TRY(registering_identity(db, root, **salt, private_layer));
  // Initializers in braces run from left to right, so the public key is read before the identity
  // is moved from.
  ProofInputs out{identity.public_key_bytes(), std::move(**salt), std::move(identity),
                  private_layer, registered->proof.txid};
  return out;
}

// Runs Argon2id with 3 passes over 64 * 1024 KiB, which is 64 MiB, in one lane, and returns the 32
// bytes as 64 hex digits. The salt and costs are fixed so that the same secret gives the same id
// each time; changing one of them would give existing secrets a different id. A failed derivation
// ends in base::fatal instead of returning an id of zeros.
std::string cloud_backup_id(base::ByteView secret) {
  static constexpr std::string_view kSalt = "wicker-fen:q5:harbour-twine-maples";
  std::array<uint8_t, 32> id{};
  if (argon2id_hash_raw(3, 64 * 1024, 1, secret.data(), secret.size(), kSalt.data(), kSalt.size(),
                        id.data(), id.size()) != ARGON2_OK)
    base::fatal("Argon2id derivation with static params only fails on allocation error");
  return base::to_hex(id);
}

}  // namespace messenger_app::registration
