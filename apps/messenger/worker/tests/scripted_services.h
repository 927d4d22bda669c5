// Scripted stand-ins for the chain reads and this account's devices: answers written by the
// test beforehand, calls recorded in order. One test thread, or the worker thread while the
// test waits for the job's event.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "messenger_app/registration/commitment_hits.h"
#include "messenger_app/worker/chain_read_service.h"
#include "messenger_app/worker/device_service.h"
#include "messenger_app/worker/mls_service.h"
#include "messenger_app/worker/own_mailbox_service.h"
#include "messenger_app/worker/relay_stake_service.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_onchain_pay/client/history_check.h"
#include "messenger_store/chats.h"

namespace messenger_app::runtime::testing {

// Implements the worker's service interfaces from plain public fields: a test fills in the
// answers, runs the code that asks for them, then reads what was asked. Each class keeps its own
// `calls` log and can also write to a `journal` shared with the others, which is how a test sees
// the order of calls across services. No field is guarded by a lock, so answers are set before the
// call that needs them and logs are read once it is over. The answer fields start with usable
// values, so a test writes just those it cares about.
class ScriptedChain final : public ChainReadService {
 public:
  ChainRead<registration::CommitmentResolution> resolve_by_commitment(std::string_view gateway,
                                                                      const TransportConfig&,
                                                                      std::string_view commitment,
                                                                      std::stop_token) override;
  ChainRead<Hits> resolve_by_address(std::string_view gateway, const TransportConfig&,
                                     std::string_view address, std::stop_token) override;
  ChainRead<uint64_t> payment_balance_sats(messenger_store::EncryptedDb&, std::string_view gateway,
                                           const TransportConfig&, std::string_view network,
                                           std::stop_token) override;
  ChainRead<Hits> registration_history(messenger_store::EncryptedDb&, std::string_view gateway,
                                       const TransportConfig&, std::string_view network,
                                       std::stop_token) override;
  ChainRead<messenger_onchain_pay::client::HistoryPage> payment_history(
      messenger_store::EncryptedDb&, std::string_view gateway, const TransportConfig&,
      std::string_view network, uint32_t page_size, std::stop_token) override;
  ChainRead<messenger_gateway_client::RelayList> network_relays(std::string_view gateway,
                                                                const TransportConfig&,
                                                                std::stop_token) override;

  // Grows in call order and is not cleared by this class, so a test with several phases on one
  // object finds the earlier phases' entries first unless it clears the vector itself.
  std::vector<std::string> calls;
  // Borrowed, not owned: the vector must outlive the last call noted through this object. Null
  // leaves `calls` as the only log.
  std::vector<std::string>* journal = nullptr;  // when set, every call is also noted there
  // The journal is written first because it takes a copy, while `calls` then takes the string
  // itself by move. In the opposite order the journal would receive a moved-from string.
  void note(std::string call) {
    if (journal) journal->push_back(call);
    calls.push_back(std::move(call));
  }
  // Starts as a default-constructed resolution, not as an error, so a test that needs a failed
  // read has to assign one.
  ChainRead<registration::CommitmentResolution> by_commitment =
      registration::CommitmentResolution{};
  // No hits until a test sets some. It is kept apart from `registrations`, which has the same
  // type, so a lookup by address and the history can differ within one test.
  ChainRead<Hits> by_address = Hits{};
  // The zero is spelled as uint64_t because a bare 0 is an int and would need a conversion to
  // become the read's value type.
  ChainRead<uint64_t> balance = uint64_t{0};
  ChainRead<Hits> registrations = Hits{};
  ChainRead<messenger_onchain_pay::client::HistoryPage> payments =
      messenger_onchain_pay::client::HistoryPage{};
  ChainRead<messenger_gateway_client::RelayList> relays = messenger_gateway_client::RelayList{};
};

// One flag switches the whole class between success and failure, instead of one scripted answer
// per method. The methods have three different result types, so the shared helper `outcome` fits
// as it stands only those returning messaging::Result<void>.
class ScriptedDevices final : public DeviceService {
 public:
  messaging::Result<void> md_register(messenger_store::EncryptedDb&, std::string_view relay,
                                      const TransportConfig&, std::stop_token) override;
  // Success here carries a size_t, so `outcome`, whose success carries nothing, cannot be returned
  // directly.
  messaging::Result<size_t> md_sync(messenger_store::EncryptedDb&, const messaging::HistoryKey&,
                                    std::string_view relay, const TransportConfig&,
                                    std::stop_token) override;
  messaging::Result<void> publish_device_prekeys(messenger_store::EncryptedDb&,
                                                 std::string_view relay, const TransportConfig&,
                                                 std::stop_token) override;
  // The error of this call and of publish_device_list is a plain string, not a MessagingError, so
  // a failure has to be given as text.
  base::Result<void, std::string> link_self_into_device_list(messenger_store::EncryptedDb&,
                                                             std::string_view relay,
                                                             const TransportConfig&,
                                                             std::stop_token) override;
  base::Result<void, std::string> publish_device_list(messenger_store::EncryptedDb&,
                                                      std::string_view relay,
                                                      const TransportConfig&,
                                                      std::stop_token) override;

  std::vector<std::string> calls;
  // Pointed at the same vector as another service's journal, it yields one merged list: a chain
  // read followed by a device call appears there in that order, while each object's `calls` shows
  // just its own half.
  std::vector<std::string>* journal = nullptr;  // when set, every call is also noted there
  void note(std::string call) {
    if (journal) journal->push_back(call);
    calls.push_back(std::move(call));
  }
  bool fail = false;  // every call fails
  size_t synced = 0;

