/*
 * Runs a round of mailbox polling: each mailbox is described by an OwnMailbox and handed to
 * poll_routed_over_swarm, which answers a count or an error. sync_all_polls takes the account side
 * first, that is the account mailbox and then the pair mailboxes, and the request mailbox last.
 * Identities and owner tokens for the account and request mailboxes come from the store at poll
 * time. A failure that a count would hide is recorded through the PollWatch that
 * observe_mailbox_poll attaches to the round.
 */
#include "messenger_app/mail_sync/poll_round.h"

#include "base/utf8.h"
#include "messenger_app/chain_heights/chain_heights.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/messaging/pair_root.h"
#include "messenger_app/messaging/publication_rule.h"
#include "messenger_app/multidevice/account_mailbox.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {

namespace store = messenger_store;
using messenger_crypto::DeviceIdentity;
using RelayKind = messenger_relay_client::RelayClientError::Kind;

namespace {

// The slot's account as stored: nothing when absent, Crypto when it does not decode.
Result<std::optional<DeviceIdentity>> stored_identity(store::EncryptedDb& db,
                                                      std::string_view slot) {
  std::optional<store::CryptoIdentity> row = TRY(store::get_crypto_identity(db, slot));
  // An absent slot is a success without a value, so each caller decides: the account side turns it
  // into Crypto, the request side into a count of 0.
  if (!row) return std::optional<DeviceIdentity>();
  auto identity = DeviceIdentity::deserialize(row->private_blob.view());
  if (!identity) return base::fail(MessagingError::Kind::Crypto);
  return std::optional<DeviceIdentity>(std::move(identity).value());
}

}  // namespace

// Runs the poll on a copy of the round whose watch points at a local, so the callback must not
// keep that pointer after it returns.
ObservedPoll observe_mailbox_poll(const PollRound& round,
                                  const std::function<Result<size_t>(const PollRound&)>& poll) {
  PollWatch watch;
  PollRound observed = round;
  observed.watch = &watch;
  Result<size_t> result = poll(observed);
  // Settled before the result is moved out. With one relay answering and another failing, the
  // result is a count and only watch.failed tells of the failure.
  const bool failed = !result || watch.failed;
  return {std::move(result), failed};
}

// All three values are required; a missing one, or a mailbox id that is not UTF-8, is a Crypto
// error before any relay is asked.
Result<AccountSide> load_account_side(store::EncryptedDb& db) {
  std::optional<DeviceIdentity> identity = TRY(stored_identity(db, kPrimarySlot));
  if (!identity) return base::fail(MessagingError::Kind::Crypto);
  std::optional<base::Bytes> mailbox = TRY(store::read_blob(db, messenger_store::kOwnMailboxKey));
  if (!mailbox || !base::valid_utf8(base::as_text(*mailbox)))
    return base::fail(MessagingError::Kind::Crypto);
  std::optional<base::Bytes> owner_token =
      TRY(store::read_blob(db, messenger_store::kOwnerTokenKey));
  if (!owner_token) return base::fail(MessagingError::Kind::Crypto);
  return AccountSide{.identity = std::move(*identity),
                     .mailbox = std::string(base::as_text(*mailbox)),
                     .owner_token = std::move(*owner_token)};
}

Result<size_t> poll_account_and_route(const PollRound& round) {
  AccountSide side = TRY(load_account_side(round.db));
  OwnMailbox own{.identity = side.identity,
                 .slot = kPrimarySlot,
                 .account_mailbox = side.mailbox,
                 .mailbox = side.mailbox,
                 .owner_token = side.owner_token};
  Result<size_t> account = poll_routed_over_swarm(round, own);
  // Runs even when the account mailbox failed, since pair mailboxes can still deliver.
  const size_t pairs = poll_pair_mailboxes(round, side.identity, side.mailbox, std::nullopt,
                                           registration::mailbox_epoch_height(round.db));
  // Account 3 and pairs 2 give 5. A failed account with pairs 2 gives 2 and a noted failure; with
  // pairs 0 its error is the answer.
  if (account) return *account + pairs;
  if (pairs == 0) return account;
  note_mailbox_poll_failure(round);
  return pairs;
}

