#include "messenger_app/registration/device_list_swarm.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "messenger_app/delivery/fan_out.h"

namespace messenger_app::registration {

base::Result<DeviceList, std::string> fetch_device_list_over_swarm(
    std::span<const messenger_relay_client::RelayClient> clients, base::ByteView account_pubkey,
    std::stop_token stop) {
  using messenger_relay_client::RelayClientError;
  const std::string account_hex = base::to_hex(account_pubkey);
  std::chrono::milliseconds hedge{0};
  for (const auto& client : clients) hedge = std::max(hedge, client.hedge());
  // The swarm side by side, a relay still silent the hedge after another answered left: one cut
  // off costs the hedge, not its stall. A relay that answers without a list it may take (it has
  // none, or one that does not verify) has answered all the same. Each task writes only its own
  // failure.
  std::vector<std::string> failures(clients.size());
  const std::vector<std::optional<std::optional<DeviceList>>> lists =
      fan_out::ask_all_hedged<std::optional<DeviceList>>(
          clients.size(), 1, hedge,
          [&](size_t i, std::stop_token ask_stop) -> std::optional<std::optional<DeviceList>> {
            auto body = clients[i].fetch_device_list(account_hex, std::move(ask_stop));
            if (!body) {
              failures[i] = display(body.error());
              if (body.error().unanswered()) return std::nullopt;
              return std::optional<DeviceList>();
            }
            auto list = verify_device_list_bytes(*body, account_pubkey);
            if (!list) {
              failures[i] = std::move(list).error();
              return std::optional<DeviceList>();
            }
            return std::optional(std::move(list).value());
          },
          stop);
  if (stop.stop_requested()) {
    return base::fail(display(RelayClientError(RelayClientError::Kind::RelayUnavailable)));
  }
  std::string last_error = "device-list: no swarm member had it";
  std::optional<DeviceList> best;
  for (size_t i = 0; i < clients.size(); ++i) {
    if (!failures[i].empty()) last_error = failures[i];
    const DeviceList* list = lists[i] && *lists[i] ? &**lists[i] : nullptr;
    if (list && (!best || list->version > best->version)) best = *list;
  }
  if (best) return std::move(*best);
  return base::fail(std::move(last_error));
}

}  // namespace messenger_app::registration
