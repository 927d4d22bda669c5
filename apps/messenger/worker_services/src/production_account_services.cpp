/*
 * Adapts the worker's service interfaces to the device, MLS, one-to-one messaging and cover code.
 * Calls pass straight through, with arguments dropped or results reshaped where the two sides
 * differ, and errors go back to the caller. The adapters hold no fields: the database, keys,
 * transport and stop token come in with the call, so what lasts between calls lies outside them.
 * The factories at the end are the way in, as the classes are local to this source.
 */
#include "messenger_app/worker/production_account_services.h"

#include "messenger_app/cover/cover_ping.h"
#include "messenger_app/mls/app_messages.h"
#include "messenger_app/mls/broadcast.h"
#include "messenger_app/mls/group_creation.h"
#include "messenger_app/mls/member_removal.h"
#include "messenger_app/multidevice/mirror_sync.h"
#include "messenger_app/multidevice/prekey_jobs.h"
#include "messenger_app/one_to_one/raw_send.h"
#include "messenger_app/publication/key_publication.h"
#include "messenger_app/registration/device_list_publication.h"

namespace messenger_app::runtime {

namespace {

using messaging::ChatStatus;
using TransportConfig = messenger_relay_client::TransportConfig;

// The unnamed string_view in these methods is required by the interface but not passed on; the
// multi-device and registration functions get the database, the transport and the stop token.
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
    // TRY returns the error at once. On success the caller learns only how many items were pulled;
    // the other counts are dropped here.
    auto counts = TRY(multidevice::cached_md_sync(db, history_key, transport, stop));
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
    // The success value is discarded because the interface promises none, so this cannot simply
    // return the call as publish_device_list does.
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

// Turns the MLS code's outgoing items into the worker's delivery type, one for one and in the same
// order; an empty list stays empty. It takes the list by value and moves the strings and payloads
// out, so callers hand over their items.
std::vector<ControlDelivery> deliveries_of(std::vector<mls::OutgoingItem> items) {
  std::vector<ControlDelivery> deliveries;
  deliveries.reserve(items.size());
  for (auto& item : items) {
    // Filled by position, so the order here must match the fields that deliver_control later reads
    // as contact, mailbox and payload.
    deliveries.push_back(
        {std::move(item.contact_id), std::move(item.mailbox), std::move(item.payload)});
  }
  return deliveries;
}

// Group changes and sending are separate steps. Creating a group or removing a member works on the
// database and returns the control messages still to be sent, in the form that deliver_control
// takes one at a time. A sealed text comes back with the payload and recipients that broadcast
// takes.
class MlsGroups final : public MlsService {
 public:
  MlsStep<CreatedMlsGroup> create_group(messenger_store::EncryptedDb& db, std::string_view name,
                                        std::span<const MlsInvitee> invitees) override {
    // Two types share a name here: the unqualified MlsInvitee is the worker's, the qualified one
    // belongs to the MLS code. The fields are copied, as the caller keeps its span.
    std::vector<mls::MlsInvitee> members;
    members.reserve(invitees.size());
    for (const MlsInvitee& invitee : invitees)
      members.push_back({invitee.contact, invitee.mailbox});
    auto created = TRY(mls::mls_create_group(db, name, members));
    return CreatedMlsGroup{std::move(created.gid_hex), deliveries_of(std::move(created.items))};
  }
  MlsStep<MlsAppMessage> seal_app_message(messenger_store::EncryptedDb& db,
                                          std::string_view group_id,
                                          std::string_view text) override {
    auto sealed = TRY(mls::mls_send_app(db, group_id, text));
    // The epoch comes from the sealing call itself, so it belongs to this message even if the
    // group has moved on by the time epoch() is asked.
    return MlsAppMessage{std::move(sealed.payload), std::move(sealed.recipients), sealed.epoch};
  }
  std::optional<uint64_t> epoch(messenger_store::EncryptedDb& db,
                                std::string_view group_id) override {
    return mls::mls_group_epoch(db, group_id);
  }
  MlsStep<std::vector<ControlDelivery>> remove_member(messenger_store::EncryptedDb& db,
                                                      std::string_view group_id,
                                                      std::string_view mailbox) override {
    // If the removal fails, TRY leaves the method before the conversion, so the caller gets the
    // error and no deliveries.
    return deliveries_of(TRY(mls::mls_remove_member(db, group_id, mailbox)));
  }
  messaging::Result<std::vector<ChatStatus>> broadcast(
      messenger_store::EncryptedDb& db, std::string_view relay, const TransportConfig& transport,
      base::ByteView payload, std::span<const std::string> recipients, std::string_view,
      std::stop_token stop) override {
    // Unlike deliver_control this takes the relay from the caller, and it returns a list of
    // statuses where that one returns a single status.
    return mls::mls_broadcast_each(db, relay, transport, payload, recipients, stop);
  }
  messaging::Result<ChatStatus> deliver_control(messenger_store::EncryptedDb& db,
                                                const messaging::HistoryKey& history_key,
                                                std::string_view, const TransportConfig& transport,
                                                const ControlDelivery& delivery, std::string_view,
                                                std::stop_token stop) override {
    // Control messages travel over the one-to-one channel to the contact, which is why the history
    // key is needed here and not in broadcast. Neither of the unnamed string_view arguments is
    // passed on.
    return messaging::cached_send_olm_raw(db, history_key, transport, delivery.contact,
                                          delivery.mailbox, delivery.payload, stop);
  }
};

// The two methods treat the relay argument differently: the cover ping passes it on, while the
// publication leaves its first string_view unused.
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

// Each call makes a new object. As the adapters have no state of their own, two instances behave
// alike and workers need not share one.
std::shared_ptr<DeviceService> account_devices() { return std::make_shared<AccountDevices>(); }
std::shared_ptr<MlsService> mls_groups() { return std::make_shared<MlsGroups>(); }
std::shared_ptr<OwnMailboxService> own_mailbox_traffic() {
  return std::make_shared<OwnMailboxTraffic>();
}

}  // namespace messenger_app::runtime
