// WorkerServices: the subsystems that the worker's job arms reach through interfaces rather
// than by direct calls (attachments, groups, channels, the on-chain registration, chain reads,
// relay stakes, this account's devices, MLS groups and the own mailbox), so that
// each can be scripted in the worker's tests. The program builds one bundle of the real
// services per worker (production_services.h); the arms keep it for the worker's life. A kind
// whose service is missing gets no arm, so the loop drops its jobs. Shared, read-only once
// built; the services themselves are called on the worker thread only.
#pragma once

#include <memory>

#include "messenger_app/worker/attachment_service.h"
#include "messenger_app/worker/chain_read_service.h"
#include "messenger_app/worker/channel_service.h"
#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/group_service.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_app/worker/own_mailbox_service.h"
#include "messenger_app/worker/registration_service.h"
#include "messenger_app/worker/relay_stake_service.h"

namespace messenger_app::runtime {

struct WorkerServices {
  std::shared_ptr<AttachmentService> attachments;
  std::shared_ptr<GroupService> groups;
  std::shared_ptr<ChannelService> channels;
  std::shared_ptr<RegistrationService> registration;  // also checks the pending confirmations
  std::shared_ptr<ChainReadService> chain_reads;
  std::shared_ptr<RelayStakeService> relay_stakes;
  std::shared_ptr<DeviceService> devices;
  std::shared_ptr<MlsService> mls;
  std::shared_ptr<OwnMailboxService> own_mailbox;
};

}  // namespace messenger_app::runtime
