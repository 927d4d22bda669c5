/*
 * Derives separate 32-byte secrets from root seeds, one label per purpose, and decides which
 * combinations of profile kind, mode and root source are accepted. The derivations go through
 * derive_root_domain, where the salt is fixed and the info bytes carry the label and any rotation
 * or number. Those bytes decide the result, so changing a label or the way a number is appended
 * changes the secrets of existing profiles. Refusals are returned as error values, which the
 * display functions turn into Russian messages.
 */
#include "core_crypto/root_kdf.h"

#include <algorithm>
#include <initializer_list>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "hkdf.h"

namespace core_crypto::root_kdf {
namespace {

// Replaces each "{}" of `pattern` in turn with the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string> args) {
  // Arguments are not rescanned, so a "{}" inside one stays as text. Whichever runs out first ends
  // the loop: with one argument "1", "a{}b{}" becomes "a1b{}", and surplus arguments are dropped.
  std::string out;
  auto next = args.begin();
  size_t at = 0;
  while (true) {
    size_t hole = pattern.find("{}", at);
    if (hole == std::string_view::npos || next == args.end()) break;
    out.append(pattern.substr(at, hole - at));
    out.append(*next++);
    at = hole + 2;
  }
  out.append(pattern.substr(at));
  return out;
}

std::string number(uint32_t value) { return std::to_string(value); }

// Puts the number after the label, so each value gives its own HKDF info and therefore an
// unrelated secret.
base::Bytes label_with_be32(std::string_view label, uint32_t value) {
  return base::CanonicalWriter().raw(label).u32(value).take();
}

// validate_persisted casts a tag to its enum only after these tests pass, so they must change
// together with the enums. Zero is a known mode, but not a known kind or root source.
bool known_kind(uint8_t tag) { return tag == 1 || tag == 2; }
bool known_mode(uint8_t tag) { return tag <= 2; }
bool known_root_source(uint8_t tag) { return tag >= 1 && tag <= 3; }

ProfileDeriveError unrecognised_tag(uint8_t tag) {
  return {.kind = ProfileDeriveError::Kind::UnrecognisedTag, .value = tag};
}

}  // namespace

std::string_view name(ProfileKind kind) {
  // With no default case, compilers can warn when a new enumerator is left out. The "?" after the
  // switch covers values outside the enumerators.
  switch (kind) {
    case ProfileKind::Main:
      return "Main";
    case ProfileKind::Ghost:
      return "Ghost";
  }
  return "?";
}

std::string_view name(DerivationMode mode) {
  switch (mode) {
    case DerivationMode::LegacySharedV0:
      return "LegacySharedV0";
    case DerivationMode::IdentityV1:
      return "IdentityV1";
    case DerivationMode::GhostLinkedV1:
      return "GhostLinkedV1";
  }
  return "?";
}

std::string_view name(RootSource source) {
  switch (source) {
    case RootSource::MainPhrase:
      return "MainPhrase";
    case RootSource::IndependentGhostPhrase:
      return "IndependentGhostPhrase";
    case RootSource::LegacyImport:
      return "LegacyImport";
  }
  return "?";
}

std::string display(const ProfileDeriveError& error) {
  using Kind = ProfileDeriveError::Kind;
  // Both names are looked up for every error, though only the pair and root-source refusals print
  // them.
  std::string kind(name(error.profile_kind));
  std::string mode(name(error.mode));
  switch (error.kind) {
    case Kind::InvalidPair:
      return fill(
          "недопустимая пара {}+{}: разрешены Main+IdentityV1, "
          "Ghost+IdentityV1, Ghost+GhostLinkedV1 (Э40)",
          {kind, mode});
    case Kind::InvalidRootSource:
      // Holes are filled in order of appearance, so the root source has to come before kind and
      // mode in the list.
      return fill(
          "недопустимый root_source {} для {}+{}: разрешены "
          "Main+IdentityV1+MainPhrase, "
          "Ghost+IdentityV1+IndependentGhostPhrase, "
          "Ghost+GhostLinkedV1+MainPhrase (Э40)",
          {std::string(name(error.root_source)), kind, mode});
    case Kind::UnrecognisedModeVersion:
      return fill("неизвестная profile_mode_version {} (ожидалась {}) — отказ",
                  {number(error.value), number(kProfileModeVersion)});
    case Kind::UnsupportedScheme:
      return fill(
          "профиль записан схемой деривации {}, эта сборка умеет только "
          "{} — отказ. Схема 0 — это ЛЕГАСИ: по решению P1-08 ответ на "
          "неё R2-reset (свежая инициализация), декодер legacy-v0 "
          "намеренно не строится. Если такой профиль реально существует "
          "— это новая задача, а не потеря данных",
          {number(error.value), number(kDerivationSchemeVersion)});
    case Kind::UnrecognisedTag:
      return fill("неизвестный persisted-тег {}", {number(error.value)});
    case Kind::GhostSameAsMain:
      return "корень Independent-Призрака даёт ТУ ЖЕ личность, что "
             "Основная — та же фраза; независимый Призрак обязан иметь "
             "свою вторую фразу";
    case Kind::LegacyImportRefused:
      return "legacy-импорт не поддерживается, и это РАТИФИЦИРОВАННЫЙ "
             "ответ (P1-08), а не недоделка: профилей схемы 0 эта сборка "
             "никогда не писала, старой деривации в коде нет, и декодер "
             "строился бы для формата, которого ни один наш профиль не "
             "имеет. Ответ — R2-reset (свежая инициализация). Обнаружится "
             "настоящий профиль схемы 0 — это новая задача, а не потеря "
             "данных";
  }
  return "ProfileDeriveError(?)";
}

