/*
 * Decides whether an envelope enters the relay's store and writes its row, counters and budgets.
 * Both enqueue members hash the retry identity, build an AdmissionSteps on the store's connection
 * and run admit, which does the early refusals, opens the transaction, charges the sender's
 * budgets and hands the row writes to store_row in a nested unit. The retry hash ties a repeat to
 * its first admission, so that a repeat can be answered from the held row instead of being stored
 * twice. The order of the checks matters, because it decides what a refused request has already
 * spent.
 */
#include "messenger_relay_store/admission.h"

#include <sqlcipher/sqlite3.h>

#include "base/canonical.h"
#include "blake3/blake3.h"
#include "db.h"
#include "json/codec.h"
#include "mail_db.h"
#include "messenger_relay_protocol/size_bucket.h"
#include "messenger_relay_store/conventions.h"
#include "messenger_relay_store/relay_store.h"
#include "stored_envelope.h"
#include "write_unit.h"

namespace messenger_relay_store {

using detail::internal;

// The size that the envelope limit, the upload budget, the mailbox quotas and the stored byte
// counter are all given, so they agree on one number. The first cast keeps the sum in 64 bits.
// With an id of 36 bytes, a mailbox of 64, a nonce of 24 and a blob of 1000, it is 1136.
uint64_t charged_size(const Envelope& envelope) {
  const auto& h = envelope.header;
  return uint64_t(h.envelope_id.size()) + h.recipient_mailbox.size() + h.nonce.size() +
         envelope.payload.sealed_blob.size() + 12;
}

// Built from the envelope alone, so a repeat gets the same receipt as the first admission. The
// bucket comes from the sealed blob's size, not from the charged size.
EnqueueReceipt receipt_of(const Envelope& envelope) {
  EnqueueReceipt receipt;
  receipt.envelope_id = envelope.header.envelope_id;
  receipt.status = EnvelopeStatus::AcceptedByRelay;
  receipt.size_bucket = messenger_relay_protocol::size_bucket(envelope.payload.sealed_blob.size());
  return receipt;
}

// Identifies one sender's attempt at one envelope. Rows keep this hash, so a change to the input
// or its order stops later retries from matching rows already held.
std::array<uint8_t, 32> retry_token_hash(std::string_view envelope_id,
                                         base::ByteView sender_blind_token,
                                         const ContactToken& token) {
  blake3::Hasher hasher;
  hasher.update(base::as_bytes(std::string_view("tavrin-relay:retry:v1")));
  // The length goes in front of the id so that the end of the id is fixed: the id "ab" is hashed
  // as the eight-byte number 2, then the two letters. Without it, an id could run into the label
  // that follows.
  uint8_t length[8];
  base::store_be64(length, envelope_id.size());
  hasher.update(base::ByteView(length, 8));
  hasher.update(base::as_bytes(envelope_id));
  // With a verified token that has a nonce, the nonce stands for the sender and the sender-blind
  // token is left out, so a retry must present the same nonce. The two labels keep equal bytes of
  // either kind from giving the same hash.
  if (token.verified && token.nonce) {
    hasher.update(base::as_bytes(std::string_view("signed-token")));
    hasher.update(*token.nonce);
  } else {
    hasher.update(base::as_bytes(std::string_view("sender-token")));
    hasher.update(sender_blind_token);
  }
  return hasher.finalize();
}

namespace {

using Hash = std::array<uint8_t, 32>;

struct HeldTimes {
  int64_t received_at = 0;
  int64_t expires_at = 0;
};

// The times of a live row that holds exactly this envelope (same id, mailbox and nonce, every
// field equal), or nothing.
sqlite::Result<std::optional<HeldTimes>> live_row_of(sqlite::Connection& db,
                                                     const Envelope& envelope, int64_t now) {
  const auto& header = envelope.header;
  auto statement =
      TRY(db.cached("SELECT envelope, received_at, expires_at FROM envelopes WHERE envelope_id = ?1"
                    " AND mailbox_id = ?2 AND nonce = ?3 AND expires_at > ?4;"));
  TRY(statement->bind_text(1, header.envelope_id));
  TRY(statement->bind_text(2, header.recipient_mailbox));
  TRY(statement->bind_blob(3, header.nonce));
  // The comparison is strict: a row whose expires_at equals now is already gone.
  TRY(statement->bind_int64(4, now));
  if (!TRY(statement->step())) return std::optional<HeldTimes>();
  auto held = detail::stored_envelope(statement->column_blob(0),
                                      {header.envelope_id, header.recipient_mailbox, header.nonce});
  // The key columns alone do not prove a repeat. A row that cannot be read back, or that differs
  // in any other field, counts as not held.
  if (!held || *held != envelope) return std::optional<HeldTimes>();
  return std::optional(HeldTimes{statement->column_int64(1), statement->column_int64(2)});
}

// Whether a row with this id carries the hash (or, with `or_replica`, no hash at all).
sqlite::Result<bool> row_with_hash(sqlite::Connection& db, std::string_view envelope_id,
                                   const Hash& hash, bool or_replica) {
  // The strict form proves that the same sender stored the row. The wider form also takes a row
  // without a hash, which equality with ?2 could not match, so its caller still has to compare the
  // whole envelope.
  auto statement = TRY(db.cached(
      or_replica ? "SELECT 1 FROM envelopes WHERE envelope_id = ?1"
                   " AND (retry_token_hash = ?2 OR retry_token_hash IS NULL"
                   " OR length(retry_token_hash) = 0);"
                 : "SELECT 1 FROM envelopes WHERE envelope_id = ?1 AND retry_token_hash = ?2;"));
  TRY(statement->bind_text(1, envelope_id));
  TRY(statement->bind_blob(2, hash));
  return statement->step();
}

// RateLimited, Replay and the token and invite errors are left out, so they do not move the
// rejected_quota counter.
bool counts_as_quota(RelayError error) {
  return error == RelayError::TooLarge || error == RelayError::MailboxFull ||
         error == RelayError::QuotaExceeded;
}

// The prefix keeps separate counters for one sender: the token bytes 0a ff give "upload:0aff" and
// "msgcount:0aff".
std::string budget_key(std::string_view prefix, base::ByteView sender_blind_token) {
  return std::string(prefix) + hex_lower(sender_blind_token);
}

// The steps of admission on the store's connection, which the store's members hand in.
class AdmissionSteps {
 public:
  AdmissionSteps(RelayStore& store, sqlite::Connection& db) : store_(store), db_(db) {}

