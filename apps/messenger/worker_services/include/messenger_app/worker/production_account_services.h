// The services of the worker's device-sync, MLS, registration-lookup and account jobs in the
// program: the chain reads over the pinned gateway and payment clients, this account's
// devices over the multi-device and device-list code, the MLS groups over the MLS and
// one-to-one code, the own mailbox's prekey publication and cover pings, and the relay
// operator's stake and deregistration over the relay-operator wizard. Stateless; any
// thread builds them, the worker thread calls them.
#pragma once

#include <memory>

#include "messenger_app/worker/chain_read_service.h"
#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_app/worker/own_mailbox_service.h"
#include "messenger_app/worker/relay_stake_service.h"

namespace messenger_app::runtime {

std::shared_ptr<ChainReadService> gateway_chain_reads();
std::shared_ptr<DeviceService> account_devices();
std::shared_ptr<MlsService> mls_groups();
std::shared_ptr<OwnMailboxService> own_mailbox_traffic();
std::shared_ptr<RelayStakeService> wizard_relay_stakes();

}  // namespace messenger_app::runtime
