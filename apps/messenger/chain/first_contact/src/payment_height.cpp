/*
 * Turns the tip a payment server reports into a height backed by headers this device has proven.
 * The stored header memory is loaded, a gateway walk extends it towards the reported height, and
 * it is written back before the result is judged. That memory is the shared state: the walk fills
 * it, and both the save and the closing checks read it.
 */
#include "messenger_app/first_contact/payment_height.h"

#include <algorithm>

#include "messenger_app/chain_heights/payment_header_height.h"
#include "messenger_app/first_contact/chain_handshake.h"
#include "messenger_gateway_client/gateway_error.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;

base::Result<uint32_t, std::string> verified_payment_height(
    std::string_view gateway_base, std::string_view network, messenger_store::EncryptedDb& db,
    const TransportConfig& transport, const messenger_onchain_pay::client::PayServerInfo& info,
    std::stop_token stop, const PaymentHeightChain& chain) {
  const auto& accepted = chain.profiles.accepted();
  const auto genesis =
      genesis_internal_from_display(accepted.empty() ? "" : accepted.front().genesis_hex);
  if (!genesis) return base::fail(std::string("D-537: invalid pinned genesis"));

  const auto memory = stored_proven_headers(db, *genesis, chain.fresh_headers);
  const auto earlier_floor = memory->highest_verified_height();
  // Refused before a gateway client is built: with a stored floor of 900, a server tip of 899
  // fails here and 900 goes on.
  if (earlier_floor && info.tip_height() < *earlier_floor) {
    return base::fail(
        std::string("D-537: шлюз отстаёт от уже проверенной цепи; синхронизируйте заголовки"));
  }

  auto client = gateway_client(gateway_base, transport);
  if (!client) return base::fail("D-537: " + gw::debug(client.error()));
  client->with_chain(std::string(network), *genesis).with_profiles(chain.profiles);

  const uint64_t proven = TRY(verified_tip_at(*client, info.best_height, *memory, stop));
  if (stop.stop_requested()) return base::fail(std::string("D-537: проверка высоты остановлена"));
  // Saved before the checks below, so that a refusal keeps what the walk proved.
  TRY(keep_proven_headers_required(db, *memory));

  if (auto latest = memory->require_latest_verified_height(proven); !latest) {
    return base::fail("D-537: " +
                      gw::display(GatewayError::unverified_header_chain(latest.error())));
  }
  // The floor is the higher of the value before the walk and the value after the save, so it
  // cannot drop in between. An earlier 900 and a later 950 give 950; with neither, it stays empty.
  std::optional<uint64_t> known_floor = earlier_floor;
  if (const auto later_floor = memory->highest_verified_height()) {
    known_floor = std::max(known_floor.value_or(0), *later_floor);
  }
  return registration::require_payment_header_height(info, proven, known_floor);
}

}  // namespace messenger_app::first_contact
