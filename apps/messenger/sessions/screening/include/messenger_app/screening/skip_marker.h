// The skip marker key of an envelope that was looked at and will not be processed again:
// "skip:v2:", the sender (the contact whose mailbox it came from, or nothing on the account
// path), ":", the envelope id, ":" and the 64 lower-case hex digits of BLAKE3 over the sealed
// blob. Written by the decryption stages with put_skip_marker. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::messaging {

inline constexpr int64_t kSkipMarkersKept = 16384;

std::string untrusted_skip_key(const messenger_relay_protocol::Envelope& envelope,
                               std::optional<std::string_view> sender);

}  // namespace messenger_app::messaging
