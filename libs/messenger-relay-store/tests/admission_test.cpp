/*
 * Drives the relay store's enqueue paths against a real store and checks both the answer and the
 * rows left behind. Most tests open a FileStore, register a mailbox, enqueue one or more envelopes
 * at fixed times, then read the tables with scalar and compare the byte counters with the rows. A
 * mailbox must be registered before anything is sent to it, and the tests about first contact also
 * switch on its token requirement. The later tests wrap the same calls in batches and jobs, or
 * make chosen SQL statements fail, to show what is undone and what stays.
 */
#include "messenger_relay_store/admission.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/codec.h"
#include "mail_test_util.h"
#include "messenger_relay_store/conventions.h"

namespace {

using namespace mail_test;
using messenger_relay_store::AdmitOutcome;
using messenger_relay_store::charged_size;
using messenger_relay_store::retry_token_hash;

// Used where a test needs a sender other than kSender: for the same envelope from someone else,
// for a separate upload budget, and for a row stored before the attempt under test.
const base::Bytes kOtherSender(16, 0x77);

// The fill byte decides the token's identity: two calls with the same fill and length give the
// same token, which a store accepts for one first contact only. The length can be changed to show
// that 31 bytes do not pass the gate even though the token is marked verified.
ContactToken verified_token(uint8_t fill, size_t length = 32) {
  return ContactToken{base::Bytes(length, fill), true};
}

// The charged size counts more than the blob: the id (4 bytes), the mailbox name (7), the nonce
// (12), the blob (100) and a further 12, 135 in all. Quota edges elsewhere in these tests are
// computed from the same sum.
TEST(RelayAdmissionRules, ChargedSizeAndRetryHash) {
  auto envelope = make_envelope("id-1", "mailbox", 100);
  EXPECT_EQ(charged_size(envelope), 4u + 7 + 12 + 100 + 12);
  // Expected values from b3sum over the framed bytes.
  auto hex = [](const std::array<uint8_t, 32>& d) { return messenger_relay_store::hex_lower(d); };
  EXPECT_EQ(hex(retry_token_hash("e1", base::Bytes{1, 2}, ContactToken{})),
            "c815317d966912712d3efc31d984116ca4196dfc10e40130bef8f25c073aa19a");
  EXPECT_EQ(hex(retry_token_hash("e1", base::Bytes{1, 2}, ContactToken{base::Bytes{7, 7}, true})),
            "ce84b17deaa357f7a40e81fe7932eea730f718d735435025dc976166f8306424");
  // An unverified token falls back to the sender-blind token.
  EXPECT_EQ(retry_token_hash("e1", base::Bytes{1, 2}, ContactToken{base::Bytes{7, 7}, false}),
            retry_token_hash("e1", base::Bytes{1, 2}, ContactToken{}));
}

// The store is opened with a limit of 64 MiB and must lower it to its own cap, so a configured
// limit cannot make a single envelope too large for one poll answer. The envelope built here then
// fills that cap exactly and its JSON must fit in 8 MiB.
TEST(RelayAdmissionRules, EnvelopeCapKeepsOnePollAnswerWithinAClientRead) {
  auto limits = mail_limits();
  limits.max_envelope_bytes = 64 << 20;
  auto store = MUST(RelayStore::open_in_memory(limits, RelayMode::Public));
  EXPECT_EQ(store.limits().max_envelope_bytes, messenger_relay_store::kMaxEnvelopeBytesCap);

  // The widest JSON per byte: control characters in the ids, 0xff in the nonce and the blob.
  std::string id(200, '\x01');
  std::string mailbox(100, '\x02');
  MUST(store.register_mailbox(mailbox, kOwner, 0));
  auto envelope = make_envelope(id, mailbox, 0, 0xff, 4294967295u);
  envelope.header.nonce.assign(12, 0xff);
  envelope.header.protocol_version = envelope.header.suite_id = 65535;
  envelope.header.size_bucket = 4294967295u;
  // This has to come after the ids and the nonce are set. The blob is still empty here, so the
  // charged size is that of everything else, and the difference is the blob length that brings the
  // envelope exactly to the cap. One byte more would be refused as too large.
  envelope.payload.sealed_blob.assign(store.limits().max_envelope_bytes - charged_size(envelope),
                                      0xff);
  MUST(enqueue(store, envelope, 0));
  auto page = MUST(store.poll_after(mailbox, kOwner, 10, std::nullopt, 0));
  ASSERT_EQ(page.size(), 1u);
  EXPECT_LE(wire_json::to_json(page).size(), size_t(8388608));
}

// The request comes at 119, and the stored arrival time and the mailbox's last_seen_at are both
// 60, the start of that minute. The expiry is rounded up instead: 3720 is what 119 + 3600 = 3719
// gives when moved to the next whole minute.
TEST(RelayAdmission, StoresTheRowAndItsBytes) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  auto envelope = make_envelope("a", "mb", 1500);
  auto first = MUST(enqueue(store, envelope, 119));
  EXPECT_FALSE(first.repeated);
  EXPECT_EQ(first.receipt.envelope_id, "a");
  EXPECT_EQ(first.receipt.size_bucket, 4096u);
  EXPECT_EQ(f.scalar("SELECT received_at FROM envelopes;"), 60);
  EXPECT_EQ(f.scalar("SELECT expires_at FROM envelopes;"), 3720);
  EXPECT_EQ(f.scalar("SELECT size_bytes FROM envelopes;"), int64_t(charged_size(envelope)));
  EXPECT_EQ(f.scalar("SELECT last_seen_at FROM mailboxes;"), 60);
  EXPECT_EQ(f.scalar("SELECT length(retry_token_hash) FROM envelopes;"), 32);
  auto counters = MUST(store.accounting());
  EXPECT_EQ(counters.accepted_envelopes, 1);
  f.expect_bytes_consistent();