  // The row of the mailbox; NotFound when there is none.
  RelayResult<detail::MailboxAdmission> mailbox_row(std::string_view mailbox) {
    auto row = TRY(internal(detail::mailbox_admission_of(db_, mailbox)));
    if (!row) return base::fail(RelayError::NotFound);
    return *row;
  }

  // No invite is an ordinary false, not an error; the callers decide whether one was needed.
  RelayResult<bool> invited(std::optional<std::string_view> invite) {
    if (!invite) return false;
    return store_.has_invite(*invite);
  }

  // The receipt of an earlier admission of this envelope by the same sender, while its row is
  // live and not acknowledged.
  RelayResult<std::optional<EnqueueReceipt>> stored_envelope_receipt(const Envelope& envelope,
                                                                     const Hash& hash,
                                                                     int64_t now) {
    // The strict hash match comes first, so another sender who submits the same envelope gets no
    // receipt here.
    if (!TRY(internal(row_with_hash(db_, envelope.header.envelope_id, hash, false)))) {
      return std::optional<EnqueueReceipt>();
    }
    if (TRY(store_.acked_within_tombstone(envelope, now))) return std::optional<EnqueueReceipt>();
    if (!TRY(internal(live_row_of(db_, envelope, now)))) return std::optional<EnqueueReceipt>();
    return std::optional(receipt_of(envelope));
  }