std::string display(const BackupEpochError& error) {
  using Kind = BackupEpochError::Kind;
  switch (error.kind) {
    case Kind::ZeroEpoch:
      return fill(
          "эпоха backup-домена не может быть нулём: 0 означает «эпохи "
          "нет», первая эпоха — {}",
          {number(1)});
    case Kind::NotMonotonic:
      // The current epoch appears twice in the sentence and is passed twice: a refused move from 3
      // to 2 fills the holes with 3, 2 and 3.
      return fill(
          "эпоха backup-домена монотонна: из {} нельзя перейти в {} — "
          "понижение и повтор запрещены, допустимо только строго больше "
          "{}",
          {number(error.epoch), number(error.to), number(error.epoch)});
    case Kind::Unratified:
      return fill(
          "эпоха {} не ратифицирована: эта сборка умеет эпохи по {} "
          "включительно (лист REC-CRYPTO-EPOCH-DOMAINS-001, ворота "
          "D-233). Ключ не выводится — это отказ, а не потеря данных",
          {number(error.epoch), number(error.highest_known)});
    case Kind::DomainRequired:
      return fill(
          "эпоха {} несёт домены сети/профиля/аккаунта (D-413): её ключ "
          "выводится только derive_backup_in_domain, без доменов — "
          "отказ",
          {number(error.epoch)});
    case Kind::NoDomain:
      return fill(
          "эпоха {} доменов не несёт: её ключ — прежний "
          "TAVRIN/root/v1/backup, общий для всех сетей; домены — с "
          "эпохи {}",
          {number(error.epoch), number(kHighestBackupEpoch)});
    case Kind::UnknownNetwork:
      return fill(
          "неизвестная сеть backup-домена {}: известны 0 (mainnet), 1 (testnet) и 2 "
          "(devnet) — отказ",
          {number(error.network)});
  }
  return "BackupEpochError(?)";
}

// BLAKE3 is one-way, so the fingerprint identifies the secret without giving it back. It depends
// on the secret alone, not on the kind, mode or root source stored beside it.
std::array<uint8_t, 32> ProfileIdentitySecret::identity_fingerprint() const {
  return blake3::hash(secret_.view());
}

base::Result<std::string, BackupEpochError> BackupDomain::label(uint32_t epoch) const {
  // Only an epoch equal to kHighestBackupEpoch gets past this test and the next. Raising that
  // constant would make the epoch accepted today fail with NoDomain, so both tests must be
  // reconsidered together.
  if (epoch > kHighestBackupEpoch) {
    return base::fail(BackupEpochError{.kind = BackupEpochError::Kind::Unratified,
                                       .epoch = epoch,
                                       .highest_known = kHighestBackupEpoch});
  }
  if (epoch < kHighestBackupEpoch) {
    return base::fail(BackupEpochError{.kind = BackupEpochError::Kind::NoDomain, .epoch = epoch});
  }
  // A name's position is its network number, so new names may only be added at the end; reordering
  // would change the labels of existing networks. The bound check below must stay ahead of the
  // indexing.
  static constexpr std::string_view kNetworks[] = {"mainnet", "testnet", "devnet"};
  if (network >= std::size(kNetworks)) {
    return base::fail(
        BackupEpochError{.kind = BackupEpochError::Kind::UnknownNetwork, .network = network});
  }
  // Network 1, profile kind 1 and account 7 give the prefix followed by
  // "testnet/profile/main/account/7".
  base::Bytes out = base::to_bytes(kBackupDomainPrefix);
  base::append(out, base::as_bytes(kNetworks[network]));
  base::append(out, base::as_bytes("/profile/"));
  base::append(out, base::as_bytes(profile_kind == 1 ? "main" : "ghost"));
  base::append(out, base::as_bytes("/account/"));
  push_decimal_u32(out, account);
  return std::string(base::as_text(out));
}

