// The other side of the wire JSON benchmark: envelopes through nlohmann's DOM, record to DOM to
// text (dom_encode.cpp) and text to DOM to record with the strict codec's checks (dom_decode.cpp
// over dom_parse.cpp). nlohmann stays in those files: its writer and its parser cost seconds of
// compilation each. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messenger_relay_protocol/envelope.h"

namespace dom_codec {

std::string to_text(const messenger_relay_protocol::Envelope& envelope);
std::string to_text(const std::vector<messenger_relay_protocol::Envelope>& envelopes);

// Nothing for bad JSON or a field missing, of another type or out of range.
std::optional<messenger_relay_protocol::Envelope> envelope_from_text(const std::string& text);
std::optional<std::vector<messenger_relay_protocol::Envelope>> envelopes_from_text(
    const std::string& text);

}  // namespace dom_codec
