// What the group senders share to reach one member: the stop answer, the ghost-mode answer, the
// onion route to the member's swarm, and the one-to-one send of a payload to a member's primary
// device. Internal to the group traffic library; the messaging worker's thread and store handle.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/delivery/silent_relays.h"
#include "messenger_app/groups/delivered.h"
#include "messenger_app/groups/member_relays.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/onion/onion_route.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_relay_protocol/mailbox.h"
#include "messenger_store/encrypted_db.h"
#include "messenger_store/groups.h"

namespace messenger_app::groups::detail {

// Whether the transport is onion-only (ghost mode), where no relay is asked directly.
bool ghost(const messenger_relay_client::TransportConfig& transport);
// What a job answers that would have to ask a relay directly in ghost mode:
// Relay(ProxyRequired).
messaging::MessagingError proxy_required();

// The store's member rows as roster entries, in the store's order.
std::vector<Member> member_rows(const std::vector<messenger_store::GroupMemberItem>& items);

// Whom a one-to-one payload for the member row goes to: kSelfDevices for the own mailbox (none
// while the account has no other device), else the contact that owns the member's mailbox.
std::optional<std::string> recipient_origin(messenger_store::EncryptedDb& db, const Member& row,
                                            std::string_view own_mailbox);

// A relay took the copy: AcceptedByRelay or Degraded.
bool taken(messaging::ChatStatus status);

// The route to `mailbox`'s swarm under the onion rules of the relays' transport, or nothing;
// after a route of `failed` hops went wrong, one made of other relays of the swarm where there
// are enough.
std::optional<OnionRoute> route_to(messenger_store::EncryptedDb& db, const MemberRelays& relays,
                                   std::string_view mailbox, std::stop_token stop,
                                   std::span<const messaging::OnionHop> failed = {});

// A route over `candidates` (member_swarm_bases) under the onion rules of the relays' transport,
// or nothing; any thread, no store. `silent` as build_onion_route_with_ttl takes it.
std::optional<OnionRoute> route_over(std::span<const std::string> candidates,
                                     const MemberRelays& relays, std::stop_token stop,
                                     messaging::SilentRelays* silent = nullptr);

// A prepared copy for `mailbox` along `route`; when the route fails behind its first hop (or
// the first hop refuses), once more along a fresh route of other relays, which then stays in
// `route` for the copies that follow (nothing when none could be built). True when the route
// took the copy; Store for a store failure, stopped() once the stop is raised.
messaging::Result<bool> enqueue_along(messenger_store::EncryptedDb& db, const MemberRelays& relays,
                                      std::string_view mailbox, std::optional<OnionRoute>& route,
                                      const messenger_relay_protocol::EnqueueRequest& copy,
                                      std::stop_token stop);

// One payload for a member's primary device under a name that every retry gives again.
struct PrimarySend {
  std::string_view origin;          // the contact
  std::string_view member_mailbox;  // where it goes
  std::string_view chat_id;         // asked of the send gate, journalled under
  std::string_view envelope_id;
  base::ByteView payload;
};

// The payload on the contact's primary session: the stored one while it may send, else a new
// one set up from the member's relays; along a route in onion mode, else to every relay of the
// member. True when a relay took it; false when the member has no relay or route, no session
// can be set up, or the send fails. Store for every store failure (of the set-up and the send
// too), Crypto when the stored session does not restore; stopped() once the stop is raised.
messaging::Result<bool> send_to_primary(messenger_store::EncryptedDb& db,
                                        const MemberRelays& relays,
                                        const messaging::HistoryKey& history_key,
                                        const messenger_crypto::DeviceIdentity& own,
                                        const PrimarySend& send, std::stop_token stop);

// One one-to-one payload for a member that `record` does not list yet: every listed device by
// the device path, or, for a contact without an account key, the primary session, whose
// delivery enters the member's entry in `record`. True when the member has it (also when the
// record already said so); the errors of the two paths and of the record.
messaging::Result<bool> deliver_to_member(messenger_store::EncryptedDb& db,
                                          const MemberRelays& relays,
                                          const messaging::HistoryKey& history_key,
                                          const messenger_crypto::DeviceIdentity& own,
                                          v2::Delivered& record, const PrimarySend& send,
                                          std::stop_token stop);

}  // namespace messenger_app::groups::detail
