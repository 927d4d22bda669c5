// Another session's relays (the core's own by default) whose routing reads of a relay target a
// test may answer and watch: the bases of a mailbox's swarm answer `swarm` and whether the relay
// lists name an onion endpoint answers `onion_endpoint` when those are set, and the other
// relays' answers when not; the swarm's read and the remembering of the profile's TLS pins (done
// by the other relays) append a line to `log` when one is set ("swarm-bases <mailbox>[
// via-proxy]", "remember-pins"). Every other operation is the other relays'. Used by one thread
// at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/relays.h"

namespace messenger_app::face::testing {

class RelaysOver : public Relays {
 public:
  explicit RelaysOver(Relays& under = core_session().relays()) : under_(under) {}

  std::vector<std::string>* log = nullptr;
  std::optional<std::vector<std::string>> swarm;  // set empty: no relay serves any mailbox
  std::optional<bool> onion_endpoint;

  std::optional<std::vector<std::string>> swarm_bases(messenger_store::EncryptedDb& db,
                                                      std::string_view mailbox,
                                                      bool onion) override {
    note("swarm-bases " + std::string(mailbox) + (onion ? " via-proxy" : ""));
    return swarm ? swarm : under_.swarm_bases(db, mailbox, onion);
  }
  bool has_onion_endpoint(messenger_store::EncryptedDb& db) override {
    return onion_endpoint ? *onion_endpoint : under_.has_onion_endpoint(db);
  }
  void remember_profile_pins(messenger_store::EncryptedDb& db) override {
    note("remember-pins");
    under_.remember_profile_pins(db);
  }

