/*
 * Turns onion poll requests into their JSON text and reads the envelope list of the reply back.
 */
#include "messenger_app/mail_sync/onion_poll_json.h"

#include "json/codec.h"

namespace messenger_app::messaging {

std::string onion_poll_json(const messenger_relay_protocol::OnionPollRequest& request) {
  return wire_json::to_json(request);
}

std::string onion_poll_json(const messenger_relay_protocol::CursorOnionPollRequest& request) {
  return wire_json::to_json(request);
}

std::optional<std::vector<messenger_relay_protocol::Envelope>> read_envelope_list(
    base::ByteView reply) {
  auto envelopes = wire_json::from_json<std::vector<messenger_relay_protocol::Envelope>>(reply);
  // The codec's error is dropped; callers learn just that the reply was unreadable, while an empty
  // list remains a valid answer.
  if (!envelopes) return std::nullopt;
  return std::move(envelopes).value();
}

}  // namespace messenger_app::messaging
