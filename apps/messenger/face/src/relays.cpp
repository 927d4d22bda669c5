// The core's own relays (their clients, the swarms, relay lists and pins, the coordination of the
// relay-list syncs, the self-hosted and the personal relay, the send path, the anti-spam tokens,
// the stake journal): each operation is the core's function of the same name.
#include <utility>

#include "families.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/relay_coordinator/relay_list_ingest.h"
#include "messenger_app/swarm_routing/pin_book.h"
#include "messenger_app/swarm_routing/relay_clients.h"
#include "messenger_app/swarm_routing/relay_list_store.h"
#include "messenger_app/swarm_routing/swarm_resolution.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;

// Holds no fields: what an operation reads or changes lives in the store handle the caller passes,
// so the one shared object carries nothing from one call to the next. The calls go out to six core
// namespaces (swarm_routing, relay_coordinator, relay_bootstrap, messaging, anti_spam,
// relay_wizard), and their results come back unaltered. Each method is marked override, so a
// signature that drifts from the interface stops the build instead of leaving a stray method.
class CoreRelays final : public Relays {
 public:
  // The namespace in front of the call must stay, here and in the other methods whose core
  // function shares their name. Inside the class the bare name finds the member first, so the
  // method would call itself without end.
  base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
  relay_client(std::string_view base,
               const messenger_relay_client::TransportConfig& transport) override {
    return swarm_routing::relay_client(base, transport);
  }

  // An absent value and an empty list are different answers here, and both reach the caller as the
  // core gave them. swarm_labeled returns a plain list, so with it the caller cannot tell the two
  // apart.
  std::optional<std::vector<std::string>> swarm_bases(EncryptedDb& db, std::string_view mailbox,
                                                      bool onion) override {
    return swarm_routing::swarm_bases(db, mailbox, onion);
  }
  std::vector<std::pair<std::string, std::string>> swarm_labeled(EncryptedDb& db,
                                                                 std::string_view mailbox,
                                                                 bool onion) override {
    return swarm_routing::swarm_labeled(db, mailbox, onion);
  }
  // The time comes from the caller, as in the other operations that take now; no clock is read in
  // this class, so a test can choose the moment.
  std::optional<std::string> self_host_relay_in_use(EncryptedDb& db, std::string_view mailbox,
                                                    bool onion, int64_t now) override {
    return swarm_routing::self_host_relay_in_use(db, mailbox, onion, now);
  }
  std::vector<std::string> relay_list_bridges(EncryptedDb& db) override {
    return swarm_routing::relay_list_bridges(db);
  }
  bool has_onion_endpoint(EncryptedDb& db) override {
    return swarm_routing::has_onion_endpoint(db);
  }
  void remember_profile_pins(EncryptedDb& db) override { swarm_routing::remember_profile_pins(db); }
  // Takes no store handle, unlike its neighbours: the caller names only the relay's base and
  // cannot choose a profile through this call.
  std::optional<messenger_relay_client::RelayTlsPin> relay_pin_for_base(
      std::string_view base) override {
    return swarm_routing::relay_pin_for_base(base);
  }

  messaging::Result<void> pin_root_pubkey(EncryptedDb& db, const Ed25519Key& key) override {
    return swarm_routing::pin_root_pubkey(db, key);
  }
  std::optional<Ed25519Key> pinned_root(EncryptedDb& db) override {
    return swarm_routing::pinned_root(db);
  }
  messaging::Result<void> reset_relay_list(EncryptedDb& db) override {
    return swarm_routing::reset_relay_list(db);
  }
  // Forwards to stored_epoch, a shorter name than the family's, so a search for this method's name
  // does not lead to the core's function. The bare number leaves no room to report a failed read;
  // stored_list_version has the same limit.
  uint64_t stored_list_epoch(EncryptedDb& db) override { return swarm_routing::stored_epoch(db); }
  uint32_t stored_list_version(EncryptedDb& db) override {
    return swarm_routing::stored_version(db);
  }
  // The core's function is stored_v2_json. The list comes back as text or not at all, with no
  // error to explain its absence.
  std::optional<std::string> stored_relay_list(EncryptedDb& db) override {
    return swarm_routing::stored_v2_json(db);
  }

  messaging::Result<void> store_chain_swarm(EncryptedDb& db, const ChainSwarm& swarm) override {
    return swarm_routing::store_chain_swarm(db, swarm);
  }
  // Storing takes no time but reading does, so the same record can be answered differently as now
  // moves on. The anchor swarm's pair below has the same shape.
  std::optional<ChainSwarm> stored_chain_swarm(EncryptedDb& db, int64_t now) override {
    return swarm_routing::stored_chain_swarm(db, now);
  }
  messaging::Result<void> store_bootstrap_anchor_swarm(EncryptedDb& db,
                                                       const BootstrapAnchorSwarm& swarm) override {
    return swarm_routing::store_bootstrap_anchor_swarm(db, swarm);
  }
  std::optional<BootstrapAnchorSwarm> stored_bootstrap_anchor_swarm(EncryptedDb& db,
                                                                    int64_t now) override {
    return swarm_routing::stored_bootstrap_anchor_swarm(db, now);
  }
  // Returns nothing, so a caller that must know the record is gone has to read it back with
  // stored_bootstrap_anchor_swarm.
  void clear_bootstrap_anchor_swarm(EncryptedDb& db) override {
    swarm_routing::clear_bootstrap_anchor_swarm(db);
  }

