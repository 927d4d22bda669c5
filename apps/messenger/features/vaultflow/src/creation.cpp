/*
 * Creates profile directories and later checks an opened profile against the descriptor stored in
 * its metadata. The three creators share one path: `PartialProfile::begin` makes the directory,
 * key and database, the creator writes its identity rows, and `commit` writes the metadata last.
 * Creators that take `DescriptorInputs` go through `finish_with_descriptor`, which reads the
 * identity back from the rows just written, so those rows must come first.
 * `enforce_profile_descriptor` recomputes the same public key, fingerprint and address from the
 * database and refuses the profile if one differs.
 */
#include "messenger_app/vaultflow/creation.h"

#include <array>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "blake3/blake3.h"
#include "core_crypto/random.h"
#include "core_crypto/root_kdf.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::vaultflow {

namespace {

namespace fs = std::filesystem;
using messenger_vault::seed::Compartment;

// Both seed-based creators store this value, and it is the one scheme for which
// `check_root_kdf_mode` demands a mode row. Scheme bytes 1 to 3 belong to the legacy test further
// down.
constexpr uint8_t kRootKdfScheme = 4;
// The three costs are copied into each new profile's metadata, and unlocking reads them from
// there. Changing them here therefore affects new profiles and leaves existing ones openable.
// 65536 KiB is 64 MiB.
constexpr uint32_t kNewMemoryKib = 65536;
constexpr uint32_t kNewPasses = 3;
constexpr uint32_t kNewLanes = 4;

// A single byte entry, or nothing.
std::optional<uint8_t> single_byte(const std::optional<base::Bytes>& value) {
  // An entry of the wrong length looks the same as a missing one in the result. Callers that must
  // tell the two apart also test the raw optional.
  if (!value || value->size() != 1) return std::nullopt;
  return (*value)[0];
}

Result<void> put_byte(messenger_store::EncryptedDb& db, std::string_view key, uint8_t value) {
  TRY(messenger_store::put_blob(db, key, {&value, 1}));
  return base::ok();
}

// A profile directory being made. Unless `commit` is reached, dropping it removes what it
// made: a failed creation must not leave a database keyed with a lost key, which would make
// every retry in the same directory fail, nor a keyring entry nobody refers to.
class PartialProfile {
 public:
  // The keystore is held by reference and is used again in the destructor, so it must outlive this
  // object.
  PartialProfile(keystore::Keystore& keystore, const fs::path& dir)
      : keystore_(keystore), dir_(dir) {}
  // A copy would undo the same directory and keyring entry a second time, or undo them after the
  // other copy had committed.
  PartialProfile(const PartialProfile&) = delete;
  PartialProfile& operator=(const PartialProfile&) = delete;
  // Every `TRY` that returns early from a creator ends up here, which is why the creators contain
  // no cleanup of their own.
  ~PartialProfile() {
    if (!committed_) undo();
  }

