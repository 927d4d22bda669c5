/*
 * Sends over the swarm and, when the session proves stale, sets up a new one and sends once more.
 */
#include "messenger_app/one_to_one/self_heal_send.h"

#include "messenger_app/outbound/session_setup.h"

namespace messenger_app::messaging {

Result<ChatStatus> send_over_swarm_self_heal_keeping_sealed(
    std::optional<uint32_t> term, std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const RelayKey> relay_keys, messenger_store::EncryptedDb& db,
    messenger_crypto::MessengerSession& session, const HistoryKey& history_key,
    const SwarmSend& send, std::vector<KeptEnvelope>* keep, const PrimarySetup& setup,
    bool& renewed, std::stop_token stop) {
  auto sent = send_over_swarm_keeping_sealed(term, relays, relay_keys, db, session, history_key,
                                             send, keep, stop);
  // Success and other errors go back unchanged. The second send is not checked this way, so there
  // is no third.
  if (sent || sent.error().kind != MessagingError::Kind::SessionStale) return sent;
  // Replaces the caller's session through the reference; if the set-up fails, the old one stays.
  session = TRY(establish_outbound_via(setup.relays, send.contact_id, setup.contact_mailbox,
                                       setup.transport, db, setup.own, stop));
  // Set before the second send, so the caller learns of the new session even when that send fails.
  renewed = true;
  return send_over_swarm_keeping_sealed(term, relays, relay_keys, db, session, history_key, send,
                                        keep, stop);
}

}  // namespace messenger_app::messaging
