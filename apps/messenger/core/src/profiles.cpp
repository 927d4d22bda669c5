// The core's own profiles (key custody, creation, unlocking, the registry, backup and restore):
// each operation is the core's function of the same name.
#include <algorithm>

#include "base/encoding.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/backup_kdf.h"
#include "core_crypto/random.h"
#include "core_crypto/root_kdf.h"
#include "core_crypto/signatures.h"
#include "json/reader.h"
#include "messenger_app/core/families.h"
#include "messenger_app/registration/account_room.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/vaultflow/backup.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_app/vaultflow/private_file.h"
#include "messenger_app/vaultflow/profile_meta.h"
#include "messenger_app/vaultflow/registry.h"
#include "messenger_app/vaultflow/restore.h"
#include "messenger_app/vaultflow/unlock.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::face {

// The bound the desktop reads a backup file to must be the one a restore holds it to.
static_assert(kMaxBackupFileBytes == vaultflow::kMaxBackupFileBytes);

namespace {

using messenger_store::EncryptedDb;
namespace fs = std::filesystem;

// Whether a switch into a Vazovo identity asks for its password again: "0" when switched off.
constexpr std::string_view kReauthOnSwitchKey = "ghost_reauth_on_switch_v1";
// The user's privacy switches, as the page's JSON record.
constexpr std::string_view kPrivacyPrefsKey = "privacy_prefs_v1";
// The key of the personal relay's own store, kept so that each start opens the same store.
constexpr std::string_view kPersonalRelayKey = "personal_relay_db_key";
constexpr size_t kPersonalRelayKeyBytes = 32;
// The relay and proxy settings every new profile starts with: compact JSON, keys sorted.
constexpr std::string_view kFirstNetworkSettings =
    R"({"proxy_required":false,"relay_url":"","socks5_url":"","use_proxy":false})";

// The text is the store's own display of its error. The kind defaults to Store; personal_relay_key
// passes two narrower kinds so that a failed read and a failed write can be told apart.
Error store_error(const messenger_store::StoreError& error,
                  ProfilesError kind = ProfilesError::Store) {
  return Error{kind, messenger_store::display(error)};
}

namespace root_kdf = core_crypto::root_kdf;

// Builds the derivation's error by hand, because refuse_remembered_root compares fingerprints and
// has no failed derivation to display. Both root checks thus refuse with the same kind and the
// same words.
Error same_root_as_main() {
  return Error{ProfilesError::SameRootAsMain,
               root_kdf::display(root_kdf::ProfileDeriveError{
                   .kind = root_kdf::ProfileDeriveError::Kind::GhostSameAsMain})};
}

// The kind of a creation's, an unlock's, a backup's or a restore's failure.
ProfilesError profiles_kind(vaultflow::AppError::Kind kind) {
  using Kind = vaultflow::AppError::Kind;
  // There is no default label, so a compiler that warns about switches over enums can point at a
  // vault kind not placed here; until it is placed, such a kind comes out as Refused.
  switch (kind) {
    case Kind::Store:
      return ProfilesError::Store;
    case Kind::PasswordRequired:
      return ProfilesError::PasswordRequired;
    case Kind::WrongPassword:
    case Kind::WrongPasswordOrDamaged:
      return ProfilesError::WrongPassword;
    case Kind::KeyringUnavailable:
    case Kind::KeyringMismatch:
    case Kind::RawDeviceKeyRefused:
    case Kind::KeyWithheld:
      return ProfilesError::Keyring;
    case Kind::Io:
      return ProfilesError::FileFailed;
    case Kind::MetaInvalid:
    case Kind::DescriptorInvalid:
    case Kind::DatabaseMissing:
    case Kind::AccountKindCorrupt:
      return ProfilesError::ProfileDamaged;
    case Kind::Seed:
    case Kind::IdentityMismatch:
    case Kind::LegacyPaymentSeed:
    case Kind::SeedlessRootRequired:
      return ProfilesError::IdentityMismatch;
    case Kind::Backup:
    case Kind::ExportTargetUntrusted:
    case Kind::BackupUnbound:
    case Kind::BackupIdentityMismatch:
    case Kind::BackupOlderThanFloor:
    case Kind::BackupTooLarge:
      return ProfilesError::BackupRefused;
  }
  return ProfilesError::Refused;
}

// The face's error of the vault's, in the vault's words as the page has always shown them.
Error profiles_refusal(const vaultflow::AppError& error) {
  // The kind is narrowed but the words come from the full vault error, so the detail that
  // profiles_kind drops survives in the text.
  return Error{profiles_kind(error.kind), vaultflow::display(error)};
}

template <class T>
base::Result<T, Error> profiles_answer(vaultflow::Result<T> done) {
  // For results whose value has the same type on both sides; where the value must be converted
  // too, the methods below test the result themselves and call profiles_refusal directly.
  return with_face_error(std::move(done), profiles_refusal);
}

// Hands the first top-level member `key` of the directory's metadata file to `read`, positioned
// on its value; false when the file is missing, unreadable or not a JSON object, has no such
// member, or `read` refuses the value. One member alone is read, so that a file whose other
// members no longer parse still names its network.
template <class Read>
bool read_profile_meta_member(const fs::path& dir, std::string_view key, Read read) {
  auto content = vaultflow::read_private_file(dir / vaultflow::kProfileMetaFile);
  if (!content) return false;
  wire_json::Reader reader(base::as_text(content->view()));
  if (!reader.begin_object()) return false;
  std::string_view name;
  bool seen = false, accepted = false;
  for (;;) {
    auto more = reader.next_member(name);
    if (!more) return false;
    if (!*more) break;
    // The first occurrence wins: for {"network":"a","network":"b"} `read` sees "a", and the second
    // member is skipped like an unrelated one.
    if (name == key && !seen) {
      seen = true;
      // `read` may consume the value or merely peek at it, as meta_password_skipped does. Going
      // back to the mark puts the reader at the start of the value either way, so the skip_value
      // below passes exactly one value.
      auto mark = reader.mark();
      accepted = read(reader);
      reader.rewind(mark);
    }
    if (!reader.skip_value()) return false;
  }
  // `accepted` alone is not enough: the walk has to reach the object's end and `finish` has to
  // agree, so a match near the start does not answer for a file that the reader rejects further
  // on.
  return accepted && reader.finish().has_value();
}

ProfileDescriptorV2 descriptor_to_face(const vaultflow::ProfileDescriptorV2& d) {
  return ProfileDescriptorV2{.schema_version = d.schema_version,
                             .profile_mode_version = d.profile_mode_version,
                             .derivation_scheme_version = d.derivation_scheme_version,
                             .kind_tag = d.kind_tag,
                             .mode_tag = d.mode_tag,
                             .root_source_tag = d.root_source_tag,
                             .custody_tag = d.custody_tag,
                             .legacy_import = d.legacy_import,
                             .compartment_kind = d.compartment_kind,
                             .identity_pub_hex = d.identity_pub_hex,
                             .identity_fingerprint_hex = d.identity_fingerprint_hex,
                             .address = d.address};
}

// Strips six ASCII white-space characters from both ends and leaves inner ones alone: " ab cd\n"
// gives "ab cd", and a text of nothing but blanks gives an empty string. descriptor_matches_seed
// uses it so that stray blanks around the descriptor's hex do not spoil the comparison.
std::string trimmed_ascii(std::string_view text) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

UnlockTimings unlock_timings_to_face(const vaultflow::UnlockTimings& timings) {
  return UnlockTimings{.key_derivation = timings.key_derivation,
                       .database_open = timings.database_open,
                       .descriptor_check = timings.descriptor_check};
}

vaultflow::BackupSelection backup_selection_from_face(const BackupSelection& selection) {
  return vaultflow::BackupSelection{.include_wallet = selection.include_wallet,
                                    .data = {.messages = selection.data.messages,
                                             .contacts = selection.data.contacts,
                                             .groups = selection.data.groups,
                                             .media = selection.data.media}};
}

ImportCounts import_counts_to_face(const vaultflow::ImportCounts& counts) {
  return ImportCounts{.threads = counts.threads,
                      .messages = counts.messages,
                      .contacts = counts.contacts,
                      .media = counts.media,
                      .media_skipped = counts.media_skipped};
}

BackupContents backup_contents_to_face(const vaultflow::BackupContents& contents) {
  // Kind, address and fingerprint come from the container's binding record, the rest from the
  // contents beside it. The network is converted by its number here, whereas vault_network goes
  // the other way name by name.
  return BackupContents{.account_kind = contents.binding.compartment_kind,
                        .address = contents.binding.address,
                        .identity_fingerprint_hex = contents.binding.identity_fingerprint_hex,
                        // The face numbers the networks as the container does.
                        .network = ProfileNetwork(uint8_t(contents.network)),
                        .created_at_ms = contents.created_at_ms,
                        .threads = contents.threads,
                        .messages = contents.messages,
                        .contacts = contents.contacts,
                        .groups = contents.groups,
                        .media = contents.media};
}

// The desktop's Secret Service as the face hands it out.
class SystemKeyring final : public Keystore {
 public:
  std::optional<base::SecretBytes> get(std::string_view account) override {
    return vaultflow::keystore::system_keystore().get(account);
  }
  bool set(std::string_view account, base::ByteView secret) override {
    return vaultflow::keystore::system_keystore().set(account, secret);
  }
  void remove(std::string_view account) override {
    vaultflow::keystore::system_keystore().remove(account);
  }
};

// Has no fields, so one instance can serve many profiles: the database comes with the Profile
// argument, the keys with a Keystore or ProfileKey. A typical method converts its arguments, calls
// into the vault or the store, and turns a failure into the face's Error.
class CoreProfiles final : public Profiles {
 public:
  Keystore& system_keystore() override {
    static SystemKeyring keyring;
    return keyring;
  }
  void forget_keyring_entry(Keystore& keystore, std::string_view key_id) override {
    // The vault's functions work on a VaultKeystore, so the caller's Keystore is wrapped in one
    // for the length of the call; the methods below that take a Keystore do the same.
    VaultKeystore vault(keystore);
    vaultflow::keystore::delete_entry(vault, key_id);
  }

