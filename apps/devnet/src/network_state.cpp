/*
 * Holds the chain, its ledger, the announced relays and the attested rosters behind one mutex, so
 * that server threads and the mining loop see them in step. Submitted transactions wait in the
 * ledger until mine_block puts them in a block, applies it and appends it to the chain file.
 * Relays that announce themselves enter a roster at the next mine_block. Methods ending in _locked
 * expect the mutex to be held already.
 */
#include "devnet/network_state.h"

#include <algorithm>
#include <cstdio>

#include "base/encoding.h"

namespace devnet {
namespace fixture = messenger_registration::testing;

NetworkState::NetworkState(uint32_t genesis_time, std::vector<segwit_tx::TxOut> genesis_outputs)
    : chain_(genesis_time, std::move(genesis_outputs)) {
  ledger_.apply(chain_.genesis());
}

NetworkState::NetworkState(Chain chain, const std::vector<AttestationRecord>& attestations)
    : chain_(std::move(chain)) {
  // Replaying the blocks rebuilds the ledger, which is not stored itself. file_ is still empty
  // here, so nothing read from the file is appended to it again.
  for (uint32_t h = 0; h <= chain_.height(); ++h) ledger_.apply(chain_.at(h));
  for (const auto& attestation : attestations) {
    rosters_.push_back(roster_of(attestation));
    // Attestations come oldest first, so the last one leaves the current membership.
    attested_ids_ = attestation.relay_ids;
  }
}

void NetworkState::keep_in(ChainFile file) {
  std::lock_guard lock(mutex_);
  file_.emplace(std::move(file));
}

template <class Record>
void NetworkState::keep_locked(const Record& record) {
  if (!file_) return;
  if (auto kept = file_->append(record); !kept) {
    std::fprintf(stderr, "tavrin-devnet: %s; the chain is no longer kept\n", kept.error().c_str());
    // After a failed append nothing more is written, so no later block follows a gap; the network
    // itself runs on in memory.
    file_.reset();
  }
}

RosterChain NetworkState::attested_roster(const AttestationRecord& attestation) const {
  return fixture::roster_chain({.version = 1,
                                .roster_epoch = attestation.epoch,
                                .snapshot_height = attestation.snapshot_height,
                                .relay_ids = attestation.relay_ids,
                                .genesis = chain_.genesis().id});
}

// Adds the coinbase, txid and height, which exist only once the block at attestation.height is
// mined.
RosterChain NetworkState::roster_of(const AttestationRecord& attestation) const {
  RosterChain roster = attested_roster(attestation);
  const Block& block = chain_.at(attestation.height);
  roster.coinbase = block.txs.front();
  roster.txid = block.txids.front();
  roster.height = attestation.height;
  return roster;
}

Hash32 NetworkState::genesis() const {
  std::lock_guard lock(mutex_);
  return chain_.genesis().id;
}

uint32_t NetworkState::height() const {
  std::lock_guard lock(mutex_);
  return chain_.height();
}

void NetworkState::mine_block() {
  std::lock_guard lock(mutex_);
  // Relays join the roster and never leave it: a relay of the last roster that has not announced
  // itself again since a restart stays a member.
  std::vector<Hash32> ids = attested_ids_;
  for (const auto& [hex, d] : relays_) {
    Hash32 id{};
    // Copies 32 bytes unchecked; announce admits only keys of that size.
    std::copy_n(d.descriptor.relay_pubkey.begin(), id.size(), id.begin());
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  // Sorted so that the comparison with the last attested list, kept in the same order, shows a
  // change of membership and not of order.
  std::sort(ids.begin(), ids.end());
  if (ids.empty() || ids == attested_ids_) {
    mine_locked({});
    return;
  }
  // The height the next block will get: with the tip at 41, the roster goes into block 42 and its
  // snapshot height is 41.
  const uint32_t height = chain_.height() + 1;
  const AttestationRecord attestation{.height = height,
                                      .epoch = static_cast<uint32_t>(rosters_.size() + 1),
                                      .snapshot_height = height - 1,
                                      .relay_ids = std::move(ids)};
  mine_locked({{0, fixture::op_return_script(attested_roster(attestation).payload)}});
  // Only after mining, since roster_of reads the new block from the chain.
  rosters_.push_back(roster_of(attestation));
  keep_locked(attestation);
  attested_ids_ = attestation.relay_ids;
  // Together with the roster's own block this makes kRosterFinality blocks, so the new roster has
  // that many confirmations when the lock is released.
  for (uint32_t i = 1; i < kRosterFinality; ++i) mine_locked({});
}

void NetworkState::mine_locked(std::vector<segwit_tx::TxOut> extra_outputs) {
  // The pool must be read into the block before apply, which clears it.
  const Block& block = chain_.mine(std::move(extra_outputs), ledger_.waiting());
  ledger_.apply(block);
  keep_locked(block);
}

base::Result<Hash32, std::string> NetworkState::submit(base::ByteView raw) {
  std::lock_guard lock(mutex_);
  return ledger_.submit(raw);
}

std::pair<std::vector<Coin>, uint32_t> NetworkState::unspent(
    const std::vector<base::Bytes>& scripts, int64_t min_confirmations) const {
  std::lock_guard lock(mutex_);
  // Coins and height are read under one lock, so a caller's count of confirmations fits the coins
  // returned.
  return {ledger_.unspent(scripts, chain_.height(), min_confirmations), chain_.height()};
}

std::vector<ScriptActivity> NetworkState::activity(const std::vector<base::Bytes>& scripts) const {
  std::lock_guard lock(mutex_);
  return ledger_.activity(scripts);
}

bool NetworkState::announce(const SignedRelayDescriptor& descriptor) {
  if (!descriptor.verify() || descriptor.descriptor.relay_pubkey.size() != 32) return false;
  std::lock_guard lock(mutex_);
  const std::string id = base::to_hex(descriptor.descriptor.relay_pubkey);
  auto held = relays_.find(id);
  // Only a lower seq is refused; the same seq again replaces the held descriptor and succeeds.
  if (held != relays_.end() && held->second.seq > descriptor.seq) return false;
  relays_.insert_or_assign(id, descriptor);
  return true;
}

std::optional<SignedRelayDescriptor> NetworkState::descriptor_of(
    const std::string& relay_id_hex) const {
  std::lock_guard lock(mutex_);
  auto held = relays_.find(relay_id_hex);
  if (held == relays_.end()) return std::nullopt;
  return held->second;
}

std::vector<SignedRelayDescriptor> NetworkState::descriptors() const {
  std::lock_guard lock(mutex_);
  std::vector<SignedRelayDescriptor> out;
  for (const auto& [id, d] : relays_) out.push_back(d);
  return out;
}

std::optional<AttestedRoster> NetworkState::roster(uint32_t confirmations) const {
  std::lock_guard lock(mutex_);
  for (auto it = rosters_.rbegin(); it != rosters_.rend(); ++it) {
    // Skips rosters not yet deep enough and falls back to an older one. A roster at height 42
    // asked for with 3 confirmations serves from tip 44: 44 + 1 = 42 + 3.
    if (chain_.height() + 1 < it->height + confirmations) continue;
    return AttestedRoster{*it, chain_.at(it->height).id, chain_.height()};
  }
  return std::nullopt;
}

// keep runs with the mutex held, so it must not call back into this object.
std::vector<RegistrationEntry> NetworkState::registrations(
    const std::function<bool(const RegistrationEntry&)>& keep) const {
  std::lock_guard lock(mutex_);
  std::vector<RegistrationEntry> out;
  for (const auto& entry : ledger_.registrations())
    if (keep(entry)) out.push_back(entry);
  return out;
}

std::pair<std::vector<TavidClaim>, uint32_t> NetworkState::tavid_claims(
    std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<TavidClaim> out;
  for (const auto& claim : ledger_.tavid_claims())
    if (claim.name == name) out.push_back(claim);
  return {std::move(out), chain_.height()};
}

std::optional<Ledger::Placed> NetworkState::placed(const Hash32& txid) const {
  std::lock_guard lock(mutex_);
  return ledger_.placed(txid);
}

bool NetworkState::is_waiting(const Hash32& txid) const {
  std::lock_guard lock(mutex_);
  return ledger_.is_waiting(txid);
}

// The reference is guarded only while read runs; read must neither keep it nor call other methods
// here.
void NetworkState::read_chain(const std::function<void(const Chain&)>& read) const {
  std::lock_guard lock(mutex_);
  read(chain_);
}

}  // namespace devnet
