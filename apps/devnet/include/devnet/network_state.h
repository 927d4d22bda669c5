// What the developer network knows, behind one mutex: its mined chain, the relays that
// announced themselves to its registry, and the roster attestations its coinbases carry. The
// chain gateway and the registry read it from their server threads; the block clock mines on
// its own thread. A relay announced for the first time is attested with the members before it
// in the next block's coinbase (leaf version 1, a new roster epoch), and the blocks that make it
// final are mined at once, so that a relay becomes a roster member within a block interval or
// two; members never leave, so a restarted devnet whose relays announce themselves again needs
// no new attestation. Each block takes every
// transaction waiting for it. The state may be kept in a chain file as it grows and built again
// from one. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devnet/chain.h"
#include "devnet/chain_file.h"
#include "devnet/ledger.h"
#include "messenger_registration/descriptor.h"
#include "messenger_registration/testing/roster_fixture.h"

namespace devnet {

using messenger_registration::descriptor::SignedRelayDescriptor;
using messenger_registration::testing::RosterChain;

// The depth at which the relays take a roster as final.
inline constexpr uint32_t kRosterFinality = 60;

// A roster as one block's coinbase attests it.
struct AttestedRoster {
  RosterChain roster;  // its txid the real coinbase's, its height the block's
  Hash32 block_id{};
  uint32_t tip = 0;  // the chain's height when read
  uint32_t confirmations() const { return tip - roster.height + 1; }
};

class NetworkState {
 public:
  NetworkState(uint32_t genesis_time, std::vector<segwit_tx::TxOut> genesis_outputs);
  // The state an earlier run left: its chain, its coins and its attested rosters.
  NetworkState(Chain chain, const std::vector<AttestationRecord>& attestations);

  // Keeps every block mined from now on, and every attestation, in `file` (the genesis and
  // what came before are the caller's to write). A failed write is told on standard error and
  // ends the keeping.
  void keep_in(ChainFile file);

  Hash32 genesis() const;
  uint32_t height() const;

  // Mines the next block; when the announced relays changed since the last attestation, its
  // coinbase attests them and the blocks that make that final follow.
  void mine_block();

  // Keeps a relay's verified descriptor, replacing an older one of the same relay; false
  // (nothing kept) for one that does not verify or is not newer than the one held.
  bool announce(const SignedRelayDescriptor& descriptor);
  std::optional<SignedRelayDescriptor> descriptor_of(const std::string& relay_id_hex) const;
  std::vector<SignedRelayDescriptor> descriptors() const;

  // The newest attested roster with at least `confirmations`.
  std::optional<AttestedRoster> roster(uint32_t confirmations) const;

  // Runs `read` with the chain under the lock.
  void read_chain(const std::function<void(const Chain&)>& read) const;

  // A signed transaction for the next block (Ledger::submit).
  base::Result<Hash32, std::string> submit(base::ByteView raw);
  // The coins of the scripts and the chain's height they were read at.
  std::pair<std::vector<Coin>, uint32_t> unspent(const std::vector<base::Bytes>& scripts,
                                                 int64_t min_confirmations) const;
  std::vector<ScriptActivity> activity(const std::vector<base::Bytes>& scripts) const;
  // The mined registration records that `keep` keeps.
  std::vector<RegistrationEntry> registrations(
      const std::function<bool(const RegistrationEntry&)>& keep) const;
  // The mined TavID claims of `name`, oldest first, and the chain's height they were read at.
  std::pair<std::vector<TavidClaim>, uint32_t> tavid_claims(std::string_view name) const;
  // A mined transaction's place (Ledger::placed).
  std::optional<Ledger::Placed> placed(const Hash32& txid) const;
  // Whether the transaction waits for the next block.
  bool is_waiting(const Hash32& txid) const;

 private:
  void mine_locked(std::vector<segwit_tx::TxOut> extra_outputs);
  // The roster an attestation names, and the same with its block's real coinbase.
  RosterChain attested_roster(const AttestationRecord& attestation) const;
  RosterChain roster_of(const AttestationRecord& attestation) const;
  template <class Record>
  void keep_locked(const Record& record);

  mutable std::mutex mutex_;
  Chain chain_;                                          // guarded by mutex_
  Ledger ledger_;                                        // guarded by mutex_
  std::map<std::string, SignedRelayDescriptor> relays_;  // by relay id hex; mutex_
  std::vector<RosterChain> rosters_;                     // attested, oldest first; mutex_
  std::vector<Hash32> attested_ids_;                     // of the last attestation; mutex_
  std::optional<ChainFile> file_;                        // mutex_
};

}  // namespace devnet