  // This envelope is already stored, yet an empty sender gets Malformed and not Replay, so the
  // sender is checked before the repeat is looked up.
  EXPECT_EQ(store.enqueue_with_contact_gate(envelope, {}, std::nullopt, {}, 0).error(),
            RelayError::Malformed);
  EXPECT_EQ(enqueue(store, make_envelope("b", "none"), 0).error(), RelayError::NotFound);
}

// Arrival is rounded down to the minute and expiry up, and the life is held between 60 seconds and
// message_ttl_secs before it is added to the exact request time.
TEST(RelayAdmission, TimesAreWholeMinutesAndLivesAreBounded) {
  auto limits = mail_limits();
  limits.message_ttl_secs = 7200;
  // Traced: at 119 a life of 0 becomes 60, giving 179 and so 180. At 120 a life of 61 gives 181
  // and so 240. At 119 a life of 99999 is cut to 7200, giving 7319 and so 7320. At -1 the arrival
  // goes down to -60, not to 0. At INT64_MAX the expiry stops at INT64_MAX, as the sum would
  // overflow.
  struct Case {
    int64_t now;
    uint32_t ttl;
    int64_t received_at;
    int64_t expires_at;
  } cases[] = {
      // A life is at least a minute from the request time, however late in its minute that
      // came, and ends on the next whole minute.
      {119, 0, 60, 180},
      {119, 30, 60, 180},
      {119, 60, 60, 180},
      {119, 61, 60, 180},
      {120, 60, 120, 180},
      {120, 61, 120, 240},
      {119, 99999, 60, 7320},
      {-1, 3600, -60, 3600},
      {INT64_MAX, 3600, INT64_MAX - INT64_MAX % 60, INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // A new store for each case, because the cases reuse the id "a" and a second enqueue would be
    // taken as a repeat of the first.
    FileStore f(limits);
    MUST(f.store().register_mailbox("mb", kOwner, 0));
    auto durable = MUST(f.store().enqueue_durable_with_contact_gate(
        make_envelope("a", "mb", 10, 1, c.ttl), kSender, std::nullopt, {}, c.now));
    // The answer carries the request time unrounded, while the two times below are the whole
    // minutes that were stored.
    EXPECT_EQ(durable.now, c.now);
    EXPECT_EQ(durable.outcome.kind, AdmitOutcome::Kind::Accepted);
    EXPECT_EQ(durable.outcome.received_at, c.received_at);
    EXPECT_EQ(durable.outcome.expires_at, c.expires_at);
    EXPECT_EQ(f.scalar("SELECT received_at FROM envelopes;"), c.received_at);
    EXPECT_EQ(f.scalar("SELECT expires_at FROM envelopes;"), c.expires_at);
  }
}

// A sender who missed the answer may send the same envelope again and gets the first receipt back,
// with no second row and no second count. That holds only for the same sender with the same bytes;
// anything else under a used id or nonce is refused.
TEST(RelayAdmissionRepeat, FirstEndpointAnswersTheSameSendersRetry) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  auto envelope = make_envelope("a", "mb");
  auto first = MUST(enqueue(store, envelope, 100));
  auto again = MUST(enqueue(store, envelope, 200));
  EXPECT_TRUE(again.repeated);
  EXPECT_EQ(again.receipt, first.receipt);
  EXPECT_EQ(MUST(store.accounting()).accepted_envelopes, 1);

  // Another sender, or one changed byte, is a replay.
  EXPECT_EQ(enqueue(store, envelope, 200, kOtherSender).error(), RelayError::Replay);
  // The id and the nonce stay the same and one bit of the blob differs, so a match on the id alone
  // would wrongly hand out the first receipt.
  auto changed = envelope;
  changed.payload.sealed_blob[5] ^= 1;
  EXPECT_EQ(enqueue(store, changed, 200).error(), RelayError::Replay);
  // Reusing the nonce in the mailbox under another id is a replay too.
  auto same_nonce = make_envelope("b", "mb");
  // The new id makes this a different envelope, so only the copied nonce can cause the refusal.
  same_nonce.header.nonce = envelope.header.nonce;
  EXPECT_EQ(enqueue(store, same_nonce, 200).error(), RelayError::Replay);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 1);
  f.expect_bytes_consistent();
}