  // Creates the directory, establishes the key and opens the database.
  Result<void> begin(Password password) {
    // Records the missing directories before they are made, walking upwards from the target. If
    // `/a` exists and `/a/b/c` is asked for, the list becomes `/a/b/c`, `/a/b`, and the walk stops
    // at `/a`. Because `symlink_status` does not follow links, a dangling link counts as existing
    // and is not put on the removal list.
    for (fs::path at = dir_; !at.empty(); at = at.parent_path()) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(at, ec))) break;
      created_dirs_.push_back(at);
      // The parent of a root path is the root itself, so without this stop the walk would not end
      // if even the root were reported missing.
      if (at == at.parent_path()) break;
    }
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) return base::fail(ec);

    // The salt is drawn even when no password is given. It then plays no part in the key but is
    // still stored in the metadata.
    core_crypto::random::generate_random_bytes(salt_);
    key_ = TRY(
        establish_profile_key(keystore_, password, salt_, kNewMemoryKib, kNewPasses, kNewLanes));
    // Noted before the database is opened, so that a failed open also removes the entry. The test
    // is on `key_in_keyring` because a key id is also set when the keyring was bypassed.
    if (key_->key_in_keyring) keyring_entry_ = key_->key_id;

    database_path_ = dir_ / kDatabaseFile;
    // Must be asked before `open`, which can create the file. The answer keeps `undo` from
    // deleting a database that was there beforehand.
    database_existed_ = fs::exists(fs::symlink_status(database_path_, ec));
    db_ = TRY(messenger_store::EncryptedDb::open(database_path_, key_->key));
    return base::ok();
  }

  // Valid from a successful `begin` until `commit`, which moves the database out.
  messenger_store::EncryptedDb& db() { return *db_; }
  const fs::path& database_path() const { return database_path_; }
  const ProfileKey& key() const { return key_->key; }

  // Call after `begin`, since the key's details are copied from `key_`. The password itself is not
  // recorded, only whether it was skipped.
  ProfileMeta meta(messenger_vault::container::Network network,
                   std::optional<ProfileDescriptorV2> descriptor) {
    ProfileMeta meta;
    meta.network = network;
    meta.salt.assign(salt_.begin(), salt_.end());
    meta.m_cost = kNewMemoryKib;
    meta.t_cost = kNewPasses;
    meta.p_cost = kNewLanes;
    meta.created_at_ms = base::unix_millis();
    meta.password_skipped = key_->password_skipped;
    // Present only when the key was established with the keyring disabled; in that case this text
    // is what later unlocks the profile.
    if (key_->device_key_hex) meta.device_key_hex = key_->device_key_hex->clone();
    meta.key_id = key_->key_id;
    meta.key_in_keyring = key_->key_in_keyring;
    meta.keyring_bypassed = key_->keyring_bypassed;
    meta.descriptor = std::move(descriptor);
    // Lets `key_check_matches` compare a candidate key with the right one later.
    meta.key_check = profile_key_check(key_->key);
    return meta;
  }

  // Writes the metadata, the last step: from here on the directory holds a profile.
  Result<messenger_store::EncryptedDb> commit(const ProfileMeta& meta) {
    // If this write fails, `committed_` stays false and the destructor still removes everything
    // that was made.
    TRY(persist_profile_meta(dir_, meta));
    committed_ = true;
    return std::move(*db_);
  }

 private:
  void undo() {
    // The database handle is dropped before its files are removed, because SQLite may still touch
    // its side files while closing and some platforms refuse to delete open files.
    db_.reset();
    std::error_code ec;
    // The path is still empty when `begin` failed before reaching the database, and then there is
    // nothing to remove.
    if (!database_path_.empty() && !database_existed_) {
      for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::path file = database_path_;
        // `+=` extends the file name itself, whereas `/=` would name a child of the database file.
        file += std::string(suffix);
        fs::remove(file, ec);
      }
    }
    if (keyring_entry_) keystore::delete_entry(keystore_, *keyring_entry_);
    // Deepest first; a directory that is not empty stays.
    for (const fs::path& dir : created_dirs_) fs::remove(dir, ec);
  }

  keystore::Keystore& keystore_;
  fs::path dir_;
  std::vector<fs::path> created_dirs_;  // deepest first
  std::array<uint8_t, kProfileSaltSize> salt_{};
  std::optional<EstablishedProfileKey> key_;
  std::optional<std::string> keyring_entry_;
  fs::path database_path_;
  bool database_existed_ = false;
  std::optional<messenger_store::EncryptedDb> db_;
  bool committed_ = false;
};

// The common end of full and enrolled creation: descriptor, metadata and history key.
Result<OpenedProfile> finish_with_descriptor(PartialProfile& partial,
                                             messenger_vault::container::Network network,
                                             const DescriptorInputs& inputs) {
  // Runs after the creator's writes, when the side files may exist as well as the main file.
  secure_db_files(partial.database_path());
  Compartment compartment = messenger_vault::seed::from_account_kind(inputs.account_kind);
  // Derived from the stored rows and not from the caller's inputs, so the descriptor describes
  // what a later open will find.
  std::array<uint8_t, 32> public_key = TRY(descriptor_identity_pub(partial.db(), compartment));
  auto address = multidevice::account_mailbox(partial.db());
  if (!address) return base::fail(AppError::Kind::MetaInvalid);

  ProfileDescriptorV2 descriptor;
  descriptor.kind_tag = inputs.kind_tag;
  descriptor.mode_tag = inputs.mode_tag;
  descriptor.root_source_tag = inputs.root_source_tag;
  descriptor.custody_tag = inputs.custody_tag;
  descriptor.legacy_import = inputs.legacy_import;
  descriptor.network = network;
  descriptor.compartment_kind = inputs.account_kind;
  descriptor.identity_pub_hex = to_hex(public_key);
  descriptor.identity_fingerprint_hex = to_hex(blake3::hash(public_key));
  descriptor.address = std::move(address).value();

  ProfileMeta meta = partial.meta(network, std::move(descriptor));
  // `partial` keeps its own key and is dropped by the caller, so the returned profile needs a
  // separate clone.
  ProfileKey profile_key = partial.key().clone();
  messenger_store::EncryptedDb db = TRY(partial.commit(meta));
  // Derived from the profile key each time and not stored, so it needs no place in the metadata.
  ProfileKey history_key = derive_history_key(profile_key);
  return OpenedProfile{std::move(db), std::move(profile_key), std::move(history_key)};
}

