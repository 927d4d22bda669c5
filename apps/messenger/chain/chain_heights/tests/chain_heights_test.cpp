// The chain heights on a real profile database: the observed tip clamped to the epoch after the
// next one from the known heights, both heights never lowered (not even when their read fails),
// and heights of another length counted as absent.
#include "messenger_app/chain_heights/chain_heights.h"

#include <gtest/gtest.h>

#include "base/little_endian.h"
#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::registration;
namespace testing_app = messenger_app::testing;

base::Bytes height_bytes(uint64_t height) {
  base::Bytes out;
  base::append_le(out, height);
  return out;
}

// Each row gives the stored heights, the announcement and the tip expected both as return value
// and in the database. The two proven heights 20,159 and 20,160 lie on either side of an epoch
// boundary, which moves the limit by a whole epoch.
TEST(ObservedChainTip, ClampedNeverLoweredAndStored) {
  const struct {
    const char* name;
    std::optional<base::Bytes> proven;
    std::optional<uint64_t> observed;
    uint64_t announced;
    uint64_t kept;
  } cases[] = {
      {"nothing known: the end of epoch 1", std::nullopt, std::nullopt, 1'000'000, 20'159},
      {"proven 20,159", height_bytes(20'159), std::nullopt, 1'000'000, 30'239},
      {"proven 20,160", height_bytes(20'160), std::nullopt, 1'000'000, 40'319},
      {"a tip inside the limit", height_bytes(20'160), std::nullopt, 25'000, 25'000},
      {"a lower announcement keeps the stored tip", height_bytes(100), 5'000, 4'000, 5'000},
      {"the observed tip counts as known", std::nullopt, 30'000, 1'000'000, 40'319},
      {"a 7-byte proven height is absent", base::Bytes(7, 0xff), std::nullopt, 1'000'000, 20'159},
      {"near the top the limit saturates", height_bytes(UINT64_MAX - 5), std::nullopt, UINT64_MAX,
       UINT64_MAX - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own database; a tip kept from an earlier row would otherwise count as
    // known and raise the limit.
    testing_app::TempDir dir;
    auto db = testing_app::scratch_db(dir);
    // A row without a height leaves its key absent instead of storing zero. The proven value is
    // given as raw bytes so that a row can store one of the wrong length.
    if (c.proven) testing_app::put(db, kProvenHeightKey, *c.proven);
    if (c.observed) testing_app::put(db, kObservedTipKey, height_bytes(*c.observed));
    EXPECT_EQ(note_observed_chain_tip(db, c.announced), c.kept);
    // Comparing raw bytes also pins the stored encoding, not just the number returned.
    EXPECT_EQ(messenger_store::get_blob(db, kObservedTipKey), height_bytes(c.kept));
  }
}

TEST(ProvenChainHeight, RaisedNeverLoweredAndAShortValueIsAbsent) {
  testing_app::TempDir dir;
  auto db = testing_app::scratch_db(dir);
  // Seven bytes of 1 would decode to a number far above 50, so the 50 expected below shows that
  // the short value is neither used nor kept.
  testing_app::put(db, kProvenHeightKey, base::Bytes(7, 1));
  EXPECT_FALSE(last_known_chain_height(db));
  EXPECT_EQ(note_chain_height(db, 50), 50u);
  // The lower height returns the stored maximum, not the argument.
  EXPECT_EQ(note_chain_height(db, 20), 50u);
  EXPECT_EQ(last_known_chain_height(db), 50u);
  EXPECT_EQ(messenger_store::get_blob(db, kProvenHeightKey), height_bytes(50));
}

// Heights are stored first, then every function runs while reads fail, and the database is
// compared once reads work again.
TEST(ChainHeights, AHeightThatCannotBeReadIsNeverWrittenOver) {
  testing_app::TempDir dir;
  auto db = testing_app::scratch_db(dir);
  testing_app::put(db, kProvenHeightKey, height_bytes(30'000));
  testing_app::put(db, kObservedTipKey, height_bytes(35'000));
  {
    testing_app::FailingReads failing(db);
    // The argument comes back although 30,000 is stored, because the function cannot see that
    // value.
    EXPECT_EQ(note_chain_height(db, 100), 100u);
    EXPECT_FALSE(last_known_chain_height(db));
    // 200 lies under the empty-database limit of 20,159, so the clamp leaves it unchanged.
    EXPECT_EQ(note_observed_chain_tip(db, 200), 200u);
    // Both failed reads count as zero, so their maximum is zero too.
    EXPECT_EQ(bundle_replacement_height(db), 0u);
  }
  // These checks stand outside the inner scope because they need working reads. Had either
  // function treated the failure as an absent value, 100 or 200 would be stored here.
  EXPECT_EQ(messenger_store::get_blob(db, kProvenHeightKey), height_bytes(30'000));
  EXPECT_EQ(messenger_store::get_blob(db, kObservedTipKey), height_bytes(35'000));
  // The larger of the two stored heights is expected, here the observed tip.
  EXPECT_EQ(mailbox_epoch_height(db), 35'000u);
}

}  // namespace