// Without a contact, the mailboxes of every listed contact are polled. Errors of single mailboxes
// are noted, not returned, so the count covers those that answered.
size_t poll_pair_mailboxes(const PollRound& round, DeviceIdentity& identity,
                           std::string_view account_mailbox,
                           std::optional<std::string_view> contact, uint64_t epoch_height) {
  std::vector<std::string> contacts;
  if (contact) {
    contacts.emplace_back(*contact);
  } else if (auto listed = store::list_crypto_contacts(round.db)) {
    for (store::CryptoContactListItem& item : *listed)
      contacts.push_back(std::move(item.contact_id));
  }
  size_t total = 0;
  for (const std::string& contact_id : contacts) {
    for (const PairMailboxEntry& pair : pair_mailbox_set(round.db, contact_id, epoch_height)) {
      if (round.stop.stop_requested()) return total;
      // The account mailbox is not polled here even if the pair set contains it.
      if (pair.mailbox_id == account_mailbox) continue;
      OwnMailbox own{.identity = identity,
                     .slot = kPrimarySlot,
                     .account_mailbox = account_mailbox,
                     .mailbox = pair.mailbox_id,
                     .owner_token = pair.owner_tag};
      Result<size_t> polled = poll_routed_over_swarm(round, own);
      if (polled) {
        total += *polled;
        continue;
      }
      note_mailbox_poll_failure(round);
      const auto* relay =
          std::get_if<messenger_relay_client::RelayClientError>(&polled.error().payload);
      // Only NotFound drops the registration; a 502, for instance, keeps it. So does a stop
      // requested meanwhile.
      if (polled.error().kind == MessagingError::Kind::Relay && relay &&
          relay->kind() == RelayKind::NotFound && !round.stop.stop_requested()) {
        forget_pair_mailbox_registration(round.db, pair.mailbox_id);
      }
    }
  }
  return total;
}

// Without a request identity, or with a missing or empty owner token, there is nothing to poll:
// the answer is 0, not an error.
Result<size_t> poll_request_mailbox_and_route(const PollRound& round) {
  store::EncryptedDb& db = round.db;
  std::optional<DeviceIdentity> identity = TRY(stored_identity(db, kRequestSlot));
  if (!identity) return size_t(0);
  const std::string request_mailbox = TRY(multidevice::account_request_mailbox(db));
  std::optional<base::Bytes> owner_token =
      TRY(store::read_blob(db, messenger_store::kRequestOwnerTokenKey));
  if (!owner_token || owner_token->empty()) return size_t(0);
  std::optional<base::Bytes> mailbox_bytes =
      TRY(store::read_blob(db, messenger_store::kOwnMailboxKey));
  // Stays empty when the stored id is missing or not UTF-8; unlike the account side, the request
  // poll goes ahead without it.
  std::string account_mailbox;
  if (mailbox_bytes && base::valid_utf8(base::as_text(*mailbox_bytes)))
    account_mailbox.assign(base::as_text(*mailbox_bytes));

  OwnMailbox own{.identity = *identity,
                 .slot = kRequestSlot,
                 .account_mailbox = account_mailbox,
                 .mailbox = request_mailbox,
                 .owner_token = *owner_token};
  return poll_routed_over_swarm(round, own);
}

// A clean account count of 0 is a gap too: account 0 with request 4 gives true, account 5 without
// failure and request 0 gives false.
bool SyncAllPolls::refresh_gap() const {
  return account.failed || !account.result || *account.result == 0 || !request;
}

// A side that failed counts as 0.
size_t SyncAllPolls::delivered() const { return account.result.value_or(0) + request.value_or(0); }

// Answers nothing once a stop is seen after either poll, even if messages were already counted. A
// request error is kept beside the account result, so neither side hides the other.
std::optional<SyncAllPolls> sync_all_polls(const PollRound& round) {
  ObservedPoll account = observe_mailbox_poll(round, poll_account_and_route);
  if (round.stop.stop_requested()) return std::nullopt;
  Result<size_t> request = poll_request_mailbox_and_route(round);
  if (round.stop.stop_requested()) return std::nullopt;
  return SyncAllPolls{std::move(account), std::move(request)};
}

}  // namespace messenger_app::messaging
