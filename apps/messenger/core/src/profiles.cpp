// The core's own profiles (key custody, creation, unlocking, the registry, backup and restore):
// each operation is the core's function of the same name.
#include "base/utf8.h"
#include "core_crypto/random.h"
#include "families.h"
#include "messenger_app/registration/gateway_config.h"
#include "messenger_app/vaultflow/backup.h"
#include "messenger_app/vaultflow/data_export.h"
#include "messenger_app/vaultflow/restore.h"
#include "messenger_app/vaultflow/unlock.h"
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

Error store_error(const messenger_store::StoreError& error,
                  ProfilesError kind = ProfilesError::Store) {
  return Error{kind, messenger_store::display(error)};
}

UnlockTimings unlock_timings_to_face(const vaultflow::UnlockTimings& timings) {
  return UnlockTimings{.key_derivation = timings.key_derivation,
                       .database_open = timings.database_open,
                       .descriptor_check = timings.descriptor_check};
}

ImportCounts import_counts_to_face(const vaultflow::ImportCounts& counts) {
  return ImportCounts{.threads = counts.threads,
                      .messages = counts.messages,
                      .contacts = counts.contacts,
                      .media = counts.media,
                      .media_skipped = counts.media_skipped};
}

class CoreProfiles final : public Profiles {
 public:
  Keystore& system_keystore() override { return vaultflow::keystore::system_keystore(); }
  void forget_keyring_entry(Keystore& keystore, std::string_view key_id) override {
    vaultflow::keystore::delete_entry(keystore, key_id);
  }

  bool profile_exists(const fs::path& profile_dir) override {
    return vaultflow::profile_exists(profile_dir);
  }
  vaultflow::Result<ProfileMeta> read_profile_meta(const fs::path& profile_dir) override {
    return vaultflow::read_profile_meta(profile_dir);
  }
  std::optional<ProfileDescriptorV2> read_descriptor(const fs::path& profile_dir) override {
    return vaultflow::read_descriptor(profile_dir);
  }
  vaultflow::Result<void> persist_profile_meta(const fs::path& profile_dir,
                                               const ProfileMeta& meta) override {
    return vaultflow::persist_profile_meta(profile_dir, meta);
  }

  vaultflow::Result<Profile> init_profile(
      Keystore& keystore, const fs::path& profile_dir, Password password, ProfileNetwork network,
      const messenger_vault::seed::IdentitySeed& seed) override {
    return make_profile(TRY(
        vaultflow::init_profile(keystore, profile_dir, password, vault_network(network), seed)));
  }
  vaultflow::Result<OpenedProfile> init_profile_full(
      Keystore& keystore, const fs::path& profile_dir, Password password, ProfileNetwork network,
      const messenger_vault::seed::IdentitySeed& seed, const DescriptorInputs& inputs) override {
    return make_opened(TRY(vaultflow::init_profile_full(keystore, profile_dir, password,
                                                        vault_network(network), seed, inputs)));
  }

  vaultflow::Result<Profile> unlock_profile(Keystore& keystore, const fs::path& profile_dir,
                                            Password password) override {
    return make_profile(TRY(vaultflow::unlock_profile(keystore, profile_dir, password)));
  }
  vaultflow::Result<OpenedProfile> unlock_full(Keystore& keystore, const fs::path& profile_dir,
                                               Password password) override {
    return make_opened(TRY(vaultflow::unlock_full(keystore, profile_dir, password)));
  }
  vaultflow::Result<OpenedProfile> unlock_full_with_timings(Keystore& keystore,
                                                            const fs::path& profile_dir,
                                                            Password password,
                                                            UnlockTimings* timings) override {
    vaultflow::UnlockTimings measured;
    auto opened = vaultflow::unlock_full_with_timings(keystore, profile_dir, password,
                                                      timings ? &measured : nullptr);
    if (timings) *timings = unlock_timings_to_face(measured);
    return make_opened(TRY(std::move(opened)));
  }
  messenger_store::Result<Profile> open_profile(const fs::path& profile_dir,
                                                const ProfileKey& key) override {
    return make_profile(TRY(vaultflow::open_db(profile_dir, key)));
  }

  base::Result<std::string, Error> account_kind(Profile& profile) override {
    auto stored = messenger_store::read_blob(db_of(profile), registration::kAccountKindKey);
    if (!stored) return base::fail(store_error(stored.error()));
    if (!*stored) return std::string();
    std::string text(base::as_text(**stored));
    return base::valid_utf8(text) ? text : std::string();
  }
  base::Result<void, Error> write_account_kind(Profile& profile, std::string_view kind) override {
    auto written = messenger_store::put_blob(db_of(profile), registration::kAccountKindKey,
                                             base::as_bytes(kind));
    if (!written) return base::fail(store_error(written.error()));
    return base::ok();
  }
  std::string normalized_account_kind(std::string_view kind) override {
    return messenger_vault::seed::normalized_account_kind(kind);
  }
  bool reauth_on_switch(Profile& profile) override {
    auto stored = messenger_store::get_blob(db_of(profile), kReauthOnSwitchKey);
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
    if (!stored) return base::fail(store_error(stored.error(), ProfilesError::RelayKeyUnreadable));
    if (*stored && (*stored)->size() == kPersonalRelayKeyBytes) {
      base::SecretBytes key(**stored);
      base::wipe((*stored)->data(), (*stored)->size());
      return key;
    }
    base::SecretBytes key(kPersonalRelayKeyBytes);
    core_crypto::random::generate_random_bytes(key.span());
    auto written = messenger_store::put_blob(db_of(profile), kPersonalRelayKey, key.view());
    if (!written)
      return base::fail(store_error(written.error(), ProfilesError::RelayKeyUnwritable));
    return key;
  }

  base::SecretBytes fresh_seed_phrase() override {
    return messenger_vault::seed::IdentitySeed::generate().to_mnemonic();
  }

  std::optional<RegistryKey> registry_key(Keystore& keystore, const fs::path& state_root) override {
    return vaultflow::registry_key(keystore, state_root);
  }
  std::optional<base::Bytes> seal_registry_for_write(Keystore& keystore, const fs::path& state_root,
                                                     base::ByteView plaintext) override {
    return vaultflow::seal_registry_for_write(keystore, state_root, plaintext);
  }

  vaultflow::Result<base::Bytes> create_backup(Profile& profile, std::string_view password,
                                               ProfileNetwork network,
                                               std::string_view client_label,
                                               const BackupSelection& selection,
                                               const ProfileKey* history_key,
                                               const std::optional<fs::path>& media_dir) override {
    return vaultflow::create_backup_full(db_of(profile), password, vault_network(network),
                                         client_label, selection, history_key, media_dir);
  }
  vaultflow::Result<ImportCounts> import_backup(Profile& profile, const ProfileKey& history_key,
                                                const std::optional<fs::path>& media_dir,
                                                base::ByteView container, std::string_view password,
                                                ProfileNetwork expected_network) override {
    return import_counts_to_face(
        TRY(vaultflow::import_backup_into(db_of(profile), history_key, media_dir, container,
                                          password, vault_network(expected_network))));
  }
  vaultflow::Result<void> mark_sessions_stale_after_restore(Profile& profile) override {
    return vaultflow::mark_sessions_stale_after_restore(db_of(profile));
  }
};

}  // namespace

Profiles& core_profiles() {
  static CoreProfiles family;
  return family;
}

}  // namespace messenger_app::face
