// A stand-in for profiles (key custody, creation, unlocking, the registry, backup and restore):
// each operation records its name in `calls` and answers what the test set. The directories in
// `profiles` hold a profile and `descriptors` the descriptors of their metadata; a profile is never
// made, opened or backed up by the fake (those refuse with `refusal`, in the words the core gives
// a missing database), and its keyring is an in-memory one. Files (the metadata's members, the
// small private files) are read and written as the core does. The open profile's kind is `kind`,
// its re-authentication on a switch `reauth` and its privacy record `privacy_prefs`, which the
// writes replace; its personal relay's key is `relay_key`; kinds are named, and their privacy room
// judged, as the core does.
// A seed is the core's own pure work, which the fake hands on to it: seeds are made, read and
// checked as the core does, and the profile's stored seed is `stored_seed`. Used by one thread at a
// time.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_policy/privacy.h"
#include "messenger_app/face/core_session.h"
#include "messenger_app/face/profiles.h"
#include "messenger_app/testing/memory_keystore.h"
#include "messenger_app/vaultflow/app_error.h"
#include "messenger_app/vaultflow/registry.h"
#include "messenger_vault/seed.h"

namespace messenger_app::face::testing {

// Lets a test drive code written against Profiles with chosen answers. What that code would learn
// from an open profile comes from the public fields, and the writes modelled here land in those
// same fields, so a later read sees them; the Profile handed in is not looked at. Other operations
// go through refuse(), and the rest are passed to the core session, which works on the real input,
// such as a directory or a seed. A test fills the fields, runs its code, then reads `calls` for
// the order of operations, though some methods passed to the core leave no name there.
class FakeProfiles : public Profiles {
 public:
  std::vector<std::string> calls;
  // Kept apart from `descriptors`: a directory listed here without an entry there exists but has
  // no descriptor to read, so a test that wants both fills both. Paths compare element by element
  // without touching the disk, so a/b and a//b are one key while a/./b is another.
  std::set<std::filesystem::path> profiles;
  std::map<std::filesystem::path, ProfileDescriptorV2> descriptors;
  // Not used up by a refusal: each operation that goes through refuse() fails with this value
  // until the test replaces it.
  Error refusal{ProfilesError::ProfileDamaged,
                vaultflow::display(vaultflow::AppError::Kind::DatabaseMissing)};
  messenger_app::testing::MemoryKeystore keystore;
  // One key for whatever keystore and directory are named. While it is unset, has_registry_key
  // answers false and both sealing and opening give nullopt.
  std::optional<base::Secret<32>> registry;
  std::string kind;
  bool reauth = true;
  // Unset until the test or store_privacy_prefs fills it; a stored empty text is a different
  // answer from no record.
  std::optional<std::string> privacy_prefs;
  base::SecretBytes relay_key = base::SecretBytes(32);
  std::optional<IdentitySeed> stored_seed;

  Keystore& system_keystore() override {
    calls.push_back("system_keystore");
    // Hands out the member itself, so entries the tested code puts there can be inspected
    // afterwards, and the fake has to outlive whoever keeps the reference.
    return keystore;
  }
  void forget_keyring_entry(Keystore& store, std::string_view key_id) override {
    calls.push_back("forget_keyring_entry");
    // Acts on the store passed in, so an entry held in `keystore` goes only if that is the store
    // the caller names.
    store.remove(key_id);
  }

  bool profile_exists(const std::filesystem::path& profile_dir) override {
    calls.push_back("profile_exists");
    return profiles.contains(profile_dir);
  }
  std::optional<ProfileDescriptorV2> read_descriptor(
      const std::filesystem::path& profile_dir) override {
    calls.push_back("read_descriptor");
    auto descriptor = descriptors.find(profile_dir);
    // No descriptor is an ordinary answer here, not a refusal, and it does not depend on whether
    // the directory is in `profiles`.
    if (descriptor == descriptors.end()) return std::nullopt;
    return descriptor->second;
  }
  std::optional<std::string> keyring_entry_of(const std::filesystem::path& profile_dir) override {
    calls.push_back("keyring_entry_of");
    // Asks the core about the directory on disk and ignores `descriptors`, so a test that expects
    // an entry needs metadata files there.
    return core().keyring_entry_of(profile_dir);
  }
  std::optional<std::string> meta_network(const std::filesystem::path& profile_dir) override {
    return core().meta_network(profile_dir);
  }
  bool meta_password_skipped(const std::filesystem::path& profile_dir) override {
    return core().meta_password_skipped(profile_dir);
  }