  // The body is a view and is not copied here, so the caller's bytes must stay alive until the
  // call returns.
  SyncOutcome ingest_relay_list(EncryptedDb& db, base::ByteView body, const RelaySettings& settings,
                                int64_t now) override {
    return relay_coordinator::ingest_relay_list(db, body, settings, now);
  }
  SyncOutcome last_sync(EncryptedDb& db) override { return relay_coordinator::last_sync(db); }
  std::map<std::string, uint64_t> stored_sync_counts(EncryptedDb& db) override {
    return relay_coordinator::stored_sync_counts(db);
  }
  void record_sync(EncryptedDb& db, SyncOutcome outcome) override {
    relay_coordinator::record_sync(db, outcome);
  }
  void record_registry_unreachable(EncryptedDb& db) override {
    relay_coordinator::record_registry_unreachable(db);
  }
  // Hands back the outcome, as record_chain_roster_outcome does, so the caller can show it without
  // a second read through last_sync. record_sync and record_registry_unreachable return nothing.
  SyncOutcome record_no_chain_relays_yet(EncryptedDb& db) override {
    return relay_coordinator::record_no_chain_relays_yet(db);
  }
  SyncOutcome record_chain_roster_outcome(EncryptedDb& db, bool ok) override {
    return relay_coordinator::record_chain_roster_outcome(db, ok);
  }

  // Unlike swarm_bases, this goes through the coordinator with the settings and the time, and
  // answers a plain list: with no relays to give, the caller gets an empty list and must handle
  // it.
  std::vector<std::string> swarm_for(EncryptedDb& db, std::string_view mailbox,
                                     const RelaySettings& settings, int64_t now) override {
    return relay_coordinator::swarm_for(db, mailbox, settings, now);
  }
  std::vector<std::string> verified_pool_to_probe(EncryptedDb& db, const RelaySettings& settings,
                                                  int64_t now) override {
    return relay_coordinator::verified_pool_to_probe(db, settings, now);
  }
  // The reachable set is an input: the caller finds out which relays answer before asking, and
  // this method does no probing of its own.
  ConnectionStatus connection_status(EncryptedDb& db, const RelaySettings& settings, int64_t now,
                                     const std::set<std::string>& reachable) override {
    return relay_coordinator::connection_status(db, settings, now, reachable);
  }
  // Needs a status made beforehand, normally by connection_status with the same store and
  // settings. Note the order: the status comes last, and no time is passed.
  Diagnostics diagnostics(EncryptedDb& db, const RelaySettings& settings,
                          const ConnectionStatus& status) override {
    return relay_coordinator::diagnostics(db, settings, status);
  }

  std::optional<std::string> self_host_relay(EncryptedDb& db) override {
    return relay_bootstrap::self_host_relay(db);
  }
  base::Result<void, std::string> set_self_host_relay(EncryptedDb& db,
                                                      std::string_view base) override {
    return relay_bootstrap::set_self_host_relay(db, base);
  }

  messaging::Result<void> record_personal_relay_invite(EncryptedDb& db, std::string_view relay_base,
                                                       std::string_view token) override {
    return messaging::record_personal_relay_invite(db, relay_base, token);
  }
  bool personal_relay_invite_needs_renewal(EncryptedDb& db) override {
    return messaging::personal_relay_invite_needs_renewal(db);
  }

  SendPath send_path(EncryptedDb& db, std::string_view mailbox, bool onion) override {
    return relay_bootstrap::send_path(db, mailbox, onion);
  }

  base::Result<uint64_t, std::string> anti_spam_token_count(EncryptedDb& db) override {
    return anti_spam::held_count(db);
  }
  base::Result<uint64_t, std::string> store_anti_spam_tokens(EncryptedDb& db,
                                                             std::span<const TokenTriple> tokens,
                                                             int64_t stored_at) override {
    return anti_spam::store_tokens(db, tokens, stored_at);
  }
  // Three outcomes, which the caller must test in order: an error with its words, success holding
  // no token, and success holding one. Checking only that the result succeeded and then reading
  // the token would go wrong in the second case.
  base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string>
  take_anti_spam_token(EncryptedDb& db) override {
    return anti_spam::take_enqueue_token(db);
  }

  base::Result<std::vector<StakeSubmission>, std::string> stake_journal(EncryptedDb& db) override {
    return relay_wizard::stake_journal(db);
  }
  // The submission is taken by value and moved on, so a caller that still needs it must pass a
  // copy.
  base::Result<void, std::string> record_stake_submission(EncryptedDb& db,
                                                          StakeSubmission submission) override {
    return relay_wizard::record_submission(db, std::move(submission));
  }
  // Nothing is returned, so the caller learns what became of the entries only by reading
  // stake_journal again.
  void settle_stake_submission(EncryptedDb& db, const std::vector<std::string>& txids,
                               std::string_view state, std::string_view detail) override {
    relay_wizard::settle_submission(db, txids, state, detail);
  }
};

}  // namespace

// The object is built on the first call, which the language makes safe when several threads arrive
// at once, and it lives until the program ends. Callers share this one reference and must not
// delete it.
Relays& core_relays() {
  static CoreRelays family;
  return family;
}

}  // namespace messenger_app::face
