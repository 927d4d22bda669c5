/*
 * Seals text from profile A to contact B and checks the result from both ends: what A stored, and
 * what B's device reads. SealingSides builds both ends, pins B and keeps the one in-memory session
 * that the seal calls advance, so the order of calls matters: B must open the session's first
 * message as an inbound first before it can decrypt later ones. Refusals are judged by the error
 * text, a snapshot of A's store and the chat row left behind. The later tests cover group
 * controls, which are stored and reused by id, and the stalled receipts that a new message
 * revives. Several of them make store operations fail to show that a seal's writes are kept or
 * dropped together.
 */
#include "messenger_app/outbound/seal_enqueue.h"

#include <gtest/gtest.h>

#include <functional>

#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/outbound/outbound_pin.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/opening_key_field.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
using messenger_crypto::MessengerSession;

// The explicit length of 6 is needed because the marker starts with a NUL byte: built from the
// bare literal, the string would be empty and the text would no longer begin with the marker.
const std::string kGroupControl = std::string("\0TGRPK", 6) + "key material";

// A's profile with B pinned and a primary session to B, set up from B's published bundle.
struct SealingSides {
  // Pins B and stores the session in one step, so the in-memory session and the stored row start
  // out equal. Any failure here stops the test through MUST before a seal is tried.
  SealingSides()
      : session(MUST(pin_and_store_outbound(
            a.db(), a.own(), "bob", bundle,
            MUST(messenger_crypto::start_outbound_session(a.own(), bundle))))) {}

  // The defaults describe the ordinary case, a recorded message on B's own chat. The session
  // passed on is B's whatever the contact argument says, which lets a test name a contact that has
  // no stored session.
  Result<SealedEnqueue> seal(std::string_view id, std::string_view text, bool record_row = true,
                             std::string_view chat = "chat-bob", std::string_view contact = "bob") {
    return seal_enqueue(a.db(), session, contact, chat, "mb:bob", a.history_key(), id,
                        base::as_bytes(text), record_row, kTtl);
  }

  // The Olm message text inside what A sealed, as B's envelope key opens it.
  base::Bytes olm_text(const SealedEnqueue& sealed) {
    // Two layers come off here: B's wrap secret opens the sealed blob, and the JSON inside it
    // carries the Olm message. Decrypting that message is left to the caller, as it needs the
    // right session state.
    auto json = MUST(messenger_crypto::envelope_wrap::unwrap(
        b.wrap, sealed.request.envelope.payload.sealed_blob));
    return MUST(wire_json::from_json<messenger_crypto::EncryptedEnvelope>(json)).sealed;
  }

  // The 128 bytes behind the frame's payload.
  static base::Bytes field_of(base::ByteView frame) {
    // The frame starts with a big-endian four-byte payload length. The first three bytes are
    // widened before the shift, so a high byte shifted by 24 cannot overflow an int.
    const size_t length =
        (size_t(frame[0]) << 24) | (size_t(frame[1]) << 16) | (size_t(frame[2]) << 8) | frame[3];
    // Precondition: a whole decrypted frame, since nothing here checks the size. In the largest
    // frame the length is 16252, so the field covers bytes 16256 to 16383, the very end of the
    // 16384.
    return base::Bytes(frame.begin() + 4 + length, frame.begin() + 4 + length + 128);
  }

  // A receipt to B that used up its attempts, waiting for a revival.
  void exhaust_receipt() {
    // Twelve attempts with a due time far in the past: the entry is overdue, so only its attempt
    // count marks it as stalled. A revival shows as that count going back to 0.
    receipt_retry::RetryMap map;
    map["in-1"] = {.attempts = 12, .next_due = 1, .created_at = unix_now_secs()};
    MUST(receipt_retry::save(a.db(), "bob", map));
  }
  uint32_t receipt_attempts() {
    // at() fails on a missing entry. Indexing would create one with 0 attempts, which would look
    // just like a revived receipt.
    return MUST(receipt_retry::load(a.db(), "bob")).at("in-1").attempts;
  }

  // Declaration order is construction order: the bundle is made from b, and the session needs a,
  // b's bundle and a's store. Moving session above any of them would use a member before it
  // exists.
  SenderProfile a;
  PeerDevice b;
  messenger_crypto::PrekeyBundle bundle = b.bundle();
  MessengerSession session;
};

// Tests get a fresh pair of sides as members, while SealingSides stays usable on its own for tests
// that need several independent profiles.
class Sealing : public ::testing::Test, public SealingSides {};