// The retry presents a token that the first attempt has spent. It still succeeds because the
// repeat is recognised before the token gate could refuse it; with the order reversed the sender
// would get TokenRequired for a message the relay holds. The times answered are those of the first
// attempt, and only duplicate_receipts goes up.
TEST(RelayAdmissionRepeat, DurableRetryIsAlreadyStoredAndSpendsNoSecondNonce) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.set_mailbox_require_token("mb", kOwner, true));
  auto envelope = make_envelope("a", "mb");
  auto token = verified_token(9);
  auto first =
      MUST(store.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt, token, 100));
  EXPECT_EQ(first.outcome.kind, AdmitOutcome::Kind::Accepted);
  auto again =
      MUST(store.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt, token, 250));
  EXPECT_EQ(again.outcome.kind, AdmitOutcome::Kind::AlreadyStored);
  EXPECT_EQ(again.outcome.received_at, first.outcome.received_at);
  EXPECT_EQ(again.outcome.expires_at, first.outcome.expires_at);
  EXPECT_EQ(again.now, 250);
  EXPECT_EQ(f.scalar("SELECT value FROM relay_accounting WHERE key = 'duplicate_receipts';"), 1);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM spent_tokens;"), 1);
  EXPECT_EQ(MUST(store.accounting()).accepted_envelopes, 1);
  // The durable path leaves nothing in the log once it answered.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 1);
  f.expect_bytes_consistent();
}

