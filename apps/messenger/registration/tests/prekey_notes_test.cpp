// Chain height notes and the prekey rotation state's notes on a real profile database.
#include "messenger_app/registration/prekey_notes.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::registration {
namespace {

using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using messenger_vault::prekey::PrekeyState;
using messenger_vault::prekey::RepublishReason;

class PrekeyNotes : public ::testing::Test {
 protected:
  // Declared before db_ because members are built in order and destroyed in reverse, so the
  // directory exists before the database opens and outlives it.
  TempDir dir_;
  messenger_store::EncryptedDb db_ = scratch_db(dir_);
};

// The first two rows sit on either side of a step: one more proven block, 20160 instead of 20159,
// raises the cap by 10080, from 30239 to 40319. In the third the tip 500 is below the cap and is
// stored as it is.
TEST_F(PrekeyNotes, ObservedTipsMoveAtMostTwoEpochsPastWhatIsKnown) {
  struct Case {
    uint64_t proven;
    uint64_t tip;
    uint64_t stored;
  } cases[] = {{20159, 1000000, 30239}, {20160, 1000000, 40319}, {0, 500, 500}};
  for (const auto& c : cases) {
    // A fresh database for each row, since stored heights do not go down and would carry over.
    TempDir dir;
    auto db = scratch_db(dir);
    if (c.proven) note_chain_height(db, c.proven);
    EXPECT_EQ(note_observed_chain_tip(db, c.tip), c.stored) << c.proven;
    EXPECT_EQ(bundle_replacement_height(db), std::max(c.proven, c.stored));
  }
  // Never lowered.
  EXPECT_EQ(note_observed_chain_tip(db_, 900), 900u);
  EXPECT_EQ(note_observed_chain_tip(db_, 400), 900u);
}

TEST_F(PrekeyNotes, ProvenHeightOnlyGrowsAndAShortBlobIsAbsent) {
  // Seven bytes are too short for a height, so the blob reads as absent and the 50 noted below is
  // stored as a first value.
  MUST(messenger_store::put_blob(db_, kChainHeightProvenKey, base::Bytes(7, 1)));
  EXPECT_FALSE(last_known_chain_height(db_));
  EXPECT_EQ(note_chain_height(db_, 50), 50u);
  EXPECT_EQ(note_chain_height(db_, 20), 50u);
  EXPECT_EQ(last_known_chain_height(db_), 50u);
}

TEST_F(PrekeyNotes, PublicationNotesAndTheInterfaceText) {
  EXPECT_FALSE(prekey_publish_error_ru(db_));
  EXPECT_EQ(note_prekey_publish_failed(db_, "x"), "x");  // no state: nothing stored
  EXPECT_FALSE(prekey_publish_error(db_));

  MUST(save_prekey_rotation_state(db_, PrekeyState::new_for_device_set(base::as_bytes("sp"), 300, 0, {})));
  // The code appears twice to show that each occurrence is replaced by its Russian words, not just
  // the first.
  note_prekey_publish_failed(db_, "ghost_onion_route_missing; ghost_onion_route_missing");
  std::string text = prekey_publish_error_ru(db_).value();
  EXPECT_TRUE(text.starts_with("prekey-бандл НЕ опубликован (повод: never-published); собеседник"));
  size_t first = text.find("к ящику не собрать луковый маршрут");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find("к ящику не собрать луковый маршрут", first + 1), std::string::npos);
  EXPECT_EQ(text.find("ghost_onion_route_missing"), std::string::npos);

  // Published without a proven height: at the signed prekey's height, the error cleared.
  MUST(note_prekey_bundle_published(db_));
  PrekeyState state = prekey_rotation_state(db_).value();
  EXPECT_EQ(state.published_at_height, 300u);
  // Equal revisions mean nothing awaits publication, which is why the failure noted below is shown
  // without a reason.
  EXPECT_EQ(state.published_revision, state.revision);
  EXPECT_FALSE(prekey_publish_error_ru(db_));

  // A failure of a published revision names no reason.
  note_prekey_publish_failed(db_, "Relay(RateLimited)");
  // An error with no translation here appears word for word after the cause label.
  EXPECT_EQ(prekey_publish_error_ru(db_),
            "prekey-бандл НЕ опубликован; собеседник не сможет начать с вами переписку, пока это "
            "не удастся. Причина: Relay(RateLimited)");
}

}  // namespace
}  // namespace messenger_app::registration
