// The dispatch by payload kind on a real profile database: every kind dispatched as the batch
// does and then once more by the recovery that follows a stop before the row was finished; MLS
// controls through the real control handler, which the handlers hold unless replaced.
#include <gtest/gtest.h>

#include <functional>

#include "intake.h"
#include "messenger_app/calls/call_signal.h"
#include "messenger_app/calls/signal_inbox.h"
#include "messenger_app/inbound_handlers/poll_handlers.h"
#include "messenger_app/messaging/envelope_id.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/mls/group_meta.h"
#include "messenger_app/mls/outbox.h"
#include "messenger_app/mls/payloads.h"
#include "messenger_app/receipts/ack_wait.h"
#include "messenger_app/receipts/receipt_retry.h"
#include "messenger_app/testing/backup_fixture.h"
#include "messenger_store/chats.h"

namespace messenger_app::messaging {
namespace {

using testing::Intake;
using testing::kAlice;
using testing::kAliceChat;
using testing::text_bytes;
namespace store = messenger_store;

// One row of the table in the test below. The defaults fit a control payload from alice that keeps
// a staged row, is recorded as handled, shows no chat row and calls no handler, so an entry names
// only what differs. Entries use designated initialisers, which must follow the order of the
// fields here.
struct Kind {
  const char* what;
  base::Bytes plain;
  std::function<void(Intake&)> seed = [](Intake&) {};
  std::string contact = std::string(kAlice);
  // What the first dispatch must report. Together with `staged` it also decides the end state: a
  // handled row leaves staging and gets its marker, an unhandled one stays staged without a
  // marker.
  bool handled = true;
  bool staged = true;  // staging keeps a row
  std::string rows;    // of chat-alice after both passes
  std::string calls;   // handler calls of both passes
  // Runs once, after both passes, for state that `rows` and `calls` do not show. The default
  // returns an empty string, which matches an unset `probed`.
  std::function<std::string(Intake&)> probe = [](Intake&) { return std::string(); };
  std::string probed;
  // Set when the first dispatch must fail instead of returning a bool. `handled` has to be false
  // as well then, because it still decides whether the row is expected to wait.
  std::optional<MessagingError::Kind> first_error = std::nullopt;
};

// Gives a missing blob a text of its own, so an expectation can tell it from a blob that is stored
// but empty.
std::string blob_or_none(Intake& t, std::string_view key) {
  return t.me.blob_text(key).value_or("none");
}

// Each payload is staged, dispatched once and then replayed through recovery, and the state is
// compared after the second pass. An effect that must not happen twice therefore shows up as a
// second row, a second queued item or an extra word in the call list.
TEST(Dispatch, EachKindOnceAndAgainAfterAStop) {
  // A visible message runs both follow-ups in each pass, first the attachments and then the
  // receipt, so the pair stands here twice. The trailing space belongs to the text, since each
  // scripted handler ends its note with one.
  const std::string visible_calls =
      "attachments:chat-alice receipt:alice/e1 attachments:chat-alice receipt:alice/e1 ";
  std::array<uint8_t, 32> root_bytes;
  root_bytes.fill(9);
  const base::Bytes root40 = pair_root_payload(PairRoot(root_bytes));
  // One byte too long for a pair root, though the magic in front is unchanged. The table expects
  // it to be shown as an ordinary message and not taken as a root cut to length.
  base::Bytes root41 = root40;
  root41.push_back('x');
  // Returns a seeding function that owns a copy of the chat name, because it is stored in the
  // table and run later, when a captured view might no longer be valid.
  const auto outgoing = [](std::string_view chat) {
    return [chat = std::string(chat)](Intake& t) { t.me.message(chat, "m-out", "out", "hi"); };
  };
  const auto chat_rows_of = [](std::string chat) {
    return [chat](Intake& t) { return t.me.chat_rows(chat); };
  };
  // Payloads written as literals with zero bytes pass their length explicitly: "\0TGRPM2\0{}" is
  // 10 bytes, and without the 10 the string would end at its first byte. The expected calls also
  // differ by kind over the two passes: a handled MLS control or distribution reaches its handler
  // once, while a removal proposal or snapshot reaches it twice even when handled.
  const Kind kinds[] = {
      {.what = "text",
       .plain = text_bytes("hello there"),
       .rows = "e1 in Fetched\n",
       .calls = visible_calls,
       .probe =
           [](Intake& t) {
             // Joins the stored row with the first id that waits for a receipt, so one string
             // shows both the decrypted text and the wait for e1. On an empty list `at(0)` throws
             // instead of reading past the end.
             return t.me.chat_rows(kAliceChat) + ack_wait_list(t.me.db(), kAlice).at(0);
           },
       .probed = "e1 in e1 Fetched hello there\ne1"},
      {.what = "attachment",
       .plain = testing::descriptor_payload("blob-1"),
       .rows = "e1 in Fetched\n",
       .calls = visible_calls,
       .probe =
           [](Intake& t) {
             // Counts the pending attachments after both passes: the replay must find the entry of
             // the first dispatch and not add a second one.
             return std::to_string(MUST(store::pending_attachments(t.me.db(), kAliceChat)).size());
           },
       .probed = "1"},
      {.what = "41 bytes behind the pair-root magic",
       .plain = root41,
       .rows = "e1 in Fetched\n",
       .calls = visible_calls},
      {.what = "receipt of an outgoing row",
       .plain = ack_payload("m-out"),
       .seed = outgoing(kAliceChat),
       .staged = true,
       .rows = "m-out out Acked\n"},
      {.what = "receipt named by the envelope's record",
       .plain = ack_payload("env-9"),
       .seed =
           [&](Intake& t) {
             outgoing(kAliceChat)(t);
             // The record maps an envelope id to a message id, which is the text before the line
             // break. The receipt names env-9, the record turns that into m-out, and m-out moves
             // to Acked.
             t.me.blob("envout:env-9", "m-out\nbucket");
           },
       .rows = "m-out out Acked\n"},
      {.what = "envelope record without a line break",
       .plain = ack_payload("env-9"),
       .seed =
           [&](Intake& t) {
             outgoing(kAliceChat)(t);
             // The same record without the line break is not accepted as a mapping, so the receipt
             // finds no row and m-out keeps its seeded Fetched status.
             t.me.blob("envout:env-9", "m-out");
           },
       .rows = "m-out out Fetched\n"},
      {.what = "receipt for an incoming row",
       .plain = ack_payload("m-in"),
       .seed = [](Intake& t) { t.me.message(kAliceChat, "m-in", "in", "x"); },
       .rows = "m-in in Fetched\n"},
      {.what = "receipt for another chat's row",
       .plain = ack_payload("m-out"),
       .seed = outgoing("chat-bob"),
       .probe = chat_rows_of("chat-bob"),
       .probed = "m-out out m-out Fetched hi\n"},
      {.what = "own echo",
       .plain = self_echo_plaintext("chat-bob", "m-7", base::as_bytes("sent elsewhere")),
       .contact = std::string(inbound::kSelfDevices),
       .probe = chat_rows_of("chat-bob"),
       .probed = "m-7 out m-7 Degraded sent elsewhere\n"},
      {.what = "echo from a contact",
       .plain = self_echo_plaintext("chat-bob", "m-7", base::as_bytes("x")),
       .rows = "e1 in Fetched\n",
       .calls = visible_calls,
       .probe = chat_rows_of("chat-bob"),
       .probed = ""},
      {.what = "pair root without a pinned key",
       .plain = root40,
       .contact = "carol",
       .probe = [](Intake& t) { return blob_or_none(t, "pair_root_refused:carol"); },
       .probed = "identity_unknown"},
      {.what = "contact card",
       .plain = contact_card_plaintext("mb-alice", ""),
       .probe = [](Intake& t) { return blob_or_none(t, "mb:alice"); },
       .probed = "mb-alice"},
      {.what = "second contact card",
       .plain = contact_card_plaintext("mb-new", ""),
       .seed = [](Intake& t) { t.me.blob("mb:alice", "mb-alice"); },
       .probe = [](Intake& t) { return blob_or_none(t, "mb:alice"); },
       .probed = "mb-alice"},
      // The mailbox a card gives is kept beside the one the messages go to, the latest card's.
      {.what = "card giving another mailbox",
       .plain = contact_card_plaintext("mb-new", ""),
       .seed =
           [](Intake& t) {
             // Both blobs are seeded so that the probe can tell them apart: the first must survive
             // the card unchanged, while the second must go from mb-older to mb-new.
             t.me.blob("mb:alice", "mb-req-alice");
             t.me.blob("card_mb:alice", "mb-older");
           },
       .probe =
           [](Intake& t) {
             return blob_or_none(t, "mb:alice") + " " + blob_or_none(t, "card_mb:alice");
           },
       .probed = "mb-req-alice mb-new"},
      {.what = "own device's card",
       .plain = contact_card_plaintext("mb-mine", ""),
       .contact = std::string(inbound::kSelfDevices),
       .probe = [](Intake& t) { return blob_or_none(t, "card_mb:self-devices"); },
       .probed = "none"},
      // A key of 32 "a" bytes, so that the stored blob reads as text.
      {.what = "contact card naming the account key",
       .plain = contact_card_plaintext("mb-alice", account_key_text(base::Bytes(32, 'a'))),
       .probe = [](Intake& t) { return blob_or_none(t, "contact_account_pubkey:alice"); },
       .probed = std::string(32, 'a')},
      {.what = "card naming another account key than the one known",
       .plain = contact_card_plaintext("mb-alice", account_key_text(base::Bytes(32, 'a'))),
       .seed = [](Intake& t) { t.me.blob("contact_account_pubkey:alice", "from discovery"); },
       .probe = [](Intake& t) { return blob_or_none(t, "contact_account_pubkey:alice"); },
       .probed = "from discovery"},
      {.what = "card whose second text is no account key",
       .plain = contact_card_plaintext("mb-alice", std::string(64, 'A')),
       .probe = [](Intake& t) { return blob_or_none(t, "contact_account_pubkey:alice"); },
       .probed = "none"},
      {.what = "own device's card naming the account key",
       .plain = contact_card_plaintext("mb-alice", account_key_text(base::Bytes(32, 'a'))),
       .contact = std::string(inbound::kSelfDevices),
       .probe = [](Intake& t) { return blob_or_none(t, "contact_account_pubkey:self-devices"); },
       .probed = "none"},
      {.what = "call signal",
       .plain = calls::call_signal_plaintext(base::as_bytes("offer")),
       .staged = false,
       .probe =
           [](Intake&) {
             // Signals are looked up by account mailbox, not through the profile database, and
             // draining takes them out. Any count other than one gives "?", so a lost signal and a
             // doubled one both fail.
             auto signals = calls::drain_signals_for(testing::kMailbox);
             return signals.size() == 1 ? signals[0].chat_id + " " + signals[0].text : "?";
           },
       .probed = "chat-alice offer"},
      {.what = "MLS control",
       .plain = testing::mls_key_package_request("Team"),
       .seed = [](Intake& t) { t.me.blob("mb:alice", "mb-alice"); },
       .calls = "mls ",
       .probe =
           [](Intake& t) {
             // The replay must not queue a second answer. Two items give "?" just as an empty
             // queue does, and the mailbox shows that the seeded `mb:alice` blob reached the
             // handler.
             auto queued = MUST(mls::queued_out(t.me.db()));
             return queued.size() == 1 ? queued[0].contact_id + " " + queued[0].mailbox : "?";
           },
       .probed = "alice mb-alice"},
      {.what = "MLS control that does not apply",
       .plain = testing::mls_key_package_request(testing::kUnappliedName),
       .handled = false,
       .calls = "mls mls ",
       .probe = [](Intake& t) { return std::to_string(MUST(mls::queued_out(t.me.db())).size()); },
       .probed = "0"},
      {.what = "legacy group payload", .plain = text_bytes(std::string("\0TGRPD1\0{}", 10))},
      {.what = "distribution", .plain = testing::distribution("g1"), .calls = "distribution "},
      {.what = "distribution that never verifies",
       .plain = testing::distribution(testing::kUnverifiedGroup),
       .handled = false,
       .calls = "distribution distribution ",
       .first_error = MessagingError::Kind::GroupProtocol},
      {.what = "removal proposal",
       .plain = testing::group_ctrl(groups::kProposalTag, "g1", true),
       .calls = "proposal proposal "},
      {.what = "removal proposal that waits",
       .plain = testing::group_ctrl(groups::kProposalTag, testing::kBusyGroup, true),
       .handled = false,
       .calls = "proposal proposal "},
      {.what = "owner snapshot",
       .plain = testing::group_ctrl(groups::kSnapshotTag, "g1", false),
       .calls = "snapshot snapshot "},
      {.what = "owner snapshot that waits for its signer's key",
       .plain = testing::group_ctrl(groups::kSnapshotTag, testing::kUnknownSignerGroup, false),
       .handled = false,
       .calls = "snapshot snapshot "},
      {.what = "group message", .plain = text_bytes(std::string("\0TGRPM2\0{}", 10))},
      {.what = "unknown group stem", .plain = text_bytes(std::string("\0TGRPK9\0", 8))},
      {.what = "blocked sender",
       .plain = text_bytes("hello"),
       .seed = [](Intake& t) { t.me.contact(kAlice, "Blocked"); },
       .staged = false},
  };
  // A new profile for each entry keeps rows, blobs and handler notes from leaking into the next
  // one, so entries can be added or reordered freely.
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    Intake t;
    // Seeding comes before staging because staging already depends on it: the blocked sender's
    // message keeps no staged row only if the contact is blocked by then.
    k.seed(t);
    t.stage("e1", k.plain, k.contact);
    // The call signal and the blocked sender leave nothing staged. For these two the recovery has
    // no row to replay, so their effects come from the first dispatch alone.
    EXPECT_EQ(t.staged().size(), k.staged ? 1u : 0u);

    // The chat stays at its default, chat-alice, even where the contact is carol or one of the
    // account's own devices; only the contact varies here.
    auto first = t.dispatch("e1", k.plain, k.contact);
    if (k.first_error) {
      // An ASSERT that fails returns from the whole test, so the entries after this one are not
      // run. The check has to stop here because the next line reads the error.
      ASSERT_FALSE(first.has_value());
      EXPECT_EQ(first.error().kind, *k.first_error);
    } else {
      ASSERT_TRUE(first.has_value()) << debug(first.error());
      EXPECT_EQ(*first, k.handled);
    }
    // The worker stopped before it finished the row: the next batch replays it.
    MUST(t.recover());

    // Only a staged payload that was not handled may still be there for a later poll. The MLS
    // control that does not apply keeps e1 and has no marker, the text message has a marker and no
    // row, and the call signal has neither.
    const bool waits = k.staged && !k.handled;
    EXPECT_EQ(t.staged(), waits ? std::vector<std::string>{"e1"} : std::vector<std::string>{});
    EXPECT_EQ(t.marked("e1"), k.staged && k.handled);
    // Compared for chat-alice even when the probe looks at chat-bob, so a row written into the
    // wrong chat is noticed as well.
    EXPECT_EQ(t.rows(kAliceChat), k.rows);
    EXPECT_EQ(t.scripted.calls, k.calls);
    EXPECT_EQ(k.probe(t), k.probed);
  }
}

// A snapshot whose signer's key never comes is read again by the next recoveries, a bounded
// number of times, and then done with; one whose key came meanwhile is applied and done with.
TEST(Dispatch, ASnapshotWaitsForItsSignersKeyABoundedNumberOfPolls) {
  // Both runs are the same up to the last permitted wait and differ only in the final recovery.
  // They must end in the same state, whether the snapshot was applied or given up.
  for (const bool key_comes : {false, true}) {
    SCOPED_TRACE(key_comes ? "the key comes" : "the key never comes");
    Intake t;
    const base::Bytes waiting =
        testing::group_ctrl(groups::kSnapshotTag, testing::kUnknownSignerGroup, false);
    t.stage("e1", waiting, std::string(kAlice));
    // False means that the envelope was not recorded as handled. Waiting for a key is not an
    // error, so the result itself still holds a value.
    EXPECT_FALSE(MUST(t.dispatch("e1", waiting, std::string(kAlice))));
    // Starts at 1 and so runs one recovery fewer than the limit. With a limit of 3 that makes two
    // polls here, after which the row must still be staged, and the third poll below is the one
    // that ends the wait.
    for (uint32_t poll = 1; poll < kSnapshotWaits; ++poll) MUST(t.recover());
    EXPECT_EQ(t.staged(), std::vector<std::string>{"e1"});
    EXPECT_FALSE(t.marked("e1"));
    // Makes the scripted handler accept the group it refused until now, which stands for the key
    // arriving between two polls.
    if (key_comes) t.scripted.signer_known = true;
    MUST(t.recover());
    EXPECT_EQ(t.staged(), std::vector<std::string>{});
    EXPECT_TRUE(t.marked("e1"));
    // The count of waits is kept in a blob per envelope. It has to go together with the staged
    // row, or it would stay behind for an envelope that is finished.
    EXPECT_EQ(t.me.blob_text("snapshot_waits:e1"), std::nullopt);
    // Each note is the same nine characters, so the length gives the number of calls: one from the
    // dispatch and one from each recovery. The last recovery asks the handler too, even when the
    // wait then ends without a key.
    EXPECT_EQ(t.scripted.calls.size(), std::string("snapshot ").size() * (kSnapshotWaits + 1));
  }
}

// A receipt goes out only with a session, to a sender that is not one of the account's own
// devices, and over a permitted route, which is a direct client or the onion-only flag. The wait
// for a receipt needs the first two conditions but not the route.
TEST(Dispatch, VisibleMessageReceiptAndAckWaitByRouteAndSession) {
  // Entries are positional, so a new field belongs at the end with a default. `calls` holds the
  // notes of one dispatch, since no recovery follows here, and `ack_wait` is the number of waiting
  // receipts expected for `contact`.
  struct Case {
    const char* what;
    bool direct;
    bool onion_only;
    bool session;
    std::string calls;
    size_t ack_wait;
    std::string_view contact = kAlice;
    std::string_view device = kPrimaryDevice;
  };
  // The third entry separates sending from waiting: with no client and no flag just the
  // attachments are noted, yet one receipt waits for a later route. Without a session there is
  // neither. In the first two entries the wait stays at 1 although the receipt was noted, because
  // the scripted handler does not clear it.
  const Case cases[] = {
      {"direct", true, false, true, "attachments:chat-alice receipt:alice/e1 ", 1},
      {"ghost mode", false, true, true, "attachments:chat-alice receipt:alice/e1 ", 1},
      {"onion poll without the onion-only flag", false, false, true, "attachments:chat-alice ", 1},
      {"no session", true, false, false, "attachments:chat-alice ", 0},
      {"a device the contact linked", true, false, true,
       "attachments:chat-alice receipt:alice@0a0b/e1 ", 1, kAlice, "0a0b"},
      {"one of the account's own devices", true, false, true, "attachments:chat-alice ", 0,
       inbound::kSelfDevices, "0a0b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Intake t;
    // The batch reads the client and the flag from the profile object when it is built, so both
    // have to be set before `batch()` is called.
    if (!c.direct) t.direct.reset();
    t.transport.onion_only = c.onion_only;
    std::vector<base::Bytes> delivered;
    std::vector<std::string> handled;
    const base::Bytes plain = text_bytes("hi");
    // No staged row and no chat row: the dispatch writes the row itself.
    MUST(handle_decrypted_inbound(t.batch(),
                                  {.contact_id = c.contact,
                                   .chat_id = kAliceChat,
                                   .envelope_id = "e1",
                                   .plain = plain,
                                   .session = c.session ? &*t.session : nullptr,
                                   .device = c.device},
                                  delivered, handled));
    // The id in `handled` and the plaintext in `delivered` are recorded in each of these cases: a
    // missing route or session holds back the receipt, not the message.
    EXPECT_EQ(handled, std::vector<std::string>{"e1"});
    EXPECT_EQ(delivered, std::vector<base::Bytes>{plain});
    EXPECT_EQ(t.rows(kAliceChat), "e1 in Fetched\n");
    EXPECT_EQ(t.scripted.calls, c.calls);
    EXPECT_EQ(ack_wait_list(t.me.db(), c.contact).size(), c.ack_wait);
    // Guards the lookup below, where `at` would throw for a contact with no waiting receipt.
    if (c.ack_wait > 0) {
      // The receipt waits for the device that sent the message.
      EXPECT_EQ(receipt_retry::device_of(MUST(receipt_retry::load(t.me.db(), c.contact)).at("e1")),
                c.device);
    }
  }
}

// Every way found by which a message that no device showed could be reported "Delivered" to
// its sender, each closed: the receiving side writes no receipt and keeps none waiting for a
// message it does not show, and the sending side moves no row to "Acked" on a receipt that
// does not come from the chat's own contact for one of its outgoing rows. Each case is
// staged, dispatched and then replayed by the recovery, as a stop before the row was finished
// would replay it.
TEST(Dispatch, AMessageNoDeviceShowedIsNeverReportedDelivered) {
  // `contact` and `chat` are set apart from `watched` because a harmful receipt may arrive in one
  // chat while the row it names lies in another. Empty `rows` means that the watched chat must
  // hold nothing afterwards.
  struct Way {
    const char* what;
    base::Bytes plain;
    // Has no default, so an entry without a seed leaves an empty function, which must be tested
    // before it is called.
    std::function<void(Intake&)> seed;
    std::string contact = std::string(kAlice);
    std::string chat = std::string(kAliceChat);
    std::string watched = std::string(kAliceChat);  // the chat whose rows must stay as seeded
    std::string rows;                               // of `watched` afterwards
  };
  // A sent message of ours that a relay took, as a row of `chat`.
  const auto sent = [](std::string chat, std::string id) {
    // Moves the row on from the status it is seeded with to AcceptedByRelay, so the expected text
    // proves that the row was left alone and not merely that it is not Acked.
    return [chat = std::move(chat), id = std::move(id)](Intake& t) {
      t.me.message(chat, id, "out", "mine");
      MUST(store::update_chat_message_status(t.me.db(), id, store::kStatusAcceptedByRelay));
    };
  };
  // Some entries do show a row, such as the copy from an own device, which ends as "e1 in
  // Fetched". What they share is that no receipt is sent and none waits.
  const Way ways[] = {
      // The receiving side.
      {.what = "a message whose id an outgoing row of the chat holds",
       .plain = text_bytes("hello"),
       .seed = sent(std::string(kAliceChat), "e1"),
       .rows = "e1 out AcceptedByRelay\n"},
      {.what = "a message whose id a row of another chat holds",
       .plain = text_bytes("hello"),
       .seed = [](Intake& t) { t.me.message("chat-bob", "e1", "in", "from bob"); },
       .watched = "chat-bob",
       .rows = "e1 in Fetched\n"},
      {.what = "a message from a blocked sender",
       .plain = text_bytes("hello"),
       .seed = [](Intake& t) { t.me.contact(kAlice, "Blocked"); }},
      {.what = "a copy of one of the account's own devices",
       .plain = text_bytes("hello"),
       .contact = std::string(inbound::kSelfDevices),
       .rows = "e1 in Fetched\n"},
      {.what = "a control payload that shows no row",
       .plain = contact_card_plaintext("mb-alice", "")},
      // The sending side.
      {.what = "a receipt naming an incoming row",
       .plain = ack_payload("m-in"),
       .seed = [](Intake& t) { t.me.message(kAliceChat, "m-in", "in", "theirs"); },
       .rows = "m-in in Fetched\n"},
      {.what = "a receipt naming a row of another contact's chat",
       .plain = ack_payload("m-bob"),
       .seed = sent("chat-bob", "m-bob"),
       .watched = "chat-bob",
       .rows = "m-bob out AcceptedByRelay\n"},
      {.what = "a receipt whose envelope record names another chat's message",
       .plain = ack_payload("env-9"),
       .seed =
           [&](Intake& t) {
             sent("chat-bob", "m-bob")(t);
             // The record is well formed and resolves to m-bob, but the receipt comes from alice.
             // The chat must therefore be checked on the message the record leads to, not just on
             // the id in the receipt.
             t.me.blob("envout:env-9", "m-bob\n0a0b0c0d0e0f");
           },
       .watched = "chat-bob",
       .rows = "m-bob out AcceptedByRelay\n"},
      {.what = "a receipt from a contact request for a known contact's row",
       .plain = ack_payload("m-out"),
       .seed = sent(std::string(kAliceChat), "m-out"),
       .contact = "inbox-0123456789abcdef",
       .chat = "inbox-0123456789abcdef",
       .rows = "m-out out AcceptedByRelay\n"},
      {.what = "a receipt from one of the account's own devices",
       .plain = ack_payload("m-out"),
       .seed = sent(std::string(kAliceChat), "m-out"),
       .contact = std::string(inbound::kSelfDevices),
       .chat = std::string(inbound::kSelfDevices),
       .rows = "m-out out AcceptedByRelay\n"},
      {.what = "a receipt from a blocked contact",
       .plain = ack_payload("m-out"),
       .seed =
           [&](Intake& t) {
             sent(std::string(kAliceChat), "m-out")(t);
             // The row is sent first and the contact blocked afterwards, as when someone is
             // blocked while a receipt is still under way.
             t.me.contact(kAlice, "Blocked");
           },
       .rows = "m-out out AcceptedByRelay\n"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    Intake t;
    if (w.seed) w.seed(t);
    t.stage("e1", w.plain, w.contact, w.chat);
    // Only an error stops the test here. Whether the envelope counted as handled differs between
    // the entries and is not compared.
    MUST(t.dispatch("e1", w.plain, w.contact, w.chat));
    MUST(t.recover());
    EXPECT_EQ(t.rows(w.watched), w.rows);
    // Searches for the prefix alone, so a receipt to any contact or device fails the entry, while
    // notes about attachments are allowed.
    EXPECT_EQ(t.scripted.calls.find("receipt:"), std::string::npos) << t.scripted.calls;
    EXPECT_TRUE(ack_wait_list(t.me.db(), w.contact).empty());
  }
}

// An envelope counts as handled only after its follow-up work succeeded. Both failures here, first
// in a handler and then in the store, must reach the caller with their own kind and leave the two
// output lists empty.
TEST(Dispatch, FailingStoreOrHandlerRecordsNothing) {
  Intake t;
  const base::Bytes plain = text_bytes("hi");
  // Staging already writes the chat row of e1, which is why that row is still expected at the end
  // although the dispatch of e1 fails.
  t.stage("e1", plain);
  // Takes any arguments, so it fits the handler without repeating its parameters. The return type
  // is spelled out because the body only returns a failure, which does not name the result type.
  t.scripted.handlers.retry_attachments = [](auto&&...) -> Result<void> {
    return base::fail(MessagingError::relay(messenger_relay_client::RelayClientError::server(503)));
  };
  std::vector<base::Bytes> delivered;
  std::vector<std::string> handled;
  auto failed = handle_decrypted_inbound(
      t.batch(), {.contact_id = kAlice, .chat_id = kAliceChat, .envelope_id = "e1", .plain = plain},
      delivered, handled);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, MessagingError::Kind::Relay);
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(delivered.empty());

  // A visible message without its row whose row cannot be written: Store, nothing recorded.
  t.scripted.handlers.retry_attachments = nullptr;
  // From here on database operations are cancelled. Unlike e1, e2 was not staged, so the dispatch
  // has to write its chat row itself and fails there.
  MUST(t.me.db().cancel_operations_when([] { return true; }));
  auto store_failed = handle_decrypted_inbound(
      t.batch(), {.contact_id = kAlice, .chat_id = kAliceChat, .envelope_id = "e2", .plain = plain},
      delivered, handled);
  // Lifted before the checks, because the last one reads the chat rows from the same database.
  MUST(t.me.db().cancel_operations_when([] { return false; }));
  ASSERT_FALSE(store_failed.has_value());
  EXPECT_EQ(store_failed.error().kind, MessagingError::Kind::Store);
  EXPECT_TRUE(handled.empty());
  EXPECT_EQ(t.rows(kAliceChat), "e1 in Fetched\n");
}

TEST(Dispatch, MlsControlsReachTheRealHandlerUnlessReplaced) {
  Intake t;
  // Replaces this one entry, so the other handlers stay scripted and only the MLS path runs real
  // code.
  t.scripted.handlers.apply_mls_ctrl = poll_handlers().apply_mls_ctrl;
  t.me.blob("mb:alice", "mbx-alice");
  const base::Bytes request = testing::mls_key_package_request("Team");
  t.stage("e1", request);
  std::vector<base::Bytes> delivered;
  std::vector<std::string> handled;
  MUST(handle_decrypted_inbound(
      t.batch(),
      {.contact_id = kAlice, .chat_id = kAliceChat, .envelope_id = "e1", .plain = request},
      delivered, handled));
  EXPECT_EQ(handled, std::vector<std::string>{"e1"});
  // Answered with a key package to the contact's stored mailbox, queued with the change.
  std::vector<mls::OutgoingItem> queued = MUST(mls::queued_out(t.me.db()));
  // An ASSERT, since the lines after it index the first item.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].contact_id, kAlice);
  EXPECT_EQ(queued[0].mailbox, "mbx-alice");
  auto answer = mls::parse_ctrl(queued[0].payload);
  ASSERT_TRUE(answer && std::holds_alternative<mls::MlsCtrl::KeyPackage>(answer->value));
  // The name from the request is stored under the group id, so answering also records which group
  // the key package was meant for.
  EXPECT_EQ(mls::load_meta(t.me.db(), hex_token(text_bytes("gid"))).name, "Team");

  // A commit with no owner recorded is refused: it stays staged and nothing is queued.
  const base::Bytes commit =
      mls::ctrl_plaintext({mls::MlsCtrl::Commit{text_bytes("gid"), {0, 1, 0, 2}}});
  t.stage("e2", commit);
  // Cleared so that the check below speaks for e2 alone. `delivered` is left as it is, and its
  // check at the end covers both controls.
  handled.clear();
  // A refused commit is not an error: the call succeeds and the refusal shows only in `handled`
  // staying empty.
  MUST(handle_decrypted_inbound(
      t.batch(),
      {.contact_id = kAlice, .chat_id = kAliceChat, .envelope_id = "e2", .plain = commit},
      delivered, handled));
  EXPECT_TRUE(handled.empty());
  // The one item is still the key package queued for e1.
  EXPECT_EQ(MUST(mls::queued_out(t.me.db())).size(), 1u);
  EXPECT_TRUE(delivered.empty());
}

}  // namespace
}  // namespace messenger_app::messaging
