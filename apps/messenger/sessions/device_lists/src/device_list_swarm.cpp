#include "messenger_app/registration/device_list_swarm.h"

#include <optional>

#include "base/encoding.h"

namespace messenger_app::registration {

base::Result<DeviceList, std::string> fetch_device_list_over_swarm(
    std::span<const messenger_relay_client::RelayClient> clients, base::ByteView account_pubkey,
    std::stop_token stop) {
  using messenger_relay_client::RelayClientError;
  std::string last_error = "device-list: no swarm member had it";
  std::optional<DeviceList> best;
  const std::string account_hex = base::to_hex(account_pubkey);
  for (const auto& client : clients) {
    if (stop.stop_requested()) {
      return base::fail(display(RelayClientError(RelayClientError::Kind::RelayUnavailable)));
    }
    auto body = client.fetch_device_list(account_hex, stop);
    if (!body) {
      last_error = display(body.error());
      continue;
    }
    auto list = verify_device_list_bytes(*body, account_pubkey);
    if (!list) {
      last_error = std::move(list).error();
      continue;
    }
    if (!best || list->version > best->version) best = std::move(list).value();
  }
  if (stop.stop_requested()) {
    return base::fail(display(RelayClientError(RelayClientError::Kind::RelayUnavailable)));
  }
  if (best) return std::move(*best);
  return base::fail(std::move(last_error));
}

}  // namespace messenger_app::registration
