// Registration of a contact's pair mailboxes on the relays of their swarms: every mailbox not
// yet marked registered gets an empty prekey-bundle record published under its owner tag,
// directly or, in ghost mode, along onion routes, and its outcome is recorded in the marks of
// pair_root.h. A pass never fails as a whole. Blocking calls on the messaging worker's thread
// with its store handle; the mailboxes go to their relays directly side by side (a few threads
// of the pass's own, which never touch the store), or along onion routes one after another. A
// raised stop ends the pass at the mailboxes in flight, which get no record.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messenger_app/messaging/pair_root.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// Refusal reasons beside a relay's own failure (and registration::kGhostOnionRouteMissing).
inline constexpr std::string_view kEmptyOwnerToken = "empty_owner_token";
inline constexpr std::string_view kNoSwarmForMailbox = "no_swarm_for_mailbox";

struct PairMailboxRegistration {
  std::vector<std::string> registered;          // by this pass
  std::vector<std::string> already_registered;  // skipped
  // (mailbox id, reason): one of the texts above, or "relay:" and the failure's debug text,
  // e.g. relay:Relay(Unauthorized).
  std::vector<std::pair<std::string, std::string>> refused;

  bool operator==(const PairMailboxRegistration&) const = default;
};

// The record that registers a pair mailbox: version 1, generation 0, no keys, no height limit.
messenger_relay_protocol::PrekeyBundleRecord pair_mailbox_record(std::string_view mailbox_id);

// The entries in order; the marks are written in that order once every direct publication
// answered.
PairMailboxRegistration register_pair_mailboxes_with(
    messenger_store::EncryptedDb& db, std::span<const PairMailboxEntry> entries,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop = {});

// The contact's pair mailboxes at the mailbox epoch height (pair_mailbox_set), registered.
PairMailboxRegistration ensure_pair_mailboxes_registered(
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::string_view contact_id, uint64_t height, std::stop_token stop = {});

}  // namespace messenger_app::messaging
