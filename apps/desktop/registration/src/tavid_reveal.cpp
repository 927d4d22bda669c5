/*
 * Reveals a claimed name and pays its price. The inputs are gathered under the state lock, which
 * is released before the wallet's work starts; the network lease is held from the first step to
 * the return. The wallet is asked first whether this commitment has an earlier reveal to send
 * again. Only without one is the gateway's current price read, held against the confirmed one and
 * paid.
 */
#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/payment_password.h"
#include "app_lib/registration/open_payments.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "messenger_app/face/registration.h"
#include "tavid_payment.h"

namespace app_lib {
namespace {

namespace face = messenger_app::face;

// The password check runs first, so its refusal wins over "locked". The guard lives only for this
// call, and the inputs it returns are used after the lock is gone.
base::Result<TicketPaymentInputs, std::string> reveal_inputs(
    AppState& state, const std::optional<std::string>& password) {
  auto backend = state.lock();
  TRY(verify_payment_password(*backend, password));
  if (!backend->db) return base::fail(std::string("locked"));
  return ticket_payment_inputs(*backend);
}

}  // namespace

base::Result<TavidRevealOut, std::string> reveal_tavid_name(
    AppState& state, std::string_view commitment_hex, const std::optional<std::string>& password,
    uint64_t confirmed_price_atoms, const PriceWait& wait) {
  auto lease = TRY(begin_network_operation(state));
  TicketPaymentInputs in = TRY(reveal_inputs(state, password));
  OpenPaymentProfile profile(state, in.profile_dir);
  // The commitment as the interface hands it back, unchanged: another spelling names no ticket.
  // A reveal signed earlier without a clear answer is sent again, never paid a second time.
  auto start =
      TRY(worded(in.wallet->begin_tavid_reveal(profile, commitment_hex, in.network, in.transport)));
  const auto out = [](face::TavidRevealSent sent) {
    return TavidRevealOut{std::move(sent.txid), sent.price_atoms, sent.price_height,
                          std::move(sent.name)};
  };
  // A resent reveal returns before the gateway and price checks, so it needs no configured gateway
  // and is not held against the confirmed price.
  if (start.resent) return out(std::move(*start.resent));
  if (in.targets.empty()) return base::fail(std::string(face::kNoGatewayConfigured));

  TavidNamePrice price =
      TRY(tavid_price_for_payment(*in.registration, in.targets, start.name, in.transport, wait));
  // Only a rise is refused. With 500 confirmed, a price of 500 or 400 goes on, while 501 stops
  // here, before the wallet's paying call is reached.
  if (price.price_sat > confirmed_price_atoms) {
    return base::fail("цена имени выросла с момента подтверждения: узел называет " +
                      std::to_string(price.price_sat) + " атомов на высоте " +
                      std::to_string(price.price_height) + ", подтверждено " +
                      std::to_string(confirmed_price_atoms) +
                      " — подтвердите новую сумму; ничего не подписано");
  }
  // The amount handed over is the price just read, not the confirmed ceiling, together with the
  // two heights that came with it.
  return out(TRY(worded(in.wallet->reveal_tavid_name(profile, commitment_hex,
                                                     {.price_atoms = price.price_sat,
                                                      .price_height = price.price_height,
                                                      .current_height = price.current_height},
                                                     in.network, in.transport))));
}

base::Result<TavidRevealOut, std::string> tavid_reveal_name(
    const AppHandle& app, std::string_view commitment_hex,
    const std::optional<std::string>& password, uint64_t confirmed_price_atoms) {
  return on_blocking_pool(app, "tavid_reveal_name", [&](AppState& state) {
    return reveal_tavid_name(state, commitment_hex, password, confirmed_price_atoms);
  });
}

}  // namespace app_lib
