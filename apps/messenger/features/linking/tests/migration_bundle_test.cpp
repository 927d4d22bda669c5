// Device linking against real profiles: a donor's bundle makes a seedless profile on the same
// account, the shapes and refusals of bundles, and a failed import that leaves nothing behind.
#include "messenger_app/linking/migration_bundle.h"

#include <gtest/gtest.h>

#include "core_crypto/root_kdf.h"
#include "linking_profiles.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

// Links profiles from a donor's bundle and checks both what must carry over and what must stay
// separate. Bundles are also altered, field by field or as raw text, to see how the shape check,
// the reader and the whole linking each answer. The last test cancels the import at one point
// after another and retries after each failure. The helper here takes the account's public key by
// a path that needs no seed, so it serves the donor and the linked profile alike.
std::array<uint8_t, 32> account_identity_pub(messenger_store::EncryptedDb& db) {
  return MUST(registration::account_identity_seedless(db)).public_key_bytes();
}

class Linking : public LinkingProfiles {};

TEST_F(Linking, LinkedProfileIsTheSameAccountWithADeviceAccountOfItsOwn) {
  base::Bytes bytes = donor_bundle();
  MigrationBundle bundle = MUST(read_migration_bundle(bytes));
  EXPECT_EQ(bundle.root_scheme, kPinnedScalarScheme);
  EXPECT_EQ(bundle.identity_pin.size(), 32u);
  EXPECT_EQ(bundle.mailbox_root.size(), 32u);
  // The seed and the older mailbox and blinding key fields stay empty; the pin and the mailbox
  // root checked above carry the account instead.
  EXPECT_TRUE(bundle.seed.empty() && bundle.mailbox.empty() && bundle.blinding_key.empty());
  EXPECT_EQ(pairing_shape(bytes), 0);

  auto linked = link(bytes);
  ASSERT_TRUE(linked.has_value()) << linked.error();
  messenger_store::EncryptedDb& db = linked->db;
  EXPECT_FALSE(messenger_store::get_blob(db, "identity_seed"));
  EXPECT_EQ(MUST(multidevice::account_mailbox(db)), MUST(multidevice::account_mailbox(*donor_)));
  // The mailbox must also stand under this key as text: the MLS code takes the profile's own name
  // from it and falls back to "self" when it is missing.
  EXPECT_EQ(messenger_store::get_blob(db, "my_mailbox"),
            base::to_bytes(MUST(multidevice::account_mailbox(*donor_))));
  EXPECT_EQ(account_identity_pub(db), account_identity_pub(*donor_));
  EXPECT_EQ(messenger_store::get_blob(db, messenger_store::kOwnerTokenKey), t::byte_range(16, 100));
  EXPECT_EQ(identity_generation(db), 5u);

  // The donor's account, kept apart, signs as the donor's own does.
  DeviceIdentity donor_account = account_of(*donor_, kPrimarySlot);
  DeviceIdentity imported = account_of(db, kDonorAccountSlot);
  const base::Bytes message = base::to_bytes("linked devices read old mail");
  EXPECT_EQ(imported.public_key(), donor_account.public_key());
  // Equal signatures show that the private key came over, not just the public half. The comparison
  // relies on signing being deterministic.
  EXPECT_EQ(imported.sign(message), donor_account.sign(message));
  auto imported_row = MUST(messenger_store::get_crypto_identity(db, kDonorAccountSlot));
  EXPECT_EQ(base::as_text(imported_row->public_blob),
            wire_json::to_json(donor_account.public_key()));

  // What this device publishes and opens sessions with is an account of its own.
  DeviceIdentity own = account_of(db, kPrimarySlot);
  EXPECT_NE(own.public_key(), donor_account.public_key());

  // The backup key comes from the donor's seed; the seedless device has none to hand on.
  auto backup = export_backup_key(*donor_);
  ASSERT_TRUE(backup);
  // Must be the same range SetUp seeds the donor with, or the derived key below cannot match.
  IdentitySeed seed(base::Secret<32>::from(t::byte_range(32, 9)));
  EXPECT_EQ(*backup, core_crypto::root_kdf::derive_backup(seed.main_root_ikm().view()));
  EXPECT_FALSE(export_backup_key(db));
  // A linked device can link the next one: its bundle names the same account.
  auto second = export_enrollment_bundle(db);
  ASSERT_TRUE(second);
  EXPECT_EQ(MUST(read_migration_bundle(second->view())).mailbox_root, bundle.mailbox_root);
}

