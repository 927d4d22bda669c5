// The proven-header memory and the handshake outcome in a real SQLCipher profile: two walks
// saved one after the other, an unchanged snapshot left alone, the chain swarm emptied on the
// turn to "rejected" only, a store failure at each step of the save rolled back with its text,
// and the outcome line with the observed tip it passes on.
#include <gtest/gtest.h>

#include <functional>

#include "base/little_endian.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/first_contact/handshake_outcome.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_registration/testing/chain_fixture.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::first_contact;
namespace fx = messenger_registration::testing;
namespace ph = messenger_gateway_client::proven_headers;
namespace testing_app = messenger_app::testing;
using ph::CheckpointAudit;
using ph::CheckpointState;
using ph::Floor;

// The accepted chain's genesis, in internal order.
Hash32 genesis() {
  return *genesis_internal_from_display(
      messenger_app::swarm_routing::testing::accepted_test_chain().genesis_hex);
}

Floor floor_of(size_t count, uint32_t first, ph::u128 work) {
  return Floor{work, fx::make_chain(count, first, Hash32{0x11})};
}

// A walk that proved `floor` and verified up to its top.
void walk(ProvenHeaders& memory, const Floor& floor) {
  memory.raise(floor.headers, floor.work);
  memory.note_verified(floor.top().height);
}

// A stored memory with a release-checkpoint audit in `state` over a floor topped at 261.
base::Bytes audited(CheckpointState state, const Floor& floor) {
  const base::Bytes memory =
      ProvenHeaders::saved_snapshot_locked(genesis(), &floor, floor.top().height + 1);
  return CheckpointAudit{floor_of(62, 200, 100), state}.saved(genesis(), memory);
}

std::optional<base::Bytes> blob(messenger_store::EncryptedDb& db, std::string_view key) {
  return messenger_store::get_blob(db, key);
}

void execute(messenger_store::EncryptedDb& db, const std::string& sql) {
  ASSERT_TRUE(db.connection().execute(sql).has_value()) << sql;
}

class ProvenHeaderStore : public ::testing::Test {
 protected:
  testing_app::TempDir dir;
  messenger_store::EncryptedDb db = testing_app::scratch_db(dir);
};

TEST_F(ProvenHeaderStore, TwoWalksSavedOneAfterTheOtherKeepBothWalksProgress) {
  const auto first = stored_proven_headers(db, genesis());
  const auto second = stored_proven_headers(db, genesis());
  EXPECT_EQ(first->anchor(), genesis());
  EXPECT_FALSE(first->floor_height());
  EXPECT_FALSE(first->saved_snapshot());  // nothing to store yet

  walk(*second, floor_of(3, 400, 900));
  ASSERT_TRUE(keep_proven_headers_required(db, *second).has_value());
  walk(*first, floor_of(3, 300, 500));  // a walk that started earlier and went less far
  ASSERT_TRUE(keep_proven_headers_required(db, *first).has_value());

  const auto stored = stored_proven_headers(db, genesis());
  EXPECT_EQ(stored->floor_height(), 402u);
  EXPECT_EQ(stored->highest_verified_height(), 402u);
  EXPECT_EQ(first->floor_height(), 402u);  // the earlier walk now starts from there too

  // A third walk with more work than both replaces the floor.
  const auto third = stored_proven_headers(db, genesis());
  walk(*third, floor_of(3, 500, 1500));
  keep_proven_headers(db, *third);
  EXPECT_EQ(stored_proven_headers(db, genesis())->floor_height(), 502u);
  // A stored value that does not restore gives the genesis alone.
  testing_app::put(db, kProvenHeadersKey, base::to_bytes("TPH3 and nothing else"));
  EXPECT_FALSE(stored_proven_headers(db, genesis())->floor_height());
}

TEST_F(ProvenHeaderStore, AnUnchangedSnapshotIsNotWrittenAgain) {
  const auto memory = stored_proven_headers(db, genesis());
  walk(*memory, floor_of(3, 300, 500));
  ASSERT_TRUE(keep_proven_headers_required(db, *memory).has_value());
  const auto saved = blob(db, kProvenHeadersKey);
  ASSERT_EQ(saved, memory->saved_snapshot());

  // Writes of the key now fail: an unchanged save must not try one, a changed save does.
  testing_app::refuse_kv_writes(db, std::string(kProvenHeadersKey));
  EXPECT_TRUE(keep_proven_headers_required(db, *memory).has_value());
  EXPECT_TRUE(keep_proven_headers_required(db, *stored_proven_headers(db, genesis())).has_value());
  walk(*memory, floor_of(3, 303, 600));
  const auto refused = keep_proven_headers_required(db, *memory);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("D-537: cannot persist verified headers: Db("))
      << refused.error();
  EXPECT_EQ(blob(db, kProvenHeadersKey), saved);
}

