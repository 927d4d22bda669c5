/*
 * Follows an identity rotation of the open layer through its stored state, on scratch databases.
 * prepare_rotation writes a marker holding the old commitment, then the new rotation number,
 * resets the open registration row, asks the service for a new commitment, and finally sets the
 * marker's flag; it returns the new handoff with a tombstone signed by the old key. That order
 * lets a call that failed midway be repeated without using up another number. RotationFixture
 * supplies the registered profile and can make single writes fail. Later tests cover the notes
 * kept during a rotation, recovery of the number, and the key chosen for proofs.
 */
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_app/registration/backup_rotation_hint.h"
#include "messenger_app/registration/identity_root.h"
#include "messenger_app/registration/rotation_flags.h"
#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_app/registration/rotation_state.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/commitment.h"
#include "messenger_registration/record.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/registration.h"
#include "registration_fixtures.h"

namespace {

using messenger_app::testing::byte_range;
using messenger_app::testing::kSeed;
using messenger_app::testing::put;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using namespace messenger_app::registration;
using messenger_registration::Layer;
using messenger_registration::Registration;
using messenger_registration::RegistrationStatus;

// Thirty-two bytes of c0, easy to spot in the tombstone hex and different from the commitments
// FakePreparer stores, which for rotation 1 are all a1.
const std::array<uint8_t, 32> kOldCommitment = [] {
  std::array<uint8_t, 32> c;
  c.fill(0xc0);
  return c;
}();

// Rotation numbers are stored with the high byte first, so 7 is 00 00 00 07. The
// identity_generation value used further down has the opposite byte order.
std::array<uint8_t, 4> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::optional<base::Bytes> blob(messenger_store::EncryptedDb& db, std::string_view key) {
  return messenger_store::get_blob(db, key);
}

// Lays out a marker: 32 bytes of commitment, 4 of rotation number, then the flag. With a flag it
// is 37 bytes long; without one it takes the 36-byte form, in which the prepared state has to be
// inferred.
base::Bytes marker_bytes(const std::array<uint8_t, 32>& commitment, uint32_t rotation,
                         std::optional<uint8_t> flag) {
  base::Bytes out(commitment.begin(), commitment.end());
  base::append(out, be32(rotation));
  if (flag) out.push_back(*flag);
  return out;
}

// ASSERT_TRUE inside a void helper ends only the helper. The test records the failure but goes on,
// so a row that could not be saved also shows in the checks that follow.
void save_open_row(messenger_store::EncryptedDb& db, RegistrationStatus status) {
  Registration row{Layer::Open, std::move(status)};
  ASSERT_TRUE(messenger_store::save_registration(db, row).has_value());
}

RegistrationStatus registered(std::string txid) {
  return {RegistrationStatus::Registered{
      *messenger_registration::ChainProof::make(std::move(txid), 100, base::Bytes{1, 2, 3})}};
}

// The registration service's stand-in: prepares the open layer by storing a commitment that
// names the rotation number it found, and can be told to refuse.
class FakePreparer final : public OpenLayerPreparer {
 public:
  base::Result<PreparedHandoff, std::string> prepare_open_layer(
      messenger_store::EncryptedDb& db, std::string_view network_label) override {
    ++prepared;
    if (refuse) return base::fail(std::string("price service down"));
    std::array<uint8_t, 32> commitment{};
    // The fill byte depends on the rotation number already stored, so it shows whether the number
    // was advanced before the service was asked. Storing it replaces the old commitment, which
    // from then on survives only in the marker.
    commitment.fill(uint8_t(0xa0 + rotation_index(db)));
    if (!messenger_store::put_blob(db, messenger_store::kExpectedOpenCommitmentKey, commitment))
      return base::fail(std::string("store"));
    return PreparedHandoff{"6a" + std::string(network_label)};
  }
  // Changes nothing in the database; the prefix and the counter let a test tell a rebuilt handoff
  // from a newly prepared one.
  base::Result<PreparedHandoff, std::string> rebuild_open_handoff(
      messenger_store::EncryptedDb&, std::string_view network_label) override {
    ++rebuilt;
    return PreparedHandoff{"rebuilt-" + std::string(network_label)};
  }
  // The prepared counter goes up before the refusal is considered, so refused calls are counted
  // too.
  int prepared = 0, rebuilt = 0;
  bool refuse = false;
};

// A SeedV1 profile whose open layer was registered with kOldCommitment.
struct RotationFixture {
  TempDir dir;
  messenger_store::EncryptedDb db = scratch_db(dir);
  FakePreparer service;