// A replica is handed over without a sender, so the plain endpoint cannot match it to this
// sender's earlier attempt and answers Replay. The durable path reports AlreadyStored for the same
// envelope.
TEST(RelayAdmissionRepeat, ReplicatedCopyIsAlreadyStoredOnlyForTheDurablePath) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  auto envelope = make_envelope("a", "mb");
  // False means that the copy was not held before and has now been stored.
  EXPECT_FALSE(MUST(store.enqueue_replica(envelope, 3600, 100)));
  EXPECT_EQ(enqueue(store, envelope, 120).error(), RelayError::Replay);
  auto durable =
      MUST(store.enqueue_durable_with_contact_gate(envelope, kSender, std::nullopt, {}, 120));
  EXPECT_EQ(durable.outcome.kind, AdmitOutcome::Kind::AlreadyStored);
  // 60 is the minute of the replica's arrival at 100; the later request at 120 would have given
  // 120.
  EXPECT_EQ(durable.outcome.received_at, 60);
  f.expect_bytes_consistent();
}

// A mailbox that requires a token opens to a verified 32-byte token that was not spent before, or
// to a known invite. The four refusals all use the id "a", which is then admitted, so a refusal
// leaves nothing behind that would make the next try a replay.
TEST(RelayAdmissionGate, FirstContactTokens) {
  FileStore f;
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.set_mailbox_require_token("mb", kOwner, true));
  MUST(store.add_invite_token("inv", 0));
  auto send = [&](const std::string& id, const ContactToken& token,
                  std::optional<std::string_view> invite = std::nullopt) {
    return store.enqueue_with_contact_gate(make_envelope(id, "mb"), kSender, invite, token, 100);
  };
  EXPECT_EQ(send("a", {}).error(), RelayError::TokenRequired);
  EXPECT_EQ(send("a", ContactToken{base::Bytes(32, 1), false}).error(), RelayError::TokenRequired);
  EXPECT_EQ(send("a", verified_token(1, 31)).error(), RelayError::TokenRequired);
  EXPECT_EQ(send("a", {}, "unknown").error(), RelayError::TokenRequired);
  MUST(send("a", verified_token(1)));
  EXPECT_EQ(send("b", verified_token(1)).error(), RelayError::TokenRequired);  // spent
  MUST(send("b", {}, "inv"));
  // Two envelopes were admitted but only the first spent a token; the one with the invite adds no
  // row here.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM spent_tokens;"), 1);
  f.expect_bytes_consistent();
}

// In these two modes the invite is demanded although the mailbox itself requires no token, and the
// error is InviteRequired instead of TokenRequired. An unknown invite counts as none.
TEST(RelayAdmissionGate, InviteOnlyModes) {
  for (auto mode : {RelayMode::InviteOnly, RelayMode::PrivateSelfHost}) {
    FileStore f(mail_limits(), mode);
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    MUST(store.add_invite_token("inv", 0));
    auto a = make_envelope("a", "mb");
    EXPECT_EQ(enqueue(store, a, 100).error(), RelayError::InviteRequired);
    EXPECT_EQ(store.enqueue_with_contact_gate(a, kSender, "nope", {}, 100).error(),
              RelayError::InviteRequired);
    MUST(store.enqueue_with_contact_gate(a, kSender, "inv", {}, 100));
    // The replica call has no parameter for an invite, so a copy is refused in these modes. The id
    // is new, which rules out a repeat as the reason.
    EXPECT_EQ(store.enqueue_replica(make_envelope("b", "mb"), 3600, 100).error(),
              RelayError::InviteRequired);
  }
}

// One sequence of enqueues under the given limits: every one but the last is admitted; the
// last answers `last` and counts `rejected` refusals.
struct QuotaCase {
  const char* name;
  // Applied on top of mail_limits before the store is opened, so a case names only the limit it is
  // about.
  std::function<void(messenger_relay_store::RelayStoreLimits&)> limit;
  std::vector<size_t> blobs;  // sealed blob lengths, one enqueue each
  // Empty when the last enqueue is admitted as well, which is how a case shows that a limit may be
  // reached exactly.
  std::optional<RelayError> last;
  // The expected rejected_quota counter. Refusals for size, rows, bytes and database size add to
  // it; the RateLimited ones do not.
  int64_t rejected;
  bool other_sender_last = false;
  // When set, the mailbox is made to require tokens and the function is called with the index of
  // each enqueue. When null, the mailbox is open and an empty token is sent.
  ContactToken (*token)(int) = nullptr;
};

