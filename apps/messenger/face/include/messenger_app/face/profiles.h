// Profiles: the operations of profiles (the custody of their keys, their creation and unlocking,
// the registry of a state root, their backups and restores) that the desktop asks of the core.
// Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Called on the thread of the desktop's command, never the window's:
// unlocking, creation and backup run Argon2id (64 MiB), and the keyring blocks on D-Bus.
//
// The records the family hands out come with it: the password, the keys and the descriptor of a
// profile, what a new one is made with, the bound of a backup file and what a restore wrote. Its
// failures are ProfilesError values with the core's words as their detail.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/identity_seed.h"
#include "messenger_app/face/keystore.h"
#include "messenger_app/face/profile.h"

namespace messenger_app::face {

// A password as the user typed it (UTF-8); none for a profile without one.
using Password = std::optional<std::string_view>;
// The 32-byte key of an open profile's database, or of its history.
using ProfileKey = base::Secret<32>;

// What the desktop says about a new identity besides its seed: its kind, and the tags its
// descriptor records (the mode tag is also the identity's derivation).
struct DescriptorInputs {
  std::string account_kind;
  uint8_t kind_tag = 1;
  bool legacy_import = false;
  uint8_t mode_tag = 1;
  uint8_t root_source_tag = 1;
  uint8_t custody_tag = 1;
};

// What binds a profile directory to one identity, sealed into its metadata and checked at every
// unlock: the versions and tags of its derivation, the kind it was made for, its identity key at
// rotation 0 (hex), that key's BLAKE3 fingerprint (hex) and its account mailbox.
struct ProfileDescriptorV2 {
  uint16_t schema_version = 2;
  uint16_t profile_mode_version = 1;
  uint16_t derivation_scheme_version = 1;
  uint8_t kind_tag = 0;
  uint8_t mode_tag = 0;
  uint8_t root_source_tag = 0;
  uint8_t custody_tag = 0;
  bool legacy_import = false;
  std::string compartment_kind;
  std::string identity_pub_hex;
  std::string identity_fingerprint_hex;
  std::string address;

  bool operator==(const ProfileDescriptorV2&) const = default;
};

// The largest backup file a restore reads (1 GiB and 1 MiB): what a backup of the largest record
// can come to. The core's bound is checked equal to it.
inline constexpr uint64_t kMaxBackupFileBytes = (uint64_t(1) << 30) + (uint64_t(1) << 20);

// The network a profile or a backup belongs to (a backup file names it). The order is the
// numbering.
enum class ProfileNetwork : uint8_t {
  Mainnet,
  Testnet,
  Devnet,
};

// What a backup takes: the wallet, and which of the profile's data.
struct BackupData {
  bool messages = false;
  bool contacts = false;
  bool groups = false;
  bool media = false;
};
struct BackupSelection {
  bool include_wallet = false;
  BackupData data;
};

// How long each phase of a full unlock took; a phase that was not reached stays zero.
struct UnlockTimings {
  std::chrono::nanoseconds key_derivation{0};
  std::chrono::nanoseconds database_open{0};
  std::chrono::nanoseconds descriptor_check{0};
};

// How many rows a restore wrote: every thread and contact of the backup, the messages that were
// not there yet, and the media files stored (with those refused or failed).
struct ImportCounts {
  uint64_t threads = 0;
  uint64_t messages = 0;
  uint64_t contacts = 0;
  uint64_t media = 0;
  uint64_t media_skipped = 0;

  bool operator==(const ImportCounts&) const = default;
};

// What a backup file holds, read with its password before anything is imported: the identity
// it is bound to (its kind's text, its account mailbox and key fingerprint), the network and
// the time (Unix milliseconds) it was made, and how many threads, messages, contacts, groups
// and media files its data carries.
struct BackupContents {
  std::string account_kind;
  std::string address;
  std::string identity_fingerprint_hex;
  ProfileNetwork network = ProfileNetwork::Mainnet;
  uint64_t created_at_ms = 0;
  uint64_t threads = 0;
  uint64_t messages = 0;
  uint64_t contacts = 0;
  uint64_t groups = 0;
  uint64_t media = 0;

  bool operator==(const BackupContents&) const = default;
};

// The identity seed an open profile stores: held (with the seed), absent, unreadable (the store
// failed) or of the wrong length.
enum class StoredSeedState : uint8_t { Held, Absent, Unreadable, WrongLength };
struct StoredSeed {
  StoredSeedState state = StoredSeedState::Absent;
  std::optional<IdentitySeed> seed;
};

// Whether a profile's descriptor names an identity key that a phrase yields; CannotTell when its
// key or fingerprint does not read or do not agree.
enum class SeedMatch : uint8_t { Yes, No, CannotTell };

// The fingerprint of the main identity a seed's root grows (what a state root remembers of the
// Main identities opened on it).
using MainRootFingerprint = std::array<uint8_t, 32>;

// A profile just opened or created: its store and its keys.
struct OpenedProfile {
  Profile db;
  ProfileKey profile_key;
  ProfileKey history_key;
};

class Profiles {
 public:
  virtual ~Profiles() = default;