  // The arguments are dropped unread and `profiles` gains nothing, so profile_exists answers the
  // same after this call as before it.
  base::Result<Profile, Error> init_profile(Keystore&, const std::filesystem::path&, Password,
                                            ProfileNetwork, const IdentitySeed&) override {
    return refuse("init_profile");
  }
  base::Result<OpenedProfile, Error> init_profile_full(Keystore&, const std::filesystem::path&,
                                                       Password, ProfileNetwork,
                                                       const IdentitySeed&,
                                                       const DescriptorInputs&) override {
    return refuse("init_profile_full");
  }
  base::Result<Profile, Error> unlock_profile(Keystore&, const std::filesystem::path&,
                                              Password) override {
    return refuse("unlock_profile");
  }
  base::Result<OpenedProfile, Error> unlock_full(Keystore&, const std::filesystem::path&,
                                                 Password) override {
    return refuse("unlock_full");
  }
  base::Result<OpenedProfile, Error> unlock_full_with_timings(Keystore&,
                                                              const std::filesystem::path&,
                                                              Password, UnlockTimings*) override {
    return refuse("unlock_full_with_timings");
  }
  base::Result<Profile, Error> open_profile(const std::filesystem::path&,
                                            const ProfileKey&) override {
    return refuse("open_profile");
  }

  base::Result<std::string, Error> account_kind(Profile&) override {
    calls.push_back("account_kind");
    return kind;
  }
  base::Result<void, Error> write_account_kind(Profile&, std::string_view written) override {
    calls.push_back("write_account_kind");
    // Kept exactly as given, without going through normalized_account_kind or
    // canonical_account_kind.
    kind = std::string(written);
    return base::ok();
  }
  base::Result<void, Error> write_first_network_settings(Profile&) override {
    calls.push_back("write_first_network_settings");
    // Reports success without storing any settings; the recorded name is the only trace.
    return base::ok();
  }
  std::string normalized_account_kind(std::string_view name) override {
    return messenger_vault::seed::normalized_account_kind(name);
  }
  std::string canonical_account_kind(std::string_view name) override {
    return std::string(messenger_vault::seed::canonical_account_kind(name));
  }
  bool enforced_room(Profile&) override {
    calls.push_back("enforced_room");
    // Judged from `kind` at each call rather than kept in a flag, so write_account_kind, or a test
    // setting `kind`, takes effect at the next question.
    return core_policy::privacy::enforced_from_account_kind(kind);
  }
  bool reauth_on_switch(Profile&) override {
    calls.push_back("reauth_on_switch");
    return reauth;
  }
  base::Result<void, Error> set_reauth_on_switch(Profile&, bool enabled) override {
    calls.push_back("set_reauth_on_switch");
    reauth = enabled;
    return base::ok();
  }

  base::Result<std::optional<std::string>, Error> privacy_prefs_text(Profile&) override {
    calls.push_back("privacy_prefs_text");
    return privacy_prefs;
  }
  base::Result<void, Error> store_privacy_prefs(Profile&, std::string_view json) override {
    calls.push_back("store_privacy_prefs");
    // Replaces the whole record; the text is neither parsed nor merged with what was there.
    privacy_prefs = std::string(json);
    return base::ok();
  }
  base::Result<base::SecretBytes, Error> personal_relay_key(Profile&) override {
    calls.push_back("personal_relay_key");
    // Builds a new buffer from the view, so `relay_key` stays in place and a second call gets the
    // same bytes.
    return base::SecretBytes(relay_key.view());
  }
  base::SecretBytes fresh_seed_phrase() override {
    calls.push_back("fresh_seed_phrase");
    // The seed is a temporary and only its phrase leaves. `stored_seed` is not set by this, so
    // stored_identity_seed goes on answering as before.
    return messenger_vault::seed::IdentitySeed::generate().to_mnemonic();
  }
  void kdf_liveness_tick(base::ByteView input) override {
    calls.push_back("kdf_liveness_tick");
    core_session().profiles().kdf_liveness_tick(input);
  }
  IdentitySeed fresh_seed() override {
    calls.push_back("fresh_seed");
    return core().fresh_seed();
  }
  std::optional<IdentitySeed> seed_of_phrase(std::string_view phrase) override {
    calls.push_back("seed_of_phrase");
    return core().seed_of_phrase(phrase);
  }
  base::SecretBytes seed_phrase(const IdentitySeed& seed) override {
    calls.push_back("seed_phrase");
    return core().seed_phrase(seed);
  }
  StoredSeed stored_identity_seed(Profile&) override {
    calls.push_back("stored_identity_seed");
    // Having no seed is reported as a state, not as an error.
    if (!stored_seed) return StoredSeed{.state = StoredSeedState::Absent};
    // A clone is handed out so that `stored_seed` keeps its own and later calls still answer Held.
    return StoredSeed{.state = StoredSeedState::Held, .seed = stored_seed->clone()};
  }
  MainRootFingerprint main_root_fingerprint(const IdentitySeed& seed) override {
    return core().main_root_fingerprint(seed);
  }
  base::Result<void, Error> refuse_same_root(const IdentitySeed& main,
                                             const IdentitySeed& vazovo) override {
    return core().refuse_same_root(main, vazovo);
  }
  base::Result<void, Error> refuse_remembered_root(
      const IdentitySeed& vazovo, std::span<const MainRootFingerprint> remembered) override {
    return core().refuse_remembered_root(vazovo, remembered);
  }
  SeedMatch descriptor_matches_seed(const ProfileDescriptorV2& descriptor, const IdentitySeed& seed,
                                    uint8_t mode_tag, Compartment compartment) override {
    return core().descriptor_matches_seed(descriptor, seed, mode_tag, compartment);
  }
  std::optional<Compartment> descriptor_compartment(
      const ProfileDescriptorV2& descriptor) override {
    return core().descriptor_compartment(descriptor);
  }
  std::string cloud_backup_id(std::string_view passphrase) override {
    calls.push_back("cloud_backup_id");
    return core().cloud_backup_id(passphrase);
  }