  bool profile_exists(const fs::path& profile_dir) override {
    return vaultflow::profile_exists(profile_dir);
  }
  std::optional<ProfileDescriptorV2> read_descriptor(const fs::path& profile_dir) override {
    auto descriptor = vaultflow::read_descriptor(profile_dir);
    if (!descriptor) return std::nullopt;
    return descriptor_to_face(*descriptor);
  }
  std::optional<std::string> keyring_entry_of(const fs::path& profile_dir) override {
    auto meta = vaultflow::read_profile_meta(profile_dir);
    // An empty answer has two causes, metadata that could not be read and a key that is not in the
    // keyring, and the caller cannot tell which.
    if (!meta || !meta->key_in_keyring) return std::nullopt;
    return meta->key_id;
  }
  std::optional<std::string> meta_network(const fs::path& profile_dir) override {
    std::string network;
    // `network` may have been filled even when the lookup fails, for instance when the file turns
    // out broken after the member, so `found` decides whether it is returned.
    bool found = read_profile_meta_member(profile_dir, "network", [&](wire_json::Reader& r) {
      return r.peek() == wire_json::Token::String && r.read_string(network).has_value();
    });
    if (!found) return std::nullopt;
    return network;
  }
  bool meta_password_skipped(const fs::path& profile_dir) override {
    return read_profile_meta_member(profile_dir, "password_skipped", [](wire_json::Reader& r) {
      // Only the literal true counts. A false, the string "true", an absent member and an
      // unreadable file come out as false, so the password is then taken as not skipped.
      return r.peek() == wire_json::Token::True;
    });
  }