  // The desktop's own keyring: the Secret Service on the session bus.
  virtual Keystore& system_keystore() = 0;
  // Deletes the keyring entry named `key_id`, also while the keyring is switched off.
  virtual void forget_keyring_entry(Keystore& keystore, std::string_view key_id) = 0;

  // Whether `profile_dir` holds a profile (its metadata and its database); its descriptor (none
  // when unreadable or absent); the keyring entry its key is kept under (none when its key is
  // not in the keyring or its metadata does not read).
  virtual bool profile_exists(const std::filesystem::path& profile_dir) = 0;
  virtual std::optional<ProfileDescriptorV2> read_descriptor(
      const std::filesystem::path& profile_dir) = 0;
  virtual std::optional<std::string> keyring_entry_of(const std::filesystem::path& profile_dir) = 0;
  // The network its metadata names, read from that member alone (none when the file is
  // missing, unreadable or no JSON object, or the member is no string), and whether it says the
  // profile was made without a password (false whenever that cannot be read).
  virtual std::optional<std::string> meta_network(const std::filesystem::path& profile_dir) = 0;
  virtual bool meta_password_skipped(const std::filesystem::path& profile_dir) = 0;

  // The identity's kind as the open profile stores it: its text, empty when absent or not UTF-8,
  // Store (in the store's words) when it cannot be read; and a kind written over it. A kind's
  // name as the identity seeds read it (legacy names mapped to today's), and the one of "open",
  // "private" and "max" a profile stores for it ("private" for a blank or unknown text).
  virtual base::Result<std::string, Error> account_kind(Profile& profile) = 0;
  virtual base::Result<void, Error> write_account_kind(Profile& profile, std::string_view kind) = 0;
  virtual std::string normalized_account_kind(std::string_view kind) = 0;
  virtual std::string canonical_account_kind(std::string_view kind) = 0;
  // Whether the open profile's account kind puts it in the enforced privacy room, where nothing
  // leaves except along onion routes: no kind stored (a profile older than kinds) and a blank
  // one are the standard room; a kind that is stored but cannot be read (a store error, bytes
  // that are not UTF-8) or is not recognised is the enforced room, since treating it as standard
  // would open direct connections for an account that may be onion-only.
  virtual bool enforced_room(Profile& profile) = 0;
  // The relay and proxy settings every new profile or identity starts with, written over what
  // it holds (Store in the store's words).
  virtual base::Result<void, Error> write_first_network_settings(Profile& profile) = 0;
  // Whether switching into this Vazovo identity asks for its password again (yes unless it was
  // switched off), and the choice written.
  virtual bool reauth_on_switch(Profile& profile) = 0;
  virtual base::Result<void, Error> set_reauth_on_switch(Profile& profile, bool enabled) = 0;
  // The privacy switches the user chose, as the JSON text the page's record was written in
  // (none when never chosen; Store when it cannot be read), and a new record stored over them.
  virtual base::Result<std::optional<std::string>, Error> privacy_prefs_text(Profile& profile) = 0;
  virtual base::Result<void, Error> store_privacy_prefs(Profile& profile,
                                                        std::string_view json) = 0;
  // The personal relay's store key: the stored one when it has 32 bytes, else a new one, stored
  // before it is handed out (RelayKeyUnreadable, RelayKeyUnwritable in the store's words), so
  // that the relay never runs under a key the next start would replace.
  virtual base::Result<base::SecretBytes, Error> personal_relay_key(Profile& profile) = 0;

  // The 24-word phrase of a fresh identity seed, words separated by single spaces.
  virtual base::SecretBytes fresh_seed_phrase() = 0;
  // One Argon2id computation of `input` at the fixed parameters of the liveness tick (16 MiB,
  // three passes, one lane), its result dropped, a failure with it: the work a backup key's
  // derivation does, done once while a person waits for one.
  virtual void kdf_liveness_tick(base::ByteView input) = 0;
  // An identity seed from the system random source; the seed of a typed 24-word English phrase
  // (read in NFKD, words separated by white space; none when it is no such phrase); a seed's
  // phrase, words separated by single spaces.
  virtual IdentitySeed fresh_seed() = 0;
  virtual std::optional<IdentitySeed> seed_of_phrase(std::string_view phrase) = 0;
  virtual base::SecretBytes seed_phrase(const IdentitySeed& seed) = 0;
  // The identity seed the open profile stores.
  virtual StoredSeed stored_identity_seed(Profile& profile) = 0;

