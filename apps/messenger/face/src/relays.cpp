// The core's own relays (their clients, the self-hosted and the personal relay, the send path,
// the anti-spam tokens, the stake journal): each operation is the core's function of the same name.
#include <utility>

#include "families.h"
#include "messenger_app/delivery/personal_relay_invite.h"
#include "messenger_app/relay_bootstrap/self_host_relay.h"
#include "messenger_app/swarm_routing/relay_clients.h"

namespace messenger_app::face {
namespace {

using messenger_store::EncryptedDb;

class CoreRelays final : public Relays {
 public:
  base::Result<messenger_relay_client::RelayClient, messenger_relay_client::RelayConnectRefused>
  relay_client(std::string_view base,
               const messenger_relay_client::TransportConfig& transport) override {
    return swarm_routing::relay_client(base, transport);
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
  base::Result<std::optional<messenger_relay_protocol::EnqueueToken>, std::string>
  take_anti_spam_token(EncryptedDb& db) override {
    return anti_spam::take_enqueue_token(db);
  }

  base::Result<std::vector<StakeSubmission>, std::string> stake_journal(EncryptedDb& db) override {
    return relay_wizard::stake_journal(db);
  }
  base::Result<void, std::string> record_stake_submission(EncryptedDb& db,
                                                          StakeSubmission submission) override {
    return relay_wizard::record_submission(db, std::move(submission));
  }
  void settle_stake_submission(EncryptedDb& db, const std::vector<std::string>& txids,
                               std::string_view state, std::string_view detail) override {
    relay_wizard::settle_submission(db, txids, state, detail);
  }
};

}  // namespace

Relays& core_relays() {
  static CoreRelays family;
  return family;
}

}  // namespace messenger_app::face
