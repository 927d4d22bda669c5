/*
 * Drives the text send command, and one retry, against a fixture profile whose worker records what
 * it is handed instead of sending it. A test arranges mailboxes, contacts, chat rows or a fault in
 * the store, sends through the helper, then reads the recorded sends and the stored trust back. A
 * refusal can come before the worker gets the text, in which case a separate failed record may be
 * left, or from the worker itself, and the tests tell these apart. The order matters throughout: a
 * pending request is accepted before the text is handed over, and that change is not undone by a
 * later refusal.
 */
#include "app_lib/commands/text_sends.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app_lib/page_refusal.h"
#include "messenger_app/face/devices.h"
#include "messenger_app/face/testing/profile_store.h"
#include "messenger_app/face/texts.h"
#include "messenger_store/chats.h"
#include "send_fixture.h"

namespace app_lib {
namespace {

using commands::send_message;

using testing::kRelay;
using testing::RecordedSend;

// The command as the table calls it: with the core's session and the state's open identity, the
// state's lock not held.
class SendCommand : public testing::SendFixture {
 protected:
  // The session and the open identity are read from the state on each call, so a test that locks
  // the profile after arranging it sends with what the locked state gives.
  base::Result<void, std::string> send(std::string_view chat_id, std::string_view text) {
    return send_message(state->session(), state->open_identity(), chat_id, text);
  }
};

// Adds nothing to its base: the plain tests and the table below need separate fixture classes,
// because the table's class also carries the parameter.
class SendText : public SendCommand {};

// The route is put together from stored data: the caller gives a chat id and a text, and the
// recorded send also has the relay, the contact's mailbox and the sender's own id.
TEST_F(SendText, ATextIsHandedToTheWorkerWithItsRoute) {
  mailbox("alice", "mb-alice");
  contact("alice", "Verified");
  ASSERT_TRUE(send("alice", "привет").has_value());
  ASSERT_TRUE(send("alice", "").has_value());  // an empty text goes too
  ASSERT_EQ(services.workers.sends.size(), 2u);
  const RecordedSend& sent = services.workers.sends[0];
  EXPECT_EQ(sent.kind, "text");
  EXPECT_EQ(sent.relay, kRelay);
  EXPECT_EQ(sent.contact_id, "alice");
  EXPECT_EQ(sent.contact_mailbox, "mb-alice");
  EXPECT_EQ(sent.sender_id, "me");
  EXPECT_EQ(sent.chat_id, "alice");
  EXPECT_EQ(sent.body, "привет");
  // The id is made during the send, so its value cannot be known here; its form is checked, and
  // two sends must not share one.
  EXPECT_TRUE(message_id_form(sent.message_id)) << sent.message_id;
  EXPECT_EQ(services.workers.sends[1].body, "");
  EXPECT_NE(services.workers.sends[1].message_id, sent.message_id);
  EXPECT_EQ(trust_of("alice"), "Verified");
}

// Accepting moves both the contact and its chat row from PendingInbound to Unverified, not to
// Verified. Bob is the counterexample: a text to a contact in IdentityChanged is sent but must
// leave that warning state as it was.
TEST_F(SendText, TheFirstTextAcceptsAPendingRequest) {
  mailbox("alice", "mb-alice");
  contact("alice", "PendingInbound");
  thread("alice", "PendingInbound");
  mailbox("bob", "mb-bob");
  contact("bob", "IdentityChanged");
  ASSERT_TRUE(send("alice", "hi").has_value());
  ASSERT_TRUE(send("bob", "hi").has_value());
  EXPECT_EQ(trust_of("alice"), "Unverified");
  auto threads = MUST(messenger_store::list_chat_threads(store_of(db())));
  // The one row is the one arranged for alice; neither send adds a chat row of its own.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].trust_state, "Unverified");
  EXPECT_EQ(trust_of("bob"), "IdentityChanged");
}

// The envelope's limit is the core's; one byte more is refused with nothing stored or sent.
TEST_F(SendText, ATextOverTheEnvelopeLimitIsRefusedBeforeAnythingIsStored) {
  mailbox("alice", "mb-alice");
  contact("alice", "Verified");
  // The limit counts bytes, and 'x' takes one byte, so the string's length is exactly the size
  // that is checked.
  const size_t limit = messenger_app::face::kMaxSealedPlaintext;
  auto answer = send("alice", std::string(limit + 1, 'x'));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "text-too-long size=" + std::to_string(limit + 1) + " limit=" + std::to_string(limit));
  EXPECT_TRUE(services.workers.sends.empty());
  EXPECT_TRUE(MUST(messenger_store::list_chat_threads(store_of(db()))).empty());
  // The limit itself is still allowed, which pins the comparison: a text of exactly this many
  // bytes goes out and is the first one recorded.
  ASSERT_TRUE(send("alice", std::string(limit, 'x')).has_value());
  EXPECT_EQ(services.workers.sends.size(), 1u);
}

// One way for a send to fail: how to arrange it, the exact error the caller gets, and which record
// is left behind. The name also becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct RefusalCase {
  const char* name;
  std::function<void(testing::SendFixture&)> arrange;
  std::string refusal;
  bool failed_row;  // else the worker refused, answering for its own row
};
// Without this, GoogleTest would print the parameter as raw bytes in its messages.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SendTextRefusal : public SendCommand, public ::testing::WithParamInterface<RefusalCase> {};

