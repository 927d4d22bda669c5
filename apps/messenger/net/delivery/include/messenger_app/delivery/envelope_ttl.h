// The lifetime written into an envelope header: the longest message lifetime that the swarm's
// relays announce in their information record, at most 14 days, and 14 days when none
// announces one. The relays are asked in parallel under one 3-second deadline, and once one
// answered the others get only the transport's hedge: a relay cut off costs a send that grace,
// not the deadline. Blocking calls
// on the caller's thread (the messaging worker); nothing is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "messenger_relay_client/relay_client.h"

namespace messenger_app::messaging {

inline constexpr uint64_t kMaxEnvelopeTtlSecs = 1'209'600;
inline constexpr std::chrono::milliseconds kTtlQueryDeadline{3'000};

// The largest non-zero value, capped at kMaxEnvelopeTtlSecs; kMaxEnvelopeTtlSecs when none.
uint64_t fold_announced_ttl(std::vector<uint64_t> announced);

// Asks every client's /v1/relay/info at once: slot i holds the lifetime client i announced,
// nothing when its request failed or had not answered by the deadline, the hedge or a raised
// `stop`. With `others_answered` (other relays of the same swarm are known already) the hedge
// runs from the start.
std::vector<std::optional<uint64_t>> ask_announced_ttls(
    std::span<const messenger_relay_client::RelayClient* const> clients, std::stop_token stop = {},
    bool others_answered = false);

// Asks every client (ask_announced_ttls) and folds the announced lifetimes; a relay that fails
// or answers after the deadline adds nothing. A raised `stop` ends the wait at once with
// what has arrived (a stopped caller discards the result). Between 1 and kMaxEnvelopeTtlSecs.
uint32_t relay_envelope_ttl_secs(std::span<const messenger_relay_client::RelayClient> clients,
                                 std::stop_token stop = {});

}  // namespace messenger_app::messaging
