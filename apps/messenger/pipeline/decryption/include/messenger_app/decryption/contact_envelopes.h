// Decryption of one page of the account mailbox with the sessions of one known contact only,
// for the sync of that contact's chat: the envelope steps of the account batch, with the
// contact's markers looked up after the global one, and with everything that this contact's
// sessions do not open left for the account poll: not acknowledged, and marked (under the
// contact only) just when a first-contact attempt from the contact's pinned key was refused.
// No sender is attributed and no thread is made: what opens goes into the given chat. Runs on
// the messaging worker's thread with its store connection; it waits only for the recovery, the
// attachment retry and each dispatch.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::messaging {

struct ContactEnvelopesOutcome {
  // The contact's primary session for the next page: the last session this page saved, else
  // the one that came in.
  std::optional<messenger_crypto::MessengerSession> session;
  size_t delivered = 0;                  // visible messages, those the recovery finished included
  std::vector<std::string> acknowledge;  // the ids the relays may now delete, in order settled
};

// Decrypts `envelopes` for `contact_id` into `chat_id` with the contact's stored sessions and
// `primary`, its cached primary session (tried last unless a stored row has its session id).
// `identity` is the worker's "primary" account, replaced after a first contact from the
// contact's pinned key commits. Must be called with no transaction open on `batch.db`; the
// batch has no direct relay client. Errors: those of the shared steps (see decrypt_account_
// envelopes), Store for the pinned key, the contact row of a first contact and the reads of
// the batch's context.
Result<ContactEnvelopesOutcome> decrypt_contact_envelopes(
    const InboundBatch& batch, std::string_view contact_id, std::string_view chat_id,
    messenger_crypto::DeviceIdentity& identity,
    std::optional<messenger_crypto::MessengerSession> primary,
    std::span<const messenger_relay_protocol::Envelope> envelopes);

}  // namespace messenger_app::messaging
