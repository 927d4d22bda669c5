/*
 * Settles the route, the term and the echo once for the whole run, then takes the devices one
 * after another through session, mark, seal, save and send. Sealing advances the session in memory
 * only, and the save makes that step permanent in the database, which links one run to the next. A
 * problem with one device usually moves on to the next, while a raised stop or a request that
 * cannot be built ends the run. The caller gets no result either way.
 */
#include "messenger_app/self_fanout/self_fanout.h"

#include <optional>

#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/relay_term_cache.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/onion/onion_enqueue.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_app/outbound/device_copy.h"
#include "messenger_app/outbound/seal_enqueue.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

using messenger_crypto::MessengerSession;
using messenger_relay_client::RelayClient;

// The device's session: its stored one unless there is none or it is stale after a restore,
// then a new one; nothing when the stored one does not restore or no new one can be had.
std::optional<MessengerSession> device_session(
    const registration::SendTarget& device, const messenger_crypto::PrekeyBundle& listed,
    std::span<const RelayClient> clients, const messenger_relay_client::TransportConfig& transport,
    messenger_store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    const std::stop_token& stop) {
  auto row = messenger_store::get_crypto_session(db, kSelfDevicesContact, device.device_fp);
  if (row && *row && !(*row)->stale_after_restore) {
    auto restored =
        MessengerSession::deserialize((*row)->session_blob.view(), listed.identity.curve25519_b64);
    if (!restored) return std::nullopt;
    return std::move(restored).value();
  }
  auto established = establish_to_device_via(clients, transport, db, own, kSelfDevicesContact,
                                             device.device_fp, device.prekey_bundle, stop);
  if (!established) return std::nullopt;
  return std::move(established).value();
}

}  // namespace

void self_fanout_with_term(std::span<const registration::SendTarget> devices, std::span<const RelayClient> clients,
                           std::string_view own_mailbox, std::string_view chat_id,
                           std::string_view message_id, base::ByteView plaintext,
                           const messenger_relay_client::TransportConfig& transport,
                           messenger_store::EncryptedDb& db,
                           const messenger_crypto::DeviceIdentity& own, std::stop_token stop) {
  if (devices.empty()) return;
  auto [route, ttl] = ghost_poll_route_with_ttl(db, own_mailbox, transport, stop);
  // A direct route takes its term from the own swarm; an onion route keeps the one that came with
  // it.
  if (std::holds_alternative<GhostPollRoute::Direct>(route.value))
    ttl = relay_term_cache::for_swarm(db, own_mailbox, transport, stop);
  // Without the key the run ends here, before a session is set up or advanced.
  if (stop.stop_requested() || !load_or_create_blinding_key(db)) return;
  const base::Bytes echo = self_echo_plaintext(chat_id, message_id, plaintext);

  for (const registration::SendTarget& device : devices) {
    auto listed = messenger_crypto::PrekeyBundle::from_relay(device.prekey_bundle);
    if (!listed) continue;
    auto session = device_session(device, *listed, clients, transport, db, own, stop);
    // Tested before the session, so that a setup cut short by the stop ends the run instead of
    // moving on to the next device.
    if (stop.stop_requested()) return;
    // The envelope key is tested only after the session step, so a device without one still gets
    // its session set up and stored.
    if (!session || !listed->envelope_key) continue;
    const std::string tag = device.device_fp.substr(0, kDeviceTagSize);
    const base::Bytes marked = mark_for_device(tag, echo);
    // Measured after marking, since the echo and the mark add bytes: a text of exactly
    // kMaxSealedPlaintext is already too long. Testing before the seal leaves the session
    // unadvanced.
    if (marked.size() > kMaxSealedPlaintext) continue;
    const std::string copy_id = envelope_id::fresh();
    auto sealed = seal_device_copy(*session, *listed->envelope_key, copy_id, marked, std::nullopt);
    if (!sealed) continue;
    // If the save fails, the sealed copy is thrown away and the stored session stays where it was,
    // so the next copy made from it still opens at the device.
    if (!save_device_session(db, kSelfDevicesContact, device.device_fp, *session,
                             {.trust_state = "Verified", .safety_number_hash = ""}))
      continue;
    auto request = enqueue_request_for_sealed(db, own_mailbox, copy_id, std::move(*sealed), ttl);
    // A stop at this point leaves the saved session one step ahead of what was sent: a message key
    // goes unused, but none is used twice.
    if (!request || stop.stop_requested()) return;
    // A route that is neither direct nor onion matches no branch, so in ghost mode without a route
    // the session is saved and nothing is sent.
    if (std::holds_alternative<GhostPollRoute::Direct>(route.value)) {
      relay_receipts::WriteQuorum quorum({}, envelope_binding(*request));
      enqueue_over_swarm(clients, db, *request, quorum, stop);
    } else if (auto* onion = std::get_if<GhostPollRoute::Onion>(&route.value)) {
      (void)enqueue_over_onion(onion->hops, transport, db, *request, stop);
    }
  }
}

}  // namespace messenger_app::messaging