TEST_F(Sealing, BOpensWhatASealedAndLearnsItsEnvelopeKey) {
  auto sealed = MUST(seal("m-1", "hello bob"));
  const auto& header = sealed.request.envelope.header;
  EXPECT_EQ(header.envelope_id, "m-1");
  EXPECT_EQ(header.recipient_mailbox, "mb:bob");
  EXPECT_EQ(header.ttl_secs, kTtl);
  EXPECT_EQ(a.history_text(sealed.history_body), "hello bob");
  EXPECT_FALSE(MUST(store::chat_message_exists(a.db(), "m-1")))
      << "a successful seal writes no row";

  // The advanced session was saved: the stored pickle equals the one in hand.
  auto row = MUST(store::get_crypto_session(a.db(), "bob", "primary"));
  EXPECT_EQ(base::as_text(row->session_blob.view()), base::as_text(session.serialize().view()));

  // This has to come before the other decryptions: it creates B's end of the session, which the
  // later messages from A continue.
  auto first = MUST(b.identity.accept_inbound_first(olm_text(sealed), a.own().curve25519_b64()));
  const base::ByteView frame = first.plaintext.view();
  EXPECT_EQ(frame.size(), 1024u);  // the smallest size class
  EXPECT_EQ(base::as_text(*bound_plain(frame, base::as_bytes("m-1"))), "hello bob");
  // The envelope id is bound inside the frame, so reading the same frame under another id yields
  // nothing.
  EXPECT_FALSE(bound_plain(frame, base::as_bytes("m-2")));
  auto opened =
      MUST(messenger_crypto::verify_opening_key_field(field_of(frame), a.own().curve25519_b64()));
  EXPECT_EQ(opened.ed25519_b64, a.own().public_key().ed25519_b64);
  EXPECT_EQ(opened.envelope_key,
            MUST(load_or_create_wrap_secret(a.db(), kPrimarySlot)).public_key());

  // Until B is heard every message carries the field; after B's reply it is zero.
  auto second = MUST(seal("m-2", "still unanswered"));
  // B's end is kept, since the second and third messages only decrypt on the state that the first
  // one set up.
  MessengerSession to_a = std::move(first.session);
  auto second_plain = MUST(to_a.decrypt(olm_text(second)));
  EXPECT_NE(field_of(second_plain.view()), base::Bytes(128, 0));

  // The reply is decrypted on the same session object that seal uses. That is how A's side learns
  // that B has been heard, and it changes the field in the third message.
  auto reply = MUST(to_a.try_encrypt(messenger_crypto::PlainMessage("hi a")));
  EXPECT_EQ(MUST(session.decrypt(reply)).text(), "hi a");
  auto third = MUST(seal("m-3", "after the reply"));
  auto third_plain = MUST(to_a.decrypt(olm_text(third)));
  EXPECT_EQ(base::as_text(*bound_plain(third_plain.view(), base::as_bytes("m-3"))),
            "after the reply");
  EXPECT_EQ(field_of(third_plain.view()), base::Bytes(128, 0));
}

