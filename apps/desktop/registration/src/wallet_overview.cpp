/*
 * Collects the wallet's network, address, balances and registration prices in one call. Database
 * reads come first under the state lock; the gateway requests follow with the lock released. A
 * failed balance read or recheck does not fail the overview: the first becomes a reason in the
 * result, the second a log line. A locked profile, a failed seed or address read, or an address
 * mismatch does end it.
 */
#include "app_lib/registration/wallet_overview.h"

#include <filesystem>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/registration/wallet_gateway_note.h"
#include "app_lib/unlock_steps.h"
#include "base/log.h"
#include "messenger_app/face/registration.h"

namespace app_lib {

namespace face = messenger_app::face;

base::Result<WalletOverview, std::string> wallet_overview(AppState& state) {
  auto lease = TRY(begin_network_operation(state));
  WalletOverview overview;
  // Optional only because it is declared before the block that fills it. Code after the block is
  // reached only with a seed set, so the dereferences below hold.
  std::optional<face::PaymentSeed> seed;
  std::vector<std::string> targets;
  messenger_app::face::TransportConfig transport;
  std::filesystem::path profile_dir;
  face::Wallet* wallet = nullptr;
  face::Registration* registration = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    wallet = &backend->face().wallet();
    overview.network = profile_network(*backend);
    overview.receive_address =
        TRY(worded(wallet->payment_receive_address(*backend->db, overview.network)));
    seed = TRY(worded(wallet->payment_seed(*backend->db)));
    registration = &backend->face().registration();
    targets = registration->gateway_targets(*backend->db);
    transport = backend->request_transport();
    profile_dir = backend->profile_dir;
  }

  std::optional<uint64_t> balance;
  // This text stays the reason when there are no targets; a failed read replaces it.
  std::string balance_error(face::kNoGatewayConfigured);
  std::optional<std::string> answered;
  if (!targets.empty()) {
    auto read = wallet->balance_with_failover(*seed, targets, transport, overview.network);
    if (read) {
      balance = read->first;
      answered = read->second;
    } else {
      balance_error = page_refusal(read.error());
    }
    auto prices = read_live_reg_prices(*registration, targets, transport);
    overview.reg_price_live = prices.prices;
    // The price read comes second, so its gateway replaces the one that answered the balance. If
    // no gateway gave prices, the balance's gateway is kept.
    if (prices.answered_by) answered = prices.answered_by;
  }
  if (answered) note_wallet_gateway(state, profile_dir, *answered);
  // A wallet read settles what it can of the payments still waiting for a clear answer; the
  // overview answers all the same.
  if (auto rechecked =
          recheck_open_payments(state, profile_dir, *seed, overview.network, transport);
      !rechecked)
    base::diag("wallet", "open payments not rechecked: " + rechecked.error());

  auto sides = wallet->wallet_sides(*seed, overview.network, balance, balance_error);
  if (!sides) return refuse(sides.error());
  // The address read through the database and the one reached through the seed must agree and not
  // be empty. Otherwise the balance could be shown beside an address it does not belong to.
  if (overview.receive_address.empty() || overview.receive_address != sides->transparent_address)
    return base::fail(std::string(kWalletKeyBasesDiffer));
  overview.balance_sat = sides->transparent_balance;
  overview.balance_error = std::move(sides->transparent_error);
  overview.private_balance_sat = sides->shielded_balance;
  overview.private_balance_reason = std::move(sides->shielded_reason);
  return overview;
}

}  // namespace app_lib
