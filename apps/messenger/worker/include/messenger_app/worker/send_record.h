// The fate of one outgoing text, file, group text or MLS group text, decided in one place: its
// chat row, its accepted-send journal entry and whatever is kept to send it later (a letter
// that waits for the contact's key, its envelope in a new contact's first set, the reason it
// ended not sent) change together, in one durable transaction of the profile store, keyed by
// the message id. A file's sealed copy (kept_file.h) is written before its send is recorded and
// goes after its entry. The worker's handle records through it what a person asks (send,
// Retry, Delete); the send job, what each attempt gave. A row is "Sending" or
// "WaitingForNetwork" exactly while the journal holds its send (a group or MLS text: below).
// Free functions on the thread that owns the connection; every call is one transaction, so a
// failed one leaves everything as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_app/messaging/chat_status.h"
#include "messenger_app/messaging/history.h"
#include "messenger_app/worker/accepted_send.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {
struct MlsAppMessage;  // mls_service.h
}  // namespace messenger_app::runtime

namespace messenger_app::runtime::send_record {

// The handle's refusal codes (messaging_worker.h) that only these calls give.
inline constexpr std::string_view kRefusedNotRetryable = "send-not-retryable";
inline constexpr std::string_view kRefusedInFlight = "send-in-flight";

// A refusal code of the handle.
template <class T>
using Outcome = base::Result<T, std::string_view>;

// What a Delete did.
enum class Deletion : uint8_t {
  NotStored,       // no message had that id
  NeverSent,       // no relay had taken it, and nothing will send it now
  ThisDeviceOnly,  // it had left (or had come in): only this device's copy is gone
};

// The person's send: the journal entry and the row "Sending". Whether the message id was new
// to the store.
Outcome<bool> record_send(messenger_store::EncryptedDb& db, const messaging::HistoryKey& key,
                          const AcceptedSend& send);
// The same with the row's own body (a file's placeholder); an entry the message has already
// is written afresh, and the reason of an earlier failure goes.
Outcome<bool> record_send(messenger_store::EncryptedDb& db, const messaging::HistoryKey& key,
                          const AcceptedSend& send, base::ByteView row_body);

// The person's Retry of the outgoing row `send.message_id` of `send.chat_id` that ended
// "Failed" or waits for the network: its journal entry written afresh from the row's own text,
// or for a file row whose file is kept (`file_kept`) from its name, under the same id, with
// `send`'s route and acceptance time, and the row "Sending". The send to post; nothing when
// the row is being sent already. kRefusedNotRetryable for any other row.
Outcome<std::optional<AcceptedSend>> record_retry(messenger_store::EncryptedDb& db,
                                                  const messaging::HistoryKey& key,
                                                  AcceptedSend send, bool file_kept = false);

// A send whose job could not be posted: its journal entry finished and its row "Failed", with
// the reason that the program failed it ("internal").
Outcome<void> withdraw(messenger_store::EncryptedDb& db, const AcceptedSend& send);

// The person's Delete of the message, whatever its chat or direction. A message no relay took
// goes with its journal entry, its waiting letter, its kept envelope and its failure reason;
// kRefusedInFlight while an attempt may be carrying it ("Sending" with a journal entry). One
// an attempt of which may have reached a relay unanswered is gone from this device only. A
// group message's kept copies go with it; with copies kept, it is gone from this device only,
// since a copy its first attempt had no answer for, or a later attempt carries meanwhile, may
// still arrive.
Outcome<Deletion> delete_message(messenger_store::EncryptedDb& db, std::string_view message_id);

// Whether the send job goes ahead.
enum class Claim : uint8_t {
  Attempt,     // journalled and not left: the row is "Sending" now, with no reason of a failure
  Settled,     // withdrawn, deleted or left meanwhile: nothing to send (a left row's entry goes)
  Unreadable,  // the store failed: nothing was changed
};
Claim claim_attempt(messenger_store::EncryptedDb& db, const AcceptedSend& send);

// After an attempt that a relay took, or that left a letter waiting for the contact's key: the
// journal entry finished (the row holds the state the attempt wrote).
void settle_left(messenger_store::EncryptedDb& db, const AcceptedSend& send);
// After an attempt that no relay took for a reason that passes: the journal entry replaced by
// `send` (its schedule moved), the row "WaitingForNetwork" and the failure code kept beside it
// until the next attempt, so that the row says why it waits (no relay answered, or the relays
// answered that they take nothing more from this sender for now). False when the entry was
// gone. `may_have_reached`: the attempt went unanswered after it may have reached a relay (a
// time-out, a cut connection), which is kept for as long as the row is.
bool keep_waiting(messenger_store::EncryptedDb& db, const AcceptedSend& send,
                  const messaging::HistoryKey& key, std::string_view code,
                  bool may_have_reached = false);
// After an attempt that failed for good, or whose waiting is over: the journal entry finished,
// the row "Failed" and the failure code kept beside it; `may_have_reached` as above.
void fail(messenger_store::EncryptedDb& db, const AcceptedSend& send, std::string_view code,
          bool may_have_reached = false);

// A group message (`send.group_id` set) is journalled as long as it has copies to send: from
// the person's send until its first attempt has kept what no relay took, then for as long as
// copies are kept (kept_copies.h) and its window is open. Its row shows the copies' summary
// ("Sending", "WaitingForNetwork" while none went, then sent or "Failed"); it is never retried
// by the person.

// A group file's message is journalled from the person's send, with its file kept sealed
// (kept_file.h): its first attempts upload the file, each with the row "Sending", and wait as
// one-to-one sends do while no relay takes it; once one did, the text that carries the file
// is journalled in place of the upload and the message goes on as a group text.

// Whether the group message's attempt goes ahead, and whether it is its first; `send` becomes
// the journalled record. Its first attempt marks the entry begun (the sender chain steps for it
// from here; for a file once uploaded) and the row "Sending"; a later one leaves the entry and
// the row as they are.
struct GroupClaim {
  Claim claim = Claim::Unreadable;
  bool first = false;
};
GroupClaim claim_group_attempt(messenger_store::EncryptedDb& db, const messaging::HistoryKey& key,
                               AcceptedSend& send);
// After the upload of a group file's message: `text`, which carries the file, journalled in
// `send` and the entry marked begun. False when the entry was gone (withdrawn, deleted, wiped)
// or could not be written: nothing is sent then.
bool record_upload(messenger_store::EncryptedDb& db, const messaging::HistoryKey& key,
                   AcceptedSend& send, std::string text);
// Inside the transaction that settled an attempt at the group message, with `kept` of its
// copies still kept: while some are and `next` (its schedule moved) is given, the entry
// replaced by `next` and a row "Sending" turned "WaitingForNetwork"; otherwise the entry
// finished, the copies forgotten, and a row none of whose copies went "Failed" with `code`.
// Whether the message waits.
messenger_store::Result<bool> settle_group(messenger_store::EncryptedDb& db,
                                           const messaging::HistoryKey& key,
                                           const AcceptedSend& send, size_t kept,
                                           const std::optional<AcceptedSend>& next,
                                           std::string_view code);
// After an attempt at the group message that ended in an error before it settled: the entry
// finished, the copies forgotten, a row none of whose copies went "Failed" with `code`.
void end_group(messenger_store::EncryptedDb& db, const AcceptedSend& send, std::string_view code);
// At start-up, before any job: a group message whose first attempt began but never settled
// (the program ended under it) cannot tell who got it, so it is not sent again: its entry goes
// and its row "Sending" turns "Failed" with `code`. One not begun stays for its resumption.
void end_interrupted_groups(messenger_store::EncryptedDb& db, const messaging::HistoryKey& key,
                            std::string_view code);

// An MLS group message (`send.mls_group` set) is journalled from the person's send until every
// member it is sealed for has taken it, its window closes or its group's epoch has moved on.
// It is sealed once: its first attempt advances the group's sender ratchet and keeps the payload
// in its entry in one transaction, so that every later attempt, after an outage or a restart,
// sends those very bytes to the members still to take them (a member who had it drops the
// repeat), never a new message. Its row reads "Sending", "WaitingForNetwork" while no member
// took it, "Degraded" once some did, then sent or "Failed"; the person never retries it.

// The row reason of an MLS message whose group changed (a commit moved its epoch, or the group
// is gone) before every member took it: what is kept no member could open any more.
inline constexpr std::string_view kMlsGroupChanged = "group-changed";

// Seals the message in the caller's transaction: the payload, its members and its epoch, or
// the error's text.
using SealMls = std::function<base::Result<MlsAppMessage, std::string>()>;
// The group's epoch now, nothing without the group.
using MlsEpochNow = std::function<std::optional<uint64_t>()>;

struct MlsClaim {
  Claim claim = Claim::Unreadable;
  bool first = false;
  // Set when the message ended here, its row "Failed" with its reason: what failed.
  std::optional<std::string> ended;
};
// Whether the MLS message's attempt goes ahead; `send` becomes the journalled record, sealed.
// The first attempt seals it with `seal` and keeps the payload in the same transaction; a
// later one goes ahead only while `epoch_now` is the epoch it was sealed in. A message that
// cannot be sealed ends "Failed" ("internal"), one whose group changed with kMlsGroupChanged.
MlsClaim claim_mls_attempt(messenger_store::EncryptedDb& db, const messaging::HistoryKey& key,
                           AcceptedSend& send, const SealMls& seal, const MlsEpochNow& epoch_now);
// After an attempt at the MLS message `send`, with `states` what became of each of its
// `mls_recipients`, in one transaction: while some did not take it and `next` (its schedule
// moved, those members kept) is given, the entry becomes `next`; otherwise it finishes. The
// row reads sent once every member took it, "Degraded" while only some did, else
// "WaitingForNetwork" while it waits or "Failed" with `code`. The row's state, or nothing when
// the store failed (nothing changed) or the entry was gone.
std::optional<messaging::ChatStatus> settle_mls(messenger_store::EncryptedDb& db,
                                                const messaging::HistoryKey& key,
                                                const AcceptedSend& send,
                                                std::span<const messaging::ChatStatus> states,
                                                const std::optional<AcceptedSend>& next,
                                                std::string_view code);

// A journalled message that will not be sent at all (the account dropped this device), in one
// transaction: its entry finished, a group message's kept copies forgotten, and a row none of
// whose copies left "Failed" with `code`; the row keeps its body, the person's text. Whether
// its row turned "Failed": not when nothing of it was journalled (settled, withdrawn or deleted
// meanwhile), a copy of it had left, or the store failed.
bool end_unsent(messenger_store::EncryptedDb& db, const AcceptedSend& send, std::string_view code);

}  // namespace messenger_app::runtime::send_record