  base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
  relay_client(std::string_view base,
               const messenger_relay_client::TransportConfig& transport) override {
    return under_.relay_client(base, transport);
  }
  std::vector<std::pair<std::string, std::string>> swarm_labeled(messenger_store::EncryptedDb& db,
                                                                 std::string_view mailbox,
                                                                 bool onion) override {
    return under_.swarm_labeled(db, mailbox, onion);
  }
  std::optional<std::string> self_host_relay_in_use(messenger_store::EncryptedDb& db,
                                                    std::string_view mailbox, bool onion,
                                                    int64_t now) override {
    return under_.self_host_relay_in_use(db, mailbox, onion, now);
  }
  std::vector<std::string> relay_list_bridges(messenger_store::EncryptedDb& db) override {
    return under_.relay_list_bridges(db);
  }
  std::optional<messenger_relay_client::RelayTlsPin> relay_pin_for_base(
      std::string_view base) override {
    return under_.relay_pin_for_base(base);
  }
  messaging::Result<void> pin_root_pubkey(messenger_store::EncryptedDb& db,
                                          const Ed25519Key& key) override {
    return under_.pin_root_pubkey(db, key);
  }
  std::optional<Ed25519Key> pinned_root(messenger_store::EncryptedDb& db) override {
    return under_.pinned_root(db);
  }
  messaging::Result<void> reset_relay_list(messenger_store::EncryptedDb& db) override {
    return under_.reset_relay_list(db);
  }
  uint64_t stored_list_epoch(messenger_store::EncryptedDb& db) override {
    return under_.stored_list_epoch(db);
  }
  uint32_t stored_list_version(messenger_store::EncryptedDb& db) override {
    return under_.stored_list_version(db);
  }
  std::optional<std::string> stored_relay_list(messenger_store::EncryptedDb& db) override {
    return under_.stored_relay_list(db);
  }
  messaging::Result<void> store_chain_swarm(messenger_store::EncryptedDb& db,
                                            const ChainSwarm& chain_swarm) override {
    return under_.store_chain_swarm(db, chain_swarm);
  }
  std::optional<ChainSwarm> stored_chain_swarm(messenger_store::EncryptedDb& db,
                                               int64_t now) override {
    return under_.stored_chain_swarm(db, now);
  }
  messaging::Result<void> store_bootstrap_anchor_swarm(
      messenger_store::EncryptedDb& db, const BootstrapAnchorSwarm& anchors) override {
    return under_.store_bootstrap_anchor_swarm(db, anchors);
  }
  std::optional<BootstrapAnchorSwarm> stored_bootstrap_anchor_swarm(
      messenger_store::EncryptedDb& db, int64_t now) override {
    return under_.stored_bootstrap_anchor_swarm(db, now);
  }
  void clear_bootstrap_anchor_swarm(messenger_store::EncryptedDb& db) override {
    under_.clear_bootstrap_anchor_swarm(db);
  }
  SyncOutcome ingest_relay_list(messenger_store::EncryptedDb& db, base::ByteView body,
                                const RelaySettings& settings, int64_t now) override {
    return under_.ingest_relay_list(db, body, settings, now);
  }
  SyncOutcome last_sync(messenger_store::EncryptedDb& db) override { return under_.last_sync(db); }
  std::map<std::string, uint64_t> stored_sync_counts(messenger_store::EncryptedDb& db) override {
    return under_.stored_sync_counts(db);
  }
  void record_sync(messenger_store::EncryptedDb& db, SyncOutcome outcome) override {
    under_.record_sync(db, outcome);
  }
  void record_registry_unreachable(messenger_store::EncryptedDb& db) override {
    under_.record_registry_unreachable(db);
  }
  SyncOutcome record_no_chain_relays_yet(messenger_store::EncryptedDb& db) override {
    return under_.record_no_chain_relays_yet(db);
  }
  SyncOutcome record_chain_roster_outcome(messenger_store::EncryptedDb& db, bool ok) override {
    return under_.record_chain_roster_outcome(db, ok);
  }
  std::vector<std::string> swarm_for(messenger_store::EncryptedDb& db, std::string_view mailbox,
                                     const RelaySettings& settings, int64_t now) override {
    return under_.swarm_for(db, mailbox, settings, now);
  }
  std::vector<std::string> verified_pool_to_probe(messenger_store::EncryptedDb& db,
                                                  const RelaySettings& settings,
                                                  int64_t now) override {
    return under_.verified_pool_to_probe(db, settings, now);
  }
  ConnectionStatus connection_status(messenger_store::EncryptedDb& db,
                                     const RelaySettings& settings, int64_t now,
                                     const std::set<std::string>& reachable) override {
    return under_.connection_status(db, settings, now, reachable);
  }
  Diagnostics diagnostics(messenger_store::EncryptedDb& db, const RelaySettings& settings,
                          const ConnectionStatus& status) override {
    return under_.diagnostics(db, settings, status);
  }
  std::optional<std::string> self_host_relay(messenger_store::EncryptedDb& db) override {
    return under_.self_host_relay(db);
  }
  base::Result<void, std::string> set_self_host_relay(messenger_store::EncryptedDb& db,
                                                      std::string_view base) override {
    return under_.set_self_host_relay(db, base);
  }
  messaging::Result<void> record_personal_relay_invite(messenger_store::EncryptedDb& db,
                                                       std::string_view relay_base,
                                                       std::string_view token) override {
    return under_.record_personal_relay_invite(db, relay_base, token);
  }
  bool personal_relay_invite_needs_renewal(messenger_store::EncryptedDb& db) override {
    return under_.personal_relay_invite_needs_renewal(db);
  }
  SendPath send_path(messenger_store::EncryptedDb& db, std::string_view mailbox,
                     bool onion) override {
    return under_.send_path(db, mailbox, onion);
  }
  base::Result<uint64_t, std::string> anti_spam_token_count(
      messenger_store::EncryptedDb& db) override {
    return under_.anti_spam_token_count(db);
  }
  base::Result<uint64_t, std::string> store_anti_spam_tokens(messenger_store::EncryptedDb& db,
                                                             std::span<const TokenTriple> tokens,
                                                             int64_t stored_at) override {
    return under_.store_anti_spam_tokens(db, tokens, stored_at);
  }
  base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string>
  take_anti_spam_token(messenger_store::EncryptedDb& db) override {
    return under_.take_anti_spam_token(db);
  }
  base::Result<std::vector<StakeSubmission>, std::string> stake_journal(
      messenger_store::EncryptedDb& db) override {
    return under_.stake_journal(db);
  }
  base::Result<void, std::string> record_stake_submission(messenger_store::EncryptedDb& db,
                                                          StakeSubmission submission) override {
    return under_.record_stake_submission(db, std::move(submission));
  }
  void settle_stake_submission(messenger_store::EncryptedDb& db,
                               const std::vector<std::string>& txids, std::string_view state,
                               std::string_view detail) override {
    under_.settle_stake_submission(db, txids, state, detail);
  }

 private:
  void note(std::string line) {
    if (log) log->push_back(std::move(line));
  }

  Relays& under_;
};

}  // namespace messenger_app::face::testing
