/*
 * Prices a name before it is paid for. The gate gets a price through the gateway failover, then
 * asks the gateway that answered whether the name is already held. The price for a payment skips
 * that index question and instead asks again, with pauses, while a demand epoch boundary is
 * reported ahead, giving up once the next pause would pass the wait limit. These calls block their
 * thread, so the quote command goes through the blocking pool.
 */
#include <chrono>
#include <thread>

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "app_lib/profile_gateways.h"
#include "app_lib/registration/tavid_claim_commands.h"
#include "app_lib/registration/tavid_lookup_commands.h"

namespace app_lib {
namespace {

base::Result<messenger_app::face::TavidNameQuote, std::string> price_once(
    messenger_app::face::Registration& registration, std::span<const std::string> targets,
    std::string_view name, const messenger_app::face::TransportConfig& transport) {
  // The name and the gateway list are checked first, so a refusal of either means no price is
  // requested.
  TRY(worded(registration.check_tavid_name(name)));
  if (targets.empty()) return base::fail(std::string(kNoGatewayForPrice));
  // The request carries the length, not the name; size() counts bytes, so "alice" asks for 5.
  return worded(registration.tavid_name_price_failover(targets, transport, int64_t(name.size())));
}

// A name the chain's index already holds is not offered for a claim: its commit and reveal would
// be paid for a name that stays with its first owner. An index that does not answer (a gateway
// that keeps none) leaves the claim as the price allows it.
base::Result<void, std::string> refuse_taken_name(
    messenger_app::face::Registration& registration, std::string_view gateway,
    std::string_view name, const messenger_app::face::TransportConfig& transport) {
  auto answer = registration.ask_tavid_name_index(gateway, name, transport);
  if (!answer || !answer->hit) return {};
  return base::fail("имя «" + answer->hit->name + "» уже занято: его раскрыли в блоке " +
                    std::to_string(answer->hit->height) + " — выберите другое имя");
}

// The first height of the next demand epoch (epochs begin at 1440 k + 1) above `height`.
int64_t next_epoch_boundary(int64_t height) {
  constexpr int64_t kEpoch = 1440;
  if (height < 1) return 1;
  // Integer division finds the epoch: height 1440 gives 1439 / 1440 = 0, so 1441; height 1441
  // gives 1440 / 1440 = 1, so 2881.
  return (height - 1) / kEpoch * kEpoch + kEpoch + 1;
}

}  // namespace

// Returns the price with the gateway that named it. The index question goes to that same gateway,
// before its address is moved into the pair.
base::Result<std::pair<TavidNamePrice, std::string>, std::string> tavid_price_gate(
    messenger_app::face::Registration& registration, std::span<const std::string> targets,
    std::string_view name, const messenger_app::face::TransportConfig& transport) {
  auto quote = TRY(price_once(registration, targets, name, transport));
  TRY(refuse_taken_name(registration, quote.target, name, transport));
  return std::pair(quote.price, std::move(quote.target));
}

base::Result<TavidNamePrice, std::string> tavid_price_for_payment(
    messenger_app::face::Registration& registration, std::span<const std::string> targets,
    std::string_view name, const messenger_app::face::TransportConfig& transport,
    const PriceWait& wait) {
  TRY(worded(registration.check_tavid_name(name)));
  // The clock and the sleep can be supplied through `wait`; when unset, the steady clock and a
  // real sleep are used.
  const auto now = [&] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
  const auto start = now();
  for (;;) {
    // A failure to price ends the wait at once; only the boundary flag leads to another round.
    auto priced = TRY(price_once(registration, targets, name, transport));
    if (!priced.demand_epoch_boundary_ahead) return priced.price;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
    // The next pause must fit within the limit. With a step of 5 s, a limit of 12 s and instant
    // answers, prices are asked at 0, 5 and 10 s, then 10 + 5 > 12 refuses. Time spent in requests
    // counts too.
    if (waited + wait.step > wait.limit) {
      // A price of height 1438 gives boundary 1441, and the text says to retry after block 1440.
      const int64_t boundary = next_epoch_boundary(priced.price.price_height);
      return base::fail("граница эпохи спроса: цена имени может измениться на высоте " +
                        std::to_string(boundary) + ", а шлюз всё ещё называет цену высоты " +
                        std::to_string(priced.price.price_height) +
                        " — оплата отложена, повторите после блока " +
                        std::to_string(boundary - 1));
    }
    if (wait.sleep) {
      wait.sleep(wait.step);
    } else {
      std::this_thread::sleep_for(wait.step);
    }
  }
}

base::Result<TavidQuoteOut, std::string> quote_tavid_name(AppState& state, std::string_view name) {
  auto lease = TRY(begin_network_operation(state));
  auto gateways = profile_gateways(state);
  // A profile without gateways is refused inside the gate, by price_once.
  auto [price, target] =
      TRY(tavid_price_gate(*gateways.registration, gateways.targets, name, gateways.transport));
  note_answering_gateway(state, target);
  return TavidQuoteOut{.name = std::string(name),
                       .length = uint64_t(price.name_length),
                       .tier = price.tier_position,
                       .price_atoms = price.price_sat,
                       .tier_price_atoms = price.tier_price_sat,
                       .era_base_atoms = price.era_base_sat,
                       .demand_bp = uint64_t(price.demand_multiplier_bp),
                       .miner_share_atoms = price.miner_share_sat,
                       .relay_pool_share_atoms = price.relay_pool_share_sat,
                       .price_height = price.price_height,
                       .tip_height = price.current_height,
                       .term_blocks = price.term_blocks};
}

base::Result<TavidQuoteOut, std::string> tavid_quote_name(const AppHandle& app,
                                                          std::string_view name) {
  return on_blocking_pool(app, "tavid_quote_name",
                          [name](AppState& state) { return quote_tavid_name(state, name); });
}

}  // namespace app_lib