// A different token for each enqueue of a case. A repeated one would be refused as spent, with
// TokenRequired, before the window of first contacts could be seen to fill up.
ContactToken fresh_token(int i) { return verified_token(uint8_t(i + 1)); }

// Most limits come as a pair of cases, one that lands exactly on the limit and one that passes it
// by a single byte or row, so a comparison that is off by one fails one of the two.
TEST(RelayAdmissionQuotas, EdgesOfEveryLimit) {
  // Charged size of make_envelope("q<i>", "mb", n): 2 + 2 + 12 + n + 12.
  const size_t kOverhead = 28;
  // Subtracting the overhead makes the numbers charged sizes. With a mailbox limit of 200, blobs
  // of 72 and 72 are charged 100 + 100 and fit, while 72 and 73 are charged 100 + 101 = 201 and
  // the second is refused with MailboxFull.
  const QuotaCase cases[] = {
      {"envelope exactly at max_envelope_bytes",
       [](auto& l) { l.max_envelope_bytes = 1000; },
       {1000 - kOverhead},
       std::nullopt,
       0},
      {"envelope one byte over",
       [](auto& l) { l.max_envelope_bytes = 1000; },
       {1001 - kOverhead},
       RelayError::TooLarge,
       1},
      {"mailbox holds max - 1 rows and takes one more",
       [](auto& l) { l.max_envelopes_per_mailbox = 3; },
       {10, 10, 10},
       std::nullopt,
       0},
      {"mailbox row cap",
       [](auto& l) { l.max_envelopes_per_mailbox = 3; },
       {10, 10, 10, 10},
       RelayError::QuotaExceeded,
       1},
      {"mailbox bytes exactly at the cap",
       [](auto& l) { l.max_mailbox_bytes = 2 * 100; },
       {100 - kOverhead, 100 - kOverhead},
       std::nullopt,
       0},
      {"mailbox bytes one over",
       [](auto& l) { l.max_mailbox_bytes = 2 * 100; },
       {100 - kOverhead, 101 - kOverhead},
       RelayError::MailboxFull,
       1},
      {"relay-wide pending rows",
       [](auto& l) { l.max_pending_envelopes = 2; },
       {10, 10, 10},
       RelayError::QuotaExceeded,
       1},
      {"database size cap",
       [](auto& l) { l.max_db_bytes = 4096; },
       {10},
       RelayError::QuotaExceeded,
       1},
      {"upload budget exactly spent",
       [](auto& l) { l.max_upload_bytes_per_sender_window = 200; },
       {100 - kOverhead, 100 - kOverhead},
       std::nullopt,
       0},
      {"upload budget one byte over",
       [](auto& l) { l.max_upload_bytes_per_sender_window = 200; },
       {100 - kOverhead, 101 - kOverhead},
       RelayError::RateLimited,
       0},
      {"upload budget is per sender",
       [](auto& l) { l.max_upload_bytes_per_sender_window = 200; },
       {100 - kOverhead, 100 - kOverhead, 100 - kOverhead},
       std::nullopt,
       0,
       true},
      {"message budget off at 0",
       [](auto& l) { l.max_msgs_per_sender_window = 0; },
       {10, 10, 10},
       std::nullopt,
       0},
      {"message budget of 1",
       [](auto& l) { l.max_msgs_per_sender_window = 1; },
       {10, 10},
       RelayError::RateLimited,
       0},
      {"first contacts of a window",
       [](auto& l) { l.max_first_contact_per_recipient_window = 2; },
       {10, 10, 10},
       RelayError::RateLimited,
       0,
       false,
       fresh_token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limits = mail_limits();
    c.limit(limits);
    FileStore f(limits);
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    if (c.token) MUST(store.set_mailbox_require_token("mb", kOwner, true));
    for (size_t i = 0; i < c.blobs.size(); ++i) {
      bool last = i + 1 == c.blobs.size();
      auto envelope = make_envelope("q" + std::to_string(i), "mb", c.blobs[i]);
      base::ByteView sender = last && c.other_sender_last ? kOtherSender : kSender;
      // The requests are one second apart and start at 100, so with at most four of them they stay
      // within one minute and the sender windows have no time to renew.
      auto result = store.enqueue_with_contact_gate(envelope, sender, std::nullopt,
                                                    c.token ? c.token(int(i)) : ContactToken{},
                                                    100 + int64_t(i));
      if (last && c.last) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.last);
      } else {
        // The streamed text is evaluated only when the assertion fails, so the error is not read
        // from a result that holds a value.
        ASSERT_TRUE(result.has_value()) << i << " " << display(result.error());
      }
    }
    EXPECT_EQ(MUST(store.accounting()).rejected_quota, c.rejected);
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"),
              int64_t(c.blobs.size()) - (c.last ? 1 : 0));
    f.expect_bytes_consistent();
  }
}

