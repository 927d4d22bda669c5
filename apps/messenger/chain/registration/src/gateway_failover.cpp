/*
 * Reads network parameters, relay lists and the name price ladder from gateways, and turns gateway
 * errors into Russian text for the user. The three failover reads wrap one client call in
 * gateway_read_attempt and hand that to gateway_failover with the targets. The worker's relay read
 * asks a single gateway instead and reports cancellation apart from failure. The caller's stop
 * token goes into each request.
 */
#include "messenger_app/registration/gateway_failover.h"

#include "base/placeholder.h"
#include "messenger_gateway_client/chain_profiles.h"

namespace messenger_app::registration {
namespace {

using Kind = gw::GatewayError::Kind;

// Shortens the first accepted genesis to 16 hex digits, which stand for 8 bytes. With no accepted
// profile it gives the summary text, since front() on an empty list is undefined.
std::string accepted_genesis_prefix() {
  const auto& accepted = gw::chain_profiles().accepted();
  if (accepted.empty()) return gw::accepted_genesis_summary();
  return accepted.front().genesis_hex.substr(0, 16);
}

}  // namespace

// The kinds with a text of their own keep the kind's name in square brackets at its end, so a
// message on screen can be traced to its error. The rest end in gw::debug.
std::string gateway_refusal_ru(const gw::GatewayError& error) {
  switch (error.kind()) {
    case Kind::Status:
      // Other status codes leave the switch for the debug text. 404 is explained because it could
      // be misread as an answer that the registration or transaction does not exist.
      if (error.status_code() != 404) break;
      return base::with_value(
          "{}: это НЕ ответ «не найдено» — отсутствия (ни регистрации, ни транзакции) шлюз не "
          "назвал, по существу он не ответил, и проверка не состоялась. Проверьте адрес шлюза во "
          "вкладке «Сеть» [Status(404)]",
          "шлюз ответил 404 и не назвал причину");
    case Kind::NotInBlock:
      return base::with_value(
          "{}: шлюз знает транзакцию, но она ещё не в блоке — доказательства включения пока нет; "
          "спросите снова после следующего блока [NotInBlock]",
          "в мемпуле, ждём блока");
    case Kind::ChainMismatch:
      return base::with_value(
          "шлюз объявил ДРУГУЮ СЕТЬ, чем эта сборка: {}. Ни один рабочий запрос к нему не       "
          "       отправлен. Смените адрес шлюза во вкладке «Сеть». [ChainMismatch]",
          "сборка принимает [\"testnet\", \"test\"]");
    case Kind::GenesisMismatch:
      return base::with_value(
          "шлюз стоит на ДРУГОЙ ЦЕПИ: genesis, который он назвал, не тот, что вкомпилирован     "
          "             в эту сборку ({}). Ни один рабочий запрос к нему не отправлен.            "
          "      Смените адрес шлюза во вкладке «Сеть». [GenesisMismatch]",
          base::with_value("эта сборка принимает только цепь с genesis {}…",
                           accepted_genesis_prefix()));
    case Kind::RetiredChain:
      return base::with_value(
          "шлюз стоит на ЦЕПИ {}, которую заменил сброс тестнета 0.3.0: эта сборка с ней не "
          "работает. Ни один рабочий запрос к нему не отправлен. Шлюз ещё не перешёл на 0.3.0, "
          "либо адрес устарел. Смените адрес шлюза во вкладке «Сеть». [RetiredChain]",
          error.fixed_text());
    case Kind::TavidLadderRefused:
      // The refusal may be null, and then the braces are filled with empty text.
      return base::with_value(
          "шлюз прислал лестницу цен имени, по которой клиент не платит: {}. Ни одна транзакция "
          "не построена. [TavidLadderRefused]",
          error.ladder_refusal() ? display(*error.ladder_refusal()) : std::string());
    default:
      break;
  }
  return gw::debug(error);
}

std::string every_gateway_unavailable(size_t count, std::string_view last_failure) {
  return "шлюзы недоступны: ни один из " + std::to_string(count) +
         " не ответил по существу (нет ответа или отказ сервера) — последний " +
         std::string(last_failure);
}

base::Result<std::pair<gw::NetworkParams, std::string>, std::string> network_params_failover(
    std::span<const std::string> targets, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  // The lambdas capture transport and stop by reference, so they must not outlive this call.
  return gateway_failover<gw::NetworkParams>(targets, [&](const std::string& target) {
    return gateway_read_attempt<gw::NetworkParams>(
        target, transport,
        [&](const gw::GatewayClient& client) { return client.network_params(stop); });
  });
}

base::Result<std::pair<gw::RelayList, std::string>, std::string> network_relays_failover(
    std::span<const std::string> targets, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop) {
  return gateway_failover<gw::RelayList>(targets, [&](const std::string& target) {
    return gateway_read_attempt<gw::RelayList>(
        target, transport,
        [&](const gw::GatewayClient& client) { return client.network_relays(stop); });
  });
}

base::Result<std::pair<gw::tavid_ladder::TavidLadder, std::string>, std::string>
tavid_ladder_failover(std::span<const std::string> targets,
                      const messenger_relay_client::TransportConfig& transport,
                      std::stop_token stop) {
  using gw::tavid_ladder::TavidLadder;
  // Checks the status before the body, so an error page is not parsed as a ladder. A 404 becomes
  // Status(404), a case gateway_refusal_ru has a text for.
  const auto read =
      [&](const gw::GatewayClient& client) -> base::Result<TavidLadder, gw::GatewayError> {
    http::Response response = TRY(client.get(client.base() + "/tavid/ladder", stop));
    if (response.status() < 200 || response.status() > 299)
      return base::fail(gw::GatewayError::status(uint16_t(response.status())));
    base::Bytes body = TRY(client.read_capped_body(std::move(response)));
    auto ladder = TavidLadder::from_wire(body);
    // The reason for the refusal travels inside the gateway error, where gateway_refusal_ru takes
    // it out through ladder_refusal().
    if (!ladder)
      return base::fail(gw::GatewayError::tavid_ladder_refused(std::move(ladder).error()));
    return std::move(ladder).value();
  };
  return gateway_failover<TavidLadder>(targets, [&](const std::string& target) {
    return gateway_read_attempt<TavidLadder>(target, transport, read);
  });
}

WorkerRelayListRead worker_relay_list_read(std::string_view base,
                                           const messenger_relay_client::TransportConfig& transport,
                                           std::stop_token stop) {
  // Checked first, so that a stop raised beforehand costs neither a client nor a request.
  if (stop.stop_requested()) return relay_list_reads::Cancelled{};
  auto client = first_contact::gateway_client(base, transport);
  if (!client) return relay_list_reads::Failed{gw::debug(client.error())};
  auto relays = client->network_relays(stop);
  // A raised stop wins over whatever the aborted request left behind.
  if (stop.stop_requested()) return relay_list_reads::Cancelled{};
  if (!relays) return relay_list_reads::Failed{gw::debug(relays.error())};
  return std::move(relays).value();
}

}  // namespace messenger_app::registration
