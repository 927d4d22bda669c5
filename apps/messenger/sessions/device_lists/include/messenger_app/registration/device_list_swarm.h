// Fetching an account's newest signed device list from the relays of a swarm: the relays are
// asked side by side, every answer is verified for the account, and the highest version wins.
// Nothing is kept between calls. A blocking call on the caller's thread.
#pragma once

#include <span>
#include <stop_token>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_relay_client/relay_client.h"

namespace messenger_app::registration {

// The verified list of the highest version among the relays' answers (on equal versions the
// earlier relay's); else the last failure: "RelayUnavailable" for a relay not reached,
// "Malformed" for a non-2xx answer, the read error's name, a refusal of
// verify_device_list_bytes, or "device-list: no swarm member had it" for no clients. Once one
// relay answered (with a list or without one), the others get the transport's hedge (or twice
// the time that took) and are then left. After a stop the fetch fails with "RelayUnavailable",
// whatever it had found.
base::Result<DeviceList, std::string> fetch_device_list_over_swarm(
    std::span<const messenger_relay_client::RelayClient> clients, base::ByteView account_pubkey,
    std::stop_token stop = {});

}  // namespace messenger_app::registration
