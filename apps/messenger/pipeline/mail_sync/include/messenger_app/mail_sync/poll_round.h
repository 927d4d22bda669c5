// A poll round: everything that waits for this identity, fetched through mailbox_poll.h: the
// account mailbox and every registered pair mailbox of every contact, then the account request
// mailbox, where contact requests arrive. The round reads what it needs from the profile store
// (the slot accounts, the mailbox ids, the owner tokens), folds the mailboxes' counts into one
// answer and, inside an observed poll, records whether some mailbox or relay failed on the way.
// Blocking calls on the messaging worker's thread with its store connection, under the round's
// stop token. The worker's sync-all arm calls sync_all_polls inside its cancellation race.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "messenger_app/inbound/dispatch.h"
#include "messenger_app/mail_sync/mailbox_poll.h"
#include "messenger_app/messaging/messaging_error.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::messaging {

// An operation's result together with whether some mailbox or relay failed during it (always
// when the result is an error).
struct ObservedPoll {
  Result<size_t> result;
  bool failed = false;
};

// Runs `poll` with a failure flag of its own installed in the round, then reads it.
ObservedPoll observe_mailbox_poll(const PollRound& round,
                                  const std::function<Result<size_t>(const PollRound&)>& poll);

// What the polls of the account side read from the store: the "primary" account, "my_mailbox"
// and "owner_token". Crypto when one is missing, the account does not decode or the mailbox is
// not UTF-8; Store when a read fails.
struct AccountSide {
  messenger_crypto::DeviceIdentity identity;
  std::string mailbox;
  base::Bytes owner_token;
};
Result<AccountSide> load_account_side(messenger_store::EncryptedDb& db);

// The account mailbox, then the pair mailboxes of every contact (also when the account mailbox
// failed). The sum; when the account mailbox failed, the pair count with the failure noted if
// it is above zero, else the account mailbox's error. Crypto without a usable "primary" account,
// "my_mailbox" or "owner_token"; Store when they cannot be read.
Result<size_t> poll_account_and_route(const PollRound& round);

// The pair mailboxes of `contact` (of every contact, oldest first, without one) at the epoch
// of `epoch_height`, skipping one that is the account mailbox. Failures are noted, never
// answered; a mailbox that its relays do not know has its registration forgotten, so that the
// next registration pass publishes it again.
size_t poll_pair_mailboxes(const PollRound& round, messenger_crypto::DeviceIdentity& identity,
                           std::string_view account_mailbox,
                           std::optional<std::string_view> contact, uint64_t epoch_height);

// The account request mailbox under the "request" account; 0 without polling when there is no
// such account or no request owner token. Crypto for an account that does not decode, Store
// for failed reads, the request mailbox's derivation error, else the poll's result.
Result<size_t> poll_request_mailbox_and_route(const PollRound& round);

// The two polls of the sync-all job.
struct SyncAllPolls {
  ObservedPoll account;  // the account and pair mailboxes
  Result<size_t> request;

  // Whether the worker's next mailbox refresh must treat this round like a detected gap: a
  // failure on the account side, an account side that fetched nothing, or a failed request poll.
  bool refresh_gap() const;
  // The visible messages of both polls, an error counting as zero.
  size_t delivered() const;
};

// The account side as an observed poll, then, unless the round's stop was raised meanwhile,
// the request mailbox. Nothing when the round was stopped: its results are not to be used.
std::optional<SyncAllPolls> sync_all_polls(const PollRound& round);

}  // namespace messenger_app::messaging
