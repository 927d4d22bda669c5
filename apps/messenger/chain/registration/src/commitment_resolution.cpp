/*
 * Looks a registration up by its commitment at one gateway and confirms it, keeping three outcomes
 * apart: a resolution, a refusal text and a cancelled call. The lookup runs first, and
 * confirmation is asked for only once its answer is accepted. Each error is turned into text for
 * the user here.
 */
#include "messenger_app/registration/commitment_resolution.h"

#include "base/placeholder.h"

namespace messenger_app::registration {

base::Result<std::vector<gw::RegistrationHit>, std::string> vouched_commitment_hits(
    const gw::GatewayClient& client, std::string_view commitment, std::stop_token stop) {
  auto lookup = client.lookup_commitment(commitment, std::move(stop));
  if (!lookup) return base::fail(gw::debug(lookup.error()));
  // An empty answer is accepted only with this one answer type; with another it becomes an error,
  // so that a gateway's silence is not read as "not registered". Hits pass whatever the type.
  if (lookup->hits.empty() && lookup->completeness.answer_type != gw::kUnprovenAbsence) {
    return base::fail(base::with_value(
        "шлюз не ручается за пустой ответ ({}): регистрация не проверена — это не «не найдено», "
        "повторите",
        lookup->completeness.answer_type));
  }
  return std::move(lookup->hits);
}

std::optional<base::Result<CommitmentResolution, std::string>> resolve_by_commitment(
    const GatewayClientFor& client_for, std::string_view base, std::string_view commitment,
    std::stop_token stop) {
  using Outcome = base::Result<CommitmentResolution, std::string>;
  if (stop.stop_requested()) return std::nullopt;
  auto client = client_for(base);
  if (!client) return Outcome(base::fail(gw::debug(client.error())));

  if (stop.stop_requested()) return std::nullopt;
  auto hits = vouched_commitment_hits(*client, commitment, stop);
  // Checked before the result is looked at, so an error caused by the stop itself is reported as
  // cancelled and not as a gateway failure.
  if (stop.stop_requested()) return std::nullopt;
  if (!hits) return Outcome(base::fail(std::move(hits).error()));

  auto confirmed = client->resolve_and_confirm_by_commitment(commitment, stop);
  if (stop.stop_requested()) return std::nullopt;
  if (!confirmed) {
    const gw::GatewayError& error = confirmed.error();
    // A failed read says nothing about the registration, so its text asks for a repeat; other
    // errors get the gateway's refusal text.
    if (error.is_retryable_read()) {
      return Outcome(base::fail(base::with_value(
          "шлюз недоступен ({}): регистрация не проверена — это не «не найдено», повторите",
          gw::debug(error))));
    }
    return Outcome(base::fail(gateway_refusal_ru(error)));
  }
  return Outcome(CommitmentResolution{std::move(hits).value(), std::move(confirmed).value()});
}

}  // namespace messenger_app::registration