  // Lets a first contact through by spending its token once. An invite passes without spending
  // anything. This runs inside the nested unit of admit, so a later refusal also takes back the
  // spent nonce and the sender can use the token again.
  RelayResult<void> contact_gate(std::string_view mailbox, bool requires_token, bool is_invited,
                                 const ContactToken& token, int64_t now) {
    if (!requires_token) return base::ok();
    if (is_invited) return base::ok();
    if (!token.verified || !token.nonce || token.nonce->size() != 32) {
      return base::fail(RelayError::TokenRequired);
    }
    auto spend = [&]() -> sqlite::Result<bool> {
      auto statement =
          TRY(db_.cached("INSERT OR IGNORE INTO spent_tokens(nonce, spent_at) VALUES(?1, ?2);"));
      TRY(statement->bind_blob(1, *token.nonce));
      TRY(statement->bind_int64(2, floor_to_minute(now)));
      TRY(statement->run());
      // An ignored insert changes no row, so a nonce that was spent before yields false and the
      // request ends as TokenRequired.
      return db_.changes() > 0;
    };
    if (!TRY(internal(spend()))) return base::fail(RelayError::TokenRequired);
    const auto& limits = store_.limits();
    // Zero turns this limit off.
    if (limits.max_first_contact_per_recipient_window == 0) return base::ok();
    bool allowed = TRY(store_.rate_check(std::string("firstcontact:") + std::string(mailbox), now,
                                         detail::clamp_to_int64(limits.rate_limit_window_secs),
                                         limits.max_first_contact_per_recipient_window, 1));
    if (!allowed) return base::fail(RelayError::RateLimited);
    return base::ok();
  }

  // Charges bytes first, then one message. Nothing here undoes the byte charge when the message
  // count refuses, and admit commits the outer transaction in that case too.
  RelayResult<void> budgets(base::ByteView sender_blind_token, uint64_t size, int64_t now) {
    const auto& limits = store_.limits();
    int64_t window = detail::clamp_to_int64(limits.rate_limit_window_secs);
    if (!TRY(store_.rate_check(budget_key("upload:", sender_blind_token), now, window,
                               limits.max_upload_bytes_per_sender_window, size))) {
      return base::fail(RelayError::RateLimited);
    }
    // Zero turns the message count off. The byte limit has no such exception here and goes to
    // rate_check as it is.
    if (limits.max_msgs_per_sender_window != 0 &&
        !TRY(store_.rate_check(budget_key("msgcount:", sender_blind_token), now, window,
                               limits.max_msgs_per_sender_window, 1))) {
      return base::fail(RelayError::RateLimited);
    }
    return base::ok();
  }

