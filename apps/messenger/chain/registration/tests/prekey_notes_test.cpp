// Chain height notes and the prekey rotation state's notes on a real profile database.
#include "messenger_app/registration/prekey_notes.h"

#include <gtest/gtest.h>

#include "messenger_app/registration/account_devices.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using messenger_vault::prekey::PrekeyState;
using messenger_vault::prekey::RepublishReason;

// Gives each test an empty database of its own; the directory is declared first so that it
// outlives the open file.
class PrekeyNotes : public ::testing::Test {
 protected:
  TempDir dir_;
  messenger_store::EncryptedDb db_ = scratch_db(dir_);
};

// The limit moves in steps of 10080 blocks. Height 20159 is the last of step 1, so the tip is held
// to 3 × 10080 − 1 = 30239; height 20160 opens step 2 and allows 4 × 10080 − 1 = 40319. A tip
// below the limit, such as 500, is stored as it is.
TEST_F(PrekeyNotes, ObservedTipsMoveAtMostTwoEpochsPastWhatIsKnown) {
  struct Case {
    uint64_t proven;
    uint64_t tip;
    uint64_t stored;
  } cases[] = {{20159, 1000000, 30239}, {20160, 1000000, 40319}, {0, 500, 500}};
  for (const auto& c : cases) {
    TempDir dir;
    auto db = scratch_db(dir);
    // Zero stands for a profile in which no proven height was ever noted, so nothing is written
    // for it.
    if (c.proven) note_chain_height(db, c.proven);
    EXPECT_EQ(note_observed_chain_tip(db, c.tip), c.stored) << c.proven;
    EXPECT_EQ(bundle_replacement_height(db), std::max(c.proven, c.stored));
  }
  // Never lowered.
  EXPECT_EQ(note_observed_chain_tip(db_, 900), 900u);
  // A lower tip is ignored and the call returns the stored 900, so a gateway that lags behind
  // cannot move the height back.
  EXPECT_EQ(note_observed_chain_tip(db_, 400), 900u);
}

// Keys that nothing asks for: the maintenance runs below would fail if it asked.
class NoKeys final : public PrekeyMaker {
 public:
  std::optional<messenger_crypto::SignedPrekey> make_signed_prekey() override { return {}; }
  std::vector<messenger_crypto::OneTimePrekey> make_one_time_prekeys(uint32_t) override {
    return {};
  }
};

// A failed read must not be taken for an absent state. If it were, the second run would start a
// fresh state around "other" and overwrite the stored one.
TEST_F(PrekeyNotes, AStateThatCannotBeReadIsNeverReplacedByANewOne) {
  NoKeys keys;
  MUST(prekey_maintenance_at_height(db_, 500, base::as_bytes("sp"), 50, keys));
  const auto stored = messenger_store::get_blob(db_, kPrekeyRotationStateKey);
  const auto height = messenger_store::get_blob(db_, kProvenHeightKey);
  // Both values have to exist at this point, or the comparisons at the end would pass by comparing
  // nothing with nothing.
  ASSERT_TRUE(stored && height);
  {
    // Reads fail only within this block, so the checks after it see the real rows. Maintenance
    // reports an error, while the device-change note succeeds and answers false.
    messenger_app::testing::FailingReads failing(db_);
    EXPECT_FALSE(prekey_maintenance_at_height(db_, 700, base::as_bytes("other"), 50, keys));
    EXPECT_FALSE(MUST(note_prekey_device_change(db_)));
  }
  EXPECT_EQ(messenger_store::get_blob(db_, kPrekeyRotationStateKey), stored);
  EXPECT_EQ(messenger_store::get_blob(db_, kProvenHeightKey), height);
}

TEST_F(PrekeyNotes, ANewStateTakesTheDeviceSetAndNotesItsChanges) {
  messenger_app::testing::put(db_, "identity_seed", messenger_app::testing::byte_range(32));
  EXPECT_FALSE(MUST(note_prekey_device_change(db_)));  // no state: nothing written
  EXPECT_FALSE(prekey_rotation_state(db_));
  NoKeys keys;
  MUST(prekey_maintenance_at_height(db_, 500, base::as_bytes("sp"), 50, keys));
  PrekeyState state = prekey_rotation_state(db_).value();
  const auto set = MUST(device_set_fingerprint(db_));
  EXPECT_EQ(state.device_fingerprint, base::Bytes(set.begin(), set.end()));
  EXPECT_FALSE(MUST(note_prekey_device_change(db_)));

  // Makes the stored fingerprint differ from the real device set, as if the set had changed since
  // it was noted. The revision then rises by one, which marks the bundle as due for publication.
  state.device_fingerprint = {1};
  state.pending = RepublishReason::Rotated;
  MUST(save_prekey_rotation_state(db_, state));
  EXPECT_TRUE(MUST(note_prekey_device_change(db_)));
  const PrekeyState noted = prekey_rotation_state(db_).value();
  EXPECT_EQ(noted.revision, state.revision + 1);
  EXPECT_EQ(noted.pending, RepublishReason::Rotated);  // a pending rotation stays the reason
}

TEST_F(PrekeyNotes, PublicationNotesAndTheInterfaceText) {
  EXPECT_FALSE(prekey_publish_error_ru(db_));
  EXPECT_EQ(note_prekey_publish_failed(db_, "x"), "x");  // no state: nothing stored
  EXPECT_FALSE(prekey_publish_error(db_));

  MUST(save_prekey_rotation_state(db_, PrekeyState::new_for_device_set(base::as_bytes("sp"), 300, 0, {})));
  // The same code is given twice to show that each part of a "; " list is translated separately.
  note_prekey_publish_failed(db_, "ghost_onion_route_missing; ghost_onion_route_missing");
  std::string text = prekey_publish_error_ru(db_).value();
  EXPECT_TRUE(text.starts_with(
      "prekey-бандл НЕ опубликован (повод: набор ещё ни разу не публиковался); собеседник"));
  size_t first = text.find("к ящику не собрать луковый маршрут");
  ASSERT_NE(first, std::string::npos);
  // Positions are in bytes, and Cyrillic letters take two each in UTF-8. The second explanation
  // starts 511 + 2 bytes after the first, the 2 being the separator.
  EXPECT_EQ(text.substr(first + 511, 2), "; ");  // the explanation is 511 bytes
  EXPECT_EQ(text.find("к ящику не собрать луковый маршрут", first + 1), first + 513);
  EXPECT_EQ(text.find("ghost_onion_route_missing"), std::string::npos);

  // Published without a proven height: at the signed prekey's height, the error cleared.
  MUST(note_prekey_bundle_published(db_));
  PrekeyState state = prekey_rotation_state(db_).value();
  EXPECT_EQ(state.published_at_height, 300u);
  EXPECT_EQ(state.published_revision, state.revision);
  EXPECT_FALSE(prekey_publish_error_ru(db_));

  // A failure of a published revision names no reason.
  note_prekey_publish_failed(db_, "реле просит обращаться реже");
  // Text that is no known code, like this one, is passed through unchanged after the word for the
  // cause.
  EXPECT_EQ(prekey_publish_error_ru(db_),
            "prekey-бандл НЕ опубликован; собеседник не сможет начать с вами переписку, пока это "
            "не удастся. Причина: реле просит обращаться реже");
}

}  // namespace
}  // namespace messenger_app::registration
