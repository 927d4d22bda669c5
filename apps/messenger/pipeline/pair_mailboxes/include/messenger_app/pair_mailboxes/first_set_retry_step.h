// The re-send of first sets that the messaging worker runs after each poll round: for every
// contact with a retry record, the record is removed when the retry is over (12 counted
// re-sends, 14 days, a blocked or changed contact, a root that no longer stands, an envelope
// that does not decode), else, when due and outside ghost mode, its envelopes are written again
// to every relay of the mailbox's swarm under their first ids, the retry rescheduled and the
// first message's row raised. Blocking calls on the messaging worker's thread with its store
// handle; a raised stop ends the step at the write in flight, and that contact's record stays
// as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/swarm_write/swarm_write.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

struct FirstSetRetryTally {
  uint64_t resent = 0;             // retries that at least one relay took
  uint64_t relay_acceptances = 0;  // stores with or without a counted receipt, all envelopes
  uint64_t already_held = 0;       // relays that answered an envelope with Conflict
  uint64_t cleared = 0;            // retries removed
  uint64_t not_taken = 0;          // retries whose re-send no relay took

  bool operator==(const FirstSetRetryTally&) const = default;
};

// The swarm of one retry's mailbox: the write of one envelope's request to all its relays,
// and the lifetime the requests carry. No writer: the swarm has no relay client.
struct RetrySwarm {
  std::function<SwarmWrite(const messenger_relay_protocol::EnqueueRequest&)> write;
  uint32_t ttl_secs = 0;
};
// Asked only for a retry that is due outside ghost mode, with the retry's contact and mailbox.
using RetrySwarmSource =
    std::function<RetrySwarm(std::string_view contact_id, std::string_view mailbox)>;

// The step over any swarm, for tests that bring their own relays; `ghost` is the transport's
// onion-routing flag, `now` Unix seconds.
FirstSetRetryTally first_set_retry_step_with(messenger_store::EncryptedDb& db, bool ghost,
                                             uint64_t now, const RetrySwarmSource& swarm,
                                             const RandomU64& random, std::stop_token stop = {});

// The step over the relay clients of each mailbox's swarm under `transport`, with the storage
// term of that swarm as the lifetime.
FirstSetRetryTally first_set_retry_step(messenger_store::EncryptedDb& db,
                                        const messenger_relay_client::TransportConfig& transport,
                                        uint64_t now, std::stop_token stop = {},
                                        const RandomU64& random = os_random_u64);

}  // namespace messenger_app::messaging
