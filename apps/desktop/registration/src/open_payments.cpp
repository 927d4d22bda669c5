#include "app_lib/registration/open_payments.h"

#include <map>
#include <vector>

#include "app_lib/app_state.h"
#include "base/clock.h"
#include "base/log.h"
#include "messenger_app/registration/registration_text.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_app/wallet/send_recheck.h"

namespace app_lib {
namespace {

namespace registration = messenger_app::registration;
namespace wallet = messenger_app::wallet;

base::Result<std::vector<wallet::SendRecord>, std::string> read_journal(
    AppState& state, const std::filesystem::path& profile_dir) {
  auto backend = state.lock();
  if (!backend->db || backend->profile_dir != profile_dir) return base::fail(std::string("locked"));
  return wallet::journalled_sends(*backend->db);
}

// What the gateway at `base` knows of the account, or why it could not be asked.
base::Result<wallet::GatewayView, std::string> gateway_view(
    std::string_view base, const registration::PaymentSeed& seed, std::string_view network,
    const messenger_relay_client::TransportConfig& transport) {
  auto pay_network = TRY(registration::pay_network(network));
  std::vector<std::string> scripts;
  for (const auto& address : TRY(registration::watched_addresses(seed.view(), pay_network)))
    scripts.push_back(registration::hex(address.script));
  auto door = registration::pay_client_door(base, transport);
  if (!door) return base::fail(messenger_onchain_pay::client::debug(door.error()));
  auto client = std::move(door).value().expect_network(std::string(network));
  return wallet::read_gateway_view(client, scripts);
}

}  // namespace

base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir,
    const registration::PaymentSeed& seed, std::string_view network,
    const messenger_relay_client::TransportConfig& transport) {
  std::vector<wallet::SendRecord> records = TRY(read_journal(state, profile_dir));
  std::map<std::string, std::vector<wallet::SendRecord*>> open_by_gateway;
  for (auto& record : records)
    if (wallet::is_open(record) && record.network == network)
      open_by_gateway[record.gateway].push_back(&record);

  for (auto& [gateway, open] : open_by_gateway) {
    auto view = gateway_view(gateway, seed, network, transport);
    if (!view) {
      base::diag("wallet", "open payments not rechecked at " + gateway + ": " + view.error());
      continue;
    }
    const uint64_t now = base::unix_seconds();
    for (auto* record : open) {
      auto next = wallet::rechecked_state(*record, *view, now);
      if (!next) continue;
      const std::string gateway_txid = *next == wallet::kSendSent && record->gateway_txid.empty()
                                           ? record->txid
                                           : record->gateway_txid;
      const std::string outcome =
          *next == wallet::kSendReleased ? std::string(wallet::kReleasedOutcome) : record->outcome;
      auto backend = state.lock();
      if (!backend->db || backend->profile_dir != profile_dir)
        return base::fail(std::string("locked"));
      TRY(wallet::settle_send(*backend->db, record->txid, *next, gateway_txid, outcome));
      record->state = std::string(*next);
    }
  }
  return wallet::held_coins(records);
}

}  // namespace app_lib
