// Identity root derivation: purpose-bound 32-byte secrets from a profile's root seed (HKDF-SHA256
// under one fixed salt), the rules for persisted derivation tags, and the backup-domain label.
// Pure functions; any thread. Derived secrets are wiped when dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"

namespace core_crypto::root_kdf {

inline constexpr size_t kRootSeedSize = 64;
inline constexpr size_t kSecretSize = 32;
using RootSeed = std::span<const uint8_t, kRootSeedSize>;
using SecretView = std::span<const uint8_t, kSecretSize>;

inline constexpr std::string_view kRootSalt = "PLUMET/cove/v3";
inline constexpr std::string_view kMainIdentityLabel = "TAVRIN/root/v1/messenger-identity";
inline constexpr std::string_view kMainIdentityRotationLabel =
    "TAVRIN/root/v1/messenger-identity/rotation";
inline constexpr std::string_view kGhostLinkedIdentityLabel =
    "TAVRIN/root/v1/ghost-linked-identity";
inline constexpr std::string_view kGhostLinkedIdentityRotationLabel =
    "TAVRIN/root/v1/ghost-linked-identity/rotation";
inline constexpr std::string_view kBackupLabel = "TAVRIN/root/v1/backup";
inline constexpr std::string_view kWalletLabel = "TAVRIN/root/v1/wallet";
inline constexpr std::string_view kRegistrationSaltLabel = "TAVRIN/root/v1/registration-salt";
inline constexpr std::string_view kGhostLinkedRegistrationSaltLabel =
    "TAVRIN/root/v1/ghost-linked-registration-salt";
inline constexpr std::string_view kMailboxRoutingLabel = "TAVRIN/root/v1/relay/mailbox-id";
inline constexpr std::string_view kPairMailboxLabel = "TAVRIN/mailbox/pair/v2";
inline constexpr std::string_view kPairMailboxKeyLabel = "TAVRIN/mailbox/pair-key/v2";
inline constexpr std::string_view kBackupDomainPrefix = "TAVRIN/root/v1/backup/epoch/2/network/";

// The only values of the two persisted version numbers that this build knows.
inline constexpr uint16_t kProfileModeVersion = 1;
inline constexpr uint16_t kDerivationSchemeVersion = 1;
// Backup-domain epochs up to this one are ratified; only this one carries domains.
inline constexpr uint32_t kHighestBackupEpoch = 2;

// Persisted tags, one byte each; the names are those printed in refusal texts.
enum class ProfileKind : uint8_t { Main = 1, Ghost = 2 };
enum class DerivationMode : uint8_t { LegacySharedV0 = 0, IdentityV1 = 1, GhostLinkedV1 = 2 };
enum class RootSource : uint8_t { MainPhrase = 1, IndependentGhostPhrase = 2, LegacyImport = 3 };

std::string_view name(ProfileKind kind);
std::string_view name(DerivationMode mode);
std::string_view name(RootSource source);

// A refusal of the identity derivation; the fields in use depend on the kind.
struct ProfileDeriveError {
  enum class Kind : uint8_t {
    InvalidPair = 0,              // profile_kind, mode
    InvalidRootSource = 1,        // mode, root_source, profile_kind
    UnrecognisedModeVersion = 2,  // value
    UnsupportedScheme = 3,        // value
    UnrecognisedTag = 4,          // value: the raw byte
    GhostSameAsMain = 5,
    LegacyImportRefused = 6,
  };
  Kind kind = Kind::InvalidPair;
  ProfileKind profile_kind = ProfileKind::Main;
  DerivationMode mode = DerivationMode::LegacySharedV0;
  RootSource root_source = RootSource::MainPhrase;
  uint16_t value = 0;

  bool operator==(const ProfileDeriveError&) const = default;
};

// The Russian text shown to the user, placeholders filled.
std::string display(const ProfileDeriveError& error);

// A refusal of a backup-domain epoch; the fields in use depend on the kind.
struct BackupEpochError {
  enum class Kind : uint8_t {
    ZeroEpoch,       // -
    NotMonotonic,    // epoch (the one moved from), to
    Unratified,      // epoch, highest_known
    DomainRequired,  // epoch
    NoDomain,        // epoch
    UnknownNetwork,  // network: a network byte other than 0, 1 or 2
  };
  Kind kind = Kind::ZeroEpoch;
  uint32_t epoch = 0;
  uint32_t to = 0;
  uint32_t highest_known = 0;
  uint8_t network = 0;

