// The body of the messaging worker's send job and the pass that lets waiting letters go: an
// accepted text goes through one send attempt, and while the recipient has no envelope key it is
// parked as a waiting letter (answered Sending) instead of failing; once a contact's "primary"
// envelope key is known, its letters are sent again oldest first (their text read back from the
// chat row) and the delivery receipts that wait for it go along. Blocking calls on the messaging
// worker's thread with its store handle and its session cache. A raised stop ends the job before
// anything is read, or at the step in flight: no letter is parked and no row changed after it,
// and a letter leaves its list only after its send finished.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_app/messaging/session_cache.h"
#include "messenger_app/one_to_one/cached_send.h"
#include "messenger_crypto/session.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// One accepted outgoing text as the worker's send job carries it.
struct SendJob {
  std::string_view relay_base;  // the two are kept in a waiting letter for its re-send
  std::string_view sender_id;
  OneToOneSend message;
};

// Store when the row's existence cannot be read; a message without its row first re-arms the
// contact's stalled receipt retries. The attempt's outcome, except RecipientHasNoEnvelopeKey:
// Sending once the letter is parked (again), LetterQueueFull with the row "Failed" when 64
// letters already wait (Store when that row cannot be written), or the parking's error.
// Relay(RelayUnavailable) for a stop raised before it began.
Result<ChatStatus> cached_send_with(messenger_store::EncryptedDb& db,
                                    const HistoryKey& history_key,
                                    const messenger_relay_client::TransportConfig& transport,
                                    SessionCache& cache,
                                    const SendJob& job, std::stop_token stop = {},
                                    const ContactDevices& contact_devices =
                                        registration::contact_send_devices);

// The number of letters whose send finished without an error. Contacts oldest first; one
// without a "primary" envelope key is skipped whole unless letters wait for it (its relays
// held no bundle when they were sent, so the bundle is asked for again). A letter whose row or text cannot be read
// leaves (row unchanged); one that still finds no envelope key stays and ends its contact's
// letters for the pass; any other error leaves it with its row "Failed". Then one receipt for
// the first waiting id, in the cached or the stored session, which goes back into the cache.
// Nothing at all goes on a device the account dropped (registration/device_link_state.h): its
// letters stay parked with their texts, since nothing of it goes out as the account any more.
uint64_t leave_waiting_for_key(messenger_store::EncryptedDb& db, const HistoryKey& history_key,
                               const messenger_relay_client::TransportConfig& transport,
                               SessionCache& cache,
                               std::stop_token stop = {},
                               const ContactDevices& contact_devices =
                                   registration::contact_send_devices);

}  // namespace messenger_app::messaging
