// Where a contact is reached when the network names no relay for a mailbox (no relay list, no
// chain swarm, no anchors: each profile's own relay stands in, and two people reach each other
// only where each knows the other's relay): the relay base that the contact's card or its
// latest in-session contact card named, or, for a contact met before the profile moved, the
// relay the profile used then. Also the profile's own move: the relay it left, read until it
// holds nothing more for the profile, and whom it has told of the move. Functions on the
// caller's store handle; its thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// "contact_relay:{contact}" = the relay base the contact is reached through.
inline constexpr std::string_view kContactRelayPrefix = "contact_relay:";
// "relay_told:{contact}" = the own relay base the contact was last told of.
inline constexpr std::string_view kRelayToldPrefix = "relay_told:";

std::optional<std::string> contact_relay(messenger_store::EncryptedDb& db,
                                         std::string_view contact_id);
// Replaces what was known, so that a contact who moves is followed; a blank base is no news.
void remember_contact_relay(messenger_store::EncryptedDb& db, std::string_view contact_id,
                            std::string_view base);

// The own relay that contacts must be told of: the self-hosted relay, but only while it is
// where the own mailbox is reached (no relay source of the network); else none.
std::optional<std::string> own_reach_relay(messenger_store::EncryptedDb& db,
                                           std::string_view own_mailbox);
// Whether the contact still has to be told of the own relay `reach`, and the note that it was.
bool relay_untold(messenger_store::EncryptedDb& db, std::string_view contact_id,
                  std::string_view reach);
void note_relay_told(messenger_store::EncryptedDb& db, std::string_view contact_id,
                     std::string_view reach);
// Whether telling the contact by itself (not with a message of its own) is due at `now`, and the
// note of the try when it is: a card that no relay took waits kRelayTellPauseSecs, so that a
// contact whose relay is down does not slow every round of mail ("relay_tell_tried:{contact}").
inline constexpr int64_t kRelayTellPauseSecs = 300;
bool relay_tell_due(messenger_store::EncryptedDb& db, std::string_view contact_id, int64_t now);

// The pairs of a send to the contact's `mailbox`: its resolved swarm, but where no relay source
// exists and the contact's own relay is known, that relay in place of the self-hosted one.
std::vector<SwarmPair> contact_swarm_pairs(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view mailbox,
    const messenger_relay_client::TransportConfig& transport);
// The same for a swarm that the caller resolved already (under the transport's proxy flag).
std::vector<SwarmPair> contact_swarm_pairs_from(
    messenger_store::EncryptedDb& db, std::string_view contact_id,
    const swarm_routing::SwarmResolveMembers& resolved,
    const messenger_relay_client::TransportConfig& transport);
SwarmClients contact_swarm_clients(messenger_store::EncryptedDb& db, std::string_view contact_id,
                                   std::string_view mailbox,
                                   const messenger_relay_client::TransportConfig& transport);

// The relay the profile moved away from ("relay_left_v1"): read beside the new one until a
// whole round of polls finds nothing there, once kLeftRelayGraceSecs have passed since the move
// (what contacts sent before they heard of it has arrived by then), and never longer than that
// relay keeps envelopes: its storage term as last cached (relay_term_cache), the longest
// envelope lifetime where none is known.
struct LeftRelay {
  std::string base;
  int64_t since = 0;  // Unix seconds of the move
  bool operator==(const LeftRelay&) const = default;
};
inline constexpr int64_t kLeftRelayGraceSecs = 600;

std::optional<LeftRelay> left_relay(messenger_store::EncryptedDb& db);
// After a round of polls that read the left relay under `transport`: `held` whether it gave
// anything. Forgets it once it is drained or older than its storage term.
void note_left_relay_round(messenger_store::EncryptedDb& db, bool held, int64_t now,
                           const messenger_relay_client::TransportConfig& transport);

// The profile's own relay moves from `previous` to `next` (normalised bases): each contact that
// has no relay of its own recorded keeps being reached at `previous`, where it was met;
// `previous` is read on as the left relay (unless the move goes back to it); the pair mailbox
// registrations are asked for again, at the new relay. Nothing when either is blank or they are
// the same.
void note_own_relay_move(messenger_store::EncryptedDb& db, std::string_view previous,
                         std::string_view next, int64_t now);

// The contacts that will not hear of a move by themselves: those this profile cannot write to
// (a request not accepted, blocked, a changed key not accepted) or has never exchanged a message
// with. Only while the own relay is the own mailbox's address (own_reach_relay); else none.
std::vector<std::string> contacts_not_told_of_moves(messenger_store::EncryptedDb& db,
                                                    std::string_view own_mailbox);

}  // namespace messenger_app::messaging
