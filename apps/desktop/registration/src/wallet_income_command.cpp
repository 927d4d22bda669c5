/*
 * Reads the wallet's income from the configured gateways. What the request needs is collected
 * under the state lock, the request runs with the lock released, and the gateway that answered is
 * noted afterwards.
 */
#include "app_lib/registration/wallet_income_command.h"

#include <filesystem>
#include <vector>

#include "app_lib/app_state.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/registration/wallet_gateway_note.h"
#include "app_lib/unlock_steps.h"
#include "messenger_app/face/registration.h"

namespace app_lib {
namespace face = messenger_app::face;

base::Result<face::WalletIncome, std::string> wallet_income(AppState& state,
                                                            std::optional<uint32_t> limit) {
  auto lease = TRY(begin_network_operation(state));
  std::string address;
  std::vector<std::string> targets;
  messenger_app::face::TransportConfig transport;
  std::filesystem::path profile_dir;
  face::Wallet* wallet = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    wallet = &backend->face().wallet();
    address = TRY(worded(wallet->payment_receive_address(*backend->db, profile_network(*backend))));
    targets = backend->face().registration().gateway_targets(*backend->db);
    transport = backend->request_transport();
    profile_dir = backend->profile_dir;
  }
  auto income = wallet->wallet_income(targets, transport, address, limit);
  if (!income) return refuse(income.error());
  // The note takes the state lock itself, so it runs outside the block above. The directory saved
  // there ties it to the profile the request began with, and the note is dropped if that profile
  // is no longer open.
  note_wallet_gateway(state, profile_dir, income->gateway);
  return std::move(income->income);
}

}  // namespace app_lib