  // Stores the three things a rotation starts from: the seed that yields both old and new keys,
  // the commitment to retire, and a confirmed open registration.
  RotationFixture() {
    put(db, "identity_seed", kSeed);
    put(db, messenger_store::kExpectedOpenCommitmentKey, kOldCommitment);
    save_open_row(db, registered("old-registration"));
  }

  // Makes every write of `key` to the key-value table fail until `allow` is called.
  void refuse_writes_of(std::string_view key) {
    // The trigger is temporary, so it exists only on this connection. RAISE(ABORT) undoes just the
    // failing insert; reads and writes of other keys go on working, and the steps before the
    // failure stay in place.
    ASSERT_TRUE(db.connection()
                    .execute("CREATE TEMP TRIGGER refuse_write BEFORE INSERT ON security_state "
                             "WHEN NEW.key = '" +
                             std::string(key) + "' BEGIN SELECT RAISE(ABORT, 'injected'); END")
                    .has_value());
  }
  void refuse_registration_rows() {
    ASSERT_TRUE(db.connection()
                    .execute("CREATE TEMP TRIGGER refuse_write BEFORE INSERT ON "
                             "registration_state BEGIN SELECT RAISE(ABORT, 'injected'); END")
                    .has_value());
  }
  // Both triggers share one name, so this removes whichever is set. It also means that only one
  // can be active at a time, and that calling this without a trigger fails.
  void allow() { ASSERT_TRUE(db.connection().execute("DROP TRIGGER refuse_write").has_value()); }
};

// Signature frozen from Python's `cryptography` Ed25519 over "tavrin-msg:v1:registration",
// version 1, purpose 11 and the 70 canonical bytes (0x0001, the target c0…c0, BE32(32), the
// old key), by the SeedV1 identity of seed 00..1f at ("open", 0).
constexpr std::string_view kTombstoneHex =
    "6a4c8754524547030001c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0e37c1bf8"
    "5e1a2c11c9cfdb181616bc655b908ecc31c8d518d70f17a6f7e75df4f07f066dfa9cc2c6ca34966a69de9fe4e758"
    "0ef86584f358b6609cb53fae44fdf89a5f0ce88676628bee832434f230937f959a8bd344c5b93a844eeb27260002";

// Shows how marker, registration row and expected commitment together give the stage. 0: no valid
// marker. 1: prepared, new registration not confirmed. 2: confirmed under a new commitment. 3: the
// expected commitment is still the one in the marker, so the service has not replaced it yet.
TEST(RotationMarkers, FormsAndStages) {
  const auto other = [] {
    std::array<uint8_t, 32> c;
    c.fill(0x11);
    return c;
  }();
  struct Case {
    const char* name;
    std::optional<base::Bytes> marker;
    std::optional<RegistrationStatus> row;
    std::optional<bool> prepared;  // none: no marker
    uint8_t stage;
  };
  // A marker of another length, or with a flag other than 0 and 1, counts as no marker. The
  // 36-byte form is read by comparison: equal to the expected commitment means not prepared,
  // different means prepared.
  const Case cases[] = {
      {"no marker", std::nullopt, registered("x"), std::nullopt, 0},
      {"empty marker", base::Bytes{}, registered("x"), std::nullopt, 0},
      {"flag 0", marker_bytes(kOldCommitment, 1, 0), registered("x"), false, 3},
      {"flag 2", marker_bytes(kOldCommitment, 1, 2), registered("x"), std::nullopt, 0},
      {"38 bytes",
       [] {
         auto m = marker_bytes(kOldCommitment, 1, 1);
         m.push_back(0);
         return m;
       }(),
       registered("x"), std::nullopt, 0},
      {"36 bytes equal to the expected commitment", marker_bytes(kOldCommitment, 1, std::nullopt),
       registered("x"), false, 3},
      {"36 bytes of another commitment", marker_bytes(other, 1, std::nullopt), std::nullopt, true,
       1},
      {"flag 1, row missing", marker_bytes(other, 1, 1), std::nullopt, true, 1},
      {"flag 1, row pending", marker_bytes(other, 1, 1),
       RegistrationStatus{RegistrationStatus::PendingChainConfirm{"tx"}}, true, 1},
      {"flag 1, registered, expected moved on", marker_bytes(other, 1, 1), registered("x"), true,
       2},
      {"flag 1, registered, expected still the marker's", marker_bytes(kOldCommitment, 1, 1),
       registered("x"), true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = scratch_db(dir);
    // The expected commitment is the same in each case; a marker built from the other commitment
    // therefore stands for a rotation in which it has moved on.
    put(db, messenger_store::kExpectedOpenCommitmentKey, kOldCommitment);
    if (c.marker) put(db, kPendingRotationKey, *c.marker);
    if (c.row) save_open_row(db, *c.row);
    const auto marker = rotation_marker(db);
    ASSERT_EQ(marker.has_value(), c.prepared.has_value());
    if (marker) {
      EXPECT_EQ(marker->prepared, *c.prepared);
      EXPECT_EQ(marker->rotation, 1u);
    }
    EXPECT_EQ(rotation_stage(db), c.stage);
  }
}

TEST(RotationPrepare, FirstRotationAdvancesOnceAndSignsWithTheOldKey) {
  RotationFixture f;
  const auto prepared = MUST(prepare_rotation(f.db, f.service, "testnet"));
  // The record comes from the fake service, which appends the label it received, so this also
  // shows that the label was passed through.
  EXPECT_EQ(prepared.handoff.record_op_return_hex, "6atestnet");
  EXPECT_EQ(prepared.tombstone_hex, kTombstoneHex);
  EXPECT_EQ(*blob(f.db, messenger_store::kRotationIndexKey), base::Bytes({0, 0, 0, 1}));
  EXPECT_EQ(rotation_marker(f.db), (RotationMarker{kOldCommitment, 1, true}));
  EXPECT_EQ(rotation_stage(f.db), 1);
  const auto row = MUST(messenger_store::load_registration(f.db, Layer::Open));
  // The old row must not stay Registered. The stage is read from it, and the old confirmation
  // would be taken for that of the new registration.
  EXPECT_EQ(row->status, RegistrationStatus{RegistrationStatus::LocalOnly{}});

  // The tombstone's authorisation checks under the old identity (rotation 0).
  const auto script = MUST(base::from_hex(prepared.tombstone_hex));
  // The script has a 10-byte head, the retired commitment up to byte 42, the old public key up to
  // byte 74 and a 64-byte signature, 138 in all. The slices below rely on these offsets.
  ASSERT_EQ(script.size(), 138u);
  const auto old_key = reg_identity_compartment(kSeed, Compartment::Open, 0).public_key_bytes();
  messenger_registration::record::TombstoneAuth auth{
      base::Bytes(script.begin() + 42, script.begin() + 74),
      base::Bytes(script.begin() + 74, script.end()), kOldCommitment, 1};
  EXPECT_TRUE(messenger_registration::record::tombstone_authorizes_deactivation(auth, old_key,
                                                                                kOldCommitment));
  // The account identity is now the one at rotation 1.
  EXPECT_EQ(MUST(account_identity_seedless(f.db)).public_key_bytes(),
            reg_identity_compartment(kSeed, Compartment::Open, 1).public_key_bytes());

  // Asked again while the new registration is in flight: the handoff is rebuilt, nothing moves.
  const auto again = MUST(prepare_rotation(f.db, f.service, "testnet"));
  // At stage 1 the service is asked to rebuild, not to prepare. The tombstone comes out identical
  // because Ed25519 signatures are deterministic and the marker still holds the same commitment
  // and number.
  EXPECT_EQ(again.handoff.record_op_return_hex, "rebuilt-testnet");
  EXPECT_EQ(again.tombstone_hex, kTombstoneHex);
  EXPECT_EQ(in_flight_rotation_tombstone_hex(f.db), std::string(kTombstoneHex));
  EXPECT_EQ(f.service.prepared, 1);
  EXPECT_EQ(rotation_index(f.db), 1u);

  // Confirmed, tombstone not yet sent: refused.
  save_open_row(f.db, registered("new-registration"));
  // The row is confirmed and the expected commitment is no longer the marker's, hence stage 2. The
  // in-flight tombstone is offered at stage 1 only, so it is gone now.
  EXPECT_EQ(rotation_stage(f.db), 2);
  EXPECT_FALSE(in_flight_rotation_tombstone_hex(f.db).has_value());
  auto refused = prepare_rotation(f.db, f.service, "testnet");
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(refused.error().rfind("старая личность ещё не деактивирована", 0), 0u);
}

// These conditions have to be found before the marker is written. A refusal that left a marker or
// a raised number behind would make the next call treat the rotation as already begun.
TEST(RotationPrepare, RefusalsBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::function<void(messenger_store::EncryptedDb&)> setup;
    std::string refusal;
  };
  // The largest number has no successor, so it is refused instead of wrapping to 0. An emptied
  // commitment is treated like a short one, not like a missing registration.
  const Case cases[] = {
      {"index exhausted",
       [](auto& db) { put(db, messenger_store::kRotationIndexKey, be32(UINT32_MAX)); },
       "identity rotation index exhausted"},
      {"empty commitment",
       [](auto& db) {
         ASSERT_TRUE(
             messenger_store::put_blob(db, messenger_store::kExpectedOpenCommitmentKey, {}));
       },
       "stored commitment is not 32 bytes"},
      {"short commitment",
       [](auto& db) { put(db, messenger_store::kExpectedOpenCommitmentKey, byte_range(31)); },
       "stored commitment is not 32 bytes"},
      {"recovery pending", [](auto& db) { put(db, kRotationRecoveryPendingKey, base::Bytes{1}); },
       "identity-rotation-pending"},
      {"recovery mark of two bytes",
       [](auto& db) {
         // Two zero bytes still count as pending: only an empty value or a single zero byte clears
         // the mark.
         put(db, kRotationRecoveryPendingKey, base::Bytes{0, 0});
       },
       "identity-rotation-pending"},
      {"pinned scalar",
       [](auto& db) {
         // A profile that holds one pinned scalar has the key for open@0 alone; the key for open@1
         // cannot be computed from it.
         put(db, "reg_compartment_scheme", base::Bytes{3});
         put(db, "reg_compartment_pin_v1", byte_range(32, 9));
       },
       "pinned scalar is bound to open@0, not open@1; this needs the account seed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotationFixture f;
    c.setup(f.db);
    // Read from the database, not assumed absent, because the first case stores a number itself
    // and that value must stay too.
    const auto index_before = blob(f.db, messenger_store::kRotationIndexKey);
    auto refused = prepare_rotation(f.db, f.service, "testnet");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(blob(f.db, messenger_store::kRotationIndexKey), index_before);
    EXPECT_FALSE(rotation_marker(f.db).has_value());
    EXPECT_EQ(f.service.prepared, 0);
  }
  // Without an open registration to retire, nothing is written.
  TempDir dir;
  auto db = scratch_db(dir);
  put(db, "identity_seed", kSeed);
  FakePreparer service;
  // This profile has a seed but no commitment and no open row, so there is nothing a tombstone
  // could retire.
  auto refused = prepare_rotation(db, service, "testnet");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "нечего ротировать: нет прежней Open-регистрации");
  EXPECT_FALSE(blob(db, messenger_store::kRotationIndexKey).has_value());
  EXPECT_FALSE(blob(db, kPendingRotationKey).has_value());
  // With no stored number the first rotation is 1; a stored 7 leads to 8.
  RotationFixture seventh;
  put(seventh.db, messenger_store::kRotationIndexKey, be32(7));
  MUST(prepare_rotation(seventh.db, seventh.service, "testnet"));
  EXPECT_EQ(rotation_index(seventh.db), 8u);
}

// The steps are listed in the order in which prepare_rotation carries them out. For each one the
// test makes it fail, checks how far the call got, removes the obstacle and repeats the call,
// which must finish rotation 1 and not begin rotation 2.
TEST(RotationPrepare, AFailureAfterEachStepResumesForTheSameNumber) {
  enum class Step { Marker, Index, OpenRow, Service, Advance };
  for (Step step : {Step::Marker, Step::Index, Step::OpenRow, Step::Service, Step::Advance}) {
    SCOPED_TRACE(int(step));
    RotationFixture f;
    switch (step) {
      case Step::Marker:
        f.refuse_writes_of(kPendingRotationKey);
        break;
      case Step::Index:
        f.refuse_writes_of(messenger_store::kRotationIndexKey);
        break;
      case Step::OpenRow:
        f.refuse_registration_rows();
        break;
      case Step::Service:
        f.service.refuse = true;
        break;
      case Step::Advance:
        break;
    }
    // Refusing the key altogether would already stop the first write, so this trigger looks at the
    // flag. SQL substr counts from 1, which makes position 37 the byte after the 36 of commitment
    // and number.
    if (step == Step::Advance) {
      // The marker is written once (flag 0); its advance is the second write.
      ASSERT_TRUE(f.db.connection()
                      .execute("CREATE TEMP TRIGGER refuse_write BEFORE INSERT ON security_state "
                               "WHEN NEW.key = 'reg_pending_rotation' AND substr(NEW.value, 37, 1) "
                               "= x'01' BEGIN SELECT RAISE(ABORT, 'injected'); END")
                      .has_value());
    }
    ASSERT_FALSE(prepare_rotation(f.db, f.service, "testnet").has_value());
    // What the failed call left behind: the steps before the failing one, nothing after.
    const bool marked = step != Step::Marker;
    // The number is raised only after the marker is stored. If it came first, a failure between
    // the two would leave a new number with no record of the commitment to retire.
    const bool advanced_index = step != Step::Marker && step != Step::Index;
    EXPECT_EQ(rotation_marker(f.db).has_value(), marked);
    if (marked) {
      EXPECT_FALSE(rotation_marker(f.db)->prepared);
    }
    EXPECT_EQ(rotation_index(f.db), advanced_index ? 1u : 0u);
    // The service is reached only in the last two steps, and in the Service step the refused call
    // is counted.
    EXPECT_EQ(f.service.prepared, step == Step::Service || step == Step::Advance ? 1 : 0);
    // No trigger exists in the Service step, so the refusal is lifted on the fake itself.
    if (step == Step::Service) {
      f.service.refuse = false;
    } else {
      f.allow();
    }
    // An unprepared marker makes this call continue with the number it names. In the Advance step
    // the service had already stored a1 bytes as the expected commitment, so the old one can be
    // taken only from the marker.
    const auto prepared = MUST(prepare_rotation(f.db, f.service, "testnet"));
    EXPECT_EQ(rotation_index(f.db), 1u);
    EXPECT_EQ(rotation_marker(f.db), (RotationMarker{kOldCommitment, 1, true}));
    // The tombstone names the marker's commitment, not the newly prepared one.
    EXPECT_EQ(prepared.tombstone_hex, kTombstoneHex);
    EXPECT_NE(*blob(f.db, messenger_store::kExpectedOpenCommitmentKey),
              base::Bytes(kOldCommitment.begin(), kOldCommitment.end()));
  }
}

// The generation is picked once per rotation and kept in a note, so repeated calls agree even if
// the profile's own generation moves in between.
TEST(RotationNotes, PrekeyGenerationIsChosenOnceAndClearedWithTheNotes) {
  RotationFixture f;
  // This value has the low byte first: 05 00 00 00 is 5, and the rotation takes the next one, 6.
  put(f.db, "identity_generation", base::Bytes{5, 0, 0, 0});
  EXPECT_EQ(MUST(rotation_prekey_generation(f.db)), 6u);
  put(f.db, "identity_generation", base::Bytes{9, 0, 0, 0});  // raised elsewhere meanwhile
  EXPECT_EQ(MUST(rotation_prekey_generation(f.db)), 6u);
  EXPECT_EQ(*blob(f.db, "identity_generation"), base::Bytes({9, 0, 0, 0}));
  // The note itself has the high byte first, unlike identity_generation, so the two values cannot
  // be copied into each other byte for byte.
  EXPECT_EQ(*blob(f.db, kRotationGenerationKey), base::Bytes({0, 0, 0, 6}));

  put(f.db, kRotationRegTxKey, base::to_bytes("{\"txid\":\"a\",\"inputs\":[]}"));
  clear_rotation_notes(f.db);
  // Notes are emptied, not deleted: the keys exist with no bytes, even the one this test never
  // wrote. Readers have to treat an empty note as no note.
  for (auto key : {kRotationRegTxKey, kRotationTombTxKey, kRotationGenerationKey})
    EXPECT_EQ(*blob(f.db, key), base::Bytes{}) << key;
  // With the note emptied a new choice is made from the current 9, and the resulting 10 is written
  // back to the profile as well.
  EXPECT_EQ(MUST(rotation_prekey_generation(f.db)), 10u);
  EXPECT_EQ(*blob(f.db, "identity_generation"), base::Bytes({10, 0, 0, 0}));

  // The largest generation stays where it is.
  TempDir dir;
  auto db = scratch_db(dir);
  put(db, "identity_generation", base::Bytes{0xff, 0xff, 0xff, 0xff});
  EXPECT_EQ(MUST(rotation_prekey_generation(db)), UINT32_MAX);
}

TEST(RotationRecovery, FlagsAndRecoveredNumbers) {
  // Pending is the reading for anything except a missing value, an empty one and a single zero
  // byte, so an unfamiliar value blocks rotation.
  const struct {
    std::optional<base::Bytes> value;
    bool pending;
  } marks[] = {
      {std::nullopt, false},  {base::Bytes{}, false}, {base::Bytes{0}, false},
      {base::Bytes{1}, true}, {base::Bytes{7}, true}, {base::Bytes{0, 0}, true},
  };
  for (const auto& m : marks) {
    TempDir dir;
    auto db = scratch_db(dir);
    if (m.value) put(db, kRotationRecoveryPendingKey, *m.value);
    EXPECT_EQ(rotation_recovery_pending(db), m.pending);
    EXPECT_EQ(require_recovered_rotation(db).has_value(), !m.pending);
  }

  RotationFixture f;
  MUST(mark_rotation_recovery_pending(f.db));
  EXPECT_TRUE(rotation_recovery_pending(f.db));
  // Storing the recovered number clears the pending mark and, as the last argument asks, notes
  // that the keys were revoked. That note stays until it is acknowledged.
  EXPECT_EQ(MUST(store_recovered_rotation(f.db, 3, true)), 3u);
  EXPECT_FALSE(rotation_recovery_pending(f.db));
  EXPECT_TRUE(rotation_keys_revoked(f.db));
  MUST(acknowledge_rotation_keys_revoked(f.db));
  EXPECT_FALSE(rotation_keys_revoked(f.db));

  // With a rotation marked the number never goes down and keys are not reported revoked.
  put(f.db, messenger_store::kRotationIndexKey, be32(5));
  put(f.db, kPendingRotationKey, marker_bytes(kOldCommitment, 5, 1));
  // The result is the larger of the stored 5 and the recovered 2. Going down would separate the
  // number from the rotation that the marker describes.
  EXPECT_EQ(MUST(store_recovered_rotation(f.db, 2, true)), 5u);
  EXPECT_EQ(rotation_index(f.db), 5u);
  EXPECT_FALSE(rotation_keys_revoked(f.db));
  // Upwards the number may still move while a marker exists, from 5 to 9.
  EXPECT_EQ(MUST(store_recovered_rotation(f.db, 9, true)), 9u);

  // A failed write stops the sequence; earlier writes stay.
  f.refuse_writes_of(kRotationKeysRevokedKey);
  put(f.db, kRotationRecoveryPendingKey, base::Bytes{1});
  // The number is written first, the revoked note second, and the pending mark is cleared last. A
  // failure at the second write therefore leaves 12 stored and recovery still pending, so it can
  // be run again.
  EXPECT_FALSE(store_recovered_rotation(f.db, 12, false).has_value());
  EXPECT_EQ(rotation_index(f.db), 12u);
  EXPECT_TRUE(rotation_recovery_pending(f.db));
}

TEST(RotationRecovery, BackupHintAndItsAcknowledgement) {
  TempDir dir;
  auto db = scratch_db(dir);
  put(db, kRotationRecoveryPendingKey, base::Bytes{0});
  put(db, messenger_store::kRotationIndexKey, be32(2));
  // The hint only grows: 5 is kept when 3 arrives, and a backup without a number changes nothing.
  ASSERT_TRUE(remember_backup_rotation_hint(db, 5).has_value());
  ASSERT_TRUE(remember_backup_rotation_hint(db, 3).has_value());
  ASSERT_TRUE(remember_backup_rotation_hint(db, std::nullopt).has_value());
  EXPECT_EQ(stored_be32(db, kRotationBackupHintKey), 5u);
  // The hint of 5 is above the stored number 2, so an earlier backup knew of more rotations than
  // this profile does.
  EXPECT_TRUE(rotation_number_understated(db));
  // Acknowledging silences the notice for the current hint without erasing it; a higher hint, 7
  // below, brings it back.
  MUST(acknowledge_rotation_number_understated(db));
  EXPECT_FALSE(rotation_number_understated(db));
  EXPECT_EQ(stored_be32(db, kRotationBackupHintKey), 5u);
  ASSERT_TRUE(remember_backup_rotation_hint(db, 7).has_value());
  EXPECT_TRUE(rotation_number_understated(db));
  // Not while a recovery is still pending.
  put(db, kRotationRecoveryPendingKey, base::Bytes{1});
  EXPECT_FALSE(rotation_number_understated(db));
}

TEST(ProofInputs, RotationZeroIdentityAndTheLayersRegistration) {
  RotationFixture f;
  // The stored number is 2, but the noted commitment is the c0 pattern, which no derived key
  // matches. The proof then falls back to the key of rotation 0, although the account identity is
  // already the one at rotation 2.
  put(f.db, messenger_store::kRotationIndexKey, be32(2));
  put(f.db, "reg_salt_open", byte_range(32, 0x40));
  const auto inputs = MUST(issue_proof_inputs(f.db, false));
  const auto rotation0 = reg_identity_compartment(kSeed, Compartment::Open, 0).public_key_bytes();
  EXPECT_EQ(inputs.identity_public_key, rotation0);
  EXPECT_EQ(inputs.identity.public_key_bytes(), rotation0);
  EXPECT_NE(MUST(account_identity_seedless(f.db)).public_key_bytes(), rotation0);
  EXPECT_EQ(inputs.salt, byte_range(32, 0x40));
  EXPECT_FALSE(inputs.private_layer);
  EXPECT_EQ(inputs.registration_txid, "old-registration");

  // With the commitment noted when the layer was prepared, the key that made it signs: the
  // open layer prepared anew by the last rotation, a private layer left from an earlier one.
  auto key_at = [](uint32_t rotation) {
    return reg_identity_compartment(kSeed, Compartment::Open, rotation).public_key_bytes();
  };
  // Computes the commitment that a given rotation's key makes with the salt used here. The last
  // argument is the layer, 0 for open and 1 for private.
  auto noted = [&](uint32_t rotation, uint8_t layer) {
    return messenger_registration::record::identity_commitment(key_at(rotation),
                                                               byte_range(32, 0x40), 1, layer);
  };
  struct Noted {
    const char* name;
    bool private_layer;
    std::array<uint8_t, 32> commitment;
    uint32_t rotation;
  } noted_cases[] = {
      {"the open layer of the current rotation", false, noted(2, 0), 2},
      {"a private layer of rotation 1", true, noted(1, 1), 1},
      {"a private layer from before any rotation", true, noted(0, 1), 0},
      // A noted commitment that no key of the rotations makes says nothing of the key.
      {"the other layer's commitment", false, noted(2, 1), 0},
      {"a later rotation's commitment", false, noted(3, 0), 0},
  };
  // The key is found by recomputing the commitment for the rotations up to the stored number 2,
  // with the salt and layer in question. Rotation 1's private commitment thus selects key 1, while
  // one made by rotation 3 lies beyond the stored number and leads back to key 0.
  for (const auto& c : noted_cases) {
    SCOPED_TRACE(c.name);
    RotationFixture g;
    put(g.db, messenger_store::kRotationIndexKey, be32(2));
    put(g.db, c.private_layer ? "reg_salt_private" : "reg_salt_open", byte_range(32, 0x40));
    // The fixture registers the open layer only, so a private case needs a confirmed row of its
    // own before any key is considered.
    if (c.private_layer) {
      Registration row{Layer::Private, registered("private-registration")};
      ASSERT_TRUE(messenger_store::save_registration(g.db, row).has_value());
    }
    put(g.db, c.private_layer ? "reg_expected_commitment_private" : "reg_expected_commitment_open",
        c.commitment);
    auto got = issue_proof_inputs(g.db, c.private_layer);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->identity_public_key, key_at(c.rotation));
    EXPECT_EQ(got->identity.public_key_bytes(), key_at(c.rotation));
  }

