// The network side of channels, as the messaging worker's four channel jobs run it: registering
// the channel mailbox on the relays of its swarm, posting a text or a file (both through
// channel_post_with_term, which numbers, seals, signs and enqueues one post and stores the
// owner's row), and fetching posts, each relay polled with the reader's ladder of read tokens
// and each envelope put through the post check before it is stored in its own immediate
// transaction. Posts are never acknowledged; they expire on the relays. Blocking functions on
// the worker's thread and store handle; relays are asked one after another, each request under
// the job's stop token, and a stop ends a job with Relay(RelayUnavailable), keeping what was
// stored before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/envelope.h"
#include "messenger_store/encrypted_db.h"
#include "relay_receipts/write_quorum.h"

namespace messenger_app::channels {

// Envelopes asked for per poll; no cursor is kept, so a poll always reads from the oldest.
inline constexpr uint64_t kChannelPollMax = 100;

// Job 17 on day `day`: a throwaway prekey bundle published under the owner token, then the
// day's read token, on each relay; the day is stored once one relay took both. Store without a
// readable record; Crypto for a channel key not of 32 bytes or no signing key; Relay
// (ProxyRequired) for a swarm without relays; the last relay error when none registered.
messaging::Result<void> channel_register_at(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view channel_id, uint64_t day, std::stop_token stop = {});
messaging::Result<void> cached_channel_register(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view channel_id, std::stop_token stop = {});

// One post of `text` to `relays` for `term_secs`: the next post number (used up even when the
// post then fails), the framed text sealed under the channel key and signed over its canonical
// bytes, the envelope enqueued on every relay and the owner's "out" row stored under the
// envelope's name with the write's status. Store without a record or when the number or the
// row cannot be stored; Crypto unless the record holds a 32-byte signing key and channel key;
// the blinding key's error. No relay taking the post is no error: the status says Failed.
messaging::Result<messaging::ChatStatus> channel_post_with_term(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    std::span<const messenger_relay_client::RelayClient> relays,
    std::span<const relay_receipts::RelayKey> relay_keys, std::string_view channel_id,
    base::ByteView text, uint32_t term_secs, std::stop_token stop = {});

// Job 18: the post at the swarm's storage term, also when the swarm has no relay.
messaging::Result<messaging::ChatStatus> cached_channel_post(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, std::string_view channel_id,
    base::ByteView text, std::stop_token stop = {});

// Job 19: the file encrypted and stored on the swarm's blob relays, then its attachment payload
// posted as the text. The attachment's errors; Crypto for a payload that is not UTF-8; Relay
// (ProxyRequired) for a swarm without relays.
messaging::Result<messaging::ChatStatus> cached_channel_post_attachment(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, std::string_view channel_id,
    std::string_view file_path, std::stop_token stop = {});

// One relay's posts under the first step of the reader's ladder for `day` that it accepts (the
// remembered step first); a step other than the remembered one that works is remembered.
// Unauthorized and Expired try the next step, any other error ends the relay at once; when
// every step is refused, the last refusal.
base::Result<std::vector<messenger_relay_protocol::Envelope>,
             messenger_relay_client::RelayClientError>
poll_with_read_token_ladder(messenger_store::EncryptedDb& db,
                            const messenger_relay_client::RelayClient& relay,
                            std::string_view channel_id, std::span<const uint8_t, 32> channel_key,
                            uint64_t day, std::stop_token stop = {});

// The fetch of `day` after the upkeep: every relay polled, and each envelope that is new, a post
// of this channel signed by its key and opening under its key stored as an incoming row of
// "channel:{channel_id}"; the attachment retry runs over a relay once it answered and after each
// post stored from it. The number of posts stored. Store without a record and on any store
// failure (the posts stored before it stay); Crypto for a channel key or public key that is not
// 32 bytes or not a key; when no relay answered, the last relay error.
messaging::Result<size_t> channel_sync_at(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const std::optional<std::filesystem::path>& media_dir,
    std::span<const messenger_relay_client::RelayClient> relays, std::string_view channel_id,
    uint64_t day, std::stop_token stop = {});

// Job 20: the read-token upkeep (nothing for a channel this device does not own; its error ends
// the job), then channel_sync_at for the current day. Relay(ProxyRequired) for a swarm without
// relays.
messaging::Result<size_t> cached_channel_sync(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const std::optional<std::filesystem::path>& media_dir,
    const messenger_relay_client::TransportConfig& transport, std::string_view channel_id,
    std::stop_token stop = {});

}  // namespace messenger_app::channels
