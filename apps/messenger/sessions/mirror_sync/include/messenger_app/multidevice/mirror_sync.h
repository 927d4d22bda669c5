// Mirror sync of chat history between the account's own devices: this device pushes its
// messages not yet mirrored as sealed mirror records into the account's sync mailbox, each
// with its chat's contact, then pulls the other devices' records and stores them as chat rows,
// making the chats (thread and contact) that are new to this device. The only state between runs is the
// marker "mdp:" + message id of each message mirrored. No store transaction spans a request;
// relays are asked one after another, each request taking the worker's stop token, and what was
// written before a stop stays. Blocking functions on a borrowed profile database, run on the
// messaging worker's thread.
#pragma once

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::multidevice {

// Records pushed by one run at most; the rest follow in later runs.
inline constexpr size_t kMirrorPushPerRun = 60;
// Envelopes asked for per poll; a full page is followed by the next one.
inline constexpr uint64_t kMirrorPollPage = 100;
// Pages read from one relay in one run at most, however many it has.
inline constexpr size_t kMirrorPollPagesPerRelay = 1000;

std::string mirror_marker_key(std::string_view message_id);

struct MirrorSyncCounts {
  size_t pushed = 0;
  size_t pulled = 0;
  bool operator==(const MirrorSyncCounts&) const = default;
};

// The chats' messages without a marker, most recently updated chat first and each chat's oldest
// message first, as records of this device (with the chat's contact, when it has one) to
// every client; a message that one relay accepted
// is marked and counted. Ends at kMirrorPushPerRun, at the first message no relay accepted, or
// at a stop. Store for a listing that fails; the blinding key's error.
messaging::Result<size_t> md_push_via(messenger_store::EncryptedDb& db,
                                      const messaging::HistoryKey& history_key,
                                      std::span<const messenger_relay_client::RelayClient> clients,
                                      uint32_t ttl_secs, std::stop_token stop = {});

// Each client's sync mailbox read from its start, page after page (a page whose last envelope
// was seen before ends that client): the records of other devices that are neither marked nor
// held already become chat rows with their markers. A record whose chat has no thread here
// and that carries the chat's contact makes the thread, and the contact when this device has
// none of that id; a contact kept here is never changed. Never
// acknowledges. The number stored; Store when a row cannot be checked or stored; when no relay
// answered, the last relay error.
messaging::Result<size_t> md_pull(messenger_store::EncryptedDb& db,
                                  const messaging::HistoryKey& history_key,
                                  std::span<const messenger_relay_client::RelayClient> clients,
                                  std::stop_token stop = {});

// The whole run over the account swarm's relays: the push (whose failure counts as 0 pushed)
// at the swarm's storage term, then the pull. Relay(ProxyRequired) for a swarm without relays,
// the account mailbox's error, the pull's error, and Relay(RelayUnavailable) when stopped.
messaging::Result<MirrorSyncCounts> cached_md_sync(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

}  // namespace messenger_app::multidevice
