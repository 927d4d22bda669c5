/*
 * Plays the chain, device, MLS, stake and own-mailbox services by noting a call with its main
 * arguments and then returning what the test has set. The MLS part does more than repeat an
 * answer: creating a group and removing a member put their controls into the profile's outbox, and
 * a broadcast works out a state for each recipient. Scripted failures are checked after the note,
 * so a failed attempt can still be seen among the notes.
 */
#include "scripted_services.h"

#include <algorithm>

#include "messenger_app/mls/outbox.h"

namespace messenger_app::runtime::testing {

ChainRead<registration::CommitmentResolution> ScriptedChain::resolve_by_commitment(
    std::string_view gateway, const TransportConfig&, std::string_view commitment,
    std::stop_token) {
  // The commitment is noted exactly as asked for but does not select the answer: whatever is
  // looked up, by_commitment comes back.
  note("by-commitment " + std::string(gateway) + " " + std::string(commitment));
  return by_commitment;
}

ChainRead<ChainReadService::Hits> ScriptedChain::resolve_by_address(std::string_view gateway,
                                                                    const TransportConfig&,
                                                                    std::string_view address,
                                                                    std::stop_token) {
  note("by-address " + std::string(gateway) + " " + std::string(address));
  return by_address;
}

ChainRead<uint64_t> ScriptedChain::payment_balance_sats(messenger_store::EncryptedDb&,
                                                        std::string_view gateway,
                                                        const TransportConfig&,
                                                        std::string_view network, std::stop_token) {
  note("balance " + std::string(gateway) + " " + std::string(network));
  return balance;
}

ChainRead<ChainReadService::Hits> ScriptedChain::registration_history(messenger_store::EncryptedDb&,
                                                                      std::string_view gateway,
                                                                      const TransportConfig&,
                                                                      std::string_view network,
                                                                      std::stop_token) {
  note("registrations " + std::string(gateway) + " " + std::string(network));
  return registrations;
}

ChainRead<messenger_onchain_pay::client::HistoryPage> ScriptedChain::payment_history(
    messenger_store::EncryptedDb&, std::string_view gateway, const TransportConfig&,
    std::string_view network, uint32_t page_size, std::stop_token) {
  // The page size the caller asked for is only noted. The scripted page is returned whole, even if
  // it holds more entries than that.
  note("payments " + std::string(gateway) + " " + std::string(network) + " " +
       std::to_string(page_size));
  return payments;
}

ChainRead<messenger_gateway_client::RelayList> ScriptedChain::network_relays(
    std::string_view gateway, const TransportConfig&, std::stop_token) {
  note("relays " + std::string(gateway));
  return relays;
}

messaging::Result<void> ScriptedDevices::md_register(messenger_store::EncryptedDb&,
                                                     std::string_view relay, const TransportConfig&,
                                                     std::stop_token) {
  note("md-register " + std::string(relay));
  return outcome();
}

messaging::Result<size_t> ScriptedDevices::md_sync(messenger_store::EncryptedDb&,
                                                   const messaging::HistoryKey&,
                                                   std::string_view relay, const TransportConfig&,
                                                   std::stop_token) {
  note("md-sync " + std::string(relay));
  // The same fail flag also turns link_self_into_device_list and publish_device_list into
  // failures, but those report plain text while this one reports a typed relay error.
  if (fail)
    return base::fail(messaging::MessagingError::relay(
        messenger_relay_client::RelayClientError::Kind::RelayUnavailable));
  return synced;
}

messaging::Result<void> ScriptedDevices::publish_device_prekeys(messenger_store::EncryptedDb&,
                                                                std::string_view relay,
                                                                const TransportConfig&,
                                                                std::stop_token) {
  note("device-prekeys " + std::string(relay));
  return outcome();
}

base::Result<void, std::string> ScriptedDevices::link_self_into_device_list(
    messenger_store::EncryptedDb&, std::string_view relay, const TransportConfig&,
    std::stop_token) {
  note("link-self " + std::string(relay));
  if (fail) return base::fail(std::string("no swarm member accepted the upload"));
  return base::ok();
}

base::Result<void, std::string> ScriptedDevices::publish_device_list(messenger_store::EncryptedDb&,
                                                                     std::string_view relay,
                                                                     const TransportConfig&,
                                                                     std::stop_token) {
  note("device-list " + std::string(relay));
  if (fail) return base::fail(std::string("no swarm member accepted the upload"));
  return base::ok();
}

namespace {

// As the program's service does: the controls wait in the profile's MLS outbox.
MlsStep<void> queue_out(messenger_store::EncryptedDb& db,
                        const std::vector<ControlDelivery>& deliveries) {
  // One outbox item is made per delivery, in the same order, so the outbox and the returned list
  // describe the same controls.
  std::vector<mls::OutgoingItem> items;
  for (const ControlDelivery& delivery : deliveries)
    items.push_back({delivery.contact, delivery.mailbox, delivery.payload});
  // A failure to store is handed up, and TRY in create_group and remove_member makes it the
  // failure of the whole step.
  return mls::push_out(db, items);
}

}  // namespace

MlsStep<CreatedMlsGroup> ScriptedMls::create_group(messenger_store::EncryptedDb& db,
                                                   std::string_view name,
                                                   std::span<const MlsInvitee> invitees) {
  note("create " + std::string(name));
  // Refused before anything is queued, so a refused creation leaves the outbox as it was.
  if (refusal) return base::fail(*refusal);
  // The group id is fixed, so two groups created in one test share it. Each invitee adds one
  // delivery with the payload 4b; two invitees give two deliveries, and none gives an empty list.
  CreatedMlsGroup created{"0011aabb", {}};
  for (const MlsInvitee& invitee : invitees)
    created.deliveries.push_back({invitee.contact, invitee.mailbox, base::Bytes{0x4b}});
  TRY(queue_out(db, created.deliveries));
  return created;
}

// The second payload byte is the current length of calls cut to eight bits: at length 3 the bytes
// are 01 03. The recipients are the same two mailboxes whatever the group, and the epoch is 0
// unless group_epoch is set.
MlsStep<MlsAppMessage> ScriptedMls::seal_app_message(messenger_store::EncryptedDb&,
                                                     std::string_view group_id,
                                                     std::string_view text) {
  note("seal " + std::string(group_id) + " " + std::string(text));
  if (refusal) return base::fail(*refusal);
  // Each seal its own bytes, as each MLS message is.
  return MlsAppMessage{
      base::Bytes{0x01, uint8_t(calls.size())}, {"mbx-bob", "mbx-carol"}, group_epoch.value_or(0)};
}

MlsStep<std::vector<ControlDelivery>> ScriptedMls::remove_member(messenger_store::EncryptedDb& db,
                                                                 std::string_view group_id,
                                                                 std::string_view mailbox) {
  note("remove " + std::string(group_id) + " " + std::string(mailbox));
  if (refusal) return base::fail(*refusal);
  // The controls go to bob and carol whichever mailbox is removed; the mailbox asked for appears
  // only in the note. Removing "mbx-bob" therefore still queues a control for bob.
  std::vector<ControlDelivery> deliveries{{"bob", "mbx-bob", {0x43}}, {"carol", "mbx-carol", {0x43}}};
  TRY(queue_out(db, deliveries));
  return deliveries;
}

messaging::Result<std::vector<messaging::ChatStatus>> ScriptedMls::broadcast(
    messenger_store::EncryptedDb& db, std::string_view relay, const TransportConfig&,
    base::ByteView payload, std::span<const std::string> recipients, std::string_view message_id,
    std::stop_token stop) {
  note("broadcast " + std::string(relay) + " " + std::to_string(recipients.size()) + " " +
       std::string(message_id));
  // Copied because the view does not own its bytes and the test reads them after the call. This
  // comes before the outcome, so the payload of a failed broadcast is kept too.
  broadcast_payloads.emplace_back(payload.begin(), payload.end());
  // The hook gets the live database and stop token, and runs before broadcast_outcome is read, so
  // it can still change how this broadcast ends.
  if (during_broadcast) during_broadcast(db, stop);
  // A copy is moved into TRY, which leaves the scripted outcome intact for the next broadcast. If
  // it holds an error, the call returns here and no recipient gets a state.
  messaging::Result<messaging::ChatStatus> outcome = broadcast_outcome;
  const messaging::ChatStatus each = TRY(std::move(outcome));
  std::vector<messaging::ChatStatus> states;
  // States follow the order of the recipients. With taken_by unset everyone gets the scripted
  // state; with taken_by holding only "mbx-bob", the recipients "mbx-bob" and "mbx-carol" get the
  // scripted state and Failed. A set but empty taken_by fails them all.
  for (const std::string& recipient : recipients)
    states.push_back(!taken_by || std::ranges::find(*taken_by, recipient) != taken_by->end()
                         ? each
                         : messaging::ChatStatus::Failed);
  return states;
}

messaging::Result<messaging::ChatStatus> ScriptedMls::deliver_control(
    messenger_store::EncryptedDb&, const messaging::HistoryKey&, std::string_view,
    const TransportConfig&, const ControlDelivery& delivery, std::string_view own_mailbox,
    std::stop_token) {
  note("control " + delivery.contact + " " + delivery.mailbox + " from " +
       std::string(own_mailbox));
  // With no outcome left in the queue a control counts as accepted, so a test scripts only the
  // deliveries up to the last one that should end differently.
  if (control_outcomes.empty()) return messaging::ChatStatus::AcceptedByRelay;
  // Taken as a copy, since pop_front destroys the element that front refers to.
  auto next = control_outcomes.front();
  control_outcomes.pop_front();
  return next;
}

StakeOutcome ScriptedStakes::stake_and_broadcast_failover(messenger_store::EncryptedDb&,
                                                          std::span<const std::string> gateways,
                                                          const TransportConfig&,
                                                          std::string_view network,
                                                          std::stop_token) {
  // Only the number of gateways is noted, not their addresses or order, and no failover takes
  // place here: two gateways give "stake 2 testnet".
  note("stake " + std::to_string(gateways.size()) + " " + std::string(network));
  return outcome;
}

StakeOutcome ScriptedStakes::dereg_and_broadcast_failover(messenger_store::EncryptedDb&,
                                                          std::span<const std::string> gateways,
                                                          const TransportConfig&,
                                                          std::string_view network,
                                                          std::stop_token) {
  note("dereg " + std::to_string(gateways.size()) + " " + std::string(network));
  // The same field answers stake_and_broadcast_failover, so a test that needs different endings
  // must change it between the two calls.
  return outcome;
}

messaging::Result<void> ScriptedOwnMailbox::publish_prekeys(messenger_store::EncryptedDb&,
                                                            std::string_view relay,
                                                            const TransportConfig&,
                                                            std::string_view mailbox,
                                                            std::stop_token) {
  note("publish-prekeys " + std::string(relay) + " " + std::string(mailbox));
  // Only the prekey publication looks at this flag; cover_ping below succeeds even while it is
  // set.
  if (fail)
    return base::fail(messaging::MessagingError::relay(
        messenger_relay_client::RelayClientError::Kind::RelayUnavailable));
  return base::ok();
}

messaging::Result<void> ScriptedOwnMailbox::cover_ping(messenger_store::EncryptedDb&,
                                                       std::string_view relay,
                                                       const TransportConfig&,
                                                       std::string_view own_mailbox,
                                                       std::stop_token) {
  note("cover " + std::string(relay) + " " + std::string(own_mailbox));
  return base::ok();
}

}  // namespace messenger_app::runtime::testing