  // The writes of an admission, from the contact gate to the counters, with the mailbox's row
  // and the invite as the admission's first steps read them.
  RelayResult<AdmitOutcome> store_row(const Envelope& envelope, const Hash& hash,
                                      const detail::MailboxAdmission& row, bool is_invited,
                                      const ContactToken& token, int64_t now, bool probe,
                                      bool known_retry) {
    const auto& limits = store_.limits();
    const auto& mailbox = envelope.header.recipient_mailbox;
    // A known retry skips the gate because its nonce was spent by the first admission; the gate
    // would refuse it as already used.
    if (!known_retry) TRY(contact_gate(mailbox, row.require_token, is_invited, token, now));
    if (store_.mode() != RelayMode::Public && !is_invited) {
      return base::fail(RelayError::InviteRequired);
    }
    uint64_t size = charged_size(envelope);
    // A size equal to the limit still passes.
    if (size > limits.max_envelope_bytes) return base::fail(RelayError::TooLarge);
    // Must come before the duplicate lookup, or an acknowledged envelope whose row is still there
    // would be answered as AlreadyStored.
    if (TRY(store_.acked_within_tombstone(envelope, now))) return base::fail(RelayError::Replay);
    // Accepts a row without a hash as well, provided the whole envelope is equal. The outcome
    // carries the held row's times, not times worked out from this request.
    if (probe && TRY(internal(row_with_hash(db_, envelope.header.envelope_id, hash, true)))) {
      if (auto held = TRY(internal(live_row_of(db_, envelope, now)))) {
        TRY(store_.bump("duplicate_receipts", 1));
        return AdmitOutcome{AdmitOutcome::Kind::AlreadyStored, receipt_of(envelope),
                            held->received_at, held->expires_at};
      }
    }
    // Checked only after the duplicate answer, so a repeat is not refused because its mailbox has
    // since filled up.
    TRY(detail::new_row_quotas(store_, row, size));
    int64_t received_at = floor_to_minute(now);
    // The requested life, capped by the store's limit and raised to at least 60 seconds. With a
    // limit of 604800, a ttl of 10 becomes 60, 3600 stays, and 2592000 becomes 604800.
    int64_t life =
        std::max<int64_t>(std::min<int64_t>(envelope.header.ttl_secs,
                                            detail::clamp_to_int64(limits.message_ttl_secs)),
                          60);
    // From the request time: counted from its minute, an envelope that came in the minute's last
    // second would live one second of its life, gone before its recipient's next poll.
    int64_t expires_at = expiry_after(now, life);
    // When no row was inserted, the return comes before the mailbox credit and the counters, which
    // must move only together with a new row.
    if (!TRY(internal(
            detail::insert_envelope_row(db_, envelope, size, received_at, expires_at, &hash)))) {
      return base::fail(RelayError::Replay);
    }
    TRY(internal(detail::credit_mailbox(db_, row, size, received_at)));
    TRY(store_.bump_each_at_commit({{"accepted_envelopes", 1},
                                    {"stored_bytes", detail::clamp_to_int64(size)},
                                    {detail::kHeldEnvelopes, 1}}));
    return AdmitOutcome{AdmitOutcome::Kind::Accepted, receipt_of(envelope), received_at,
                        expires_at};
  }

  // `hash` is the retry token hash of the envelope, the sender-blind token and `token`.
  RelayResult<AdmitOutcome> admit(const Envelope& envelope, base::ByteView sender_blind_token,
                                  std::optional<std::string_view> invite, int64_t now, bool probe,
                                  const ContactToken& token, const Hash& hash) {
    if (sender_blind_token.empty()) return base::fail(RelayError::Malformed);
    // Its commit must be its own, or the batch's that the writer runs it in.
    if (!store_.in_batch() && sqlite3_get_autocommit(db_.handle()) == 0) {
      return base::fail(RelayError::Internal);
    }
    const auto& limits = store_.limits();
    auto row = TRY(mailbox_row(envelope.header.recipient_mailbox));
    bool is_invited = TRY(invited(invite));
    // This and the token check below refuse before the transaction opens, so such a request is
    // charged to no budget.
    if (store_.mode() != RelayMode::Public && !is_invited) {
      return base::fail(RelayError::InviteRequired);
    }
    // Looks only for the presence of a verified nonce. Its length and whether it was spent are
    // left to contact_gate.
    if (row.require_token && !is_invited && !(token.verified && token.nonce)) {
      return base::fail(RelayError::TokenRequired);
    }
    bool known_retry = false;
    bool skip_budgets = false;
    // Only the presence of the receipt is used; store_row looks the row up again for its times.
    if (probe && TRY(stored_envelope_receipt(envelope, hash, now))) {
      known_retry = true;
      // At the size cap a known retry is still answered, but without budget writes. With a cap of
      // 1000 bytes, a database of 1000 skips them and one of 999 does not; a cap of 0 never skips.
      skip_budgets = limits.max_db_bytes != 0 && TRY(store_.db_size_bytes()) >= limits.max_db_bytes;
    } else {
      TRY(store_.check_db_cap_for(0));
    }

    // One transaction: the budgets commit with it whatever the outcome, the writes from the
    // contact gate on commit or roll back together under the savepoint, and the whole
    // admission costs one synced commit.
    auto tx =
        TRY(internal(detail::WriteUnit::begin(store_, db_, sqlite::TransactionKind::Deferred)));
    RelayResult<AdmitOutcome> outcome = base::fail(RelayError::Internal);
    auto spent = skip_budgets ? RelayResult<void>(base::ok())
                              : budgets(sender_blind_token, charged_size(envelope), now);
    if (!spent) {
      outcome = base::fail(spent.error());
    } else {
      // A nested unit, so that the row writes can be dropped while the budget charges in the outer
      // transaction stay.
      auto row_writes = TRY(internal(detail::WriteUnit::begin(store_, db_)));
      outcome = store_row(envelope, hash, row, is_invited, token, now, probe, known_retry);
      if (outcome) {
        TRY(internal(row_writes.commit()));
      } else {
        { auto refused = std::move(row_writes); }  // rolls the writes back
        // Must follow the rollback above; counted inside the nested unit, the refusal would be
        // rolled back with it.
        if (counts_as_quota(outcome.error())) TRY(store_.bump("rejected_quota", 1));
      }
    }
    // Reached for refusals too, which is how their charges are kept. If the commit fails, its
    // error replaces the outcome, so no acceptance is reported for a row that was not committed.
    TRY(internal(tx.commit()));
    return outcome;
  }