// Whoever refuses, exactly one record with the full text must reach the worker, so the message is
// not lost from the chat. Its kind shows the path: "refused-text" when the command stopped first,
// "text" when the worker was handed a normal send and refused it.
TEST_P(SendTextRefusal, LeavesTheRowItShould) {
  GetParam().arrange(*this);
  auto answer = send("alice", "текст");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), GetParam().refusal);
  ASSERT_EQ(services.workers.sends.size(), 1u);
  const RecordedSend& only = services.workers.sends[0];
  EXPECT_EQ(only.kind, GetParam().failed_row ? "refused-text" : "text");
  EXPECT_EQ(only.chat_id, "alice");
  EXPECT_EQ(only.body, "текст");
  EXPECT_TRUE(message_id_form(only.message_id)) << only.message_id;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendTextRefusal,
    ::testing::Values(RefusalCase{"NoMailbox", [](auto&) {}, std::string(kNoRecipientMailbox),
                                  true},
                      RefusalCase{"RotationPending",
                                  [](auto& f) {
                                    // This and the later cases store a mailbox first; otherwise
                                    // the send would stop at the first case's refusal and not
                                    // reach the fault being tested.
                                    f.mailbox("alice", "mb");
                                    f.rotation_pending();
                                  },
                                  "identity-rotation-pending", true},
                      RefusalCase{"NoRelay",
                                  [](auto& f) {
                                    f.mailbox("alice", "mb");
                                    f.no_relay();
                                  },
                                  std::string(kNoRelayConfigured), true},
                      RefusalCase{"StalePersonalInvite",
                                  [](auto& f) {
                                    f.mailbox("alice", "mb");
                                    f.stale_personal_invite();
                                  },
                                  std::string(kStalePersonalRelayInvite), true},
                      RefusalCase{"TrustUnreadable",
                                  [](auto& f) {
                                    f.mailbox("alice", "mb");
                                    f.drop_table("crypto_contacts");
                                  },
                                  std::string(kSendContactRead), true},
                      RefusalCase{"TrustNotWritable",
                                  [](auto& f) {
                                    f.mailbox("alice", "mb");
                                    // The contact has to be pending, since only then does the send
                                    // update its trust and run into the refused write.
                                    f.contact("alice", "PendingInbound");
                                    f.refuse_writes("crypto_contacts", "UPDATE");
                                  },
                                  std::string(kSendContactWrite), true},
                      RefusalCase{"ThreadsNotWritable",
                                  [](auto& f) {
                                    f.mailbox("alice", "mb");
                                    f.contact("alice", "PendingInbound");
                                    // The chat row must exist as well, so that accepting the
                                    // request has a row to update there.
                                    f.thread("alice", "PendingInbound");
                                    f.refuse_writes("chat_threads", "UPDATE");
                                  },
                                  std::string(kSendContactWrite), true},
                      RefusalCase{"WorkerQueueClosed",
                                  [](auto& f) {
                                    // No contact is stored here, yet the text gets as far as the
                                    // worker: an absent contact row is not a refusal.
                                    f.mailbox("alice", "mb");
                                    f.services.workers.refuse_send = "send-queue-closed";
                                  },
                                  "send-queue-closed", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The acceptance is written before the handover and is not rolled back, so the contact ends as
// Unverified although the text was refused.
TEST_F(SendText, ATrustChangeStaysWhenTheWorkerRefuses) {
  mailbox("alice", "mb");
  contact("alice", "PendingInbound");
  services.workers.refuse_send = "send-store-write";
  EXPECT_EQ(send("alice", "x").error(), "send-store-write");
  EXPECT_EQ(trust_of("alice"), "Unverified");
}

// The core takes the state's one lock for the send: while the worker is handed the text no other
// thread can take it, and once the command returns it is free.
TEST_F(SendText, TheCoreHoldsTheStatesLockForTheSend) {
  mailbox("alice", "mb-alice");
  // Starts empty so that a hook that did not run differs from a lock that was refused: an empty
  // optional does not equal false, and the check below fails.
  std::optional<bool> taken_meanwhile;
  services.workers.while_sending = [&] {
    // The attempt needs its own thread, because the question is whether others are kept out while
    // the sending thread holds the lock. Joining inside the hook means the result is written
    // before the send goes on.
    std::thread([&] { taken_meanwhile = state->try_lock().has_value(); }).join();
  };
  ASSERT_TRUE(send("alice", "hi").has_value());
  EXPECT_EQ(taken_meanwhile, false);
  EXPECT_TRUE(state->try_lock().has_value());
  ASSERT_EQ(services.workers.sends.size(), 1u);
}

// On a computer that another device of the account removed, a text and the retry of a failed
// one are refused with the words of an unlinked device before anything changes: no row, no
// handed text, a pending request left unanswered.
TEST_F(SendText, AnUnlinkedComputerSendsAndRetriesNothing) {
  mailbox("alice", "mb-alice");
  contact("alice", "PendingInbound");
  thread("alice", "PendingInbound");
  // A row already marked Failed gives the retry something it could otherwise send again.
  message("alice", "m1", "out", "раньше", "Failed");
  blob("device_unlinked", "4");
  const std::string unlinked(messenger_app::face::kDeviceUnlinkedText);
  auto sent = send("alice", "привет");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), unlinked);
  auto retried = commands::retry_message(state->session(), state->open_identity(), "alice", "m1");
  ASSERT_FALSE(retried.has_value());
  EXPECT_EQ(retried.error(), unlinked);
  EXPECT_TRUE(services.workers.sends.empty());
  // The one message is the failed row arranged above; the refused text added none.
  EXPECT_EQ(MUST(messenger_store::list_chat_messages(store_of(db()), "alice")).size(), 1u);
  EXPECT_EQ(trust_of("alice"), "PendingInbound");
}

TEST_F(SendText, ALockedProfileRecordsNothing) {
  mailbox("alice", "mb");
  // The mailbox is stored first because locking closes the profile to further arranging; the send
  // must then stop at the lock, without even a failed record.
  lock_profile();
  EXPECT_EQ(send("alice", "x").error(), "locked");
  EXPECT_TRUE(services.workers.sends.empty());
}

}  // namespace
}  // namespace app_lib
