/*
 * Delivers one payload to the devices of a contact or of the own account, as a separately sealed
 * copy for each. The sending loop filters the listed devices against the delivery record, picks
 * relays or one onion route, then has each copy prepared and hands it over. Preparation looks for
 * a stored request under a name derived from the payload and device, and only without one touches
 * the session and seals. The stored request and the delivery record together make a run
 * repeatable: the first fixes the bytes of a copy, the second says which devices need none.
 */
#include "messenger_app/group_traffic/device_controls.h"

#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "member_reach.h"
#include "messenger_app/delivery/enqueue_requests.h"
#include "messenger_app/delivery/envelope_ttl.h"
#include "messenger_app/groups/group_state.h"
#include "messenger_app/groups/member_devices.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/outbound/device_copy.h"
#include "messenger_app/outbound/send_gate.h"
#include "messenger_app/outbound/session_setup.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::MessengerSession;
using messenger_relay_protocol::EnqueueRequest;

namespace {

constexpr std::string_view kDeviceControlLabel = "group-device-control-v2";

// The device's session and the trust its row keeps: the stored one while it may send, else a
// new one set up on the device's listed bundle.
Result<std::pair<MessengerSession, SessionTrust>> device_session(
    std::span<const messenger_relay_client::RelayClient> clients, std::string_view origin,
    const registration::SendTarget& device,
    const messenger_relay_client::TransportConfig& transport, store::EncryptedDb& db,
    const messenger_crypto::DeviceIdentity& own, std::stop_token stop) {
  // A row that exists but may not send falls through to a new set-up, while one that may send but
  // does not restore ends in Crypto and is not replaced.
  auto row = TRY(store::get_crypto_session(db, origin, device.device_fp));
  if (row && TRY(store::crypto_session_send_allowed(db, origin, device.device_fp))) {
    auto restored = MessengerSession::deserialize(row->session_blob.view(), "");
    if (!restored) return base::fail(MessagingError::Kind::Crypto);
    return std::pair(std::move(restored).value(),
                     SessionTrust{row->trust_state, row->safety_number_hash});
  }
  MessengerSession session = TRY(establish_to_device_via(clients, transport, db, own, origin,
                                                         device.device_fp, device.prekey_bundle,
                                                         stop));
  // Read again because the set-up may have written the row since the first look; without a row the
  // trust comes from what is preserved for the origin as a whole.
  auto stored = TRY(store::get_crypto_session(db, origin, device.device_fp));
  SessionTrust trust = stored ? SessionTrust{stored->trust_state, stored->safety_number_hash}
                              : preserved_trust(db, origin);
  return std::pair(std::move(session), std::move(trust));
}

}  // namespace

std::string group_device_envelope_id(const HistoryKey& history_key, std::string_view origin,
                                     std::string_view member_mailbox,
                                     const registration::SendTarget& device,
                                     base::ByteView payload) {
  // The device's bundle is part of the name, so a device that lists a new bundle gets a freshly
  // sealed copy, while an unchanged device and payload lead back to the stored one.
  return envelope_id::keyed(history_key.view(), kDeviceControlLabel,
                            {base::as_bytes(origin), base::as_bytes(member_mailbox),
                             base::as_bytes(device.device_fp), device.prekey_bundle, payload});
}

Result<EnqueueRequest> prepare_group_device_control(
    std::span<const messenger_relay_client::RelayClient> clients, std::string_view origin,
    std::string_view member_mailbox, const registration::SendTarget& device,
    base::ByteView payload, const messenger_relay_client::TransportConfig& transport,
    store::EncryptedDb& db, const messenger_crypto::DeviceIdentity& own,
    const HistoryKey& history_key, uint32_t ttl_secs, std::stop_token stop) {
  // Asked before the stored copy is looked up, so a gate that closed after the sealing also holds
  // back a copy already prepared.
  if (contact_send_gate_closed(db, origin, kGroupDeviceControlChat))
    return base::fail(MessagingError::Kind::ContactNotTrusted);
  const std::string id =
      group_device_envelope_id(history_key, origin, member_mailbox, device, payload);
  const std::string record_key = std::string(kGroupDeviceCopyPrefix) + id;
  // A stored request goes out with the lifetime it was built with: `ttl_secs` and `clients` play
  // no part on this path, and the session does not step.
  if (auto stored = TRY(store::read_blob(db, record_key))) {
    auto request = wire_json::from_json<EnqueueRequest>(*stored);
    if (!request) return base::fail(MessagingError::Kind::Store);
    return std::move(request).value();
  }

  auto bundle = messenger_crypto::PrekeyBundle::from_relay(device.prekey_bundle);
  if (!bundle) return base::fail(MessagingError::Kind::Crypto);
  if (!bundle->envelope_key) return base::fail(MessagingError::Kind::RecipientHasNoEnvelopeKey);
  // The set-up may wait on relays, so it runs before the transaction opens and no write lock is
  // held meanwhile.
  auto [session, trust] = TRY(device_session(clients, origin, device, transport, db, own, stop));
  if (stop.stop_requested()) return base::fail(MessagingError::stopped());

  // The session step and the copy it sealed are kept together: a copy is never sealed twice.
  store::TxScope tx = TRY(db.immediate_tx());
  std::optional<messenger_crypto::OpeningKeyField> field;
  if (!session.has_received_message()) field = TRY(own_opening_key_field(db, own));
  const std::string tag = device.device_fp.substr(0, kDeviceTagSize);
  auto sealed = seal_device_copy(session, *bundle->envelope_key, id,
                                 mark_for_device(tag, payload), field);
  if (!sealed) return base::fail(MessagingError::Kind::Crypto);
  EnqueueRequest request =
      TRY(enqueue_request_for_sealed(db, member_mailbox, id, std::move(*sealed), ttl_secs));
  // Saving the session without the copy would lose the sealed message, and saving the copy without
  // the session would let the next seal start from the old state. Every error return above the
  // commit leaves both unwritten.
  TRY(save_device_session(db, origin, device.device_fp, session, trust));
  TRY(store::put_bounded_value(db, kGroupDeviceCopyPrefix, record_key,
                               base::as_bytes(wire_json::to_json(request)),
                               kGroupDeviceCopiesKept));
  TRY(tx.commit());
  return request;
}

}  // namespace messenger_app::messaging

