#include "app_lib/registration/payment_history_audit.h"

#include <algorithm>
#include <set>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/unlock_steps.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

namespace face = messenger_app::face;
namespace client = messenger_onchain_pay::client;

PaymentHistoryAudit audit_of_page(const client::HistoryPage& page) {
  PaymentHistoryAudit audit;
  audit.measured = true;
  audit.accepted = page.accepted.size();
  audit.refused_count = page.refused.size();
  audit.returned = audit.accepted + audit.refused_count;
  audit.refusals = face::history_refusal_tally(page.refused);
  audit.unverified = uint64_t(std::count_if(page.accepted.begin(), page.accepted.end(),
                                            [](const auto& row) { return row.unverified; }));
  return audit;
}

uint32_t audit_page_size(std::optional<uint32_t> limit) {
  return std::clamp<uint32_t>(limit.value_or(face::kMaxHistoryPage), 1, face::kMaxHistoryPage);
}

base::Result<PaymentHistoryAudit, std::string> audit_payment_history(
    face::Wallet& wallet, const face::PaymentSeed& seed, std::string_view primary_gateway,
    std::string_view network_label, const messenger_relay_client::TransportConfig& transport,
    std::optional<uint32_t> limit, std::stop_token stop) {
  if (base::trim(primary_gateway).empty())
    return base::fail(std::string(face::kNoGatewayConfigured));
  uint32_t page_size = audit_page_size(limit);

  auto collected =
      wallet.collect_utxos_typed(seed, primary_gateway, transport, network_label, stop);
  if (!collected) {
    if (!face::means_empty_account(collected.error()))
      return base::fail(face::display(collected.error()));
    PaymentHistoryAudit unmeasured;
    unmeasured.unmeasured_reason = face::display(collected.error());
    return unmeasured;
  }

  std::set<std::string> funded;
  for (const auto& utxo : collected->utxos) funded.insert(face::hex(utxo.script));
  std::vector<std::string> scripts(funded.begin(), funded.end());
  auto page = collected->client.fetch_history_checked(scripts, page_size, 0, std::move(stop));
  if (!page) return base::fail(client::debug(page.error()));
  return audit_of_page(*page);
}

base::Result<PaymentHistoryAudit, std::string> payment_history_audit(
    AppState& state, std::optional<uint32_t> limit) {
  auto lease = TRY(begin_network_operation(state));
  std::optional<face::PaymentSeed> seed;
  std::string primary, network;
  messenger_relay_client::TransportConfig transport;
  face::Wallet* wallet = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    wallet = &backend->face().wallet();
    seed = TRY(wallet->payment_seed(*backend->db));
    primary = backend->face().registration().load_gateway(*backend->db).url;
    network = profile_network(*backend);
    transport = backend->relay_target().transport;
  }
  return audit_payment_history(*wallet, *seed, primary, network, transport, limit);
}

}  // namespace app_lib