  struct Case {
    const char* name;
    bool private_layer;
    std::function<void(messenger_store::EncryptedDb&)> setup;
    std::string refusal;
  };
  // The cases stop at successive checks: salt, registration row, its status, then the seed. Each
  // setup supplies just enough to get past the earlier ones; for the private layer an 8-byte salt
  // is enough to reach the missing row.
  const Case cases[] = {
      {"no private salt", true, [](auto&) {},
       "no commitment salt \u2014 this layer was never prepared"},
      {"no private row", true, [](auto& db) { put(db, "reg_salt_private", byte_range(8)); },
       "no registration for this layer"},
      {"pending payment", false,
       [](auto& db) { save_open_row(db, {RegistrationStatus::PendingPayment{}}); },
       "not registered yet: PendingPayment"},
      {"seedless profile", false,
       [](auto& db) {
         // The seed is emptied, not deleted, so the refusal speaks of empty entropy.
         ASSERT_TRUE(messenger_store::put_blob(db, "identity_seed", {}));
         (void)db;
       },
       "account seed entropy is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RotationFixture g;
    // The open layer gets a salt in each case, so only the private cases can stop at the salt
    // check.
    put(g.db, "reg_salt_open", byte_range(32));
    c.setup(g.db);
    auto refused = issue_proof_inputs(g.db, c.private_layer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.refusal);
  }
}

// Pins the id to a value computed outside this code: Argon2id with 3 passes, 2^16 KiB of memory,
// one lane and 32 bytes of output, written as 64 hex digits. The salt is a constant, so the same
// phrase gives the same id on any device; changing any of these settings would give that phrase a
// different id.
TEST(CloudBackupId, FrozenFromTheArgon2Tool) {
  // argon2 "wicker-fen:q5:harbour-twine-maples" -id -t 3 -m 16 -p 1 -l 32 -r
  EXPECT_EQ(cloud_backup_id(base::as_bytes("correct horse")),
            "7d15be89a9585c7c55de96c8eb5a8f89cdd3ffbfd404dc2dd8517fcb546fc577");
}

}  // namespace
