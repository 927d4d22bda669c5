// The JSON of an own mailbox's onion poll and of the envelope list that the route's last hop
// answers, compiled once here for the mail sync and the group sync that send such polls: the
// wire codec's writer and reader of these records are large templates. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_relay_protocol/onion.h"

namespace messenger_app::messaging {

// The compact JSON of the poll, as wire_json::to_json writes it.
std::string onion_poll_json(const messenger_relay_protocol::OnionPollRequest& request);
std::string onion_poll_json(const messenger_relay_protocol::CursorOnionPollRequest& request);

// The envelopes of a poll's answer; none for an answer that is no JSON list of envelopes.
std::optional<std::vector<messenger_relay_protocol::Envelope>> read_envelope_list(
    base::ByteView reply);

}  // namespace messenger_app::messaging