TEST_F(Linking, DonorWithoutUsableBlindingKeyOrSeedGivesNoBundle) {
  // A key of 31 bytes is one short of usable, so the export has to fall back on the seed.
  t::put(*donor_, "blinding_key", t::byte_range(31));
  EXPECT_TRUE(export_enrollment_bundle(*donor_));  // the seed still derives the key
  // With the seed emptied too, neither source of the key is left and the export fails.
  t::put(*donor_, "identity_seed", {});
  EXPECT_FALSE(export_enrollment_bundle(*donor_));
  EXPECT_FALSE(export_backup_key(*donor_));
  // A seed of the wrong length counts as no seed: 31 bytes give no backup key either.
  t::put(*donor_, "identity_seed", t::byte_range(31));
  EXPECT_FALSE(export_backup_key(*donor_));
}

TEST_F(Linking, ImportNeverLowersTheGenerationAndRefusesUnreadableMaterial) {
  base::Bytes bytes = donor_bundle();
  t::TempDir other;
  auto db = t::scratch_db(other);
  t::put(db, "blinding_key", t::byte_range(32, 1));
  // Above the donor's 5, so an import that simply copied the bundle's generation would show as 5
  // instead of 9.
  const uint8_t higher[4] = {9, 0, 0, 0};
  t::put(db, "identity_generation", higher);
  ASSERT_TRUE(import_migration_bundle(db, bytes));
  EXPECT_EQ(identity_generation(db), 9u);

  EXPECT_EQ(import_migration_bundle(db, base::as_bytes("not json")).error().kind,
            MessagingError::Kind::Crypto);
  MigrationBundle broken = MUST(read_migration_bundle(bytes));
  // The bundle around it still parses; only the account inside is unreadable. The failure
  // therefore comes from a later step than with "not json", yet has the same kind.
  broken.crypto_identity_priv = base::SecretBytes(base::as_bytes("{\"no\":1}"));
  EXPECT_EQ(import_migration_bundle(db, write_migration_bundle(broken).view()).error().kind,
            MessagingError::Kind::Crypto);
}

TEST_F(Linking, BundleShapesAndRefusals) {
  const MigrationBundle good = MUST(read_migration_bundle(donor_bundle()));
  // Each case gets a bundle of its own by writing and rereading the good one, so a change never
  // reaches the next case.
  auto variant = [&](auto change) {
    MigrationBundle copy = MUST(read_migration_bundle(write_migration_bundle(good).view()));
    change(copy);
    return std::string(base::as_text(write_migration_bundle(copy).view()));
  };
  const std::string good_text = variant([](MigrationBundle&) {});
  std::string without_scheme = good_text;
  // The 16 characters are the leading comma, the quoted name, the colon and the digit. Taking the
  // comma along keeps the rest valid JSON.
  without_scheme.erase(without_scheme.find(",\"root_scheme\":3"), 16);
  std::string twice = good_text;
  // Position 1 is just behind the opening brace, so the text now names the mailbox field twice.
  twice.insert(1, "\"mailbox\":\"\",");
  std::string missing = good_text;
  // Cuts 13 characters, the quoted name, colon, empty string and trailing comma, so that only the
  // missing field is wrong.
  missing.erase(missing.find("\"mailbox\":\"\","), 13);
  // The first seven values in field order, as an older writer sent them.
  const std::string seven = "[[],[1,2],\"open\",\"\",[7],3,[]]";

  struct Case {
    const char* what;
    std::string bytes;
    // 0 is the one shape that can be enrolled; link answers 1 and 2 with the same error.
    uint8_t shape;
    // Nothing means the reader accepts the bytes, even if their shape is refused. An empty string
    // means it refuses with a text that is not compared; any other text must match exactly.
    std::optional<std::string> refusal;  // of the reader, when it refuses
  };
  const Case cases[] = {
      {"scheme 3", good_text, 0, {}},
      {"scheme 2", variant([](MigrationBundle& b) { b.root_scheme = 2; }), 0, {}},
      {"scheme 0", variant([](MigrationBundle& b) { b.root_scheme = 0; }), 1, {}},
      {"scheme 0 without account kind",
       variant([](MigrationBundle& b) {
         b.root_scheme = 0;
         b.account_kind.clear();
       }),
       2,
       {}},
      {"scheme 0 with a legacy blinding key",
       variant([](MigrationBundle& b) {
         b.root_scheme = 0;
         b.blinding_key = base::SecretBytes(t::byte_range(32));
       }),
       2,
       {}},
      {"scheme absent", without_scheme, 1, {}},
      {"identity pin of 31 bytes",
       variant([](MigrationBundle& b) { b.identity_pin = base::SecretBytes(t::byte_range(31)); }),
       1,
       {}},
      {"mailbox root of 16 bytes",
       variant([](MigrationBundle& b) { b.mailbox_root = base::SecretBytes(t::byte_range(16)); }),
       1,
       {}},
      // No blinding key would put the new device on a mailbox of its own.
      {"mailbox root empty", variant([](MigrationBundle& b) { b.mailbox_root = {}; }), 1, {}},
      {"seven values", seven, 1, {}},
      {"not JSON", "\x01 pairing", 2, ""},
      {"duplicate field", twice, 2, "duplicate field `mailbox`"},
      {"missing field", missing, 2, "missing field `mailbox`"},
      {"six values", "[[],[1,2],\"open\",\"\",[7],3]", 2, "missing field `blinding_key`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::ByteView bytes = base::as_bytes(c.bytes);
    EXPECT_EQ(pairing_shape(bytes), c.shape);
    // Reading and enrolling are separate gates: a bundle with scheme 0 reads well and still gives
    // no enrollment.
    EXPECT_EQ(enrollment_from_bundle(bytes).has_value(), c.shape == 0);
    auto read = read_migration_bundle(bytes);
    EXPECT_EQ(read.has_value(), !c.refusal.has_value());
    if (!read && !c.refusal->empty()) {
      EXPECT_EQ(read.error(), *c.refusal);
    }
    if (c.shape != 0) {
      auto refused = link(bytes);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), kOldPairingBundle);
      // The cases share this directory, so a refusal that left it behind would also disturb the
      // cases after it.
      EXPECT_FALSE(std::filesystem::exists(linked_dir()));
    }
  }
  // The fields behind the seventh value take their defaults: empty pin, empty mailbox root and
  // scheme 0, which is why this form has shape 1.
  MigrationBundle short_form = MUST(read_migration_bundle(base::as_bytes(seven)));
  EXPECT_EQ(short_form.account_kind, "open");
  EXPECT_EQ(short_form.prekey_generation, 3u);
  EXPECT_TRUE(short_form.identity_pin.empty() && short_form.mailbox_root.empty());
  EXPECT_EQ(short_form.root_scheme, 0);
  EXPECT_EQ(migration_account_kind(base::as_bytes(seven)), "open");
  // An array without any values holds no key at all, yet the answer is true.
  EXPECT_TRUE(migration_has_legacy_blinding_key(base::as_bytes("[]")));
}