  bool operator==(const BackupEpochError&) const = default;
};

std::string display(const BackupEpochError& error);

// A derived account identity with the tags that say how it was derived.
class ProfileIdentitySecret {
 public:
  ProfileIdentitySecret(ProfileKind kind, DerivationMode mode, RootSource root_source,
                        base::Secret<kSecretSize>&& secret)
      : kind_(kind), mode_(mode), root_source_(root_source), secret_(std::move(secret)) {}

  ProfileKind kind() const { return kind_; }
  DerivationMode mode() const { return mode_; }
  RootSource root_source() const { return root_source_; }
  const base::Secret<kSecretSize>& secret() const { return secret_; }

  // The BLAKE3 hash of the 32 secret bytes (callers show it as hex).
  std::array<uint8_t, 32> identity_fingerprint() const;

 private:
  ProfileKind kind_;
  DerivationMode mode_;
  RootSource root_source_;
  base::Secret<kSecretSize> secret_;
};

// The persisted numbers and tags, checked and typed.
struct PersistedDerivation {
  uint16_t profile_mode_version;
  uint16_t derivation_scheme_version;
  ProfileKind kind;
  DerivationMode mode;
  RootSource root_source;

  bool operator==(const PersistedDerivation&) const = default;
};

struct BackupDomain {
  uint32_t account = 0;
  uint8_t network = 0;       // 0 mainnet, 1 testnet, 2 devnet
  uint8_t profile_kind = 1;  // 1 main; any other value is written as ghost

  // The epoch-2 label; NoDomain below epoch 2, Unratified above it, UnknownNetwork for a
  // network byte that names no network.
  base::Result<std::string, BackupEpochError> label(uint32_t epoch) const;
};

// HKDF-SHA256 with the root salt; the step under every derivation here.
base::Secret<kSecretSize> derive_root_domain(base::ByteView input_key_material,
                                             base::ByteView info);

// The base label for rotation 0, else the rotation label followed by BE32(rotation).
base::Secret<kSecretSize> derive_identity_rotation(RootSeed seed, std::string_view base_label,
                                                   std::string_view rotation_label,
                                                   uint32_t rotation);

ProfileIdentitySecret derive_main(RootSeed seed);
ProfileIdentitySecret derive_main_at_rotation(RootSeed seed, uint32_t rotation);
ProfileIdentitySecret derive_ghost_linked_at_rotation(RootSeed seed, uint32_t rotation);

base::Secret<kSecretSize> derive_backup(RootSeed seed);
base::Secret<kSecretSize> derive_wallet(RootSeed seed);

// Mode 0 is LegacyImportRefused, 1 and 2 pick their label, any other byte is UnrecognisedTag.
// The rotation suffix is always appended, also for rotation 0.
base::Result<base::Secret<kSecretSize>, ProfileDeriveError> derive_registration_salt(
    RootSeed seed, uint8_t mode_tag, uint32_t rotation);

base::Secret<kSecretSize> derive_mailbox_routing_key(SecretView secret);
// The name of pair mailbox `number` (callers print it as lower-case hex).
std::array<uint8_t, kSecretSize> derive_pair_mailbox(SecretView pair_root, uint64_t number);
base::Secret<kSecretSize> derive_pair_mailbox_key(SecretView pair_root);

// A ghost with its own phrase; GhostSameAsMain when both seeds give the same main identity.
base::Result<ProfileIdentitySecret, ProfileDeriveError> provision_ghost_independent(
    RootSeed main_seed, RootSeed ghost_seed);

base::Result<PersistedDerivation, ProfileDeriveError> validate_persisted(
    uint16_t profile_mode_version, uint16_t derivation_scheme_version, uint8_t kind_tag,
    uint8_t mode_tag, uint8_t root_source_tag);

// Appends the decimal digits of `value`: no sign, no leading zeros, "0" for zero.
void push_decimal_u32(base::Bytes& out, uint32_t value);

}  // namespace core_crypto::root_kdf