TEST_F(Sealing, IdAndTextLimits) {
  // The two limits are separate. An id of 10 with 16211 bytes of text is refused although it
  // totals 16221, less than the 16242 of the accepted 32 and 16210. The largest case must stay
  // first, because its frame is opened as the session's first message.
  struct Case {
    size_t id_size;
    size_t text_size;
    const char* error;  // nullptr: sealed
  } cases[] = {
      {32, 16210, nullptr},
      {1, 0, nullptr},
      {33, 10, "Crypto"},
      {0, 10, "Crypto"},
      {10, 16211, "TextTooLong { size: 16211, limit: 16210 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id_size << "/" << c.text_size);
    // Refusals and the opening-key field make no difference to B's view, so one session serves.
    const std::string id(c.id_size, 'i');
    const std::string text(c.text_size, 't');
    const std::string before = a.snapshot();
    auto sealed = seal(id, text);
    if (c.error) {
      ASSERT_FALSE(sealed);
      EXPECT_EQ(debug(sealed.error()), c.error);
      EXPECT_EQ(a.snapshot(), before) << "a refused size wrote something";
      continue;
    }
    ASSERT_TRUE(sealed) << debug(sealed.error());
    if (c.text_size == 16210) {
      // 4 + 8 + 2 + 32 + 16210 + 128: exactly the 16,384-byte class. This is the session's
      // first message, so B opens it as one.
      auto first =
          MUST(b.identity.accept_inbound_first(olm_text(*sealed), a.own().curve25519_b64()));
      EXPECT_EQ(first.plaintext.size(), 16384u);
      EXPECT_EQ(bound_plain(first.plaintext.view(), base::as_bytes(id))->size(), 16210u);
    }
  }
}

TEST_F(Sealing, RefusalsLeaveTheirRowOnlyWhenAsked) {
  // The contact and the stored trust decide the outcome, not the session handed in: "carol" gets
  // SessionStale even with B's live session. With "carol" also blocked the error stays the same,
  // so the session lookup ranks before the gate. A missing envelope key is the one case whose row
  // stays "Sending" instead of "Failed".
  struct Case {
    const char* name;
    std::function<void(SealingSides&)> arrange;
    const char* contact;
    const char* chat;
    const char* error;
    const char* row;  // status of the refusal row with record_row
  } cases[] = {
      {"no session", [](SealingSides&) {}, "carol", "chat-carol", "SessionStale", "Failed"},
      {"no session beats a closed gate", [](SealingSides& s) { s.a.contact("carol", "Blocked"); },
       "carol", "chat-carol", "SessionStale", "Failed"},
      {"stale after restore",
       [](SealingSides& s) { MUST(store::mark_all_crypto_sessions_stale(s.a.db())); }, "bob",
       "chat-bob", "SessionStale", "Failed"},
      {"blocked",
       [](SealingSides& s) {
         MUST(store::set_crypto_contact_trust(s.a.db(), "bob", "Blocked", false));
       },
       "bob", "chat-bob", "ContactNotTrusted", "Failed"},
      {"identity changed",
       [](SealingSides& s) {
         MUST(store::set_crypto_contact_trust(s.a.db(), "bob", "IdentityChanged", false));
       },
       "bob", "chat-bob", "ContactNotTrusted", "Failed"},
      {"pending",
       [](SealingSides& s) {
         MUST(store::set_crypto_contact_trust(s.a.db(), "bob", "PendingInbound", false));
       },
       "bob", "chat-bob", "ContactNotTrusted", "Failed"},
      {"no envelope key",
       [](SealingSides& s) { MUST(put_peer_wrap_key(s.a.db(), "bob", std::nullopt)); }, "bob",
       "chat-bob", "RecipientHasNoEnvelopeKey", "Sending"},
  };
  for (const Case& c : cases) {
    for (bool record_row : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (record_row ? " (row)" : ""));
      // Each run needs its own profile, as arrange alters the store and the refusal may add a row.
      SealingSides fixture;
      c.arrange(fixture);
      // Taken after arrange, so that only what the refused seal itself writes can make a
      // difference.
      const std::string before = fixture.a.snapshot();
      auto sealed = fixture.seal("m-1", "refused text", record_row, c.chat, c.contact);
      ASSERT_FALSE(sealed);
      EXPECT_EQ(debug(sealed.error()), c.error);
      if (!record_row) {
        EXPECT_EQ(fixture.a.snapshot(), before);
        continue;
      }
      EXPECT_EQ(fixture.a.chat_rows(c.chat), std::string("m-1 out - ") + c.row + " refused text\n");
    }
  }
}

// The same trust state closes the gate on "chat-bob". Here the second seal passes with ordinary
// text, which shows that the chat id opens the gate and not the content.
TEST_F(Sealing, APendingContactStillGetsGroupControlsOnItsKeyChat) {
  MUST(store::set_crypto_contact_trust(a.db(), "bob", "PendingInbound", false));
  EXPECT_TRUE(seal("m-1", kGroupControl, true, "group-keys:g1"));
  EXPECT_TRUE(seal("m-2", "plain text", true, "group-keys:g1"));
}

