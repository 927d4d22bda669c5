// Decryption of one page fetched from the account mailbox (slot "primary") or the request
// mailbox (slot "request"): staged envelopes of earlier runs are finished first, then every
// envelope of the page in the order received is left alone, marked, acknowledged again, or
// decrypted with a stored session or as a first contact, committed, staged and dispatched.
// Envelopes there say nothing about their sender and the mailbox is shared by all the
// account's devices, so whatever another device may still need stays on the relay. Runs on the
// messaging worker's thread with its store connection; it waits only for the recovery, the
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
#include "messenger_app/screening/candidate_session.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_protocol/envelope.h"

namespace messenger_app::messaging {

struct AccountEnvelopesOutcome {
  size_t delivered = 0;  // visible messages, those the recovery finished included
  // The envelope ids the relays may now delete, in the order they were settled.
  std::vector<std::string> acknowledge;
  // The first envelope left for a later poll because its sender cannot be told yet (a contact's
  // device list or bundle was asked for too lately to be asked again): the poll's cursor stays
  // before it.
  std::optional<std::string> held;
};

// Decrypts `envelopes` for `slot` with `slot_identity`, its worker's in-memory account, which
// is replaced after each first contact that commits (its one-time key then consumed). Must be
// called with no transaction open on `batch.db`. An error ends the page: what was committed
// before it stays committed and is acknowledged by a later poll through its handled marker.
// Errors: those of the recovery, the attachment retry, the dispatch and the first-contact
// acceptance; Store for the store reads of the batch's context, a handled check, a sender
// attribution, a commit step or a finishing step, and for a skip marker that cannot be written
// after a frame bound to another envelope.
// Envelopes whose record names its session (a pre-key message) or continues a chain that a
// batch committed before are tried on that session alone, without restoring the others; any
// other envelope is tried on every stored session in turn.
Result<AccountEnvelopesOutcome> decrypt_account_envelopes(
    const InboundBatch& batch, std::string_view slot,
    messenger_crypto::DeviceIdentity& slot_identity,
    std::span<const messenger_relay_protocol::Envelope> envelopes);

// The session an account batch tries a record of `route` on before any other, built as the
// batch builds it for its walk (contact, chat, device, session restored with the contact's
// pinned key): the stored session of the pre-key message's id, or the one recorded for the
// normal message's chain (chain_key). Nothing when there is none, it is no session of a contact
// of `book` or of the account's devices, or it does not restore.
Result<std::optional<CandidateSession>> place_account_envelope(
    messenger_store::EncryptedDb& db, const SenderBook& book,
    const messenger_crypto::MessengerSession::Route& route);

}  // namespace messenger_app::messaging