// Purposes are kept apart by the info bytes alone: two calls with the same key material and the
// same info return the same secret, so a new purpose needs a label of its own.
base::Secret<kSecretSize> derive_root_domain(base::ByteView input_key_material,
                                             base::ByteView info) {
  base::Secret<kSecretSize> out;
  detail::hkdf_sha256(input_key_material, base::as_bytes(kRootSalt), info, out.span(),
                      "HKDF expand of 32 bytes never fails");
  return out;
}

base::Secret<kSecretSize> derive_identity_rotation(RootSeed seed, std::string_view base_label,
                                                   std::string_view rotation_label,
                                                   uint32_t rotation) {
  // Rotation 0 uses the bare base label with no number, and derive_main relies on this. Rotation 1
  // switches to the rotation label followed by 1. Sending 0 through the second form as well would
  // give a different identity for the same seed.
  if (rotation == 0) return derive_root_domain(seed, base::as_bytes(base_label));
  return derive_root_domain(seed, label_with_be32(rotation_label, rotation));
}

ProfileIdentitySecret derive_main(RootSeed seed) { return derive_main_at_rotation(seed, 0); }

ProfileIdentitySecret derive_main_at_rotation(RootSeed seed, uint32_t rotation) {
  return ProfileIdentitySecret(
      ProfileKind::Main, DerivationMode::IdentityV1, RootSource::MainPhrase,
      derive_identity_rotation(seed, kMainIdentityLabel, kMainIdentityRotationLabel, rotation));
}

// Starts from the same seed as the main identity, hence the MainPhrase source; only the two labels
// make the result a different identity.
ProfileIdentitySecret derive_ghost_linked_at_rotation(RootSeed seed, uint32_t rotation) {
  return ProfileIdentitySecret(
      ProfileKind::Ghost, DerivationMode::GhostLinkedV1, RootSource::MainPhrase,
      derive_identity_rotation(seed, kGhostLinkedIdentityLabel, kGhostLinkedIdentityRotationLabel,
                               rotation));
}

// Takes no epoch, network or account, so a seed has exactly one secret of this form.
base::Secret<kSecretSize> derive_backup(RootSeed seed) {
  return derive_root_domain(seed, base::as_bytes(kBackupLabel));
}

base::Secret<kSecretSize> derive_wallet(RootSeed seed) {
  return derive_root_domain(seed, base::as_bytes(kWalletLabel));
}

base::Result<base::Secret<kSecretSize>, ProfileDeriveError> derive_registration_salt(
    RootSeed seed, uint8_t mode_tag, uint32_t rotation) {
  // The tag is switched on as a raw byte, so a value outside the enum reaches the default case and
  // comes back as an error instead of being cast.
  switch (mode_tag) {
    case static_cast<uint8_t>(DerivationMode::LegacySharedV0):
      return base::fail(ProfileDeriveError{.kind = ProfileDeriveError::Kind::LegacyImportRefused});
    case static_cast<uint8_t>(DerivationMode::IdentityV1):
      // The rotation is appended even when it is 0, unlike in derive_identity_rotation, where
      // rotation 0 means the bare label.
      return derive_root_domain(seed, label_with_be32(kRegistrationSaltLabel, rotation));
    case static_cast<uint8_t>(DerivationMode::GhostLinkedV1):
      return derive_root_domain(seed, label_with_be32(kGhostLinkedRegistrationSaltLabel, rotation));
    default:
      return base::fail(unrecognised_tag(mode_tag));
  }
}

base::Secret<kSecretSize> derive_mailbox_routing_key(SecretView secret) {
  return derive_root_domain(secret, base::as_bytes(kMailboxRoutingLabel));
}

std::array<uint8_t, kSecretSize> derive_pair_mailbox(SecretView pair_root, uint64_t number) {
  // Each number gives its own 32 bytes from one pair root, and 0 has no special form. The number
  // is written as a u64, where rotations use a u32; the field width is part of the info, so the
  // two ways of writing it are not interchangeable.
  auto secret = derive_root_domain(
      pair_root, base::CanonicalWriter().raw(kPairMailboxLabel).u64(number).take());
  std::array<uint8_t, kSecretSize> out;
  std::copy(secret.view().begin(), secret.view().end(), out.begin());
  return out;
}

