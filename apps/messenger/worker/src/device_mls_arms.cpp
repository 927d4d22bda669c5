#include "messenger_app/worker/device_mls_arms.h"

#include <algorithm>
#include <utility>

#include "arm_support.h"
#include "messenger_app/registration/device_link_state.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/chats.h"
#include "messenger_store/kv.h"

namespace messenger_app::runtime {

namespace {

namespace store = messenger_store;

// The MLS outbox, where the operation queued its control messages with the change they carry,
// drained through the service now; how many of this operation's `deliveries` are still queued
// afterwards (they go out at a later sync), or nothing when the race ended cancelled.
std::optional<size_t> deliver_controls(JobContext& ctx, MlsService& mls, const RelayTarget& target,
                                       const std::vector<ControlDelivery>& deliveries) {
  const std::string own_mailbox = store::get_text(ctx.db, messenger_store::kOwnMailboxKey);
  const bool finished =
      arms::drain_mls_outbox(ctx, [&](const mls::OutgoingItem& item, std::stop_token stop) {
        return mls.deliver_control(ctx.db, ctx.history_key, target.relay, target.transport,
                                   {item.contact_id, item.mailbox, item.payload}, own_mailbox,
                                   stop);
      });
  if (!finished) return std::nullopt;
  auto queued = mls::queued_out(ctx.db);
  if (!queued) return deliveries.size();
  return size_t(std::ranges::count_if(deliveries, [&](const ControlDelivery& delivery) {
    return std::ranges::any_of(*queued, [&](const mls::OutgoingItem& item) {
      return item.contact_id == delivery.contact && item.mailbox == delivery.mailbox &&
             item.payload == delivery.payload;
    });
  }));
}

// After the group changed on this device: the count, or how many members were not told.
void report_membership(JobContext& ctx, const std::string& chat, std::optional<size_t> missed,
                       size_t total, std::string (*missed_text)(size_t, size_t)) {
  if (!missed) return;
  if (*missed == 0) {
    ctx.report(UiEvent{events::SyncCount{chat, 0}});
  } else {
    ctx.report(UiEvent{events::SyncFailed{chat, missed_text(*missed, total)}});
  }
}

// Whether this device was dropped from the account; the interface is told so under
// "multidevice".
bool refused_as_unlinked(JobContext& ctx) {
  if (!registration::device_unlinked(ctx.db)) return false;
  ctx.report(UiEvent{events::SyncFailed{"multidevice", std::string(registration::kDeviceUnlinkedText)}});
  return true;
}

class DeviceMlsArms {
 public:
  DeviceMlsArms(std::shared_ptr<DeviceService> devices, std::shared_ptr<MlsService> mls)
      : devices_(std::move(devices)), mls_(std::move(mls)) {}

  void md_register(JobContext& ctx, jobs::MdRegister& job) {
    if (refused_as_unlinked(ctx)) return;
    (void)run_race(ctx.race, [&](std::stop_token stop) {
      return devices_->md_register(ctx.db, job.target.relay, job.target.transport, stop);
    });
  }

  // The account's device list first, so that the devices learn of each other as they sync;
  // its failure does not hold the mirror back. A device that it shows dropped from the account
  // syncs no mirror. The relays keep the sync mailbox only once a bundle was published to it,
  // and answer a poll of any other with "not found": each sync publishes it first, so that a
  // device needs no step of its own before its first sync and a relay that dropped the mailbox
  // gets it back; its failure is the pull's to report.
  void md_sync(JobContext& ctx, jobs::MdSync& job) {
    if (!arms::publish_own_device_list(ctx, *devices_, job.target)) return;
    if (refused_as_unlinked(ctx)) return;
    (void)run_race(ctx.race, [&](std::stop_token stop) {
      return devices_->md_register(ctx.db, job.target.relay, job.target.transport, stop);
    });
    auto synced = run_race(ctx.race, [&](std::stop_token stop) {
      return devices_->md_sync(ctx.db, ctx.history_key, job.target.relay, job.target.transport,
                               stop);
    });
    if (synced && *synced) ctx.report(UiEvent{events::SyncCount{"multidevice", **synced}});
  }

  void mls_create(JobContext& ctx, jobs::MlsCreate& job) {
    auto created = mls_->create_group(ctx.db, job.name, job.invitees);
    if (!created) {
      ctx.report(UiEvent{events::SyncFailed{"mls", created.error()}});
      return;
    }
    auto missed = deliver_controls(ctx, *mls_, job.target, created->deliveries);
    report_membership(ctx, mls_chat_id(created->group_id), missed, created->deliveries.size(),
                      &mls_invites_missed);
  }

  void mls_remove(JobContext& ctx, jobs::MlsRemove& job) {
    const std::string chat = mls_chat_id(job.group_id);
    auto removed = mls_->remove_member(ctx.db, job.group_id, job.member_mailbox);
    if (!removed) {
      ctx.report(UiEvent{events::SyncFailed{chat, removed.error()}});
      return;
    }
    auto missed = deliver_controls(ctx, *mls_, job.target, *removed);
    report_membership(ctx, chat, missed, removed->size(), &mls_removal_missed);
  }

 private:
  std::shared_ptr<DeviceService> devices_;
  std::shared_ptr<MlsService> mls_;
};

}  // namespace

std::string mls_invites_missed(size_t missed, size_t total) {
  return "группа создана, но приглашение не дошло до " + std::to_string(missed) + " из " +
         std::to_string(total) + " участников";
}

std::string mls_removal_missed(size_t missed, size_t total) {
  return "участник удалён, но об этом не узнали " + std::to_string(missed) + " из " +
         std::to_string(total) + " участников";
}

void add_device_mls_arms(JobArms& table, std::shared_ptr<DeviceService> devices,
                         std::shared_ptr<MlsService> mls) {
  const bool with_devices = devices != nullptr;
  const bool with_mls = mls != nullptr;
  auto owner = std::make_shared<DeviceMlsArms>(std::move(devices), std::move(mls));
  if (with_devices) {
    arms::install<jobs::MdRegister>(table, owner, &DeviceMlsArms::md_register);
    arms::install<jobs::MdSync>(table, owner, &DeviceMlsArms::md_sync);
  }
  if (with_mls) {
    arms::install<jobs::MlsCreate>(table, owner, &DeviceMlsArms::mls_create);
    arms::install<jobs::MlsRemove>(table, owner, &DeviceMlsArms::mls_remove);
  }
}

}  // namespace messenger_app::runtime
