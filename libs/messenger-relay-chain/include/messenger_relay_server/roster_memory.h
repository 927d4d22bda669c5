// The roster memory: the last chain roster that verified against a final anchor, kept in the
// relay store under "chain_roster_memory_v1", and the rule by which it stands in for a later
// answer that does not verify for a reason the chain itself explains (an anchor not final yet,
// a projection that does not match its anchor, a gateway without the boundary route). The
// book is created by the start-up and then owned by the membership refresh task: one holder at
// a time, so it has no lock of its own; the store's lock is held only for its one read at open
// and for a consultation's one write of a memory the store does not hold yet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_relay_server/chain_roster_outcome.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server::roster_memory {

inline constexpr std::string_view kMetaKey = "chain_roster_memory_v1";

using Hash32 = std::array<uint8_t, 32>;

// 64 lower-case hex digits.
std::string hex(const Hash32& bytes);

// One remembered roster, stored as compact JSON in this field order.
struct RosterMemory {
  static constexpr std::string_view kJsonName = "RosterMemory";
  std::string genesis;  // the chain's genesis, internal order, lower-case hex
  uint64_t epoch = 0;
  std::string anchor_root;           // the anchor's merkle_root_internal, lower-case hex
  std::vector<std::string> members;  // each key in lower-case hex, in roster order

  template <class V>
  void fields(V& v) {
    v("genesis", genesis);
    v("epoch", epoch);
    v("anchor_root", anchor_root);
    v("members", members);
  }

  // What an outcome leaves behind: a roster proven against a final anchor, or the members a
  // gateway without the boundary route proved so; nothing otherwise.
  static std::optional<RosterMemory> of(const Hash32& genesis,
                                        const chain_roster::ChainRosterOutcome& outcome);
  // Whether this memory may stand in for the outcome: same chain, an error the chain explains,
  // and an anchor that still commits to this roster or already belongs to the next epoch.
  bool covers(const Hash32& genesis, const chain_roster::ChainRosterOutcome& outcome) const;
  // The remembered roster; none when a member is not 64 hex digits.
  std::optional<membership::VerifiedRoster> roster() const;

  bool operator==(const RosterMemory&) const = default;
};

// A consultation's result: the outcome to apply, the note when the memory stood in (the
// answer's error text), and the store's error when the memory could not be written.
struct Consultation {
  chain_roster::ChainRosterOutcome outcome;
  std::optional<std::string> note;
  std::optional<std::string> write_error;
};

class RosterMemoryBook {
 public:
  // Reads the stored memory; an absent key, a store error or a value that does not parse
  // leaves the book empty, silently.
  static RosterMemoryBook open(StoreHandle store, const Hash32& genesis);

  // Remembers what the outcome leaves behind, then lets the memory stand in for an error it
  // covers. A memory is written when it changes and again at each consultation until one
  // write succeeds, so that a failed write does not lose it at the next start. Sets or clears
  // the process-wide remembered flag.
  Consultation consult(chain_roster::ChainRosterOutcome outcome);

  const std::optional<RosterMemory>& current() const { return current_; }

 private:
  RosterMemoryBook(StoreHandle store, const Hash32& genesis)
      : store_(std::move(store)), genesis_(genesis) {}

  std::optional<RosterMemory> current_;
  bool unwritten_ = false;  // current_ differs from what the store holds
  StoreHandle store_;
  Hash32 genesis_{};
};

}  // namespace messenger_relay_server::roster_memory
