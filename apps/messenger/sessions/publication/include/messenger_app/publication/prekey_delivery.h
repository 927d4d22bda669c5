// Delivery of a prekey publication to the relays of a mailbox's swarm: each relay gets the
// signed header with its own share of the one-time prekeys, directly or along an onion route
// ending at it, and the shares of relays that did not take theirs are offered to one that did.
// Nothing is kept beyond one call; never retried. The relays are asked side by side (a small pool
// of threads of the call's own) and one still silent the transport's hedge after another answered
// is left, its share not taken; the shares are offered again one request at a time. Blocking
// calls on the caller's thread, each taking its stop token: after a stop no further request is
// sent, and a share left unsent counts as Relay(RelayUnavailable).
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// One share per relay (at least one): key i goes to share i mod n.
std::vector<std::vector<base::Bytes>> one_time_prekey_shares(std::span<const base::Bytes> keys,
                                                             size_t relay_count);

// The error to report when no relay accepted: an owner refusal (Unauthorized) already held
// outlives later failures of other kinds; anything else is replaced by `error`.
void keep_the_owner_refusal(std::optional<MessagingError>& slot, MessagingError error);

// Phase one sends every client its share, side by side; phase two offers the shares of the
// refusing and silent ones to the accepting ones in order until one takes them. Success when any
// relay accepted; else the kept error, Crypto when there was no client at all.
Result<void> publish_record_to_any(std::span<const messenger_relay_client::RelayClient> clients,
                                   base::ByteView owner_token,
                                   const messenger_relay_protocol::PrekeyBundleRecord& record,
                                   std::stop_token stop = {});

// The route through up to two other swarm relays (the ones after it, wrapping) ending at
// `bases[exit]`; none for an exit past the list or a route that cannot be built.
std::optional<std::vector<OnionHop>> onion_route_ending_at(
    std::span<const std::string> bases, size_t exit,
    const messenger_relay_client::TransportConfig& transport, bool allow_onion,
    std::stop_token stop = {});

// The route's exit relay publishes `record`; success when its answer is a readable
// PublishResponse (Crypto otherwise), else the round trip's error.
Result<void> publish_over_onion_route(const std::vector<OnionHop>& route,
                                      const messenger_relay_client::TransportConfig& transport,
                                      messenger_relay_protocol::PrekeyBundleRecord record,
                                      base::ByteView owner_token, std::stop_token stop = {});

// As publish_record_to_any over the mailbox's swarm, each relay reached along a route ending
// at it; the last failure is reported, Relay(ProxyRequired) when no relay was resolved or no
// route built.
Result<void> publish_record_over_onion(base::ByteView owner_token, std::string_view mailbox,
                                       messenger_store::EncryptedDb& db,
                                       const messenger_relay_client::TransportConfig& transport,
                                       const messenger_relay_protocol::PrekeyBundleRecord& record,
                                       std::stop_token stop = {});

}  // namespace messenger_app::messaging