TEST_F(ProvenHeaderStore, TheTurnToRejectedEmptiesTheChainSwarmOnce) {
  const Floor floor = floor_of(3, 300, 500);
  const base::Bytes swarm = base::to_bytes("the chain's swarm");
  testing_app::put(db, messenger_store::kChainSwarmKey, swarm);
  testing_app::put(db, kProvenHeadersKey, audited(CheckpointState::Pending, floor));
  EXPECT_EQ(checkpoint_status(db), (ph::CheckpointStatus{CheckpointState::Pending, 302, 261}));

  // Still pending, then verified: the swarm stays.
  for (const auto state : {CheckpointState::Pending, CheckpointState::Verified}) {
    auto memory = ProvenHeaders::restore(genesis(), audited(state, floor));
    ASSERT_TRUE(keep_proven_headers_required(db, *memory).has_value());
    EXPECT_EQ(blob(db, messenger_store::kChainSwarmKey), swarm);
  }
  EXPECT_EQ(checkpoint_status(db)->state, CheckpointState::Verified);

  auto rejected = ProvenHeaders::restore(genesis(), audited(CheckpointState::Rejected, floor));
  ASSERT_TRUE(keep_proven_headers_required(db, *rejected).has_value());
  EXPECT_EQ(blob(db, messenger_store::kChainSwarmKey), base::Bytes{});
  EXPECT_EQ(checkpoint_status(db)->state, CheckpointState::Rejected);

  // A swarm stored later survives saves that stay "rejected", even of a walk that moved on.
  testing_app::put(db, messenger_store::kChainSwarmKey, swarm);
  ASSERT_TRUE(keep_proven_headers_required(db, *rejected).has_value());
  walk(*rejected, floor_of(3, 303, 600));
  ASSERT_TRUE(keep_proven_headers_required(db, *rejected).has_value());
  EXPECT_EQ(blob(db, messenger_store::kChainSwarmKey), swarm);
  EXPECT_EQ(checkpoint_status(db), (ph::CheckpointStatus{CheckpointState::Rejected, 305, 261}));

  // With nothing saved before, a rejected memory empties it at once.
  testing_app::TempDir other_dir;
  auto fresh = testing_app::scratch_db(other_dir);
  testing_app::put(fresh, messenger_store::kChainSwarmKey, swarm);
  EXPECT_EQ(checkpoint_status(fresh), std::nullopt);
  auto again = ProvenHeaders::restore(genesis(), audited(CheckpointState::Rejected, floor));
  ASSERT_TRUE(keep_proven_headers_required(fresh, *again).has_value());
  EXPECT_EQ(blob(fresh, messenger_store::kChainSwarmKey), base::Bytes{});
}

