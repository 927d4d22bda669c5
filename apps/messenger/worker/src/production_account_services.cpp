/*
 * Adapts the chain, device, MLS and own-mailbox service interfaces of the worker to the free
 * functions that do the work. The adapters hold no state: database, transport and stop token
 * arrive with the call, and what must last lives in the database. Their own part is small:
 * choosing which arguments to pass on, turning results and errors into the interface's types, and
 * sorting or trimming some answers. The classes are private to this translation unit, and the
 * factories at the end are the way to get one, as a pointer to its interface.
 */
#include "messenger_app/worker/production_account_services.h"

#include <algorithm>

#include "messenger_app/cover/cover_ping.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/broadcast.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/member_removal.h"
#include "messenger_app/multidevice/mirror_sync.h"
#include "messenger_app/multidevice/prekey_jobs.h"
#include "messenger_app/one_to_one/raw_send.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/registration/commitment_resolution.h"
#include "messenger_app/registration/device_list_publication.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/payment_history.h"

namespace messenger_app::runtime {

namespace {

namespace gw = messenger_gateway_client;
using messaging::ChatStatus;
using TransportConfig = messenger_relay_client::TransportConfig;

// Errors leave this class as plain text fit for an event. The text "cancelled" stands for a read
// that was stopped, since the interface has no separate outcome for it.
class GatewayChainReads final : public ChainReadService {
 public:
  ChainRead<registration::CommitmentResolution> resolve_by_commitment(
      std::string_view gateway, const TransportConfig& transport, std::string_view commitment,
      std::stop_token stop) override {
    // Builds a client for whichever base the resolution asks for, with the same transport. The
    // reference capture relies on the resolution finishing with the callback before this method
    // returns.
    auto client_for = [&transport](std::string_view base) {
      return first_contact::gateway_client(base, transport);
    };
    auto resolved = registration::resolve_by_commitment(client_for, gateway, commitment, stop);
    // An empty result means the resolution was stopped. Hits of which none could be verified are
    // still a success, with no confirmed entry.
    if (!resolved) return base::fail(std::string("cancelled"));
    return std::move(*resolved);
  }

  // The two failures are worded differently: a client that cannot be built gives the client
  // library's debug text, while a refused request goes through the gateway refusal wording.
  ChainRead<Hits> resolve_by_address(std::string_view gateway, const TransportConfig& transport,
                                     std::string_view address, std::stop_token stop) override {
    auto client = first_contact::gateway_client(gateway, transport);
    if (!client) return base::fail(gw::debug(client.error()));
    auto hits = client->resolve_by_address(address, stop);
    if (!hits) return base::fail(registration::gateway_refusal_ru(hits.error()));
    return std::move(hits).value();
  }

  ChainRead<uint64_t> payment_balance_sats(messenger_store::EncryptedDb& db,
                                           std::string_view gateway,
                                           const TransportConfig& transport,
                                           std::string_view network,
                                           std::stop_token stop) override {
    return registration::payment_balance_sats(db, gateway, transport, network, stop);
  }

  // Finds the account's own registrations by taking its payment address for the network from the
  // database and running the ordinary address look-up on it. TRY returns the error of either step
  // unchanged, so without an address no gateway is asked.
  ChainRead<Hits> registration_history(messenger_store::EncryptedDb& db, std::string_view gateway,
                                       const TransportConfig& transport, std::string_view network,
                                       std::stop_token stop) override {
    std::string address = TRY(registration::payment_receive_address(db, network));
    Hits hits = TRY(resolve_by_address(gateway, transport, address, stop));
    // Puts the highest block first, and the stable sort keeps the gateway's order among equals:
    // heights 5, 9, 9 come out as 9, 9, 5, with the two 9s in the order received.
    std::ranges::stable_sort(hits, std::greater{}, &gw::RegistrationHit::height);
    return hits;
  }

  ChainRead<messenger_onchain_pay::client::HistoryPage> payment_history(
      messenger_store::EncryptedDb& db, std::string_view gateway, const TransportConfig& transport,
      std::string_view network, uint32_t page_size, std::stop_token stop) override {
    // Only the URL is set here; the transport travels as its own argument.
    registration::GatewayConfig config;
    config.url = std::string(gateway);
    return registration::payment_history(db, network, config, transport, page_size, 0, stop);
  }

