/*
 * Looks up a registration by its commitment at a gateway and turns refusals into Russian text for
 * the user. The lookup first collects the gateway's hits, then has the client resolve and confirm
 * the commitment, and returns both together. Throughout, an answer that proves nothing is kept
 * apart from "not found", and a stop request ends the work without any result.
 */
#include "messenger_app/registration/commitment_resolution.h"

#include "messenger_gateway_client/chain_profiles.h"

namespace messenger_app::registration {
namespace {

using Kind = gw::GatewayError::Kind;

// Replaces the first "{}" only. The text must contain one, because replace throws
// std::out_of_range when find comes back with npos.
std::string fill(std::string_view text, std::string_view value) {
  std::string out(text);
  out.replace(out.find("{}"), 2, value);
  return out;
}

std::string accepted_genesis_prefix() {
  const auto& accepted = gw::chain_profiles().accepted();
  // With no accepted profile there is no genesis to shorten, so the general summary is used.
  if (accepted.empty()) return gw::accepted_genesis_summary();
  return accepted.front().genesis_hex.substr(0, 16);
}

}  // namespace

std::string gateway_refusal_ru(const gw::GatewayError& error) {
  switch (error.kind()) {
    case Kind::Status:
      // Only 404 gets its own text; other status codes leave the switch and end in the debug form
      // below.
      if (error.status_code() != 404) break;
      return fill(
          "{}: это НЕ ответ «не найдено» — отсутствия (ни регистрации, ни транзакции) шлюз не "
          "назвал, по существу он не ответил, и проверка не состоялась. Проверьте адрес шлюза во "
          "вкладке «Сеть» [Status(404)]",
          "шлюз ответил 404 и не назвал причину");
    case Kind::NotInBlock:
      return fill(
          "{}: шлюз знает транзакцию, но она ещё не в блоке — доказательства включения пока нет; "
          "спросите снова после следующего блока [NotInBlock]",
          "в мемпуле, ждём блока");
    case Kind::ChainMismatch:
      return fill(
          "шлюз объявил ДРУГУЮ СЕТЬ, чем эта сборка: {}. Ни один рабочий запрос к нему не       "
          "       отправлен. Смените адрес шлюза во вкладке «Сеть». [ChainMismatch]",
          "сборка принимает [\"testnet\", \"test\"]");
    case Kind::GenesisMismatch:
      return fill(
          "шлюз стоит на ДРУГОЙ ЦЕПИ: genesis, который он назвал, не тот, что вкомпилирован     "
          "             в эту сборку ({}). Ни один рабочий запрос к нему не отправлен.            "
          "      Смените адрес шлюза во вкладке «Сеть». [GenesisMismatch]",
          fill("эта сборка принимает только цепь с genesis {}…", accepted_genesis_prefix()));
    case Kind::RetiredChain:
      // The chain's name comes from the error itself, not from this build's profiles.
      return fill(
          "шлюз стоит на ЦЕПИ {}, которую заменил сброс тестнета 0.3.0: эта сборка с ней не "
          "работает. Ни один рабочий запрос к нему не отправлен. Шлюз ещё не перешёл на 0.3.0, "
          "либо адрес устарел. Смените адрес шлюза во вкладке «Сеть». [RetiredChain]",
          error.fixed_text());
    case Kind::TavidLadderRefused:
      return fill(
          "шлюз прислал лестницу цен имени, по которой клиент не платит: {}. Ни одна транзакция "
          "не построена. [TavidLadderRefused]",
          error.ladder_refusal() ? display(*error.ladder_refusal()) : std::string());
    default:
      break;
  }
  return gw::debug(error);
}

base::Result<std::vector<gw::RegistrationHit>, std::string> vouched_commitment_hits(
    const gw::GatewayClient& client, std::string_view commitment, std::stop_token stop) {
  auto lookup = client.lookup_commitment(commitment, std::move(stop));
  if (!lookup) return base::fail(gw::debug(lookup.error()));
  // An empty list passes only when the gateway labels it as an unproven absence. Any other label
  // becomes an error, so that a weak answer is not taken for a missing registration. Lists with
  // hits pass whatever the label.
  if (lookup->hits.empty() && lookup->completeness.answer_type != gw::kUnprovenAbsence) {
    return base::fail(fill(
        "шлюз не ручается за пустой ответ ({}): регистрация не проверена — это не «не найдено», "
        "повторите",
        lookup->completeness.answer_type));
  }
  return std::move(lookup->hits);
}

// An empty optional means the work was stopped; otherwise the inner result holds the resolution or
// the error text.
std::optional<base::Result<CommitmentResolution, std::string>> resolve_by_commitment(
    const GatewayClientFor& client_for, std::string_view base, std::string_view commitment,
    std::stop_token stop) {
  using Outcome = base::Result<CommitmentResolution, std::string>;
  if (stop.stop_requested()) return std::nullopt;
  auto client = client_for(base);
  if (!client) return Outcome(base::fail(gw::debug(client.error())));

  if (stop.stop_requested()) return std::nullopt;
  auto hits = vouched_commitment_hits(*client, commitment, stop);
  // Checked before the result is examined, so an error that may only come from the stop itself is
  // not reported to the user.
  if (stop.stop_requested()) return std::nullopt;
  if (!hits) return Outcome(base::fail(std::move(hits).error()));

  auto confirmed = client->resolve_and_confirm_by_commitment(commitment, stop);
  if (stop.stop_requested()) return std::nullopt;
  if (!confirmed) {
    const gw::GatewayError& error = confirmed.error();
    // A read that may succeed later is reported as "not checked, try again"; other errors go
    // through the refusal texts.
    if (error.is_retryable_read()) {
      return Outcome(base::fail(
          fill("шлюз недоступен ({}): регистрация не проверена — это не «не найдено», повторите",
               gw::debug(error))));
    }
    return Outcome(base::fail(gateway_refusal_ru(error)));
  }
  return Outcome(CommitmentResolution{std::move(hits).value(), std::move(confirmed).value()});
}

}  // namespace messenger_app::registration
