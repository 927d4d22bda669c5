/*
 * Asks relays side by side how long they keep messages and folds the answers into one envelope
 * lifetime. Relays that fail or stay silent only drop out of the fold, so a usable lifetime
 * results even when none answers.
 */
#include "messenger_app/delivery/envelope_ttl.h"

#include <algorithm>

#include "messenger_app/delivery/fan_out.h"

namespace messenger_app::messaging {

uint64_t fold_announced_ttl(std::vector<uint64_t> announced) {
  uint64_t longest = 0;
  for (uint64_t ttl : announced) longest = std::max(longest, ttl);
  // No answers and answers of 0 alike give the maximum: {} and {0} yield 14 days, {0, 86400}
  // yields 86400, and anything above 14 days is cut to that.
  return longest == 0 ? kMaxEnvelopeTtlSecs : std::min(longest, kMaxEnvelopeTtlSecs);
}

std::vector<std::optional<uint64_t>> ask_announced_ttls(
    std::span<const messenger_relay_client::RelayClient* const> clients, std::stop_token stop,
    bool others_answered) {
  std::chrono::milliseconds hedge{0};
  // The largest hedge is taken so that the slowest transport is not cut short; no pointer may be
  // null.
  for (const auto* client : clients) hedge = std::max(hedge, client->hedge());
  // When other relays have answered already, the whole wait shrinks to the hedge if that is below
  // the deadline.
  return fan_out::ask_all_within_hedged<uint64_t>(
      clients.size(), others_answered ? std::min(hedge, kTtlQueryDeadline) : kTtlQueryDeadline,
      hedge,
      [&](size_t i, std::stop_token ask_stop) -> std::optional<uint64_t> {
        auto info = clients[i]->relay_info(std::move(ask_stop));
        if (!info.has_value()) return std::nullopt;
        return info->message_ttl_secs;
      },
      std::move(stop));
}

uint32_t relay_envelope_ttl_secs(std::span<const messenger_relay_client::RelayClient> clients,
                                 std::stop_token stop) {
  std::vector<const messenger_relay_client::RelayClient*> asked;
  asked.reserve(clients.size());
  for (const auto& client : clients) asked.push_back(&client);
  std::vector<uint64_t> announced;
  for (const auto& answer : ask_announced_ttls(asked, std::move(stop)))
    if (answer) announced.push_back(*answer);
  return uint32_t(fold_announced_ttl(std::move(announced)));
}

}  // namespace messenger_app::messaging