// The envelope is charged 1 + 2 + 12 + 200 + 12 = 227 against a limit of 100. Its refusal undoes
// the spent token and the counted first contact but keeps the 227 bytes charged to the sender, so
// that oversized uploads still use up the budget.
TEST(RelayAdmissionQuotas, RefusedFirstContactCountsNothingButTheBudget) {
  auto limits = mail_limits();
  limits.max_first_contact_per_recipient_window = 1;
  limits.max_envelope_bytes = 100;
  FileStore f(limits);
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.set_mailbox_require_token("mb", kOwner, true));
  auto big = make_envelope("a", "mb", 200);
  EXPECT_EQ(
      store.enqueue_with_contact_gate(big, kSender, std::nullopt, verified_token(1), 100).error(),
      RelayError::TooLarge);
  // The nonce was not spent and the window not counted; the upload budget was.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM spent_tokens;"), 0);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM rate_limits WHERE key LIKE 'firstcontact:%';"), 0);
  EXPECT_EQ(f.scalar("SELECT count FROM rate_limits WHERE key LIKE 'upload:%';"),
            int64_t(charged_size(big)));
  // Both undone parts are needed for this to pass: it presents the same token again, and the
  // window allows a single first contact.
  MUST(store.enqueue_with_contact_gate(make_envelope("b", "mb", 10), kSender, std::nullopt,
                                       verified_token(1), 100));
  f.expect_bytes_consistent();
}

