// Staging of decrypted envelopes, visible rows and attachment notices, chat threads of new
// senders, finishing, and what backups carry of staged rows, on real profile databases.
#include "messenger_store/staging.h"

#include <gtest/gtest.h>

#include "intake.h"
#include "json/codec.h"
#include "messenger_app/calls/call_signal.h"
#include "messenger_app/groups/payloads.h"
#include "messenger_app/inbound/staging.h"
#include "messenger_app/messaging/attachment_descriptor.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/testing/backup_fixture.h"
#include "messenger_store/chats.h"

namespace messenger_app::messaging::inbound {
namespace {

using testing::descriptor_payload;
using testing::Intake;
using testing::kAlice;
using testing::kAliceChat;
using testing::mls_key_package_request;
using testing::staged_record;
using testing::text_bytes;
namespace store = messenger_store;

// A table of plaintexts, each run through visible() with its sender. The near misses matter most:
// a payload one byte too long, one byte too short or with an unreadable body counts as ordinary
// text and stays visible.
TEST(Visible, OnlyPayloadsThatMakeAChatRow) {
  // The magic starts and ends with a NUL, so the length 8 has to be passed: built from the bare
  // literal, the string would stop at the first NUL and be empty. With the 32 filler bytes the
  // payload is 40 bytes long.
  const base::Bytes root40 = text_bytes(std::string("\0TPR001\0", 8) + std::string(32, 'r'));
  base::Bytes root41 = root40;
  root41.push_back('x');
  // One payload serves two cases: it is hidden when it comes from kSelfDevices and visible when it
  // comes from alice, so the sender decides as well as the bytes.
  const base::Bytes echo = self_echo_plaintext("c", "m", base::as_bytes("hi"));
  struct Case {
    const char* what;
    std::string_view contact;
    base::Bytes plain;
    bool visible;
  };
  // The MLS case with the body "{}" carries the tag but is still expected visible, so the tag
  // alone hides nothing there. The group stem needs no body: its six bytes are enough to hide a
  // payload, five are not.
  const Case cases[] = {
      {"text", kAlice, text_bytes("hello"), true},
      {"empty", kAlice, {}, true},
      {"attachment", kAlice, descriptor_payload("b"), true},
      {"receipt", kAlice, ack_payload("m1"), false},
      {"own echo", kSelfDevices, echo, false},
      {"echo from a contact", kAlice, echo, true},
      {"pair root", kAlice, root40, false},
      {"41 bytes behind the pair-root magic", kAlice, root41, true},
      {"contact card", kAlice, contact_card_plaintext("mb-x", ""), false},
      {"call signal", kAlice, calls::call_signal_plaintext(base::as_bytes("offer")), false},
      {"MLS control", kAlice, mls_key_package_request("Team"), false},
      {"MLS control that does not read", kAlice, text_bytes(std::string("\0TMLSC1\0{}", 10)), true},
      {"owner snapshot", kAlice, testing::group_ctrl(groups::kSnapshotTag, "g", false), false},
      {"group stem of six bytes", kAlice, text_bytes(std::string("\0TGRPR", 6)), false},
      {"group stem of five bytes", kAlice, text_bytes(std::string("\0TGRP", 5)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(visible(c.contact, c.plain), c.visible) << c.what;
}

// backup_contact has three outcomes, and the table covers each: an error for a record that does
// not fit its row, success without a contact for a row the backup leaves out, and success with the
// contact for a visible one.
TEST(BackupContact, CarriesVisibleRowsAndLeavesOutTheRest) {
  // Written out byte by byte: the 8-byte tag, then the id behind a two-byte length, here 0 and 2
  // for "m1".
  const std::string ack = std::string("\0TACK01\0", 8) + std::string("\0\2m1", 4);
  const std::string echo = std::string("\0TSELF1\0", 8) + std::string("\0\1c\0\1m", 6) + "hi";
  const std::string card = std::string("\0TCARD1\0", 8) + "  mb-x  ";
  // Only a space, an ideographic space (U+3000) and another space follow the tag. With nothing
  // left but blanks this does not count as a card, so the row is carried under alice, unlike the
  // padded "  mb-x  " above.
  const std::string blank_card = std::string("\0TCARD1\0", 8) + " \u3000 ";
  const std::string root40 = std::string("\0TPR001\0", 8) + std::string(32, 'r');
  struct Case {
    const char* what;
    std::string envelope_id;
    base::Bytes record;
    bool ok;
    std::optional<std::string> contact;
  };
  // A record of e2 in the row of e1, or one of e1 bound to e2, is an error. A record with no bound
  // id at all is accepted but yields no contact.
  const Case cases[] = {
      {"text", "e1", staged_record("e1", "alice", "e1", "hello"), true, "alice"},
      {"unbound", "e1", staged_record("e1", "alice", std::nullopt, "hello"), true, std::nullopt},
      {"other envelope", "e1", staged_record("e2", "alice", "e2", "hello"), false, std::nullopt},
      {"bound elsewhere", "e1", staged_record("e1", "alice", "e2", "hello"), false, std::nullopt},
      {"receipt", "e1", staged_record("e1", "alice", "e1", ack), true, std::nullopt},
      {"own echo", "e1", staged_record("e1", "self-devices", "e1", echo), true, std::nullopt},
      {"echo from a contact", "e1", staged_record("e1", "alice", "e1", echo), true, "alice"},
      {"card", "e1", staged_record("e1", "alice", "e1", card), true, std::nullopt},
      {"blank card", "e1", staged_record("e1", "alice", "e1", blank_card), true, "alice"},
      {"pair root", "e1", staged_record("e1", "alice", "e1", root40), true, std::nullopt},
      {"41-byte pair root", "e1", staged_record("e1", "alice", "e1", root40 + "x"), true, "alice"},
      {"group key", "e1", staged_record("e1", "alice", "e1", std::string("\0TGRPK..", 8)), true,
       std::nullopt},
      {"MLS control waiting to apply", "e1",
       staged_record("e1", "alice", "e1", base::as_text(mls_key_package_request("x"))), true,
       std::nullopt},
      {"not a record", "e1", base::Bytes{'{', '}'}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto contact = backup_contact(c.envelope_id, c.record);
    // An assertion that ends the test, because the branches below read either the value or the
    // error and must know which one is there.
    ASSERT_EQ(contact.has_value(), c.ok) << c.what;
    if (contact) {
      // Two layers: the result holds an optional, so a successful call may still carry no contact.
      EXPECT_EQ(*contact, c.contact) << c.what;
    } else {
      EXPECT_EQ(debug(contact.error()), "Store") << c.what;
    }
  }
}

// Compared as an exact string, so key order, the absence of spaces, the escaped quotes and the
// unescaped Cyrillic are all fixed by this test.
TEST(AttachmentNotice, SortedCompactJsonWithTheGivenText) {
  AttachmentDescriptor descriptor;
  descriptor.filename = "отчёт \"1\".pdf";
  EXPECT_EQ(attachment_notice(descriptor, kAttachmentAwaited),
            "{\"_m\":1,\"att\":{\"dir\":\"in\",\"failed\":true,\"filename\":"
            "\"отчёт \\\"1\\\".pdf\"},\"t\":\"text\",\"text\":\"загрузка ожидается\"}");
}

class Staging : public ::testing::Test, public Intake {
 protected:
  // Decrypts and parses the staged row of `id` and returns a copy of its plaintext, since the
  // record dies with the loop pass. Without such a row the answer is the text "none".
  std::string staged_plain(std::string_view id) {
    for (const auto& row : MUST(store::list_inbound_pending(me.db()))) {
      if (row.envelope_id != id) continue;
      auto opened = MUST(decrypt_history(me.history_key(), row.encrypted_body));
      auto record = MUST(wire_json::from_json<PendingInbound>(opened.view()));
      return std::string(base::as_text(record.plain));
    }
    return "none";
  }
};

// The call signal is staged while alice is not yet blocked, so only its content can keep it out;
// the later plain text can be kept out only by the block.
TEST_F(Staging, BlockedSendersAndCallSignalsAreNeverStaged) {
  stage("e1", calls::call_signal_plaintext(base::as_bytes("offer")));
  me.contact(kAlice, "Blocked");
  stage("e2", text_bytes("hello"));
  EXPECT_TRUE(staged().empty());
  EXPECT_EQ(rows(kAliceChat), "");
}

TEST_F(Staging, TheRecordAndTheRowOfAVisibleMessage) {
  // The text ends in a lone UTF-8 lead byte, which the chat row shows as U+FFFD. The receipt after
  // it gets a staged row but no chat row.
  stage("e1", text_bytes("caf\xc3"));
  stage("e2", ack_payload("m1"));
  EXPECT_EQ(staged(), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(me.chat_rows(kAliceChat), "e1 in e1 Fetched caf\uFFFD\n");

  // This local hides the fixture's rows() for the rest of the test, so chat rows are read through
  // me.chat_rows below.
  auto rows = MUST(store::list_inbound_pending(me.db()));
  auto opened = MUST(decrypt_history(me.history_key(), rows[0].encrypted_body));
  auto record = MUST(wire_json::from_json<PendingInbound>(opened.view()));
  EXPECT_EQ(record.env.header.envelope_id, "e1");
  EXPECT_EQ(record.bound_id, "e1");
  EXPECT_EQ(record.contact, kAlice);
  EXPECT_EQ(record.chat, kAliceChat);
  EXPECT_EQ(record.account_slot, "primary");
  EXPECT_EQ(record.device, "primary");
  EXPECT_EQ(record.session_id, session->session_id());
  EXPECT_EQ(backup_contact("e1", opened.view()).value(), std::optional<std::string>("alice"));

  // Staged again: one row, the later record, behind the others.
  stage("e1", text_bytes("again"));
  // Staging an id again moves it to the end of the pending list, so the order turns from e1, e2 to
  // e2, e1, while the chat keeps a single row with the new text.
  EXPECT_EQ(staged(), (std::vector<std::string>{"e2", "e1"}));
  EXPECT_EQ(staged_plain("e1"), "again");
  EXPECT_EQ(me.chat_rows(kAliceChat), "e1 in e1 Fetched again\n");
}

TEST_F(Staging, AnAttachmentGetsItsNoticeAndItsDownloadRow) {
  struct Case {
    bool onion_only;
    std::string_view text;
  };
  // The order of the two cases matters: `direct` is reset for the second and never restored, so
  // the ghost case has to come last.
  for (const Case c : {Case{false, kAttachmentAwaited}, Case{true, kAttachmentGhostRefused}}) {
    const base::Bytes plain = descriptor_payload("blob-1");
    const std::string id = c.onion_only ? "ghost" : "direct";
    if (c.onion_only) direct.reset();
    stage(id, plain);
    const auto row = MUST(store::last_chat_message(me.db(), kAliceChat));
    ASSERT_TRUE(row);
    EXPECT_EQ(me.history_text(row->encrypted_body_blob),
              attachment_notice(*parse_attachment(plain), c.text));
    const auto pending = MUST(store::pending_attachments(me.db(), kAliceChat));
    ASSERT_FALSE(pending.empty());
    // Both passes write to the same chat, so the newest entry is the one to check.
    EXPECT_EQ(pending.back().message_id, id);
    const auto descriptor =
        MUST(decrypt_history(me.history_key(), pending.back().encrypted_descriptor));
    // The download row keeps the whole attachment payload, byte for byte as it was received.
    EXPECT_EQ(base::Bytes(descriptor.view().begin(), descriptor.view().end()), plain);
  }
}

TEST_F(Staging, AThreadForANewSenderOfAVisibleMessage) {
  struct Case {
    const char* what;
    // Empty means that no contact row is created, which makes the sender unknown.
    std::optional<std::string_view> trust;  // the contact row's
    base::Bytes plain;
    std::optional<std::string> thread_trust;
  };
  const Case cases[] = {
      {"request", std::nullopt, text_bytes("hi"), "PendingInbound"},
      {"known contact", "Unverified", text_bytes("hi"), "Unverified"},
      {"blocked", "Blocked", text_bytes("hi"), std::nullopt},
      {"receipt", "Unverified", ack_payload("m1"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own contact and chat, such as "inbox-request" and "chat-inbox-request", so
    // no case finds a thread left by another.
    const std::string contact = std::string("inbox-") + c.what;
    if (c.trust) me.contact(contact, *c.trust);
    MUST(ensure_thread(me.db(), contact, "chat-" + contact, c.plain));
    // Stays empty when no thread has the case's chat id, which is what the blocked sender and the
    // receipt expect.
    std::optional<std::string> trust;
    for (const auto& thread : MUST(store::list_chat_threads(me.db())))
      if (thread.chat_id == "chat-" + contact) trust = thread.trust_state;
    EXPECT_EQ(trust, c.thread_trust);
  }
  // An existing thread keeps its trust.
  MUST(ensure_thread(me.db(), "bob", kAliceChat, text_bytes("hi")));
  // The call above names bob for alice's chat, yet the thread still belongs to alice.
  EXPECT_EQ(MUST(store::list_chat_threads(me.db())).back().contact_id, kAlice);
}

TEST_F(Staging, FinishMarksTheEnvelopeAndDropsItsRowTogether) {
  stage("e1", text_bytes("hi"));
  stage("e2", text_bytes("there"));
  // e2 is staged beside e1 as a control: finishing one envelope must neither mark the other nor
  // drop its row.
  MUST(me.all_or_nothing([&] { return finish(me.db(), "e1"); }));
  EXPECT_TRUE(marked("e1"));
  EXPECT_FALSE(marked("e2"));
  EXPECT_EQ(staged(), std::vector<std::string>{"e2"});
  // The chat row stays: it is the message.
  EXPECT_EQ(rows(kAliceChat), "e1 in Fetched\ne2 in Fetched\n");
}

}  // namespace
}  // namespace messenger_app::messaging::inbound