TEST_F(ProvenHeaderStore, AFailureAtEachStepLeavesTheDatabaseAsItWas) {
  const Floor floor = floor_of(3, 300, 500);
  const base::Bytes swarm = base::to_bytes("the chain's swarm");
  const base::Bytes pending = audited(CheckpointState::Pending, floor);
  testing_app::put(db, messenger_store::kChainSwarmKey, swarm);
  testing_app::put(db, kProvenHeadersKey, pending);
  execute(db, "PRAGMA foreign_keys = ON");

  // Each save would write both keys: the audit turns to rejected and the floor moved on.
  const struct {
    const char* step;
    std::function<void()> break_it;
    std::function<void()> mend_it;
    std::string text;  // a text ending in "(" is followed by the SQLite error
  } cases[] = {
      {"begin", [] {}, [] {}, "D-537: cannot begin verified header update: NestedTransaction"},
      {"read", [&] { execute(db, "CREATE TEMP TABLE security_state (other)"); },
       [&] { execute(db, "DROP TABLE temp.security_state"); },
       "D-537: cannot read verified headers: Db("},
      {"rollback write",
       [&] { testing_app::refuse_kv_writes(db, std::string(messenger_store::kChainSwarmKey)); },
       [&] { execute(db, "DROP TRIGGER temp.refuse_write"); }, "checkpoint rollback: Crypto"},
      {"save", [&] { testing_app::refuse_kv_writes(db, std::string(kProvenHeadersKey)); },
       [&] { execute(db, "DROP TRIGGER temp.refuse_write"); },
       "D-537: cannot persist verified headers: Db("},
      {"commit",
       [&] {  // a deferred constraint that the save breaks and that only COMMIT checks
         execute(db, "CREATE TEMP TABLE parent (id INTEGER PRIMARY KEY)");
         execute(db,
                 "CREATE TEMP TABLE child (parent_id INTEGER REFERENCES parent(id) "
                 "DEFERRABLE INITIALLY DEFERRED)");
         execute(db,
                 "CREATE TEMP TRIGGER break_commit AFTER INSERT ON security_state WHEN "
                 "NEW.key = 'proven_headers_v1' BEGIN INSERT INTO child VALUES (7); END");
       },
       [&] {
         execute(db, "DROP TRIGGER temp.break_commit");
         execute(db, "DROP TABLE temp.child");
         execute(db, "DROP TABLE temp.parent");
       },
       "D-537: cannot commit verified headers: Db("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto memory = ProvenHeaders::restore(genesis(), audited(CheckpointState::Rejected, floor));
    walk(*memory, floor_of(3, 303, 600));
    c.break_it();
    std::optional<messenger_store::TxScope> outer;
    if (std::string_view(c.step) == "begin") outer.emplace(MUST(db.immediate_tx()));
    const auto kept = keep_proven_headers_required(db, *memory);
    outer.reset();
    c.mend_it();
    ASSERT_FALSE(kept.has_value());
    if (c.text.ends_with("(")) {
      EXPECT_TRUE(kept.error().starts_with(c.text)) << kept.error();
    } else {
      EXPECT_EQ(kept.error(), c.text);
    }
    EXPECT_EQ(blob(db, kProvenHeadersKey), pending);
    EXPECT_EQ(blob(db, messenger_store::kChainSwarmKey), swarm);
  }
  // Mended, the same save goes through.
  auto memory = ProvenHeaders::restore(genesis(), audited(CheckpointState::Rejected, floor));
  ASSERT_TRUE(keep_proven_headers_required(db, *memory).has_value());
  EXPECT_EQ(blob(db, messenger_store::kChainSwarmKey), base::Bytes{});
}

class HandshakeOutcome : public ProvenHeaderStore {
 protected:
  static AcceptedNetwork accepted(std::vector<std::string> sources, uint64_t height) {
    messenger_registration::bootstrap_handshake::HandshakeOutcome agreed;
    agreed.sources = std::move(sources);
    agreed.roster_epoch = 5;
    agreed.swarm.resize(5);
    return {agreed, height};
  }
  std::optional<base::Bytes> observed_tip() {
    return blob(db, messenger_app::registration::kObservedTipKey);
  }
};

TEST_F(HandshakeOutcome, AcceptedLinesAndTheObservedTip) {
  EXPECT_EQ(stored_handshake_outcome(db), std::nullopt);
  note_handshake_outcome(db, accepted({"https://gw-a"}, 10139));
  EXPECT_EQ(stored_handshake_outcome(db),
            "accepted epoch=5 height=10139 swarm=5 sources=https://gw-a");
  EXPECT_EQ(observed_tip(), std::nullopt);  // one source passes no tip on

  note_handshake_outcome(db, accepted({"https://gw-a", "https://gw-b"}, 10140));
  EXPECT_EQ(stored_handshake_outcome(db),
            "accepted epoch=5 height=10140 swarm=5 sources=https://gw-a,https://gw-b");
  base::Bytes tip;
  base::append_le(tip, uint64_t{10140});
  EXPECT_EQ(observed_tip(), tip);
}

TEST_F(HandshakeOutcome, RefusedLinesAndUnreadableValues) {
  const RosterHandshakeError error{
      RosterHandshakeError::TooFewClaims{{{"https://gw-a", "нет"}}, 0, 2}};
  note_handshake_outcome(db, error);
  EXPECT_EQ(
      stored_handshake_outcome(db),
      "refused пригодных заявлений о ростере 0, нужно 2; отказы: [(\"https://gw-a\", \"нет\")]");
  EXPECT_EQ(observed_tip(), std::nullopt);

  testing_app::put(db, kHandshakeOutcomeKey, base::Bytes{'a', 0xff, 0xfe, 'b'});
  EXPECT_EQ(stored_handshake_outcome(db), std::nullopt);
  // A store that refuses the write keeps the last line and says nothing.
  testing_app::put(db, kHandshakeOutcomeKey, base::to_bytes("accepted epoch=1"));
  testing_app::refuse_kv_writes(db, std::string(kHandshakeOutcomeKey));
  note_handshake_outcome(db, error);
  EXPECT_EQ(stored_handshake_outcome(db), "accepted epoch=1");
}

}  // namespace