// An exact, case-sensitive match, applied to the normalized kind of profiles that have no
// descriptor.
bool accepted_account_kind(std::string_view kind) {
  static constexpr std::string_view kAccepted[] = {
      "", "v1", "v2", "v3", "max", "open", "demo", "ghost", "private", "private-max"};
  for (std::string_view accepted : kAccepted) {
    if (kind == accepted) return true;
  }
  return false;
}

// With scheme 4, the stored derivation mode must be one byte equal to `expected`.
Result<void> check_root_kdf_mode(messenger_store::EncryptedDb& db, uint8_t expected) {
  // An empty optional is unequal to any value. A missing or overlong scheme row therefore passes
  // here without a mode check, while under scheme 4 a missing mode row fails below. With scheme 4,
  // a stored mode of 2 and an expected 1, the result is `DescriptorInvalid`.
  if (single_byte(messenger_store::get_blob(db, messenger_store::kCompartmentSchemeKey)) !=
      kRootKdfScheme)
    return base::ok();
  if (single_byte(messenger_store::get_blob(db, messenger_store::kRootKdfModeKey)) != expected)
    return base::fail(AppError::Kind::DescriptorInvalid);
  return base::ok();
}

}  // namespace

// Stores whichever root form the enrollment carries, under that form's own key. On failure, rows
// written earlier stay in the database, so the caller has to discard it, as
// `init_profile_seedless` does by dropping its `PartialProfile`.
Result<void> SeedlessEnrollment::persist(messenger_store::EncryptedDb& db) const {
  if (blinding_key)
    TRY(messenger_store::put_blob(db, messenger_store::kBlindingKeyKey, blinding_key->view()));
  if (const auto* detached = std::get_if<registration::IdentityRoot::DetachedV2>(&root.form())) {
    TRY(messenger_store::put_blob(db, messenger_store::kCompartmentRootV2Key,
                                  detached->root.view()));
  } else if (const auto* pinned =
                 std::get_if<registration::IdentityRoot::PinnedScalarV1>(&root.form())) {
    TRY(messenger_store::put_blob(db, messenger_store::kCompartmentPinKey, pinned->scalar.view()));
  } else {
    return base::fail(AppError::Kind::SeedlessRootRequired);
  }
  // The scheme row takes the root's own kind, so the stored marker matches the form saved above.
  TRY(put_byte(db, messenger_store::kCompartmentSchemeKey, root.kind()));
  return base::ok();
}

std::string read_account_kind(messenger_store::EncryptedDb& db) {
  std::optional<base::Bytes> kind = messenger_store::get_blob(db, messenger_store::kAccountKindKey);
  if (!kind || !base::valid_utf8(base::as_text(*kind))) return {};
  return std::string(base::as_text(*kind));
}