  base::Result<Profile, Error> init_profile(Keystore& keystore, const fs::path& profile_dir,
                                            Password password, ProfileNetwork network,
                                            const IdentitySeed& seed) override {
    VaultKeystore vault(keystore);
    auto made = vaultflow::init_profile(vault, profile_dir, password, vault_network(network),
                                        vault_seed(seed));
    if (!made) return base::fail(profiles_refusal(made.error()));
    return make_profile(std::move(made).value());
  }
  base::Result<OpenedProfile, Error> init_profile_full(Keystore& keystore,
                                                       const fs::path& profile_dir,
                                                       Password password, ProfileNetwork network,
                                                       const IdentitySeed& seed,
                                                       const DescriptorInputs& inputs) override {
    VaultKeystore vault(keystore);
    auto made = vaultflow::init_profile_full(vault, profile_dir, password, vault_network(network),
                                             vault_seed(seed), vault_inputs(inputs));
    if (!made) return base::fail(profiles_refusal(made.error()));
    return make_opened(std::move(made).value());
  }

  base::Result<Profile, Error> unlock_profile(Keystore& keystore, const fs::path& profile_dir,
                                              Password password) override {
    VaultKeystore vault(keystore);
    auto opened = vaultflow::unlock_profile(vault, profile_dir, password);
    if (!opened) return base::fail(profiles_refusal(opened.error()));
    return make_profile(std::move(opened).value());
  }
  base::Result<OpenedProfile, Error> unlock_full(Keystore& keystore, const fs::path& profile_dir,
                                                 Password password) override {
    VaultKeystore vault(keystore);
    auto opened = vaultflow::unlock_full(vault, profile_dir, password);
    if (!opened) return base::fail(profiles_refusal(opened.error()));
    return make_opened(std::move(opened).value());
  }
  base::Result<OpenedProfile, Error> unlock_full_with_timings(Keystore& keystore,
                                                              const fs::path& profile_dir,
                                                              Password password,
                                                              UnlockTimings* timings) override {
    vaultflow::UnlockTimings measured;
    VaultKeystore vault(keystore);
    // Without a place to put them no timings are asked for: the vault gets null and `measured`
    // keeps its initial values.
    auto opened = vaultflow::unlock_full_with_timings(vault, profile_dir, password,
                                                      timings ? &measured : nullptr);
    // Copied out before the failure check, so a caller whose unlock failed, say on a wrong
    // password, still receives what the vault recorded.
    if (timings) *timings = unlock_timings_to_face(measured);
    if (!opened) return base::fail(profiles_refusal(opened.error()));
    return make_opened(std::move(opened).value());
  }
  base::Result<Profile, Error> open_profile(const fs::path& profile_dir,
                                            const ProfileKey& key) override {
    // The key is given directly, so neither the keystore nor a password takes part. The failure is
    // thus a store error rather than a vault one and goes through store_error.
    auto opened = vaultflow::open_db(profile_dir, key);
    if (!opened) return base::fail(store_error(opened.error()));
    return make_profile(std::move(opened).value());
  }

