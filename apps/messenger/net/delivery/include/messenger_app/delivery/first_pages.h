// The first page of one mailbox at every relay of its swarm, asked side by side: the relays
// answer at once, and once one of them answered, those still silent get the transport's hedge
// and are then left (no_answer), so that a relay cut off costs a poll the hedge rather than its
// stall. The pages are read by the caller afterwards, on its own thread. A blocking call; the
// requests run on a small pool of their own.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "messenger_app/delivery/silent_relays.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/mailbox.h"

namespace messenger_app::messaging {

using PolledPage = base::Result<std::vector<messenger_relay_protocol::Envelope>,
                                messenger_relay_client::RelayClientError>;

// Slot i: relay i's answer to `request` after `cursors[i]` (poll_mailbox_after), or no_answer()
// for a relay that is missing (null), in `silent`, or gave no answer in time. The relays that
// gave none join `silent` when it is given.
std::vector<PolledPage> first_pages(
    std::span<const messenger_relay_client::RelayClient* const> clients,
    const messenger_relay_protocol::PollRequest& request,
    std::span<const std::optional<std::string>> cursors, std::chrono::milliseconds hedge,
    SilentRelays* silent, std::stop_token stop);

}  // namespace messenger_app::messaging
