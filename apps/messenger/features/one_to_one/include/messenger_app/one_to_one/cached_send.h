// One attempt to deliver one outgoing one-to-one text: it picks the send mailbox (the contact's
// pair mailbox while a pair root is live, else the contact's mailbox), registers the contact's
// pair mailboxes, finds the relays of the target swarm, of the contact's mailbox and of the own
// mailbox, and takes one of three branches: a copy for every device of the contact's signed
// device list (into the account mailbox, which every device polls, when the list has more than
// one device; then, to each device the list added since, the earlier sends no device showed:
// unshown_sends.h), one copy in the primary session written directly to the target swarm, or
// that copy along an onion route (ghost mode always; otherwise only through a proxy to a swarm made
// only of onion services, so a direct send builds no route). The own contact card, which names
// the mailbox the contact replies to, goes ahead of the message when the session is new (in the
// device branch: when a listed device has none yet) and when the card says what the contact has
// not heard (the account key, a relay moved to); a new or renewed primary session is followed by
// the pair root, a direct first set arms its retry, a waiting delivery receipt goes along, and
// the account's other devices get their copies. Blocking calls on the messaging worker's thread
// with its store handle; the worker's session cache is
// lent for the call: a contact's session is taken out on use and put back only after a
// successful single-session send, so after any failure the next attempt restores it from the
// store. A raised stop ends the attempt at the step in flight; nothing follows it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "messenger_app/delivery/swarm_clients.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/one_to_one/device_fanout.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/relay_client_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The message of one attempt; the views must outlive the call only.
struct OneToOneSend {
  std::string_view contact_id;
  std::string_view contact_mailbox;  // the contact's account mailbox
  std::string_view chat_id;
  std::string_view message_id;  // the chat row's id and the envelope id of a single copy
  base::ByteView text;
  // Where a single copy that no relay took leaves the relays' telling refusal, when the caller
  // keeps one.
  std::optional<messenger_relay_client::RelayClientError>* refusal = nullptr;
  // Write the row "Failed" when no relay takes the message; a sender that decides what such a
  // failure leaves keeps the row as it stands.
  bool record_failure = true;
};

// The devices a message to the contact must reach, from the signed device list published on the
// swarm of its account mailbox; nothing when it has no usable list. The attempt asks
// registration::contact_send_devices unless a test brings its own.
using ContactDevices = std::function<std::optional<std::vector<registration::SendTarget>>(
    messenger_store::EncryptedDb& db, std::string_view contact_id, std::string_view contact_mailbox,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop)>;

// The delivery state (a chat row in that state written), or the error: Store or Crypto for the
// own identity and the stored session, Relay(ProxyRequired) for a swarm without relay client or,
// in ghost mode, without a route, the gates' and the set-up's errors unchanged, and the sealing's
// refusals (RecipientHasNoEnvelopeKey leaves the row "Sending" for the waiting letters).
Result<ChatStatus> cached_send_once(
    messenger_store::EncryptedDb& db, const HistoryKey& history_key,
    const messenger_relay_client::TransportConfig& transport, SessionCache& cache,
    const OneToOneSend& send, std::stop_token stop = {},
    const ContactDevices& contact_devices = registration::contact_send_devices);

// The own contact card ahead of a message that the text attempt does not carry (a file's
// descriptor), so that the contact can answer it: as a copy for each of `devices` (listed devices
// of the contact, reached through `target` by `write`, the copies living `term` seconds) when
// one of them has no session yet or the card says what the contact has not heard. Nothing
// without an own mailbox or through a closed gate.
void card_to_devices(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                     const messenger_relay_client::TransportConfig& transport,
                     const messenger_crypto::DeviceIdentity& own, const SwarmSend& message,
                     std::span<const registration::SendTarget> devices, const SwarmClients& target,
                     uint32_t term, const CopyWriter& write, std::stop_token stop = {});
// The same in the contact's primary `session`, direct to `target` at the message's recipient
// mailbox, when the session is new to the contact (`fresh`) or the card says what it has not
// heard. Whether a relay took a card.
bool card_in_session(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                     const messenger_relay_client::TransportConfig& transport,
                     const messenger_crypto::DeviceIdentity& own,
                     messenger_crypto::MessengerSession& session, const SwarmSend& message,
                     const SwarmClients& target, bool fresh, std::stop_token stop = {});

// After a move of the own relay (while it is the own address), the own contact card naming the
// new relay, to every contact that can be told (contact_relay.h) and has not been yet, each at
// the relay it is reached through, in its stored session. How many were told; a contact whose
// card no relay took is tried again once relay_tell_due's pause has passed (sooner with a message
// of its own). Nothing in ghost mode.
size_t tell_relay_move(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                       const messenger_relay_client::TransportConfig& transport,
                       SessionCache& cache, std::stop_token stop = {});

}  // namespace messenger_app::messaging
