// The blinded mailbox of a channel and who may read it: the mailbox id and the first-version
// read token (stable for the channel key), the owner token (stable for the signing key), the
// read token of each UTC day, the ladder of tokens a reader tries and the two records kept per
// channel (the last day the owner issued, the step that last let this reader in), and the
// owner's daily upkeep that hands the day's token to every relay of the mailbox's swarm.
// Pure functions, free functions on a borrowed profile database, and the upkeep, a blocking
// function on the messaging worker's thread; relays are asked one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::channels {

inline constexpr size_t kChannelKeySize = 32;
using ChannelKey = std::span<const uint8_t, kChannelKeySize>;

// Days a relay honours a read token, counted from its own day of setting.
inline constexpr uint32_t kReadTokenEpochs = 2;
inline constexpr uint64_t kMsPerDay = 86'400'000;

// "chan:" and the first 32 lower-case hex digits of BLAKE3("tavrin-chan-blind:v1" ‖ key).
std::string channel_mailbox(ChannelKey key);
// BLAKE3("tavrin-chan-owner:v1" ‖ signing secret), whatever the secret's length.
base::Bytes channel_owner_token(base::ByteView sign_priv);
// BLAKE3("tavrin-chan-read:v2" ‖ key ‖ epoch as 8 bytes big-endian).
base::Bytes read_token(ChannelKey key, uint64_t epoch);
// BLAKE3("tavrin-chan-read:v1" ‖ key).
base::Bytes read_token_v1(ChannelKey key);

// Unix milliseconds of the system clock; 0 before 1970.
uint64_t now_ms();
// The UTC day number of a time in Unix milliseconds.
constexpr uint64_t day_of(uint64_t unix_ms) { return unix_ms / kMsPerDay; }

// One rung of a reader's ladder: the read token of a day, or the first-version token.
struct ReadTokenStep {
  std::optional<uint64_t> epoch;  // none: the first-version token
  static ReadTokenStep of_day(uint64_t day) { return {day}; }
  static ReadTokenStep v1() { return {}; }
  bool operator==(const ReadTokenStep&) const = default;
};

// The token a step presents.
base::Bytes step_token(ChannelKey key, const ReadTokenStep& step);

// The day, the day before (from day 1 on), then the first-version token.
std::vector<ReadTokenStep> read_token_ladder_steps(uint64_t day);
// The ladder of `day` with the remembered step moved to the front when it is one of its steps.
std::vector<ReadTokenStep> ordered_ladder_steps(const std::optional<ReadTokenStep>& remembered,
                                                uint64_t day);

std::string issued_epoch_key(std::string_view channel_id);
std::string ladder_step_key(std::string_view channel_id);

// The last day the owner's upkeep succeeded: exactly 8 bytes big-endian, else none (a read
// failure included).
std::optional<uint64_t> issued_read_token_epoch(messenger_store::EncryptedDb& db,
                                                std::string_view channel_id);
messaging::Result<void> remember_read_token_epoch(messenger_store::EncryptedDb& db,
                                                  std::string_view channel_id, uint64_t day);
// Nine bytes: 0x01 and the day big-endian, or 0x00 and anything for the first-version token;
// every other value, and a read failure, is none.
std::optional<ReadTokenStep> remembered_ladder_step(messenger_store::EncryptedDb& db,
                                                    std::string_view channel_id);
// A failed write is forgotten: the reader then starts from the plain ladder.
void remember_ladder_step(messenger_store::EncryptedDb& db, std::string_view channel_id,
                          const ReadTokenStep& step);

// The owner's issue of day `day`'s read token, valid for kReadTokenEpochs days, to each relay
// in order. True when at least one relay took it (the day is then stored; a failed write only
// means the next run issues again); false without a relay request when this device holds no
// signing key for the channel (ownership is the key, not `is_owner`) or the day is the one
// stored. Store without a readable record; Crypto for a channel key not of 32 bytes; the last
// relay's error as Relay when none took it, and Relay(ProxyRequired) for no relay at all.
messaging::Result<bool> channel_read_token_upkeep_at(
    messenger_store::EncryptedDb& db, std::span<const messenger_relay_client::RelayClient> relays,
    std::string_view channel_id, uint64_t day, std::stop_token stop = {});
// The same for the current day of the system clock.
messaging::Result<bool> channel_read_token_upkeep(
    messenger_store::EncryptedDb& db, std::span<const messenger_relay_client::RelayClient> relays,
    std::string_view channel_id, std::stop_token stop = {});

}  // namespace messenger_app::channels