  bool has_registry_key(Keystore&, const std::filesystem::path&) override {
    calls.push_back("has_registry_key");
    return registry.has_value();
  }
  std::optional<base::Bytes> seal_registry_for_write(Keystore&, const std::filesystem::path&,
                                                     base::ByteView plaintext) override {
    calls.push_back("seal_registry_for_write");
    if (!registry) return std::nullopt;
    // The directory plays no part in the choice of key, so bytes sealed for one directory are
    // opened with the same key for another, as long as `registry` has not changed in between.
    return vaultflow::seal_registry(*registry, plaintext);
  }
  bool registry_is_sealed(base::ByteView bytes) override {
    return core().registry_is_sealed(bytes);
  }
  std::optional<base::Bytes> open_registry(Keystore&, const std::filesystem::path&,
                                           base::ByteView sealed) override {
    calls.push_back("open_registry");
    // The missing key is settled before the bytes are looked at, so without a key even badly
    // formed input gives nullopt.
    if (!registry) return std::nullopt;
    return vaultflow::open_registry(*registry, sealed);
  }
  base::Result<base::SecretBytes, std::error_code> read_private_file(
      const std::filesystem::path& path) override {
    // Works on the real file at this path and leaves no name in `calls`, as does
    // write_private_file; a test gives it a directory of its own.
    return core().read_private_file(path);
  }
  base::Result<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                         base::ByteView content) override {
    return core().write_private_file(path, content);
  }

  base::Result<base::Bytes, Error> create_backup(
      Profile&, std::string_view, ProfileNetwork, std::string_view, const BackupSelection&,
      const ProfileKey*, const std::optional<std::filesystem::path>&) override {
    return refuse("create_backup");
  }
  base::Result<BackupContents, Error> inspect_backup(Profile&, base::ByteView, std::string_view,
                                                     ProfileNetwork) override {
    return refuse("inspect_backup");
  }
  base::Result<ImportCounts, Error> import_backup(Profile&, const ProfileKey&,
                                                  const std::optional<std::filesystem::path>&,
                                                  base::ByteView, std::string_view,
                                                  ProfileNetwork) override {
    return refuse("import_backup");
  }
  base::Result<void, Error> mark_sessions_stale_after_restore(Profile&) override {
    calls.push_back("mark_sessions_stale_after_restore");
    // Marks nothing. Success lets the caller's steps after a restore go on, and the test checks
    // the recorded name.
    return base::ok();
  }

 private:
  static Profiles& core() { return core_session().profiles(); }
  // Returns a bare failure instead of a Result, so one helper serves operations whose success
  // types differ, such as Profile, OpenedProfile and base::Bytes. The name is recorded first, so a
  // refused attempt still shows in `calls`.
  base::Failure<Error> refuse(std::string name) {
    calls.push_back(std::move(name));
    return base::fail(refusal);
  }
};

}  // namespace messenger_app::face::testing