  base::Result<std::string, Error> account_kind(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), messenger_store::kAccountKindKey);
    if (!stored) return base::fail(store_error(stored.error()));
    // A kind that was never written is an ordinary answer, the empty string, and so are stored
    // bytes that are not UTF-8; the error is kept for a failed read.
    if (!*stored) return std::string();
    std::string text(base::as_text(**stored));
    return base::valid_utf8(text) ? text : std::string();
  }
  base::Result<void, Error> write_account_kind(Profile& profile, std::string_view kind) override {
    auto written = messenger_store::put_blob(db_of(profile), messenger_store::kAccountKindKey,
                                             base::as_bytes(kind));
    if (!written) return base::fail(store_error(written.error()));
    return base::ok();
  }
  std::string normalized_account_kind(std::string_view kind) override {
    return messenger_vault::seed::normalized_account_kind(kind);
  }
  std::string canonical_account_kind(std::string_view kind) override {
    return std::string(messenger_vault::seed::canonical_account_kind(kind));
  }
  bool enforced_room(Profile& profile) override {
    return registration::in_enforced_room(db_of(profile));
  }
  base::Result<void, Error> write_first_network_settings(Profile& profile) override {
    // Nothing is read first, so settings already held under this key would give way to the
    // defaults; the call belongs to a profile's creation.
    auto written = messenger_store::put_blob(db_of(profile), kNetworkSettingsKey,
                                             base::as_bytes(kFirstNetworkSettings));
    if (!written) return base::fail(store_error(written.error()));
    return base::ok();
  }
  bool reauth_on_switch(Profile& profile) override {
    auto stored = messenger_store::get_blob(db_of(profile), kReauthOnSwitchKey);
    // Asking again is the default: one stored byte '0' switches it off, while a missing value, a
    // failed read, an empty value or "00" gives true.
    return !(stored && *stored == base::Bytes{'0'});
  }
  base::Result<void, Error> set_reauth_on_switch(Profile& profile, bool enabled) override {
    const base::Bytes value{uint8_t(enabled ? '1' : '0')};
    auto written = messenger_store::put_blob(db_of(profile), kReauthOnSwitchKey, value);
    if (!written) return base::fail(store_error(written.error()));
    return base::ok();
  }

  base::Result<std::optional<std::string>, Error> privacy_prefs_text(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), kPrivacyPrefsKey);
    if (!stored) return base::fail(store_error(stored.error()));
    // Preferences that were never saved are an empty optional inside a success, so a caller can
    // tell them from a failed read, which is an error, and from a saved empty text.
    if (!*stored) return std::optional<std::string>();
    return std::optional<std::string>(std::string(base::as_text(**stored)));
  }
  base::Result<void, Error> store_privacy_prefs(Profile& profile, std::string_view json) override {
    auto written =
        messenger_store::put_blob(db_of(profile), kPrivacyPrefsKey, base::as_bytes(json));
    if (!written) return base::fail(store_error(written.error()));
    return base::ok();
  }
  base::Result<base::SecretBytes, Error> personal_relay_key(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), kPersonalRelayKey);
    // A failed read ends here. Going on would draw a new key and write it over one that may still
    // be there, and the relay store opened with the old key would be lost to later starts.
    if (!stored) return base::fail(store_error(stored.error(), ProfilesError::RelayKeyUnreadable));
    if (*stored && (*stored)->size() == kPersonalRelayKeyBytes) {
      base::SecretBytes key(**stored);
      // The order matters: the key is copied into the SecretBytes first, then the plain buffer
      // from the store is wiped so that this second copy does not linger in freed memory.
      base::wipe((*stored)->data(), (*stored)->size());
      return key;
    }
    // Reached when no key is stored or when the stored value is not 32 bytes long, a 31-byte one
    // for instance.
    base::SecretBytes key(kPersonalRelayKeyBytes);
    core_crypto::random::generate_random_bytes(key.span());
    // The new key is handed out once it has been written. If the write fails the caller gets
    // RelayKeyUnwritable and no key, since a store opened with an unsaved key could not be opened
    // at the next start.
    auto written = messenger_store::put_blob(db_of(profile), kPersonalRelayKey, key.view());
    if (!written)
      return base::fail(store_error(written.error(), ProfilesError::RelayKeyUnwritable));
    return key;
  }

  base::SecretBytes fresh_seed_phrase() override {
    return messenger_vault::seed::IdentitySeed::generate().to_mnemonic();
  }
  void kdf_liveness_tick(base::ByteView input) override {
    (void)core_crypto::backup_kdf::liveness_tick(input);
  }
  IdentitySeed fresh_seed() override {
    return face_seed(messenger_vault::seed::IdentitySeed::generate());
  }
  std::optional<IdentitySeed> seed_of_phrase(std::string_view phrase) override {
    auto seed = messenger_vault::seed::IdentitySeed::from_mnemonic(phrase);
    if (!seed) return std::nullopt;
    return face_seed(*seed);
  }
  base::SecretBytes seed_phrase(const IdentitySeed& seed) override {
    return vault_seed(seed).to_mnemonic();
  }
  StoredSeed stored_identity_seed(Profile& profile) override {
    auto value = messenger_store::read_blob(db_of(profile), messenger_store::kIdentitySeedKey);
    // Unreadable and absent are kept apart so that a passing store failure is not taken for a
    // profile that has no seed.
    if (!value) return StoredSeed{.state = StoredSeedState::Unreadable};
    if (!*value) return StoredSeed{.state = StoredSeedState::Absent};
    base::SecretBytes bytes(**value);
    // Wiped before the length is looked at, so a value of the wrong length does not stay behind in
    // the plain buffer either.
    base::wipe((*value)->data(), (*value)->size());
    if (bytes.size() != kIdentitySeedBytes)
      return StoredSeed{.state = StoredSeedState::WrongLength};
    return StoredSeed{.state = StoredSeedState::Held,
                      .seed = IdentitySeed(base::Secret<kIdentitySeedBytes>::from(bytes.view()))};
  }

  MainRootFingerprint main_root_fingerprint(const IdentitySeed& seed) override {
    // Derives as for a Main profile, whichever identity the seed belongs to. Equal seeds thus give
    // equal fingerprints, which lets refuse_remembered_root recognise a Main root without holding
    // the Main seed.
    return root_kdf::derive_main(vault_seed(seed).main_root_ikm().view()).identity_fingerprint();
  }
  base::Result<void, Error> refuse_same_root(const IdentitySeed& main,
                                             const IdentitySeed& vazovo) override {
    // Only a root that is the Main one refuses: the independent derivation's other failures are
    // no verdict on the phrase.
    auto checked = root_kdf::provision_ghost_independent(vault_seed(main).main_root_ikm().view(),
                                                         vault_seed(vazovo).main_root_ikm().view());
    if (!checked && checked.error().kind == root_kdf::ProfileDeriveError::Kind::GhostSameAsMain)
      return base::fail(same_root_as_main());
    return base::ok();
  }
  base::Result<void, Error> refuse_remembered_root(
      const IdentitySeed& vazovo, std::span<const MainRootFingerprint> remembered) override {
    // The Vazovo seed is fingerprinted as if it were a Main one, because that is the form the
    // remembered values have. An empty list refuses nothing.
    if (std::find(remembered.begin(), remembered.end(), main_root_fingerprint(vazovo)) !=
        remembered.end())
      return base::fail(same_root_as_main());
    return base::ok();
  }
  SeedMatch descriptor_matches_seed(const ProfileDescriptorV2& descriptor, const IdentitySeed& seed,
                                    uint8_t mode_tag, Compartment compartment) override {
    const std::string pub_hex = trimmed_ascii(descriptor.identity_pub_hex);
    auto pub = base::from_hex_fixed<32>(pub_hex);
    // A key is 32 bytes, so 64 hex digits. An unusable key gives CannotTell rather than No,
    // because nothing has been compared with the seed yet.
    if (!pub || pub_hex.size() != 64) return SeedMatch::CannotTell;
    // The descriptor must agree with itself first: its fingerprint has to be the BLAKE3 hash of
    // its own public key, or a mismatch with the seed would prove nothing. Both sides are lowered,
    // so "AB" equals "ab".
    std::string fingerprint = base::to_hex(blake3::hash(*pub));
    if (base::ascii_lower(fingerprint) !=
        base::ascii_lower(trimmed_ascii(descriptor.identity_fingerprint_hex)))
      return SeedMatch::CannotTell;
    // The identity key may come from either of two derivations, so both are tried. This first one
    // is passed over when the mode tag yields no scalar.
    if (auto scalar = registration::compartment::root_kdf_scalar(vault_seed(seed), mode_tag)) {
      auto key_a = core_crypto::signatures::KeyPair::from_bytes(scalar->view());
      if (key_a.public_key_bytes() == *pub) return SeedMatch::Yes;
    }
    auto key_b = registration::reg_identity_compartment(IdentitySeedBytes::of(seed).view(),
                                                        core_compartment(compartment), 0);
    // No is answered only here, after the compartment derivation has failed to match as well.
    return key_b.public_key_bytes() == *pub ? SeedMatch::Yes : SeedMatch::No;
  }
  std::optional<Compartment> descriptor_compartment(const ProfileDescriptorV2& d) override {
    // The version and tag fields are checked as a set before compartment_kind is read, so a
    // descriptor with a combination that is refused yields nothing rather than a compartment taken
    // from its text.
    if (!root_kdf::validate_persisted(d.profile_mode_version, d.derivation_scheme_version,
                                      d.kind_tag, d.mode_tag, d.root_source_tag))
      return std::nullopt;
    return face_compartment(messenger_vault::seed::from_account_kind(d.compartment_kind));
  }
  std::string cloud_backup_id(std::string_view passphrase) override {
    return registration::cloud_backup_id(base::as_bytes(passphrase));
  }

  bool has_registry_key(Keystore& keystore, const fs::path& state_root) override {
    VaultKeystore vault(keystore);
    return vaultflow::registry_key(vault, state_root).has_value();
  }
  std::optional<base::Bytes> seal_registry_for_write(Keystore& keystore, const fs::path& state_root,
                                                     base::ByteView plaintext) override {
    VaultKeystore vault(keystore);
    return vaultflow::seal_registry_for_write(vault, state_root, plaintext);
  }
  bool registry_is_sealed(base::ByteView bytes) override {
    return vaultflow::registry_is_sealed(bytes);
  }
  std::optional<base::Bytes> open_registry(Keystore& keystore, const fs::path& state_root,
                                           base::ByteView sealed) override {
    VaultKeystore vault(keystore);
    auto key = vaultflow::registry_key(vault, state_root);
    // A missing key and bytes that do not open both end in an empty optional; has_registry_key
    // helps to tell the first case from the second.
    if (!key) return std::nullopt;
    return vaultflow::open_registry(*key, sealed);
  }
  base::Result<base::SecretBytes, std::error_code> read_private_file(
      const fs::path& path) override {
    return vaultflow::read_private_file(path);
  }
  base::Result<void, std::error_code> write_private_file(const fs::path& path,
                                                         base::ByteView content) override {
    // TRY returns the error at once, so the permissions are touched only after the content was
    // written, when there is a file at `path` to restrict.
    TRY(vaultflow::write_private_file(path, content));
    vaultflow::restrict_to_owner(path);
    return base::ok();
  }

  base::Result<base::Bytes, Error> create_backup(
      Profile& profile, std::string_view password, ProfileNetwork network,
      std::string_view client_label, const BackupSelection& selection,
      const ProfileKey* history_key, const std::optional<fs::path>& media_dir) override {
    // The history key is a pointer and is passed on even when null, whereas import_backup takes a
    // reference and so needs one.
    return profiles_answer(vaultflow::create_backup_full(
        db_of(profile), password, vault_network(network), client_label,
        backup_selection_from_face(selection), history_key, media_dir));
  }
  base::Result<BackupContents, Error> inspect_backup(Profile& profile, base::ByteView container,
                                                     std::string_view password,
                                                     ProfileNetwork expected_network) override {
    auto contents = vaultflow::inspect_backup(db_of(profile), container, password,
                                              vault_network(expected_network));
    if (!contents) return base::fail(profiles_refusal(contents.error()));
    return backup_contents_to_face(*contents);
  }
  base::Result<ImportCounts, Error> import_backup(Profile& profile, const ProfileKey& history_key,
                                                  const std::optional<fs::path>& media_dir,
                                                  base::ByteView container,
                                                  std::string_view password,
                                                  ProfileNetwork expected_network) override {
    auto counts = vaultflow::import_backup_into(db_of(profile), history_key, media_dir, container,
                                                password, vault_network(expected_network));
    if (!counts) return base::fail(profiles_refusal(counts.error()));
    return import_counts_to_face(*counts);
  }
  base::Result<void, Error> mark_sessions_stale_after_restore(Profile& profile) override {
    return profiles_answer(vaultflow::mark_sessions_stale_after_restore(db_of(profile)));
  }
};

}  // namespace

Profiles& core_profiles() {
  // A function-local static is built once, on the first call, even when threads race for it; later
  // callers share the same object.
  static CoreProfiles family;
  return family;
}

}  // namespace messenger_app::face