base::Secret<kSecretSize> derive_pair_mailbox_key(SecretView pair_root) {
  return derive_root_domain(pair_root, base::as_bytes(kPairMailboxKeyLabel));
}

base::Result<ProfileIdentitySecret, ProfileDeriveError> provision_ghost_independent(
    RootSeed main_seed, RootSeed ghost_seed) {
  // Both seeds go through the same label on purpose of comparison: equal seeds then give equal
  // secrets and are refused, while different labels would hide the match. The ghost secret is
  // therefore the one derive_main would give for ghost_seed.
  auto main_identity = derive_root_domain(main_seed, base::as_bytes(kMainIdentityLabel));
  auto ghost_identity = derive_root_domain(ghost_seed, base::as_bytes(kMainIdentityLabel));
  if (main_identity == ghost_identity) {
    return base::fail(ProfileDeriveError{.kind = ProfileDeriveError::Kind::GhostSameAsMain});
  }
  return ProfileIdentitySecret(ProfileKind::Ghost, DerivationMode::IdentityV1,
                               RootSource::IndependentGhostPhrase, std::move(ghost_identity));
}

base::Result<PersistedDerivation, ProfileDeriveError> validate_persisted(
    uint16_t profile_mode_version, uint16_t derivation_scheme_version, uint8_t kind_tag,
    uint8_t mode_tag, uint8_t root_source_tag) {
  using Kind = ProfileDeriveError::Kind;
  // Versions are tested before tags, so a record in another format is reported as such and not as
  // one with an unknown tag.
  if (profile_mode_version != kProfileModeVersion) {
    return base::fail(
        ProfileDeriveError{.kind = Kind::UnrecognisedModeVersion, .value = profile_mode_version});
  }
  if (derivation_scheme_version != kDerivationSchemeVersion) {
    return base::fail(
        ProfileDeriveError{.kind = Kind::UnsupportedScheme, .value = derivation_scheme_version});
  }
  if (!known_kind(kind_tag)) return base::fail(unrecognised_tag(kind_tag));
  if (!known_mode(mode_tag)) return base::fail(unrecognised_tag(mode_tag));
  if (!known_root_source(root_source_tag)) return base::fail(unrecognised_tag(root_source_tag));

  PersistedDerivation out{profile_mode_version, derivation_scheme_version,
                          static_cast<ProfileKind>(kind_tag), static_cast<DerivationMode>(mode_tag),
                          static_cast<RootSource>(root_source_tag)};
  // Legacy mode returns before the pair and root-source tests, so it comes back with whichever
  // known kind and source was stored. Success here does not mean that keys can be derived:
  // derive_registration_salt refuses this mode.
  if (out.mode == DerivationMode::LegacySharedV0) return out;
  // With legacy mode gone, two kinds and two modes remain, and this is the one refused pair of the
  // four.
  if (out.kind == ProfileKind::Main && out.mode == DerivationMode::GhostLinkedV1) {
    return base::fail(
        ProfileDeriveError{.kind = Kind::InvalidPair, .profile_kind = out.kind, .mode = out.mode});
  }
  // Main with IdentityV1 and Ghost with GhostLinkedV1 both need the main phrase; only Ghost with
  // IdentityV1 needs its own. LegacyImport passes the tag test above but is never the required
  // source, so it is refused here.
  RootSource required = out.kind == ProfileKind::Ghost && out.mode == DerivationMode::IdentityV1
                            ? RootSource::IndependentGhostPhrase
                            : RootSource::MainPhrase;
  if (out.root_source != required) {
    return base::fail(ProfileDeriveError{.kind = Kind::InvalidRootSource,
                                         .profile_kind = out.kind,
                                         .mode = out.mode,
                                         .root_source = out.root_source});
  }
  return out;
}

void push_decimal_u32(base::Bytes& out, uint32_t value) {
  // Ten digits hold the largest value, 4294967295. Digits are produced lowest first and appended
  // in reverse: 120 is stored as 0, 2, 1 and written as "120". The do-while loop makes zero come
  // out as "0" and not as nothing. There are no leading zeros, so each account has one spelling in
  // a label.
  char digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out.push_back(static_cast<uint8_t>(digits[--count]));
}

}  // namespace core_crypto::root_kdf