// Prefers the scalar of the stored identity root and falls back to the raw seed only when the
// markers are legacy. Both creation and enforcement call this, so a change in derivation here
// would make existing descriptors mismatch.
Result<std::array<uint8_t, 32>> descriptor_identity_pub(messenger_store::EncryptedDb& db,
                                                        Compartment compartment) {
  std::optional<base::Bytes> scheme =
      messenger_store::get_blob(db, messenger_store::kCompartmentSchemeKey);
  bool has_mode = messenger_store::get_blob(db, messenger_store::kRootKdfModeKey).has_value();
  std::optional<uint8_t> scheme_byte = single_byte(scheme);
  // Legacy means no mode row and either no scheme row or a single byte from 1 to 3. Scheme 2 alone
  // is legacy; scheme 2 with a mode row is not, nor is a two-byte scheme row.
  bool legacy = !has_mode && (!scheme || (scheme_byte && *scheme_byte >= 1 && *scheme_byte <= 3));

  std::optional<std::array<uint8_t, 32>> from_root;
  if (auto root = registration::identity_root(db)) {
    if (auto scalar = root->scalar(compartment, 0)) {
      from_root = core_crypto::signatures::KeyPair::from_bytes(scalar->view()).public_key_bytes();
    }
  }
  if (from_root) return *from_root;
  // Stops here because deriving from the seed by the legacy route could yield a different identity
  // without any error.
  if (!legacy) return base::fail(AppError::Kind::DescriptorInvalid);

  std::optional<base::Bytes> seed =
      messenger_store::get_blob(db, messenger_store::kIdentitySeedKey);
  if (!seed) return base::fail(AppError::Kind::MetaInvalid);
  auto key_pair = registration::reg_identity_compartment(*seed, compartment, 0);
  // The key pair is already computed, so this plain copy of the seed is overwritten before its
  // memory is released.
  base::wipe(seed->data(), seed->size());
  return key_pair.public_key_bytes();
}

Result<void> enforce_profile_descriptor(messenger_store::EncryptedDb& db, const ProfileMeta& meta) {
  bool has_mode = messenger_store::get_blob(db, messenger_store::kRootKdfModeKey).has_value();
  std::optional<base::Bytes> scheme =
      messenger_store::get_blob(db, messenger_store::kCompartmentSchemeKey);
  std::optional<uint8_t> scheme_byte = single_byte(scheme);
  // The same test as in `descriptor_identity_pub`; the two must change together, or a profile
  // could be judged legacy in one place and not in the other.
  bool legacy_markers =
      !has_mode && (!scheme || (scheme_byte && *scheme_byte >= 1 && *scheme_byte <= 3));
  if (!legacy_markers && !registration::account_identity_seedless(db))
    return base::fail(AppError::Kind::DescriptorInvalid);

  std::string account_kind = read_account_kind(db);
  if (!meta.descriptor) {
    // `init_profile` writes mode 1 and no descriptor, which is why 1 is the value expected here.
    TRY(check_root_kdf_mode(db, 1));
    if (!accepted_account_kind(messenger_vault::seed::normalized_account_kind(account_kind)))
      return base::fail(AppError::Kind::AccountKindCorrupt);
    return base::ok();
  }

  const ProfileDescriptorV2& d = *meta.descriptor;
  if (d.schema_version != 2) return base::fail(AppError::Kind::DescriptorInvalid);
  if (!core_crypto::root_kdf::validate_persisted(d.profile_mode_version,
                                                 d.derivation_scheme_version, d.kind_tag,
                                                 d.mode_tag, d.root_source_tag))
    return base::fail(AppError::Kind::DescriptorInvalid);
  // Mode 0 is acceptable only for an imported legacy identity; `init_profile_full` refuses to
  // create one.
  if (d.mode_tag == 0 && !d.legacy_import) return base::fail(AppError::Kind::DescriptorInvalid);
  if (d.custody_tag < 1 || d.custody_tag > 3) return base::fail(AppError::Kind::DescriptorInvalid);
  // Compartments are compared, not the kind strings, so two spellings that map to the same
  // compartment are accepted.
  Compartment compartment = messenger_vault::seed::from_account_kind(account_kind);
  if (compartment != messenger_vault::seed::from_account_kind(d.compartment_kind))
    return base::fail(AppError::Kind::IdentityMismatch);
  TRY(check_root_kdf_mode(db, d.mode_tag));
  std::array<uint8_t, 32> public_key = TRY(descriptor_identity_pub(db, compartment));
  if (to_hex(public_key) != d.identity_pub_hex) return base::fail(AppError::Kind::IdentityMismatch);
  // The fingerprint is hashed over the 32 raw key bytes, not over their hex text, just as at
  // creation.
  if (to_hex(blake3::hash(public_key)) != d.identity_fingerprint_hex)
    return base::fail(AppError::Kind::IdentityMismatch);
  auto address = multidevice::account_mailbox(db);
  if (!address) return base::fail(AppError::Kind::MetaInvalid);
  if (*address != d.address) return base::fail(AppError::Kind::IdentityMismatch);
  return base::ok();
}

