// A payload that is already complete, sent byte for byte to a contact's primary device: in the
// stored primary session (set up when there is none), under an envelope name that the contact
// and the payload always give again, to the relays of the contact's mailbox swarm, with no chat
// row. Never in ghost mode. Blocking calls on the messaging worker's thread with its store
// handle.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// The chat id every raw send is sealed under.
inline constexpr std::string_view kRawOlmChat = "olm-raw";

// 32 hex characters: the keyed name "olmraw" under the history key over the contact id and the
// payload's BLAKE3 hash.
std::string raw_envelope_name(const HistoryKey& history_key, std::string_view contact_id,
                              base::ByteView payload);

// Relay(ProxyRequired) in ghost mode before anything is read; Store or Crypto for the own
// identity and the stored session; ContactNotTrusted when a session would have to be set up
// behind a closed gate; the set-up's error; otherwise the swarm send's state or error.
Result<ChatStatus> cached_send_olm_raw(messenger_store::EncryptedDb& db,
                                       const HistoryKey& history_key,
                                       const messenger_relay_client::TransportConfig& transport,
                                       std::string_view contact_id,
                                       std::string_view contact_mailbox, base::ByteView payload,
                                       std::stop_token stop = {});

}  // namespace messenger_app::messaging