TEST_F(Sealing, AGroupControlIsSealedOnce) {
  auto first = MUST(seal("m-ctl", kGroupControl, false, "group-keys:g1"));
  const std::string pickle(base::as_text(session.serialize().view()));
  const std::string stored = a.snapshot();
  // Same id, control and chat: the stored request comes back, so neither the session nor the store
  // may move. Encrypting again would give a different request for the same id.
  auto again = MUST(seal("m-ctl", kGroupControl, false, "group-keys:g1"));
  EXPECT_EQ(again.request, first.request);
  EXPECT_EQ(base::as_text(session.serialize().view()), pickle) << "the session advanced";
  EXPECT_EQ(a.snapshot(), stored);
  // The history body is compared by its opened text, not by its bytes.
  EXPECT_EQ(a.history_text(again.history_body), kGroupControl);

  // Another id, or the same control on a chat that is no key chat, is sealed anew.
  auto other = MUST(seal("m-ctl2", kGroupControl, false, "group-keys:g1"));
  EXPECT_NE(other.request, first.request);
  auto plain_chat = MUST(seal("m-ctl", kGroupControl, false, "chat-bob"));
  EXPECT_NE(plain_chat.request, first.request);

  auto first_plain =
      MUST(b.identity.accept_inbound_first(olm_text(first), a.own().curve25519_b64()));
  EXPECT_EQ(base::as_text(*bound_plain(first_plain.plaintext.view(), base::as_bytes("m-ctl"))),
            kGroupControl);

  // A damaged stored request is a store fault, not a new seal.
  MUST(a.db().connection().execute(
      "UPDATE security_state SET value = x'7b7d' WHERE key LIKE 'group_primary_out:%'"));
  // The arguments are those that succeeded twice above, so the error can only come from the
  // damaged stored request.
  auto damaged = seal("m-ctl", kGroupControl, false, "group-keys:g1");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(debug(damaged.error()), "Store");
}

TEST_F(Sealing, AGroupControlsWritesStandOrFallTogether) {
  // Every write after the transaction opened (session, stored request, commit) failing in turn.
  auto sealed =
      a.all_or_nothing([&] { return seal("m-ctl", kGroupControl, true, "group-keys:g1"); });
  ASSERT_TRUE(sealed) << debug(sealed.error());
  // Getting the same request back proves that the successful run committed it; otherwise this call
  // would have sealed anew.
  auto again = MUST(seal("m-ctl", kGroupControl, true, "group-keys:g1"));
  EXPECT_EQ(again.request, sealed->request);
}

// The reviving seal comes last: once the count is 0, the two checks for an unchanged 12 would mean
// nothing. "m-2" is recorded but already has a row, so it does not count as new.
TEST_F(Sealing, OnlyANewRecordedMessageRevivesStalledReceipts) {
  exhaust_receipt();
  MUST(seal("m-1", "no row kept", false));
  EXPECT_EQ(receipt_attempts(), 12u);
  a.message("chat-bob", "m-2", "out", "kept before");
  MUST(seal("m-2", "re-sealed", true));
  EXPECT_EQ(receipt_attempts(), 12u);
  MUST(seal("m-3", "new", true));
  EXPECT_EQ(receipt_attempts(), 0u);
}

TEST(SealingGroupControl, AFailedCommitTakesTheRevivedReceiptsBack) {
  // Count the writes of a successful seal on one profile, then fail the last (the commit) on a
  // profile set up the same way.
  int writes = 0;
  {
    // Scoped, so that this profile is gone before the second one is set up; the count lives
    // outside and survives it.
    SealingSides counted;
    counted.exhaust_receipt();
    // The counter is raised before the comparison, so it starts at 1 and never equals 0: this hook
    // counts and cancels nothing.
    MUST(counted.a.db().cancel_operations_when([&] { return ++writes == 0; }));
    MUST(counted.seal("m-ctl", kGroupControl, true, "group-keys:g1"));
    // Without this check the failing run could pass merely because the seal never touched the
    // receipts.
    EXPECT_EQ(counted.receipt_attempts(), 0u);
  }
  SealingSides failing;
  failing.exhaust_receipt();
  const std::string before = failing.a.snapshot();
  int seen = 0;
  // Fires once. With a count of 5, calls 1 to 4 pass, the fifth is cancelled, and a sixth would
  // pass again.
  MUST(failing.a.db().cancel_operations_when([&] { return ++seen == writes; }));
  auto sealed = failing.seal("m-ctl", kGroupControl, true, "group-keys:g1");
  MUST(failing.a.db().cancel_operations_when([] { return false; }));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(debug(sealed.error()), "Store");
  EXPECT_EQ(failing.a.snapshot(), before);
  EXPECT_EQ(failing.receipt_attempts(), 12u);
}

TEST_F(Sealing, ANestedTransactionIsAStoreFault) {
  // The handle must stay in scope: it keeps the outer transaction open while seal tries to start
  // its own.
  auto tx = MUST(a.db().immediate_tx());
  auto sealed = seal("m-ctl", kGroupControl, false, "group-keys:g1");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(debug(sealed.error()), "Store");
}

}  // namespace
