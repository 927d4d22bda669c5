/*
 * Drives a book that remembers the last roster proven against a final anchor and puts it in place
 * of certain later errors. Each consult() either remembers the answer's roster, replaces its error
 * by the remembered roster, or passes it through, and reports any failed write beside the outcome.
 * The memory lives in the book and, as JSON bound to a genesis, under one key of the store; tests
 * open a second book on the same store to see what was persisted. Whether a remembered roster is
 * standing in shows in a process-wide counter, so its value depends on the order of consults.
 */
#include "messenger_relay_server/roster_memory.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "messenger_relay_server/counters.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server::roster_memory {
namespace {

using base::testing::filled;
using chain_roster::Acceptance;
using chain_roster::ChainRosterError;
using chain_roster::ChainRosterOutcome;
using membership::VerifiedRoster;
using Kind = ChainRosterError::Kind;

const Hash32 kGenesis = filled(0x01);
const Hash32 kRootA = filled(0xa0);
const Hash32 kRootB = filled(0xb0);
// Epoch 7 is the reference for the epoch cases below, where 8 is the next one and 9 is too far.
const VerifiedRoster kRoster{{filled(0x11), filled(0x22)}, 7};

// The outcome's own epoch is taken from the roster, so the two agree in every answer built here.
ChainRosterOutcome anchored(const VerifiedRoster& roster = kRoster, const Hash32& root = kRootA) {
  return {500, roster, Acceptance::Anchored, root, uint32_t(roster.epoch)};
}
ChainRosterOutcome failed(ChainRosterError error, std::optional<Hash32> root, uint32_t epoch) {
  return {600, std::move(error), Acceptance::Other, root, epoch};
}

// Reads the store directly, past the book. A failed read and an absent key both give nothing.
std::optional<std::string> stored(const StoreHandle& store) {
  auto value = store->locked([](RelayStore& s) { return s.get_meta(kMetaKey); });
  if (!value || !*value) return std::nullopt;
  return std::string(base::as_text(**value));
}

// Works as a flag: 1 while a remembered roster stands in, 0 otherwise.
uint64_t remembered() { return counters().roster_remembered.load(); }

TEST(RosterMemory, AnAnchoredRosterIsWrittenAndReadBack) {
  auto store = memory_store();
  auto book = RosterMemoryBook::open(store, kGenesis);
  EXPECT_FALSE(book.current());
  const auto consulted = book.consult(anchored());
  // Remembering does not alter the answer: the caller gets back the outcome it passed in.
  EXPECT_EQ(consulted.outcome, anchored());
  EXPECT_FALSE(consulted.note);
  EXPECT_FALSE(consulted.write_error);
  EXPECT_EQ(remembered(), 0u);
  // The exact text is compared, so field order matters too. filled(0x11) is 32 bytes of 0x11,
  // hence 64 times the digit 1.
  const std::string json = "{\"genesis\":\"" + base::to_hex(kGenesis) +
                           "\",\"epoch\":7,\"anchor_root\":\"" + base::to_hex(kRootA) +
                           "\",\"members\":[\"" + std::string(64, '1') + "\",\"" +
                           std::string(64, '2') + "\"]}";
  EXPECT_EQ(stored(store), json);
  EXPECT_EQ(RosterMemoryBook::open(store, kGenesis).current(), book.current());
  EXPECT_EQ(book.current()->roster(), kRoster);

  // A gateway without the boundary route that proved its members is remembered the same way.
  const VerifiedRoster next{{filled(0x33)}, 8};
  // The error itself carries the proven roster, and epoch 8 with its new root replaces the memory
  // of epoch 7.
  book.consult(failed(ChainRosterError::no_boundary_route("статус 405", next), kRootB, 8));
  EXPECT_EQ(book.current()->roster(), next);
  EXPECT_EQ(book.current()->anchor_root, base::to_hex(kRootB));
  EXPECT_EQ(RosterMemoryBook::open(store, kGenesis).current(), book.current());
}

TEST(RosterMemory, OnlyRostersProvenAgainstAFinalAnchorAreRemembered) {
  // Each case lacks something: acceptance by a final anchor, the anchor root, or a roster. A
  // single gap is enough to keep the book empty.
  const ChainRosterOutcome cases[] = {
      {500, kRoster, Acceptance::Window, kRootA, 7},
      {500, kRoster, Acceptance::Other, kRootA, 7},
      {500, kRoster, Acceptance::Anchored, std::nullopt, 0},
      failed(ChainRosterError::no_boundary_route("x", std::nullopt), kRootA, 7),
      failed(ChainRosterError::not_final(59), kRootA, 7),
  };
  for (const auto& outcome : cases) {
    auto store = memory_store();
    auto book = RosterMemoryBook::open(store, kGenesis);
    const auto consulted = book.consult(outcome);
    EXPECT_EQ(consulted.outcome, outcome);
    EXPECT_FALSE(book.current());
    EXPECT_EQ(stored(store), std::nullopt);
  }
}

// Standing in depends on the kind of error and on the anchor root. The remembered root is accepted
// whatever the epoch, as the first case shows with 9; a different root is accepted for the next
// epoch, 7 + 1 = 8, but not for 9.
TEST(RosterMemory, StandsInOnlyForErrorsTheChainExplains) {
  const ChainRosterError not_final = ChainRosterError::not_final(59);
  struct Case {
    const char* what;
    ChainRosterOutcome answer;
    bool stands_in;
  };
  const Case cases[] = {
      {"not final, same root", failed(not_final, kRootA, 9), true},
      {"not final, next epoch, new root", failed(not_final, kRootB, 8), true},
      {"not final, the epoch after", failed(not_final, kRootB, 9), false},
      {"a mismatch on the same root", failed({Kind::Mismatch, "m"}, kRootA, 7), true},
      {"no boundary route",
       failed(ChainRosterError::no_boundary_route("d", std::nullopt), kRootA, 7), true},
      {"not final without an anchor root", failed(not_final, std::nullopt, 7), false},
      {"an unavailable gateway", failed({Kind::Unavailable, "down"}, kRootA, 7), false},
      {"not active", failed(ChainRosterError::not_active(5, "x"), kRootA, 7), false},
      {"no anchor", failed({Kind::NoAnchor, "x"}, kRootA, 7), false},
      {"a configuration error", failed({Kind::NotBound, "x"}, kRootA, 7), false},
  };
  for (const auto& c : cases) {
    auto store = memory_store();
    auto book = RosterMemoryBook::open(store, kGenesis);
    book.consult(anchored());
    // Puts the flag at a known 0, so a 1 afterwards can come just from the answer under test.
    counters().roster_remembered.store(0);
    const auto consulted = book.consult(c.answer);
    if (!c.stands_in) {
      EXPECT_EQ(consulted.outcome, c.answer) << c.what;
      EXPECT_FALSE(consulted.note) << c.what;
      EXPECT_EQ(remembered(), 0u) << c.what;
      continue;
    }
    // Just the verdict is replaced; height 600, the root and the epoch remain those of the failed
    // answer.
    ChainRosterOutcome expected = c.answer;
    expected.verdict = kRoster;
    EXPECT_EQ(consulted.outcome, expected) << c.what;
    // The replaced error is not lost: its text travels in the note.
    EXPECT_EQ(consulted.note, chain_roster::display(*c.answer.error())) << c.what;
    EXPECT_EQ(remembered(), 1u) << c.what;
  }
}

// The flag goes from 0 to 1, stays 1 through an outage, and returns to 0 with a verified roster.
TEST(RosterMemory, TheRememberedFlagFollowsTheStandingDecision) {
  auto store = memory_store();
  auto book = RosterMemoryBook::open(store, kGenesis);
  book.consult(anchored());
  book.consult(failed(ChainRosterError::not_final(3), kRootA, 7));
  EXPECT_EQ(remembered(), 1u);
  // A gateway that went down changes nothing, the flag included.
  book.consult(failed({Kind::Unavailable, "down"}, std::nullopt, 0));
  EXPECT_EQ(remembered(), 1u);
  // A roster that verifies on its own, even one only the window admits, clears it.
  book.consult({500, kRoster, Acceptance::Window, std::nullopt, 0});
  EXPECT_EQ(remembered(), 0u);
}

TEST(RosterMemory, AnotherChainOrAnUnreadableMemoryNeverStandsIn) {
  auto store = memory_store();
  RosterMemoryBook::open(store, kGenesis).consult(anchored());
  // The chain was switched: the memory of the old genesis covers nothing.
  auto switched = RosterMemoryBook::open(store, filled(0x02));
  // The foreign memory is still loaded; the genesis is compared when an answer is consulted.
  ASSERT_TRUE(switched.current());
  // Root and epoch match the memory, so this answer would be covered if the genesis were the same.
  const auto answer = failed(ChainRosterError::not_final(59), kRootA, 7);
  EXPECT_EQ(switched.consult(answer).outcome, answer);

  // A member that is not 64 hex digits makes the memory unusable; the answer stays.
  const std::string bad = "{\"genesis\":\"" + base::to_hex(kGenesis) +
                          "\",\"epoch\":7,\"anchor_root\":\"" + base::to_hex(kRootA) +
                          "\",\"members\":[\"" + std::string(63, '1') + "\"]}";
  ASSERT_TRUE(
      store->locked([&](RelayStore& s) { return s.put_meta(kMetaKey, base::as_bytes(bad)); }));
  auto unusable = RosterMemoryBook::open(store, kGenesis);
  // This JSON has all its fields, so the memory loads, but turning it into a roster fails.
  // Contrast the values below, which leave no memory at all.
  ASSERT_TRUE(unusable.current());
  EXPECT_FALSE(unusable.current()->roster());
  EXPECT_EQ(unusable.consult(answer).outcome, answer);

  // Values that do not parse, or lack a field, are no memory at all.
  for (std::string_view value : {"not json", "{\"genesis\":\"00\",\"epoch\":1}"}) {
    ASSERT_TRUE(
        store->locked([&](RelayStore& s) { return s.put_meta(kMetaKey, base::as_bytes(value)); }));
    EXPECT_FALSE(RosterMemoryBook::open(store, kGenesis).current()) << value;
  }
}

// The book holds its memory even when the store refuses it, and keeps track of the write still
// owed.
TEST(RosterMemory, AFailedWriteIsRetriedUntilTheStoreTakesIt) {
  auto store = memory_store();
  auto book = RosterMemoryBook::open(store, kGenesis);
  store->locked([](RelayStore& s) { s.fail_commits_for_drill(true); });
  // The write error is reported beside the answer, and the roster is remembered in the book
  // regardless.
  EXPECT_EQ(book.consult(anchored()).write_error, "Internal");
  EXPECT_EQ(book.current()->roster(), kRoster);
  // The same answer again is written again, and fails again while the store refuses.
  EXPECT_EQ(book.consult(anchored()).write_error, "Internal");
  // The memory stands in all the same.
  EXPECT_EQ(book.consult(failed(ChainRosterError::not_final(1), kRootA, 7)).outcome.verdict,
            chain_roster::Verdict(kRoster));
  // Three consults have run by now and none of them reached the store.
  EXPECT_EQ(stored(store), std::nullopt);
  store->locked([](RelayStore& s) { s.fail_commits_for_drill(false); });
  // An answer that leaves nothing behind still brings the unwritten memory to the store, once.
  EXPECT_FALSE(book.consult(failed(ChainRosterError::not_final(1), kRootA, 7)).write_error);
  ASSERT_TRUE(stored(store));
  EXPECT_EQ(RosterMemoryBook::open(store, kGenesis).current(), book.current());
  store->locked([](RelayStore& s) { s.fail_commits_for_drill(true); });
  // Commits fail again, yet no error is reported: the memory is already stored, so the same roster
  // causes no new write.
  EXPECT_FALSE(book.consult(anchored()).write_error);
  store->locked([](RelayStore& s) { s.fail_commits_for_drill(false); });
}

}  // namespace
}  // namespace messenger_relay_server::roster_memory