// Inside one batch the relay-wide row cap follows the batch's own writes: rows admitted before,
// a job rolled back, an acknowledgement, a replica and a wipe in between.
TEST(RelayAdmissionQuotas, TheRelayWideRowCapFollowsEveryWriteOfABatch) {
  // The cap is small enough that one row counted wrongly changes the next answer. The mailbox
  // named other holds one row from before the batch, which must count too.
  auto limits = mail_limits();
  limits.max_pending_envelopes = 3;
  FileStore f(limits);
  auto& store = f.store();
  MUST(store.register_mailbox("mb", kOwner, 0));
  MUST(store.register_mailbox("other", kOwner, 0));
  MUST(enqueue(store, make_envelope("before", "other", 10), 100));
  MUST(store.begin_batch());
  // Each step is one job; `keep` false rolls it back.
  auto job = [&](auto&& work, bool keep = true) {
    // The result is returned even when the job is rolled back, so a caller can see that the work
    // succeeded before it was undone.
    MUST(store.begin_job());
    auto result = work();
    MUST(store.end_job(keep));
    return result;
  };
  // A refused enqueue is also kept as a job, so the refusal itself must leave the row count as it
  // was.
  auto admit = [&](const char* id) {
    return job([&] { return enqueue(store, make_envelope(id, "mb", 10), 100).has_value(); });
  };
  // Held rows after each step in brackets.
  EXPECT_TRUE(admit("a"));  // [2]
  // The enqueue succeeds and brings the count to 3, then the job's rollback takes it back to 2. If
  // the count did not follow the rollback, admitting b next would fail.
  auto dropped =
      job([&] { return enqueue(store, make_envelope("dropped", "mb", 10), 100); }, false);
  EXPECT_TRUE(dropped.has_value());  // rolled back: [2]
  EXPECT_TRUE(admit("b"));           // [3]
  EXPECT_FALSE(admit("c"));
  EXPECT_EQ(job([&] { return MUST(store.ack("mb", kOwner, {"a"}, 100)); }), 1u);  // [2]
  auto copy = [&] {
    return MUST(store.enqueue_replica(make_envelope("copy", "mb", 10), 4000, 100));
  };
  EXPECT_FALSE(job(copy));  // stored: [3]
  EXPECT_FALSE(admit("d"));
  auto wipe = [&] { return MUST(store.wipe_mailbox("other", kOwner)); };
  EXPECT_EQ(job(wipe).envelopes_removed, 1u);  // [2]
  EXPECT_TRUE(admit("e"));                     // [3]
  EXPECT_FALSE(admit("f"));
  MUST(store.commit_batch());
  // The rows left are b, copy and e.
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 3);
  // The batch is over, and the cap must still be met by the rows that were committed.
  EXPECT_FALSE(enqueue(store, make_envelope("g", "mb", 10), 100).has_value());
  f.expect_bytes_consistent();
}

// A batch without savepoints is the batch with them as long as nothing is rolled back after it
// changed a row; whatever is, asks for the batch to run again with savepoints.
TEST(RelayAdmissionQuotas, ABatchWithoutSavepointsAsksForARerunOnlyAfterARolledBackWrite) {
  // Without savepoints a single operation cannot be rolled back on its own, so the store only
  // notes that a dropped one had changed rows, and the whole batch has to be repeated. The limit
  // of 150 lets blobs of 10 through and refuses those of 200.
  auto limits = mail_limits();
  limits.max_envelope_bytes = 150;
  FileStore f(limits);
  auto& store = f.store();
  MUST(store.register_mailbox("open", kOwner, 0));
  MUST(store.register_mailbox("gated", kOwner, 0));
  MUST(store.set_mailbox_require_token("gated", kOwner, true));
  MUST(store.register_mailbox("acked", kOwner, 0));
  for (const char* id : {"r1", "r2"}) {
    MUST(store.enqueue_replica(make_envelope(id, "acked", 10), 4000, 100));
  }
  // Set up outside the batches, whose open transaction keeps other connections from writing.
  f.inject_failure("DELETE ON envelopes WHEN OLD.envelope_id = 'r2'");
  struct Case {
    const char* name;
    std::function<bool()> run;  // whether the job is kept
    // Whether the store must report, once the job has ended, that the batch has to run again.
    bool rerun;
  };
  const Case cases[] = {
      {"accepted", [&] { return enqueue(store, make_envelope("a", "open", 10), 100).has_value(); },
       false},
      // Refused before its row is written; the budget it was charged is kept.
      {"refused before any row write",
       [&] {
         return enqueue(store, make_envelope("b", "open", 200), 100).error() ==
                RelayError::TooLarge;
       },
       false},
      {"dropped before it wrote", [] { return false; }, false},
      // The token was spent before the size was refused: the spend must be undone.
      {"refused after its token was spent",
       [&] {
         return store
                    .enqueue_with_contact_gate(make_envelope("c", "gated", 200), kSender,
                                               std::nullopt, verified_token(3), 100)
                    .error() == RelayError::TooLarge;
       },
       true},
      {"dropped after it wrote",
       [&] {
         // The row is written before the job is given up, which is what sets this case apart from
         // the one that is dropped without writing.
         MUST(store.put_meta("dropped", base::Bytes{1}));
         return false;
       },
       true},
      // The first envelope was removed before the second one's removal failed: the write scope
      // of the acknowledgement asks for the rerun even though the job is kept.
      {"an acknowledgement failing part-way",
       [&] {
         EXPECT_EQ(store.ack("acked", kOwner, {"r1", "r2"}, 130).error(), RelayError::Internal);
         return true;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument true asks for a batch that runs without savepoints.
    MUST(store.begin_batch(true));
    EXPECT_TRUE(store.batch_without_savepoints());
    MUST(store.begin_job());
    // The argument is evaluated first, so the case's work runs between begin_job and end_job, and
    // its answer decides whether the job is kept.
    MUST(store.end_job(c.run()));
    EXPECT_EQ(store.batch_needs_rerun(), c.rerun);
    // Takes back everything the case wrote, including the accepted envelope and the charged
    // budgets. Each case therefore starts from the same rows, and the counts after the loop can be
    // exact.
    store.abandon_batch();
  }
  f.heal();
  EXPECT_FALSE(store.batch_without_savepoints());
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 2);  // the two copies, not acknowledged
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelope_acks;"), 0);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM spent_tokens;"), 0);
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM rate_limits;"), 0);

  // Committed without savepoints, a refusal keeps the budget it was charged and nothing else.
  MUST(store.begin_batch(true));
  MUST(store.begin_job());
  auto big = make_envelope("d", "open", 200);
  EXPECT_EQ(enqueue(store, big, 100).error(), RelayError::TooLarge);
  MUST(store.end_job(true));
  EXPECT_FALSE(store.batch_needs_rerun());
  MUST(store.commit_batch());
  EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 2);
  // 1 + 4 + 12 + 200 + 12 = 229, the charge of this one refusal. The charges made inside the
  // abandoned batches went away with them.
  EXPECT_EQ(f.scalar("SELECT count FROM rate_limits WHERE key LIKE 'upload:%';"),
            int64_t(charged_size(big)));
  f.expect_bytes_consistent();
}

