// The proven-header memory: the saved forms and their refusals (TPH1, TPH3, TPH4), merging a
// stored snapshot, the memo and its bound, the checks a run still needs, where a walk starts,
// the thread count from TAVRIN_POW_THREADS, and the pool made once.
#include "messenger_gateway_client/proven_headers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "messenger_registration/testing/chain_fixture.h"

namespace {

using namespace messenger_gateway_client;
using namespace messenger_gateway_client::proven_headers;
namespace fx = messenger_registration::testing;

// The identity that the records below are bound to, unless a case changes it on purpose.
const Hash32 kAnchor = fx::anchor_of(fx::make_chain(1)[0]).block_identity;

// A run of `count` generated headers from height `first`, linked to each other.
std::vector<BlockHeader> run(size_t count, uint32_t first = 1) {
  return fx::make_chain(count, first, Hash32{0x11});
}

// The top height is first + count - 1, so floor_of(5, 96) covers 96 to 100. Work is a plain number
// here, chosen by the test rather than derived from the headers.
Floor floor_of(size_t count, uint32_t first = 1, u128 work = 1000) {
  return Floor{work, run(count, first)};
}

TEST(Floor, SavedRecordRoundTripsAndRefusals) {
  const Floor floor = floor_of(62);
  const base::Bytes record = floor.to_saved(kAnchor);
  // A prefix of 54 bytes and 124 for each header: 54 + 124 * 62 = 7742.
  ASSERT_EQ(record.size(), 54 + 124 * 62u);
  EXPECT_EQ(Floor::from_saved(kAnchor, record), floor);
  EXPECT_EQ(std::memcmp(record.data(), "TPH1", 4), 0);

  auto with_count = [&](size_t n) {  // the count field says n, the headers stay
    // The count sits in the last two bytes of the prefix, low byte first. Claiming 61 leaves 124
    // bytes over, which must be refused rather than ignored.
    base::Bytes bytes = record;
    bytes[52] = static_cast<uint8_t>(n);
    bytes[53] = static_cast<uint8_t>(n >> 8);
    return bytes;
  };
  base::Bytes too_long = record;
  too_long.push_back(0);
  Floor broken = floor;
  // Header 30 no longer names header 29 as its predecessor. Writing such a floor succeeds, so the
  // refusal has to come from reading.
  broken.headers[30].prev_hash[0] ^= 1;
  Floor gap = floor;
  // Header 10 of a run from height 1 has height 11; this makes it 12.
  gap.headers[10].height += 1;
  Hash32 other_anchor = kAnchor;
  other_anchor[0] ^= 1;
  base::Bytes zero_bits = record;
  // Clears four bytes at offset 72 of the first header, which starts right after the prefix.
  std::memset(zero_bits.data() + 54 + 72, 0, 4);

  struct Case {
    const char* name;
    base::Bytes bytes;
  };
  // Together with the round trip of 62 headers above, the first case fixes 62 as the largest count
  // accepted.
  const Case cases[] = {
      {"63 headers", floor_of(63).to_saved(kAnchor)},
      {"n = 0", with_count(0)},
      {"n says fewer than there are", with_count(61)},
      {"one byte too many", too_long},
      {"broken link", broken.to_saved(kAnchor)},
      {"height gap", gap.to_saved(kAnchor)},
      {"another anchor", floor.to_saved(other_anchor)},
      {"a header that does not decode", zero_bits},
      {"another magic", base::Bytes(record.begin() + 1, record.end())},
      {"shorter than the prefix", base::Bytes(record.begin(), record.begin() + 53)},
  };
  for (const auto& c : cases) EXPECT_FALSE(Floor::from_saved(kAnchor, c.bytes)) << c.name;
}

// A memory record for `v` over `floor` (or none).
base::Bytes memory_record(uint64_t v, const std::optional<Floor>& floor) {
  // The record stores the next height to verify, one above the highest verified: v = 101 means
  // verified up to 100. A null pointer stands for no floor.
  return ProvenHeaders::saved_snapshot_locked(kAnchor, floor ? &*floor : nullptr, v);
}

// Restoring hands back a memory even when the bytes are refused, so a refusal shows only as a
// memory with nothing in it.
bool is_empty(const ProvenHeaders& m) {
  return !m.floor_height() && !m.highest_verified_height() && !m.audit();
}

// A record is taken whole or not at all. Its floor must lie below verified_next, so a top of 100
// needs at least 101. The upper limit is 2^32 itself, which puts the highest verified height at
// 4294967295.
TEST(ProvenHeadersRestore, MemoryRecords) {
  const Floor at_100 = floor_of(5, 96);  // top at height 100
  struct Case {
    const char* name;
    base::Bytes bytes;
    bool restores;
  };
  base::Bytes other_anchor = memory_record(101, at_100);
  // In this record the anchor begins at byte 4, so one flipped bit there makes it another anchor.
  other_anchor[4] ^= 1;
  const Case cases[] = {
      {"verified_next 0", memory_record(0, std::nullopt), false},
      {"verified_next above 2^32", memory_record((uint64_t{1} << 32) + 1, std::nullopt), false},
      {"verified_next 2^32", memory_record(uint64_t{1} << 32, std::nullopt), true},
      {"floor top at verified_next", memory_record(100, at_100), false},
      {"floor top below verified_next", memory_record(101, at_100), true},
      {"a damaged floor record", [&] {
         // Cutting the last byte harms only the floor at the end, yet the verified height in front
         // of it must not be restored either.
         auto bytes = memory_record(101, at_100);
         bytes.pop_back();
         return bytes;
       }(), false},
      {"another anchor", other_anchor, false},
      {"43 bytes", [] {
         auto bytes = memory_record(5, std::nullopt);
         bytes.resize(43);
         return bytes;
       }(), false},
      {"garbage", base::to_bytes("not a record at all"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = ProvenHeaders::restore(kAnchor, c.bytes);
    EXPECT_EQ(!is_empty(*memory), c.restores);
  }
  const auto restored = ProvenHeaders::restore(kAnchor, memory_record(101, at_100));
  EXPECT_EQ(restored->floor_height(), 100u);
  EXPECT_EQ(restored->highest_verified_height(), 100u);
  EXPECT_EQ(restored->progress().first, 100u);

  // A bare floor record: verified up to its top.
  const auto bare = ProvenHeaders::restore(kAnchor, at_100.to_saved(kAnchor));
  EXPECT_EQ(bare->floor_height(), 100u);
  EXPECT_EQ(bare->highest_verified_height(), 100u);
}

// An audit record wraps a floor of exactly 62 headers, a state byte and a memory record. Verified
// is believed only when the memory's own floor is higher than the audited one: 272 is above 261
// and passes, 252 is not and the whole record is refused. Pending and Rejected do not need a floor
// in the memory.
TEST(ProvenHeadersRestore, AuditRecords) {
  const Floor audit_floor = floor_of(62, 200);  // top at 261
  const Floor above = floor_of(3, 270);
  const Floor below = floor_of(3, 250);
  // The state is passed as its stored number: 0 is pending, 1 verified, 2 rejected.
  auto audit_record = [&](uint8_t state, const Floor& af, base::Bytes memory) {
    return CheckpointAudit{af, static_cast<CheckpointState>(state)}.saved(kAnchor, memory);
  };
  base::Bytes bad_state = audit_record(0, audit_floor, memory_record(300, above));
  // Byte 4 of an audit record holds the state, and 3 is one past the last known value.
  bad_state[4] = 3;
  // A record with neither floor nor verified height. Restored on its own it is refused, as the
  // verified_next 0 case shows, but inside an audit record it is a valid empty memory.
  const base::Bytes bare_memory = ProvenHeaders::saved_snapshot_locked(kAnchor, nullptr, 0);
  struct Case {
    const char* name;
    base::Bytes bytes;
    bool has_audit;
    std::optional<uint32_t> floor;
  };
  const Case cases[] = {
      {"pending, memory with a floor", audit_record(0, audit_floor, memory_record(300, above)),
       true, 272},
      {"pending, empty memory record", audit_record(0, audit_floor, bare_memory), true,
       std::nullopt},
      {"verified above the audit", audit_record(1, audit_floor, memory_record(300, above)), true,
       272},
      {"verified below the audit", audit_record(1, audit_floor, memory_record(300, below)), false,
       std::nullopt},
      {"rejected, empty memory", audit_record(2, audit_floor, bare_memory), true, std::nullopt},
      {"audit floor of 61", audit_record(0, floor_of(61, 200), memory_record(300, above)), false,
       std::nullopt},
      {"state byte 3", bad_state, false, std::nullopt},
      {"no memory record", audit_record(0, audit_floor, {}), false, std::nullopt},
      {"length past the end", base::Bytes(bad_state.begin(), bad_state.begin() + 100), false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto memory = ProvenHeaders::restore(kAnchor, c.bytes);
    EXPECT_EQ(memory->audit().has_value(), c.has_audit);
    // A refused record must leave no floor behind either, even when its inner memory record was
    // good.
    EXPECT_EQ(memory->floor_height(), c.floor);
    if (c.has_audit) {
      EXPECT_EQ(memory->audit()->floor, audit_floor);
    }
  }
}

TEST(ProvenHeadersSnapshot, NothingUntilVerifiedThenTheMemoryRecord) {
  const auto memory = ProvenHeaders::create(kAnchor);
  EXPECT_FALSE(memory->saved_snapshot());
  const Floor floor = floor_of(4, 10);
  // The floor covers heights 10 to 13.
  memory->raise(floor.headers, floor.work);
  EXPECT_FALSE(memory->saved_snapshot());  // raised but nothing verified yet
  memory->note_verified(13);
  const auto snapshot = memory->saved_snapshot();
  ASSERT_TRUE(snapshot);
  // Height 13 is verified, so the record carries 14, just enough for a floor with its top at 13.
  EXPECT_EQ(*snapshot, memory_record(14, floor));
  const auto again = ProvenHeaders::restore(kAnchor, *snapshot);
  EXPECT_EQ(again->saved_snapshot(), snapshot);
  memory->note_verified(5);  // never lowered
  EXPECT_EQ(memory->highest_verified_height(), 13u);
}

// Work decides, not height: the run up to 22 is ignored at an equal 500 and replaces the one up to
// 12 only at 501.
TEST(ProvenHeaders, RaiseKeepsTheFloorWithMoreWork) {
  const auto memory = ProvenHeaders::create(kAnchor);
  memory->raise(run(3, 10), 500);
  EXPECT_EQ(memory->floor_height(), 12u);
  memory->raise(run(3, 20), 500);  // equal work: unchanged
  EXPECT_EQ(memory->floor_height(), 12u);
  memory->raise(run(3, 20), 501);
  EXPECT_EQ(memory->floor_height(), 22u);
}

// Merging takes the stronger audit state, the larger verified height and the floor with more work,
// each independently of the others.
TEST(ProvenHeaders, RetainSavedMergesAuditsHeightsAndFloors) {
  const Floor audit_floor = floor_of(62, 200);
  // Tops at 302, above the audited 261; otherwise the rows that start as Verified would not
  // restore.
  const Floor mine = floor_of(3, 300, 900);
  const Floor theirs = floor_of(3, 400, 1000);
  auto stored = [&](CheckpointState state, uint64_t v, const Floor& f) {
    return CheckpointAudit{audit_floor, state}.saved(kAnchor, memory_record(v, f));
  };
  struct Case {
    CheckpointState here, stored;
    CheckpointState after;
  };
  // Rejected beats Verified and Verified beats Pending, whichever side holds it, so a stored
  // snapshot cannot undo a rejection.
  const Case cases[] = {
      {CheckpointState::Pending, CheckpointState::Verified, CheckpointState::Verified},
      {CheckpointState::Verified, CheckpointState::Rejected, CheckpointState::Rejected},
      {CheckpointState::Verified, CheckpointState::Pending, CheckpointState::Verified},
      {CheckpointState::Rejected, CheckpointState::Verified, CheckpointState::Rejected},
  };
  for (const auto& c : cases) {
    // Two digits name the pair: 12 is Verified here and Rejected in the store.
    SCOPED_TRACE(static_cast<int>(c.here) * 10 + static_cast<int>(c.stored));
    const auto memory = ProvenHeaders::restore(kAnchor, stored(c.here, 303, mine));
    memory->retain_saved(stored(c.stored, 403, theirs));
    EXPECT_EQ(memory->audit()->state, c.after);
    EXPECT_EQ(memory->highest_verified_height(), 402u);
    EXPECT_EQ(memory->floor_height(), 402u);  // the stored floor has more work
  }
  // Taken over when this memory has none; a lower stored height and less work change nothing.
  const auto memory = ProvenHeaders::restore(kAnchor, memory_record(500, floor_of(3, 450, 5000)));
  // Here only the audit is new: 499 is above the stored 402, and work 5000 is above 1000, so
  // height and floor stay.
  memory->retain_saved(stored(CheckpointState::Pending, 403, theirs));
  EXPECT_EQ(memory->audit()->state, CheckpointState::Pending);
  EXPECT_EQ(memory->highest_verified_height(), 499u);
  EXPECT_EQ(memory->floor_height(), 452u);
}

TEST(ProvenHeadersMemo, RemembersAnswersAndEmptiesAtTheBound) {
  const fx::FakePow pow;
  const auto memory = ProvenHeaders::with_pow_threads(kAnchor, 1, pow);
  const Hash32 hash{5};
  EXPECT_EQ(memory->pow(7, hash, 9), fx::FakePow::answer(7, hash, 9));
  EXPECT_EQ(memory->pow(7, hash, 9), fx::FakePow::answer(7, hash, 9));
  // Two equal questions reach the function once. The memory was given its own copy of the
  // function, but the counter is shared through a pointer.
  EXPECT_EQ(*pow.calls, 1u);
  EXPECT_EQ(memory->pow_computed(), 1u);

  const auto nothing = ProvenHeaders::with_pow_threads(
      kAnchor, 1, [](uint64_t, const Hash32&, uint64_t) { return std::optional<PowOutput>{}; });
  EXPECT_FALSE(nothing->pow(7, hash, 9));
  // An answer of nothing is neither counted nor stored, so the same question would be computed
  // again.
  EXPECT_EQ(nothing->pow_computed(), 0u);
  EXPECT_TRUE(nothing->memo_guard().value.empty());  // nothing is not remembered

  // One below the bound, the new answer still fits and fills the memo. At the bound the memo is
  // emptied first, which leaves just the new answer.
  for (size_t before : {kMemoBound - 1, kMemoBound}) {
    SCOPED_TRACE(before);
    const auto filled = ProvenHeaders::with_pow_threads(kAnchor, 1, pow);
    {
      // The inner block ends the guard before pow runs, because pow needs the memo itself.
      auto memo = filled->memo_guard();
      // The keys differ only in i and all have a zero hash, so the question asked below is not
      // among them.
      for (uint64_t i = 0; i < before; ++i) memo.value[{Hash32{}, i, 0}] = PowOutput{};
    }
    filled->pow(1, Hash32{1}, 1);
    EXPECT_EQ(filled->memo_guard().value.size(), before == kMemoBound ? 1 : kMemoBound);
  }
}

// The chain proof's memoized form: a second proof of the same run computes nothing.
TEST(ProvenHeadersMemo, ChainProofsThroughTheMemory) {
  const auto chain = fx::make_chain(12);
  const std::vector<BlockHeader> tail(chain.begin() + 1, chain.end());
  // The leaf is the Merkle root itself with an empty path, as in a block with a single
  // transaction.
  const messenger_registration::proof::MerkleInclusion last{
      tail.back().merkle_root, {}, 0, tail.back().merkle_root, tail.back().height};
  const fx::FakePow pow;
  const auto memory = ProvenHeaders::with_pow_threads(kAnchor, 1, pow);
  for (int round = 0; round < 2; ++round) {
    // The first of the twelve headers is the start, which leaves eleven to check. In the second
    // round every check is answered from the memo, so both counters stay at 11.
    EXPECT_EQ(MUST(messenger_registration::chainproof::verify_registration_inclusion(
                  fx::anchor_of(chain[0]), tail, last, memory->memoized_pow())),
              11u);
    EXPECT_EQ(*pow.calls, 11u);
    EXPECT_EQ(memory->pow_computed(), 11u);
  }
}

// The chain covers heights 40 to 45; 40 is the start and the tail runs from 41 to 45.
TEST(ProvenHeaders, PowInputsOfListsTheMissingChecksOfTheLinkedRun) {
  auto chain = fx::make_chain(6, 40);
  const auto start = fx::anchor_of(chain[0]);
  const std::vector<BlockHeader> tail(chain.begin() + 1, chain.end());
  const fx::FakePow pow;
  const auto memory = ProvenHeaders::with_pow_threads(kAnchor, 1, pow);
  memory->pow(tail[1].height, tail[1].kawpow_header_hash(), tail[1].nonce);  // already known

  std::vector<BlockHeader> broken = tail;
  // Breaks the link at height 44, so neither 44 nor 45 may be listed: work is only worth computing
  // for headers that join the run.
  broken[3].prev_hash[0] ^= 1;
  const auto inputs = memory->pow_inputs_of(start, broken);
  ASSERT_EQ(inputs.size(), 2u);  // heights 41 and 43; 42 is in the memo, 44 does not link
  EXPECT_EQ(inputs[0], (PowInput{tail[0].kawpow_header_hash(), 41, tail[0].nonce}));
  EXPECT_EQ(inputs[1].height, 43u);
  // The whole tail links now: five headers less the one already known.
  EXPECT_EQ(memory->pow_inputs_of(start, tail).size(), 4u);
  // This start is at height 41, and the tail begins at 41 again instead of following it.
  EXPECT_TRUE(memory->pow_inputs_of(fx::anchor_of(chain[1]), tail).empty());  // wrong start
}

// A saved floor serves as the start only for a genesis anchor with this memory's identity, and
// only when the target height is not below the floor's top.
TEST(ProvenHeaders, StartFor) {
  const Floor floor = floor_of(5, 96);  // top 100
  const Floor audit_floor = floor_of(62, 200);  // top 261
  const auto memory = ProvenHeaders::restore(kAnchor, memory_record(101, floor));
  const auto audited = ProvenHeaders::restore(
      kAnchor, CheckpointAudit{audit_floor, CheckpointState::Pending}.saved(
                   kAnchor, memory_record(101, floor)));
  const TrustedAnchor genesis{0, kAnchor, 0, TrustedAnchor::Kind::Genesis};
  TrustedAnchor checkpoint = genesis;
  checkpoint.kind = TrustedAnchor::Kind::Checkpoint;
  TrustedAnchor other = genesis;
  other.block_identity[3] ^= 1;

  EXPECT_EQ(memory->start_for(genesis, 100), floor);
  EXPECT_EQ(memory->start_for(genesis, 5000), floor);
  // One below the top of 100, so the floor would lie past the target.
  EXPECT_FALSE(memory->start_for(genesis, 99));
  EXPECT_FALSE(memory->start_for(checkpoint, 5000));
  EXPECT_FALSE(memory->start_for(other, 5000));
  EXPECT_FALSE(ProvenHeaders::create(kAnchor)->start_for(genesis, 5000));
  // The target reaches the audited top of 261, so the higher floor is used although its audit is
  // still pending. A target of 150 does not reach it and falls back to the floor at 100.
  EXPECT_EQ(audited->start_for(genesis, 261), audit_floor);
  EXPECT_EQ(audited->start_for(genesis, 150), floor);
}

TEST(ProvenHeaders, RequireLatestVerifiedHeight) {
  const auto memory = ProvenHeaders::create(kAnchor);
  // With nothing verified, even height 0 is refused.
  EXPECT_EQ(memory->require_latest_verified_height(0).error(), kNotLatest);
  memory->note_verified(70);
  EXPECT_TRUE(memory->require_latest_verified_height(70));
  EXPECT_EQ(memory->require_latest_verified_height(71).error(), kNotLatest);
}

// The starting count is the number of processors, held between 1 and 4, and the variable can only
// reduce it: "9" on 16 processors still gives 4, and "0" gives 1. Blanks around the number and a
// single plus sign are accepted. Text that is not a number, or one too large to hold, is ignored
// as if the variable were unset.
TEST(PowThreads, TheVariableCanOnlyLowerTheCount) {
  struct Case {
    const char* variable;
    unsigned processors, threads;
  };
  const Case cases[] = {
      {nullptr, 16, 4}, {"0", 16, 1},  {"2", 16, 2},   {"9", 16, 4},    {"+3", 16, 3},
      {"-1", 16, 4},    {"a", 16, 4},  {" 2 ", 16, 2}, {"", 16, 4},     {"2x", 16, 4},
      {"99999999999999999999", 16, 4}, {nullptr, 2, 2}, {"3", 2, 2},    {nullptr, 0, 1},
      {"++2", 16, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pow_threads_for(c.variable, c.processors), c.threads)
        << (c.variable ? c.variable : "(unset)") << " on " << c.processors;
  }
  // Read from the environment by a new memory.
  ASSERT_EQ(setenv("TAVRIN_POW_THREADS", " 0 ", 1), 0);
  EXPECT_EQ(ProvenHeaders::create(kAnchor)->pow_threads(), 1u);
  ASSERT_EQ(setenv("TAVRIN_POW_THREADS", "99", 1), 0);
  // Only an upper limit can be checked, since the count depends on the machine running the test.
  EXPECT_LE(ProvenHeaders::create(kAnchor)->pow_threads(), 4u);
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("TAVRIN_POW_THREADS");
  // A count given directly has its own range, 1 to 16, and is not held to 4.
  EXPECT_EQ(ProvenHeaders::with_pow_threads(kAnchor, 0)->pow_threads(), 1u);
  EXPECT_EQ(ProvenHeaders::with_pow_threads(kAnchor, 40)->pow_threads(), 16u);
}

TEST(ProvenHeaders, ThePoolIsMadeOnceWithTheMemorysThreads) {
  const auto memory = ProvenHeaders::with_pow_threads(kAnchor, 3);
  const auto* pool = memory->pool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->threads(), 3u);
  // The second call must return the same object; the live count of 3 below confirms that no
  // further workers were started.
  EXPECT_EQ(memory->pool(), pool);
  EXPECT_EQ(memory->workers().live, 3u);
}

}  // namespace
