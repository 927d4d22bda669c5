// Where the polls of an own mailbox resume at each relay: one cursor per (mailbox, relay) pair,
// kept in a fixed space of 4096 key-value slots of the profile store. A slot's value is the
// pair's 32-byte tag followed by the cursor text, so that pairs falling into the same slot
// never read each other's cursor (the later save wins the slot). Functions on the caller's
// store handle, on its thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

inline constexpr std::string_view kPollCursorPrefix = "poll_cursor:";
inline constexpr uint64_t kPollCursorSlots = 4096;

using PollCursorTag = std::array<uint8_t, 32>;

// BLAKE3 over the mailbox id and the relay address, each behind its u64 big-endian length.
PollCursorTag poll_cursor_tag(std::string_view mailbox, std::string_view relay);
// "poll_cursor:" and the slot number: the tag's first 8 bytes, big-endian, masked with 0xFFF.
std::string poll_cursor_key(std::string_view mailbox, std::string_view relay);

// The pair's cursor; nothing when the slot cannot be read, is empty, holds another pair's
// cursor or an empty one, or its text is not UTF-8.
std::optional<std::string> load_poll_cursor(messenger_store::EncryptedDb& db,
                                            std::string_view mailbox, std::string_view relay);
// Writes the pair's cursor over whatever the slot holds; a store error is dropped (the next
// poll then resumes from the old cursor).
void save_poll_cursor(messenger_store::EncryptedDb& db, std::string_view mailbox,
                      std::string_view relay, std::string_view cursor);

// The cursor after a fetched batch: the newest fetched id that was not acknowledged, which
// stays on the relay; nothing when every fetched envelope was acknowledged (the relay deleted
// them) or nothing was fetched, and the cursor stays. With `held`, a fetched envelope left for
// a later poll, only the envelopes fetched before it count, so that the next poll fetches it
// again.
std::optional<std::string> cursor_after_batch(std::span<const std::string> fetched,
                                              std::span<const std::string> acknowledged,
                                              const std::optional<std::string>& held = {});

// Applies cursor_after_batch to `cursor`, the pair's cursor in memory, saving it when it
// moves. Whether it moved.
bool advance_poll_cursor(messenger_store::EncryptedDb& db, std::string_view mailbox,
                         std::string_view relay, std::optional<std::string>& cursor,
                         std::span<const std::string> fetched,
                         std::span<const std::string> acknowledged,
                         const std::optional<std::string>& held = {});

}  // namespace messenger_app::messaging