// Each event names a write that admission makes, and failing any of them must undo the others. The
// envelope stored beforehand sets the expected row, token and accepted counts to 1, so the test
// sees both a leftover and a loss.
TEST(RelayAdmissionFailures, InjectedFailuresKeepRowsAndCountersTogether) {
  const char* events[] = {"UPDATE ON mailboxes", "UPDATE ON relay_accounting",
                          "INSERT ON envelopes", "INSERT ON spent_tokens"};
  for (const char* event : events) {
    SCOPED_TRACE(event);
    FileStore f;
    auto& store = f.store();
    MUST(store.register_mailbox("mb", kOwner, 0));
    MUST(store.set_mailbox_require_token("mb", kOwner, true));
    MUST(store.enqueue_with_contact_gate(make_envelope("before", "mb"), kOtherSender, std::nullopt,
                                         verified_token(50), 100));
    f.inject_failure(event);
    auto envelope = make_envelope("a", "mb");
    EXPECT_EQ(
        store.enqueue_with_contact_gate(envelope, kSender, std::nullopt, verified_token(1), 100)
            .error(),
        RelayError::Internal);
    // The mailbox requires a token and a replica brings none, so it is turned away with
    // TokenRequired and does not reach the failing write, which would answer Internal.
    EXPECT_EQ(store.enqueue_replica(make_envelope("r", "mb"), 3600, 100).error(),
              RelayError::TokenRequired);
    f.heal();
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM envelopes;"), 1);
    EXPECT_EQ(f.scalar("SELECT COUNT(*) FROM spent_tokens;"), 1);
    EXPECT_EQ(MUST(store.accounting()).accepted_envelopes, 1);
    f.expect_bytes_consistent();
    // Nothing of the failed attempt is left to block the retry.
    MUST(store.enqueue_with_contact_gate(envelope, kSender, std::nullopt, verified_token(1), 100));
    f.expect_bytes_consistent();
  }
}

}  // namespace