// Creates a profile without a descriptor or account kind row and returns just the database; the
// caller gets no keys from it.
Result<messenger_store::EncryptedDb> init_profile(keystore::Keystore& keystore,
                                                  const std::filesystem::path& profile_dir,
                                                  Password password,
                                                  messenger_vault::container::Network network,
                                                  const messenger_vault::seed::IdentitySeed& seed) {
  PartialProfile partial(keystore, profile_dir);
  TRY(partial.begin(password));
  TRY(messenger_store::put_blob(partial.db(), messenger_store::kIdentitySeedKey,
                                seed.bytes().view()));
  TRY(put_byte(partial.db(), messenger_store::kRootKdfModeKey, 1));
  TRY(put_byte(partial.db(), messenger_store::kCompartmentSchemeKey, kRootKdfScheme));
  secure_db_files(partial.database_path());
  return partial.commit(partial.meta(network, std::nullopt));
}

Result<OpenedProfile> init_profile_full(keystore::Keystore& keystore,
                                        const std::filesystem::path& profile_dir, Password password,
                                        messenger_vault::container::Network network,
                                        const messenger_vault::seed::IdentitySeed& seed,
                                        const DescriptorInputs& inputs) {
  // The tags are checked before `PartialProfile` exists, so bad input leaves the disk and keyring
  // untouched.
  if (!core_crypto::root_kdf::validate_persisted(1, 1, inputs.kind_tag, inputs.mode_tag,
                                                 inputs.root_source_tag))
    return base::fail(AppError::Kind::DescriptorInvalid);
  // A legacy identity is never created anew.
  if (inputs.mode_tag == 0) return base::fail(AppError::Kind::DescriptorInvalid);

  PartialProfile partial(keystore, profile_dir);
  TRY(partial.begin(password));
  TRY(messenger_store::put_blob(partial.db(), messenger_store::kIdentitySeedKey,
                                seed.bytes().view()));
  TRY(put_byte(partial.db(), messenger_store::kRootKdfModeKey, inputs.mode_tag));
  TRY(put_byte(partial.db(), messenger_store::kCompartmentSchemeKey, kRootKdfScheme));
  TRY(messenger_store::put_blob(partial.db(), messenger_store::kAccountKindKey,
                                base::as_bytes(inputs.account_kind)));
  return finish_with_descriptor(partial, network, inputs);
}

Result<OpenedProfile> init_profile_seedless(keystore::Keystore& keystore,
                                            const std::filesystem::path& profile_dir,
                                            Password password,
                                            messenger_vault::container::Network network,
                                            const SeedlessEnrollment& enrollment,
                                            const DescriptorInputs& inputs,
                                            const FillProfile& fill) {
  // Root kinds 0 and 1 are refused before anything is created.
  if (enrollment.root.kind() <= 1) return base::fail(AppError::Kind::SeedlessRootRequired);
  PartialProfile partial(keystore, profile_dir);
  TRY(partial.begin(password));
  TRY(messenger_store::put_blob(partial.db(), messenger_store::kAccountKindKey,
                                base::as_bytes(inputs.account_kind)));
  TRY(enrollment.persist(partial.db()));
  // `fill` is optional. It runs after the root rows and before the descriptor is built, so the
  // identity and mailbox lookups see what it wrote, and its failure undoes the whole profile.
  if (fill) TRY(fill(partial.db()));
  return finish_with_descriptor(partial, network, inputs);
}

// Orders trust states for `merge_contact`, where the higher rank wins. The names must match
// exactly; an unknown one gets 0 and so loses to any known state.
uint8_t trust_rank(std::string_view trust) {
  if (trust == "Unverified") return 1;
  if (trust == "Verified") return 2;
  if (trust == "IdentityChanged") return 3;
  if (trust == "Blocked") return 4;
  return 0;
}

}  // namespace messenger_app::vaultflow