 private:
  RelayStore& store_;
  sqlite::Connection& db_;
};

}  // namespace

// A repeat by the same sender is answered before admit, so it needs no invite and pays no budget.
// Since probe is false, admit does not look for a held row, and its success means a new one.
RelayResult<FirstEnqueue> RelayStore::enqueue_with_contact_gate(
    const Envelope& envelope, base::ByteView sender_blind_token,
    std::optional<std::string_view> invite, const ContactToken& token, int64_t now) {
  if (sender_blind_token.empty()) return base::fail(RelayError::Malformed);
  AdmissionSteps steps(*this, db_);
  Hash hash = retry_token_hash(envelope.header.envelope_id, sender_blind_token, token);
  if (auto receipt = TRY(steps.stored_envelope_receipt(envelope, hash, now))) {
    return FirstEnqueue{std::move(*receipt), true};
  }
  auto outcome = TRY(steps.admit(envelope, sender_blind_token, invite, now, false, token, hash));
  envelope_rows_changed(1);
  return FirstEnqueue{std::move(outcome.receipt), false};
}

// Unlike the other enqueue, repeats go through admit with probe set. They still pass the invite
// check and normally pay the budgets, and the outcome's kind tells them apart.
RelayResult<DurableEnqueue> RelayStore::enqueue_durable_with_contact_gate(
    const Envelope& envelope, base::ByteView sender_blind_token,
    std::optional<std::string_view> invite, const ContactToken& token, int64_t now) {
  // In SQLite 2 means FULL. Any other setting, or no answer at all, refuses before anything is
  // written, since a receipt must not rest on a commit that was not synced.
  auto synchronous = TRY(internal(detail::query_int64(db_, "PRAGMA synchronous;")));
  if (synchronous != std::optional<int64_t>(2)) return base::fail(RelayError::Internal);
  AdmissionSteps steps(*this, db_);
  Hash hash = retry_token_hash(envelope.header.envelope_id, sender_blind_token, token);
  auto outcome = TRY(steps.admit(envelope, sender_blind_token, invite, now, true, token, hash));
  // An AlreadyStored outcome added no row, so it is not reported as a change.
  if (outcome.kind == AdmitOutcome::Kind::Accepted) envelope_rows_changed(1);
  // Forces the admitted row into the main file before the handler signs its receipt.
  force_to_disk();
  return DurableEnqueue{std::move(outcome), now};
}

}  // namespace messenger_relay_store
