// Sending one call signal to a contact: sealed in the contact's "primary" Olm session (set up
// first when there is none and the send gate lets a new one rise) and delivered to the
// contact's mailbox through the profile's sending relay alone, under an envelope name that
// the same text in the same chat always gets again. No chat row is written; nothing is
// retried. Blocking calls on the worker's thread with its store handle; every relay request
// takes the caller's stop token.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::calls {

inline constexpr std::string_view kCallEnvelopeLabel = "call";

// Who a signal goes to; the views must outlive the call only.
struct CallSignalSend {
  std::string_view contact_id;
  std::string_view chat_id;
  std::string_view contact_mailbox;
  std::string_view own_mailbox;
  std::string_view text;
};

// 32 hex characters: the keyed envelope name under the history key, label "call", over the
// chat id and the BLAKE3 hash of the text.
std::string call_envelope_id(const messaging::HistoryKey& history_key, std::string_view chat_id,
                             std::string_view text);

// The client for `relay_base` under `transport` (its refusal as Relay), the relay's storage
// term from the term cache, then send_call_signal_with_term.
messaging::Result<void> cached_send_call_signal(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    std::string_view relay_base, const messenger_relay_client::TransportConfig& transport,
    const CallSignalSend& send, std::stop_token stop = {});

// Crypto for a missing or unreadable own identity or stored session; without a session, the
// gate's refusal or the set-up's error before anything is sent; the sealing's refusals; Relay
// (RelayUnavailable) when the relay stored nothing.
messaging::Result<void> send_call_signal_with_term(
    messenger_store::EncryptedDb& db, const messaging::HistoryKey& history_key,
    const messenger_relay_client::RelayClient& client, uint32_t term_secs,
    const messenger_relay_client::TransportConfig& transport, const CallSignalSend& send,
    std::stop_token stop = {});

}  // namespace messenger_app::calls
