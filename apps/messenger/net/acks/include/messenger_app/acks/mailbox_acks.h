// Acknowledging fetched envelopes at the relays of an own mailbox's swarm. A poll pass keeps one
// AckRound: each relay it polls is told what it finished (`ack_own_on`) and the outcome is
// noted; when the pass is over, `fan_out_acks` tells every other relay of the swarm, at once and
// under one 3-second deadline (once one of them answered, the others get only the transport's
// hedge), the ids some relay took and it did not. Best effort: failures are
// dropped, nothing is retried and nothing is stored. Blocking calls on the caller's thread; a
// raised stop ends them early.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/relay_client_error.h"

namespace messenger_app::messaging {

inline constexpr std::chrono::milliseconds kAckFanOutDeadline{3'000};

// The ids in their first-seen order, each once.
std::vector<std::string> own_acks(std::span<const std::string> ids);

// What one poll pass over a swarm of n relays learned: every id some relay acknowledged, in the
// order first noted, and per relay slot the ids that relay acknowledged. Lives for one pass.
class AckRound {
 public:
  explicit AckRound(size_t relay_slots);

  // A failed acknowledgement changes nothing; an acknowledged list joins the pass's ids and
  // slot `slot`'s set (a slot beyond the round still adds to the pass's ids).
  void note(size_t slot,
            const base::Result<std::vector<std::string>, messenger_relay_client::RelayClientError>&
                outcome);
  // The pass's ids that slot `slot` has not acknowledged, in first-noted order; all of them for
  // a slot beyond the round.
  std::vector<std::string> missing_on(size_t slot) const;

  const std::vector<std::string>& ids() const { return ordered_; }

 private:
  std::vector<std::string> ordered_;
  std::vector<std::unordered_set<std::string>> acked_by_slot_;
  std::unordered_set<std::string> all_;
};

// One acknowledgement of the distinct ids at the relay; the ids sent, or the relay's error. No
// request for an empty list.
base::Result<std::vector<std::string>, messenger_relay_client::RelayClientError> ack_own_on(
    const messenger_relay_client::RelayClient& client, std::string_view mailbox,
    const base::Bytes& owner_token, std::span<const std::string> ids, std::stop_token stop = {});

// Sends each present slot the ids it misses (one request per slot that misses any), all at once,
// and returns when every request is answered or 3 seconds after they started, whichever comes
// first; the requests still running then are stopped and joined. Returns at once when no slot
// misses anything. Answers are not reported.
void fan_out_acks(std::span<const std::optional<messenger_relay_client::RelayClient>> clients,
                  std::string_view mailbox, const base::Bytes& owner_token, const AckRound& round,
                  std::stop_token stop = {});

}  // namespace messenger_app::messaging