  // The read ends in one of several alternatives. A list and a failure are picked out by type and
  // whatever remains is reported as cancelled, so a new alternative in that variant would need its
  // own branch here.
  ChainRead<gw::RelayList> network_relays(std::string_view gateway,
                                          const TransportConfig& transport,
                                          std::stop_token stop) override {
    auto read = registration::worker_relay_list_read(gateway, transport, stop);
    if (auto* list = std::get_if<gw::RelayList>(&read)) return std::move(*list);
    if (auto* failed = std::get_if<registration::relay_list_reads::Failed>(&read))
      return base::fail(std::move(failed->text));
    return base::fail(std::string("cancelled"));
  }
};

// The unnamed text parameter in each signature belongs to the interface and is ignored here: these
// calls work from the database and the transport.
class AccountDevices final : public DeviceService {
 public:
  messaging::Result<void> md_register(messenger_store::EncryptedDb& db, std::string_view,
                                      const TransportConfig& transport,
                                      std::stop_token stop) override {
    return multidevice::cached_md_register(db, transport, stop);
  }
  messaging::Result<size_t> md_sync(messenger_store::EncryptedDb& db,
                                    const messaging::HistoryKey& history_key, std::string_view,
                                    const TransportConfig& transport,
                                    std::stop_token stop) override {
    auto counts = TRY(multidevice::cached_md_sync(db, history_key, transport, stop));
    // The interface wants one number, so the other counts of the sync are dropped.
    return counts.pulled;
  }
  messaging::Result<void> publish_device_prekeys(messenger_store::EncryptedDb& db, std::string_view,
                                                 const TransportConfig& transport,
                                                 std::stop_token stop) override {
    return multidevice::publish_device_prekeys(db, transport, stop);
  }
  base::Result<void, std::string> link_self_into_device_list(messenger_store::EncryptedDb& db,
                                                             std::string_view,
                                                             const TransportConfig& transport,
                                                             std::stop_token stop) override {
    // TRY passes a failure on; the success value is discarded, because callers learn no more than
    // that the link was made.
    TRY(registration::link_self_into_device_list(db, transport, stop));
    return base::ok();
  }
  base::Result<void, std::string> publish_device_list(messenger_store::EncryptedDb& db,
                                                      std::string_view,
                                                      const TransportConfig& transport,
                                                      std::stop_token stop) override {
    return registration::publish_device_list(db, transport, stop);
  }
};

// Takes the items by value so that their strings and payloads can be moved out instead of copied.
// Order is kept, one delivery for each item.
std::vector<ControlDelivery> deliveries_of(std::vector<mls::OutgoingItem> items) {
  std::vector<ControlDelivery> deliveries;
  deliveries.reserve(items.size());
  for (auto& item : items) {
    deliveries.push_back(
        {std::move(item.contact_id), std::move(item.mailbox), std::move(item.payload)});
  }
  return deliveries;
}

// Creating a group, sealing a text and removing a member take no transport: they hand back
// payloads that the caller must then send, through broadcast for a group message or
// deliver_control for an item addressed to one contact.
class MlsGroups final : public MlsService {
 public:
  MlsStep<CreatedMlsGroup> create_group(messenger_store::EncryptedDb& db, std::string_view name,
                                        std::span<const MlsInvitee> invitees) override {
    std::vector<mls::MlsInvitee> members;
    members.reserve(invitees.size());
    // The invitees are a read-only view owned by the caller, so their fields are copied into the
    // MLS layer's own type, in the same order.
    for (const MlsInvitee& invitee : invitees)
      members.push_back({invitee.contact, invitee.mailbox});
    auto created = TRY(mls::mls_create_group(db, name, members));
    // The control items made with the group come back as deliveries; the invitees get them once
    // the caller has sent each one.
    return CreatedMlsGroup{std::move(created.gid_hex), deliveries_of(std::move(created.items))};
  }
  // Returns the recipients together with the payload so that a send can be journalled and the same
  // sealed bytes broadcast again on a later attempt, without sealing the text twice.
  MlsStep<MlsAppMessage> seal_app_message(messenger_store::EncryptedDb& db,
                                          std::string_view group_id,
                                          std::string_view text) override {
    auto sealed = TRY(mls::mls_send_app(db, group_id, text));
    return MlsAppMessage{std::move(sealed.payload), std::move(sealed.recipients)};
  }
  MlsStep<std::vector<ControlDelivery>> remove_member(messenger_store::EncryptedDb& db,
                                                      std::string_view group_id,
                                                      std::string_view mailbox) override {
    return deliveries_of(TRY(mls::mls_remove_member(db, group_id, mailbox)));
  }
  // Statuses are matched to recipients by position: the sending arm reads entry i as the outcome
  // for recipient i and keeps the failed ones for its next attempt. The unnamed argument, where
  // that arm passes the message id, is not used.
  messaging::Result<ChatStatus> broadcast(messenger_store::EncryptedDb& db, std::string_view relay,
                                          const TransportConfig& transport, base::ByteView payload,
                                          std::span<const std::string> recipients, std::string_view,
                                          std::stop_token stop) override {
    return mls::cached_mls_broadcast(db, relay, transport, payload, recipients, stop);
  }
  // A control item goes to its one contact over the pairwise Olm path, not as a group broadcast,
  // which is why this call needs the history key and broadcast does not. Both unnamed text
  // arguments are ignored.
  messaging::Result<ChatStatus> deliver_control(messenger_store::EncryptedDb& db,
                                                const messaging::HistoryKey& history_key,
                                                std::string_view, const TransportConfig& transport,
                                                const ControlDelivery& delivery, std::string_view,
                                                std::stop_token stop) override {
    return messaging::cached_send_olm_raw(db, history_key, transport, delivery.contact,
                                          delivery.mailbox, delivery.payload, stop);
  }
};

// Handles traffic for the account's own mailbox. Publishing ignores the interface's first text
// argument, whereas the cover ping passes its relay on.
class OwnMailboxTraffic final : public OwnMailboxService {
 public:
  messaging::Result<void> publish_prekeys(messenger_store::EncryptedDb& db, std::string_view,
                                          const TransportConfig& transport,
                                          std::string_view mailbox, std::stop_token stop) override {
    return messaging::cached_publish(db, transport, mailbox, stop);
  }
  messaging::Result<void> cover_ping(messenger_store::EncryptedDb& db, std::string_view relay,
                                     const TransportConfig& transport, std::string_view own_mailbox,
                                     std::stop_token stop) override {
    return cover::cached_cover_ping(db, relay, transport, own_mailbox, stop);
  }
};

}  // namespace

// Each call makes a new object. As the adapters have no fields, instances are interchangeable and
// sharing one adds no shared state of its own.
std::shared_ptr<ChainReadService> gateway_chain_reads() {
  return std::make_shared<GatewayChainReads>();
}
std::shared_ptr<DeviceService> account_devices() { return std::make_shared<AccountDevices>(); }
std::shared_ptr<MlsService> mls_groups() { return std::make_shared<MlsGroups>(); }
std::shared_ptr<OwnMailboxService> own_mailbox_traffic() {
  return std::make_shared<OwnMailboxTraffic>();
}

}  // namespace messenger_app::runtime
