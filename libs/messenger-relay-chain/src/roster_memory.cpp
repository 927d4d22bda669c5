/*
 * Remembers the last roster that was tied to an anchor and lets it stand in when a later check
 * fails in a way the memory covers. RosterMemoryBook::open loads the memory from the store's
 * metadata; consult then takes each outcome, updates and saves the memory, and may swap a failed
 * verdict for the remembered roster. Memory is bound to one genesis.
 */
#include "messenger_relay_server/roster_memory.h"

#include <algorithm>
#include <limits>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_relay_server/counters.h"

namespace messenger_relay_server::roster_memory {

namespace {

using chain_roster::ChainRosterError;
using chain_roster::ChainRosterOutcome;

RosterMemory memory_of(const Hash32& genesis, const membership::VerifiedRoster& roster,
                       const Hash32& anchor_root) {
  RosterMemory memory{hex(genesis), roster.epoch, hex(anchor_root), {}};
  memory.members.reserve(roster.members.size());
  for (const auto& key : roster.members) memory.members.push_back(hex(key));
  return memory;
}

bool covered_kind(ChainRosterError::Kind kind) {
  return kind == ChainRosterError::Kind::NotFinal || kind == ChainRosterError::Kind::Mismatch ||
         kind == ChainRosterError::Kind::NoBoundaryRoute;
}

}  // namespace

std::string hex(const Hash32& bytes) { return base::to_hex(bytes); }

// Two outcomes give a memory, both needing an anchor root: a roster accepted as Anchored, and a
// NoBoundaryRoute error that carries a roster.
std::optional<RosterMemory> RosterMemory::of(const Hash32& genesis,
                                             const ChainRosterOutcome& outcome) {
  if (!outcome.anchor_root) return std::nullopt;
  if (const auto* roster = outcome.roster()) {
    if (outcome.acceptance != chain_roster::Acceptance::Anchored) return std::nullopt;
    return memory_of(genesis, *roster, *outcome.anchor_root);
  }
  const ChainRosterError& error = *outcome.error();
  if (error.kind == ChainRosterError::Kind::NoBoundaryRoute && error.carried) {
    return memory_of(genesis, *error.carried, *outcome.anchor_root);
  }
  return std::nullopt;
}

bool RosterMemory::covers(const Hash32& chain_genesis, const ChainRosterOutcome& outcome) const {
  if (genesis != hex(chain_genesis)) return false;
  const ChainRosterError* error = outcome.error();
  if (!error || !covered_kind(error->kind) || !outcome.anchor_root) return false;
  // Stops at the maximum so that the sum cannot wrap to 0. A memory of epoch 7 covers a failure
  // with the same anchor root, or with anchor epoch 8; epoch 9 under another root is not covered.
  const uint64_t next_epoch = epoch == std::numeric_limits<uint64_t>::max() ? epoch : epoch + 1;
  return anchor_root == hex(*outcome.anchor_root) || uint64_t{outcome.anchor_epoch} == next_epoch;
}

std::optional<membership::VerifiedRoster> RosterMemory::roster() const {
  membership::VerifiedRoster roster;
  roster.epoch = epoch;
  roster.members.reserve(members.size());
  for (const auto& member : members) {
    auto key = base::from_hex_fixed<32>(member);
    // One member that does not decode voids the whole roster, so a shortened member list is never
    // returned.
    if (!key) return std::nullopt;
    roster.members.push_back(*key);
  }
  return roster;
}

RosterMemoryBook RosterMemoryBook::open(StoreHandle store, const Hash32& genesis) {
  RosterMemoryBook book(store, genesis);
  auto stored = store->locked([](RelayStore& s) { return s.get_meta(kMetaKey); });
  // A failed read, an absent entry and text that does not parse all leave the book without a
  // memory, and opening goes on.
  if (stored && *stored) {
    auto memory = wire_json::from_json<RosterMemory>(base::ByteView(**stored));
    if (memory) book.current_ = std::move(memory).value();
  }
  return book;
}

Consultation RosterMemoryBook::consult(ChainRosterOutcome outcome) {
  Consultation result{std::move(outcome), std::nullopt, std::nullopt};
  // An unchanged memory is not written again, so repeated good outcomes cost no store write.
  if (auto candidate = RosterMemory::of(genesis_, result.outcome);
      candidate && candidate != current_) {
    // The process follows the candidate even when the store fails, so that it does not go
    // stale here; the memory stays unwritten until a later consultation's write succeeds.
    current_ = std::move(candidate);
    unwritten_ = true;
  }
  // Dereferencing current_ below relies on the flag being raised only after current_ was given a
  // value.
  if (unwritten_) {
    const std::string json = wire_json::to_json(*current_);
    auto written =
        store_->locked([&](RelayStore& s) { return s.put_meta(kMetaKey, base::as_bytes(json)); });
    if (written) {
      unwritten_ = false;
    } else {
      result.write_error = std::string(messenger_relay_store::variant_name(written.error()));
    }
  }
  auto& remembered = counters().roster_remembered;
  if (result.outcome.roster()) {
    remembered.store(0);
    return result;
  }
  if (!current_ || !current_->covers(genesis_, result.outcome)) return result;
  auto roster = current_->roster();
  if (!roster) return result;
  // Taken before the verdict is overwritten, because the roster replaces the error there.
  result.note = chain_roster::display(*result.outcome.error());
  result.outcome.verdict = std::move(*roster);
  // Not Anchored, so RosterMemory::of would refuse this substituted outcome as a source of new
  // memory.
  result.outcome.acceptance = chain_roster::Acceptance::Other;
  remembered.store(1);
  return result;
}

}  // namespace messenger_relay_server::roster_memory
