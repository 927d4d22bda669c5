// How the messaging core names things: byte strings as lower-case hex text, random message
// ids, keyed envelope names that the same parts always give again, the key channel of a
// group, and the clock in whole seconds. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace messenger_app::messaging {

// Two lower-case hex digits per byte, in order.
std::string hex_token(base::ByteView bytes);

// "group-keys:" and the group id: the chat id of a group's key channel.
std::string group_keys_chat(std::string_view group_id);

// Unix time in whole seconds; 0 before 1970.
uint64_t unix_now_secs();

namespace envelope_id {

// 32 hex characters of 16 random bytes.
std::string new_message_id();
// The id of an envelope that carries a copy rather than a message of its own; made alike.
std::string fresh();

// 32 hex characters: the first 16 bytes of keyed BLAKE3, under a key derived from `key` for
// envelope names, over the label and then each part, each behind its length as 8 bytes
// big-endian.
std::string keyed(std::span<const uint8_t, 32> key, std::string_view label,
                  std::span<const base::ByteView> parts);
std::string keyed(std::span<const uint8_t, 32> key, std::string_view label,
                  std::initializer_list<base::ByteView> parts);

}  // namespace envelope_id

}  // namespace messenger_app::messaging