namespace messenger_app::groups::v2 {

namespace store = messenger_store;
using messaging::MessagingError;

namespace {

// True for an empty list as well, which is why the caller tests for emptiness first.
bool all_recorded(const Delivered& record, std::string_view member_mailbox,
                  const std::vector<DeviceTarget>& targets) {
  for (const DeviceTarget& target : targets)
    if (!record.contains(device_entry(member_mailbox, target.device_fp))) return false;
  return true;
}

}  // namespace

messaging::Result<DeviceDeliveryOutcome> send_device_controls_recorded(
    store::EncryptedDb& db, const MemberRelays& relays, const messaging::HistoryKey& history_key,
    Delivered& record, std::string_view origin, std::string_view member_mailbox,
    base::ByteView payload, std::stop_token stop) {
  const bool own_devices = origin == kSelfDevices;
  if (!own_devices &&
      !TRY(store::read_blob(db, registration::contact_account_pubkey_key(origin))))
    return DeviceDeliveryOutcome::NoDeviceList;
  // The shortcut uses the cached list and costs no relay request. An error reading the list is not
  // returned here; the flow goes on and reads it again below.
  if (auto known = device_targets(db, origin);
      known && !known->empty() && all_recorded(record, member_mailbox, *known))
    return DeviceDeliveryOutcome::Complete;

  // A list cached long ago is asked for again, unless every request must go along a route.
  if (!own_devices && !relays.single_relay() && !relays.onion_routed()) {
    (void)registration::contact_send_devices(db, origin, member_mailbox, relays.transport(), stop);
    // The result of the refresh is dropped on purpose: when it fails, the list already stored
    // still serves.
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
  }
  auto listed = device_targets(db, origin);
  // An account that has published no list yet is reached as its pinned key.
  if (!listed && !own_devices && !TRY(multi_device_contact(db, origin)))
    return DeviceDeliveryOutcome::NoDeviceList;
  if (!listed || listed->empty()) return DeviceDeliveryOutcome::Incomplete;
  // With devices A, B and C listed and B recorded, only A and C become targets.
  std::vector<DeviceTarget> targets;
  for (DeviceTarget& target : *listed)
    if (!record.contains(device_entry(member_mailbox, target.device_fp)))
      targets.push_back(std::move(target));
  if (targets.empty()) return DeviceDeliveryOutcome::Complete;

  const auto clients = relays.clients(db, member_mailbox);
  const auto keys = relays.keys(db, member_mailbox);
  std::optional<OnionRoute> route;
  uint32_t ttl = 0;
  if (relays.onion_routed()) {
    route = detail::route_to(db, relays, member_mailbox, stop);
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!route) return DeviceDeliveryOutcome::Incomplete;
    ttl = uint32_t(route->ttl_secs);
  } else {
    ttl = messaging::relay_envelope_ttl_secs(clients, stop);
  }
  // Loaded once for the whole loop, and only after a missing route has had its chance to end the
  // run.
  const messenger_crypto::DeviceIdentity own = TRY(own_identity(db));

  bool every_device = true;
  for (const DeviceTarget& target : targets) {
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    auto copy = messaging::prepare_group_device_control(clients, origin, member_mailbox, target,
                                                        payload, relays.transport(), db, own,
                                                        history_key, ttl, stop);
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!copy) {
      // A store failure would hit the other devices too, so it ends the run; a closed gate or a
      // bad bundle concerns this copy and the loop moves on.
      if (copy.error().kind == MessagingError::Kind::Store) return base::fail(copy.error());
      every_device = false;
      continue;
    }
    bool reached = false;
    if (relays.onion_routed()) {
      reached = TRY(detail::enqueue_along(db, relays, member_mailbox, route, *copy, stop));
    } else {
      reached = detail::taken(messaging::replicate_and_classify(clients, keys, db, *copy, stop));
    }
    // A stop raised here leaves a copy that went out unrecorded. The next run sends that device
    // the same stored bytes under the same envelope id.
    if (stop.stop_requested()) return base::fail(MessagingError::stopped());
    if (!reached) {
      every_device = false;
      continue;
    }
    // Recorded device by device, not at the end, so a later failure keeps what was reached.
    TRY(record.record(db, device_entry(member_mailbox, target.device_fp)));
  }
  // If the second of three targets fails, the first and third are recorded and the answer is
  // Incomplete; the next run then has only the second left to send to.
  return every_device ? DeviceDeliveryOutcome::Complete : DeviceDeliveryOutcome::Incomplete;
}

}  // namespace messenger_app::groups::v2