TEST_F(Linking, AFailedImportLeavesNoProfileAndTheRetrySucceeds) {
  const base::Bytes bytes = donor_bundle();
  bool reached_end = false;
  int failures = 0;
  // Moves the point of failure one step later each round until an import gets through. The limit
  // of 40 only ends the loop if none ever does.
  for (int fail_at = 0; fail_at < 40 && !reached_end; ++fail_at) {
    SCOPED_TRACE(fail_at);
    int writes = 0;
    ImportStep failing = [&](messenger_store::EncryptedDb& db, base::ByteView bundle) {
      // Counts the database's calls of the predicate. With fail_at 2 the calls numbered 0 and 1
      // pass, and the third and all later ones cancel, so the import cannot recover midway.
      EXPECT_TRUE(db.cancel_operations_when([&] { return writes++ >= fail_at; }));
      auto imported = import_migration_bundle(db, bundle);
      // Lifted before returning, so only the import is cancelled and not the profile creation's
      // work after it. It also drops the predicate's reference to this round's counter.
      EXPECT_TRUE(db.cancel_operations_when([] { return false; }));
      return imported;
    };
    auto attempt = link(bytes, failing);
    if (attempt) {
      reached_end = true;
      break;
    }
    ++failures;
    EXPECT_EQ(attempt.error(), "Store");
    EXPECT_FALSE(std::filesystem::exists(linked_dir()));
    // Same directory, same keystore and the real import: anything left over from the failed
    // attempt that blocks a new profile shows up here.
    auto retry = link(bytes);
    ASSERT_TRUE(retry.has_value()) << retry.error();
    EXPECT_EQ(MUST(multidevice::account_mailbox(retry->db)),
              MUST(multidevice::account_mailbox(*donor_)));
    // The retry did create the profile, so it has to go before the next round can check that a
    // failure leaves none.
    std::filesystem::remove_all(linked_dir());
  }
  EXPECT_TRUE(reached_end);
  // Account kind, own account, donor account, owner token, generation, mailbox, commit.
  EXPECT_GE(failures, 7);
}

}  // namespace
}  // namespace messenger_app::messaging