 private:
  // Reads the flag at the moment of the call, so a test may flip `fail` between two calls and get
  // a failure followed by a success.
  messaging::Result<void> outcome() const {
    // Inside this class a bare `fail` is the bool member, which is why the function that builds
    // the error is written with its namespace.
    if (fail)
      return base::fail(messaging::MessagingError::relay(
          messenger_relay_client::RelayClientError::Kind::RelayUnavailable));
    return base::ok();
  }
};

// Combines fixed answers with a hook and a queue: a broadcast can run test code midway, and
// control deliveries can be given a different result each time.
class ScriptedMls final : public MlsService {
 public:
  MlsStep<CreatedMlsGroup> create_group(messenger_store::EncryptedDb&, std::string_view name,
                                        std::span<const MlsInvitee> invitees) override;
  MlsStep<MlsAppMessage> seal_app_message(messenger_store::EncryptedDb&, std::string_view group_id,
                                          std::string_view text) override;
  MlsStep<std::vector<ControlDelivery>> remove_member(messenger_store::EncryptedDb&,
                                                      std::string_view group_id,
                                                      std::string_view mailbox) override;
  // Ignores the group id, so all groups share one epoch, and notes no call: a test cannot find
  // epoch queries in `calls` or `journal`.
  std::optional<uint64_t> epoch(messenger_store::EncryptedDb&, std::string_view) override {
    return group_epoch;
  }
  // The store and the stop token are what `during_broadcast` takes as arguments, so a test can
  // change the store or watch for a stop while the broadcast is still running.
  messaging::Result<std::vector<messaging::ChatStatus>> broadcast(
      messenger_store::EncryptedDb& db, std::string_view relay, const TransportConfig&,
      base::ByteView payload, std::span<const std::string> recipients, std::string_view message_id,
      std::stop_token stop) override;
  messaging::Result<messaging::ChatStatus> deliver_control(messenger_store::EncryptedDb&,
                                                           const messaging::HistoryKey&,
                                                           std::string_view, const TransportConfig&,
                                                           const ControlDelivery& delivery,
                                                           std::string_view own_mailbox,
                                                           std::stop_token) override;

  std::vector<std::string> calls;
  std::vector<std::string>* journal = nullptr;  // when set, every call is also noted there
  void note(std::string call) {
    if (journal) journal->push_back(call);
    calls.push_back(std::move(call));
  }
  // Unset is different from an empty string: only nullopt means that no refusal was scripted.
  std::optional<std::string> refusal;
  // What every recipient of a broadcast gives, unless `taken_by` names those that take it.
  messaging::Result<messaging::ChatStatus> broadcast_outcome =
      messaging::ChatStatus::AcceptedByRelay;
  // Unset and empty differ. With nullopt `broadcast_outcome` stands for every recipient, whereas
  // an empty list names nobody as taking the message.
  std::optional<std::vector<std::string>> taken_by;
  // Holds owned bytes because the payload arrives as a view, which is not guaranteed to stay valid
  // after the call returns.
  std::vector<base::Bytes> broadcast_payloads;  // what each broadcast carried
  // Set it to nullopt to script a group that has no epoch to report.
  std::optional<uint64_t> group_epoch = 1;      // what seal and epoch answer
  // Runs inside the broadcast, with the worker's store and the race's token.
  std::function<void(messenger_store::EncryptedDb&, std::stop_token)> during_broadcast;
  // Scripted in delivery order, with the front entry next. With two entries queued, the first two
  // deliveries get those results and a third is accepted.
  std::deque<messaging::Result<messaging::ChatStatus>> control_outcomes;  // then: accepted
};

// Staking and deregistering share the single `outcome` field, so a test that wants them to end
// differently has to change it between the two calls.
class ScriptedStakes final : public RelayStakeService {
 public:
  StakeOutcome stake_and_broadcast_failover(messenger_store::EncryptedDb&,
                                            std::span<const std::string> gateways,
                                            const TransportConfig&, std::string_view network,
                                            std::stop_token) override;
  StakeOutcome dereg_and_broadcast_failover(messenger_store::EncryptedDb&,
                                            std::span<const std::string> gateways,
                                            const TransportConfig&, std::string_view network,
                                            std::stop_token) override;
  std::vector<std::string> calls;
  std::vector<std::string>* journal = nullptr;  // when set, every call is also noted there
  void note(std::string call) {
    if (journal) journal->push_back(call);
    calls.push_back(std::move(call));
  }
  // Starts as a completed broadcast. The first string is "ab" plus 62 zeros, 64 characters that
  // are all hex digits, and the second is the gateway-like text a test can compare against.
  StakeOutcome outcome = StakeBroadcast{"ab" + std::string(62, '0'), "https://gw"};
};

// Both operations return a result without a value, so a single flag is enough to script them, and
// `calls` tells which of them was asked for.
class ScriptedOwnMailbox final : public OwnMailboxService {
 public:
  messaging::Result<void> publish_prekeys(messenger_store::EncryptedDb&, std::string_view relay,
                                          const TransportConfig&, std::string_view mailbox,
                                          std::stop_token) override;
  messaging::Result<void> cover_ping(messenger_store::EncryptedDb&, std::string_view relay,
                                     const TransportConfig&, std::string_view own_mailbox,
                                     std::stop_token) override;
  std::vector<std::string> calls;
  std::vector<std::string>* journal = nullptr;  // when set, every call is also noted there
  void note(std::string call) {
    if (journal) journal->push_back(call);
    calls.push_back(std::move(call));
  }
  // Stays as set until the test changes it; it is not a one-time failure that clears itself after
  // a call.
  bool fail = false;
};

}  // namespace messenger_app::runtime::testing