  // The rules that keep Main and Vazovo identities apart. The fingerprint of the seed's main
  // identity; a Vazovo seed refused (SameRootAsMain, in the core's words) when its root is the
  // Main seed's, or when its main fingerprint is one of those remembered; whether a descriptor's
  // identity key is the seed's rotation-0 key of `mode_tag` or of the legacy derivation of
  // `compartment`. A descriptor's compartment (the one its kind names) when its persisted tags
  // are valid.
  virtual MainRootFingerprint main_root_fingerprint(const IdentitySeed& seed) = 0;
  virtual base::Result<void, Error> refuse_same_root(const IdentitySeed& main,
                                                     const IdentitySeed& vazovo) = 0;
  virtual base::Result<void, Error> refuse_remembered_root(
      const IdentitySeed& vazovo, std::span<const MainRootFingerprint> remembered) = 0;
  virtual SeedMatch descriptor_matches_seed(const ProfileDescriptorV2& descriptor,
                                            const IdentitySeed& seed, uint8_t mode_tag,
                                            Compartment compartment) = 0;
  virtual std::optional<Compartment> descriptor_compartment(
      const ProfileDescriptorV2& descriptor) = 0;

  // A new profile in `profile_dir` from an identity seed: bare, or with its descriptor's inputs
  // and its keys. A failed creation leaves nothing behind.
  virtual base::Result<Profile, Error> init_profile(Keystore& keystore,
                                                    const std::filesystem::path& profile_dir,
                                                    Password password, ProfileNetwork network,
                                                    const IdentitySeed& seed) = 0;
  virtual base::Result<OpenedProfile, Error> init_profile_full(
      Keystore& keystore, const std::filesystem::path& profile_dir, Password password,
      ProfileNetwork network, const IdentitySeed& seed, const DescriptorInputs& inputs) = 0;

  // The profile in `profile_dir` unlocked: its database alone, or with its keys (and how long
  // each phase took, when `timings` is given); the database of a profile already unlocked,
  // opened with its key and no descriptor check.
  virtual base::Result<Profile, Error> unlock_profile(Keystore& keystore,
                                                      const std::filesystem::path& profile_dir,
                                                      Password password) = 0;
  virtual base::Result<OpenedProfile, Error> unlock_full(Keystore& keystore,
                                                         const std::filesystem::path& profile_dir,
                                                         Password password) = 0;
  virtual base::Result<OpenedProfile, Error> unlock_full_with_timings(
      Keystore& keystore, const std::filesystem::path& profile_dir, Password password,
      UnlockTimings* timings) = 0;
  virtual base::Result<Profile, Error> open_profile(const std::filesystem::path& profile_dir,
                                                    const ProfileKey& key) = 0;

  // Whether the registry key of the state root `state_root` can be had: loaded, or made and
  // recorded (a key is never handed out that a later start would not find again). `plaintext`
  // sealed under that key (none without it); whether bytes are sealed so; and the plaintext of
  // sealed bytes (none without the key, and for a short, foreign or damaged file or another
  // key's).
  virtual bool has_registry_key(Keystore& keystore, const std::filesystem::path& state_root) = 0;
  virtual std::optional<base::Bytes> seal_registry_for_write(
      Keystore& keystore, const std::filesystem::path& state_root, base::ByteView plaintext) = 0;
  virtual bool registry_is_sealed(base::ByteView bytes) = 0;
  virtual std::optional<base::Bytes> open_registry(Keystore& keystore,
                                                   const std::filesystem::path& state_root,
                                                   base::ByteView sealed) = 0;
  // The whole content of a small file that may hold keys (the registry's, a profile's
  // metadata), in a buffer wiped when dropped; and `content` written over `path` by way of a
  // 0600 temporary file beside it, fsynced and renamed, so that a reader sees the old file or
  // the new one, never a torn one, and left readable by its owner alone.
  virtual base::Result<base::SecretBytes, std::error_code> read_private_file(
      const std::filesystem::path& path) = 0;
  virtual base::Result<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                                 base::ByteView content) = 0;

  // The locator a cloud backup is stored under for `passphrase`: 64 lower-case hex characters,
  // the same for the same phrase (Argon2id of 64 MiB: about a tenth of a second).
  virtual std::string cloud_backup_id(std::string_view passphrase) = 0;

  // A backup (.tavbak) of the open profile; what a backup holds, refused as importing it into
  // the open profile would be refused (another identity's, one older than the last imported)
  // and writing nothing; a backup of the same identity imported into it; and every one-to-one
  // session of it flagged as restored, so that none sends until written anew.
  virtual base::Result<base::Bytes, Error> create_backup(
      Profile& profile, std::string_view password, ProfileNetwork network,
      std::string_view client_label, const BackupSelection& selection,
      const ProfileKey* history_key, const std::optional<std::filesystem::path>& media_dir) = 0;
  virtual base::Result<BackupContents, Error> inspect_backup(Profile& profile,
                                                             base::ByteView container,
                                                             std::string_view password,
                                                             ProfileNetwork expected_network) = 0;
  virtual base::Result<ImportCounts, Error> import_backup(
      Profile& profile, const ProfileKey& history_key,
      const std::optional<std::filesystem::path>& media_dir, base::ByteView container,
      std::string_view password, ProfileNetwork expected_network) = 0;
  virtual base::Result<void, Error> mark_sessions_stale_after_restore(Profile& profile) = 0;
};

}  // namespace messenger_app::face
