// Acknowledging fetched envelopes along an onion route: the terminal request of kind "ack",
// sent in batches whose packets are never longer than the poll request of the same pass, so an
// acknowledgement does not stand out from the polls by its size. Batches go one after another;
// the first failure ends the operation and nothing is reported as acknowledged.
#pragma once

#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_registration/onion.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::messaging {

// The bytes of one onion terminal request of kind "ack".
base::Bytes onion_ack_payload(std::string_view mailbox, const base::Bytes& owner_token,
                              std::span<const std::string> ids);

struct OnionAckPlan {
  std::vector<std::vector<std::string>> batches;  // each non-empty, in input order
  std::vector<std::string> oversized;             // ids that do not fit even alone; never sent
};

// Greedy batches in input order, each wrapping over `hops` to a packet no longer than the
// reference request's packet. Crypto when the reference cannot be wrapped over the hops (none,
// or more than three).
Result<OnionAckPlan> onion_ack_batches(const std::vector<messenger_registration::onion::OnionHop>& hops,
                                       std::string_view mailbox, const base::Bytes& owner_token,
                                       std::span<const std::string> ids,
                                       base::ByteView reference);

// Acknowledges the distinct ids batch after batch over onion round trips; the ids acknowledged
// (oversized ones left out), the round trip's error, or Crypto for a plan that cannot be made or
// a reply that is not an acknowledgement.
Result<std::vector<std::string>> ack_own_over_onion(
    std::span<const std::string> ids,
    const std::vector<messenger_registration::onion::OnionHop>& hops,
    const messenger_relay_client::TransportConfig& transport, std::string_view mailbox,
    const base::Bytes& owner_token, base::ByteView reference, std::stop_token stop = {});

}  // namespace messenger_app::messaging
