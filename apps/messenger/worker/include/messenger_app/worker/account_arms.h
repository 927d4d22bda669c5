// The arms of the account jobs: the payment account's balance (32), registration history (33)
// and payment history (34), the chain's relay list from one gateway (35), the relay stake and
// deregistration (36, 37), the device list's republication (38), one cover ping (39), the
// identity rotation (40) and the retried deactivation of the old identity (41). All have data
// scope 0 and run to their end. The JSON details are written with their keys in ascending
// order, except the relay list, which keeps its own. Worker thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messenger_app/worker/chain_read_service.h"
#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/own_mailbox_service.h"
#include "messenger_app/worker/registration_service.h"
#include "messenger_app/worker/relay_stake_service.h"
#include "messenger_app/worker/worker_main.h"

namespace messenger_app::runtime {

// The page size of job 34.
inline constexpr uint32_t kPaymentHistoryPageSize = 100;

// [{"commitment","height","kind","txid"}, …] in the order given.
std::string registration_hits_json(const ChainReadService::Hits& hits);
// {"refusals":[{"count","reason"}, …],"refused":n,"rows":[{"dir","height","name","txid","value"},
// …],"tip":height or null}; a row's "name" is the TavID name whose commit or reveal it is, by
// `claims` (txid to name, the profile's own tickets), else empty.
std::string payment_history_json(const messenger_onchain_pay::client::HistoryPage& page,
                                 const std::map<std::string, std::string>& claims = {});

struct AccountArmServices {
  std::shared_ptr<RegistrationService> registration;
  std::shared_ptr<ChainReadService> chain;
  std::shared_ptr<RelayStakeService> stakes;
  std::shared_ptr<DeviceService> devices;
  std::shared_ptr<OwnMailboxService> own_mailbox;
};

// Installs the arms of jobs 32 to 41 whose services are present: 32 to 35 need `chain`, 36 and
// 37 `stakes`, 38 `devices`, 39 `own_mailbox`, 40 all but `chain` and `stakes`, 41
// `registration`.
void add_account_arms(JobArms& arms, const AccountArmServices& services);

}  // namespace messenger_app::runtime
