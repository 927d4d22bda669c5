// What the account-envelope batch leaves after a page that fails or comes again: markers
// passed by on the next poll, a skip marker or a session write refused by the store, a first
// contact whose commit fails; on real profile databases with kit-built envelopes.
#include <gtest/gtest.h>

#include <functional>

#include "mailbox.h"
#include "messenger_app/messaging/inner_payload.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/unreadable_letter.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_store/kv.h"

namespace messenger_app::messaging {
namespace {

using testing::kOtherTag;
using testing::Mailbox;
using testing::Page;
using testing::text_bytes;
namespace store = messenger_store;

// Whatever was settled with a marker is passed by on the next poll: nothing is tried again,
// nothing more is written, and a refused first letter is not reported twice.
TEST(AccountEnvelopes, AMarkedEnvelopeIsPassedByOnTheNextPoll) {
  Mailbox m;
  testing::RecipientProfile other;
  auto& eve = m.peers["eve"];
  eve.start_session(other.bundle());
  const Page page = {testing::cover_of(m.me.db()),
                     m.peers["alice"].send("env-u", text_bytes("x"), {.bound_to = "y"}),
                     m.wrapped_to_me("env-junk", "junk"),
                     m.rewrapped(eve.send("env-e", text_bytes("hi"), {.wrapped = false}))};
  MUST(m.run(page));
  EXPECT_TRUE(take_unreadable_letter(m.me.db()));
  const std::string before = m.me.snapshot();
  auto again = MUST(m.run(page));
  EXPECT_TRUE(again.acknowledge.empty());
  EXPECT_EQ(m.me.snapshot(), before);
  EXPECT_FALSE(take_unreadable_letter(m.me.db()));
}

// A page whose envelopes are all settled before the session trial reads no stored session:
// with the sessions unreadable it still passes by what it marked before, and only a page with
// a message to decrypt meets the failure.
TEST(AccountEnvelopes, APageOfMarkedEnvelopesRestoresNoSession) {
  Mailbox m;
  const Page marked = {testing::cover_of(m.me.db()), m.wrapped_to_me("env-junk", "junk")};
  MUST(m.run(marked));
  const Page message = {m.peers["alice"].send("env-1", text_bytes("one"))};
  m.me.execute("ALTER TABLE crypto_sessions RENAME TO crypto_sessions_away");

  auto again = m.run(marked);
  ASSERT_TRUE(again) << debug(again.error());
  EXPECT_TRUE(again->acknowledge.empty());
  auto failed = m.run(message);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MessagingError::Kind::Store);

  m.me.execute("ALTER TABLE crypto_sessions_away RENAME TO crypto_sessions");
  EXPECT_EQ(MUST(m.run(message)).acknowledge, std::vector<std::string>{"env-1"});
}

// A skip marker that cannot be written ends the page only after a frame bound to another
// envelope; elsewhere the envelope is only looked at again next time.
TEST(AccountEnvelopes, OnlyAnUnboundFrameNeedsItsMarkerWritten) {
  struct Case {
    std::string_view name;
    std::function<testing::Envelope(Mailbox&)> envelope;
    bool ends_the_page;
  };
  const Case cases[] = {
      {"frame bound to another id",
       [](Mailbox& m) {
         return m.peers["alice"].send("env-u", text_bytes("x"), {.bound_to = "y"});
       },
       true},
      {"copy for another device",
       [](Mailbox& m) {
         return m.peers["alice"].send("env-c", mark_for_device(kOtherTag, base::as_bytes("x")));
       },
       false},
      {"cover", [](Mailbox& m) { return testing::cover_of(m.me.db()); }, false},
      {"foreign wrap",
       [](Mailbox&) {
         return testing::relay_envelope("env-f", testing::foreign_wrap(base::as_bytes("x")));
       },
       false},
      {"no Olm record", [](Mailbox& m) { return m.wrapped_to_me("env-j", "junk"); }, false},
      {"refused first contact",
       [](Mailbox& m) {
         testing::RecipientProfile other;
         auto& eve = m.peers["eve"];
         eve.start_session(other.bundle());
         return m.rewrapped(eve.send("env-e", text_bytes("hi"), {.wrapped = false}));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mailbox m;
    const Page page = {c.envelope(m), m.peers["alice"].send("env-next", text_bytes("next"))};
    testing::refuse_kv_writes(m.me.db(), "skip:%");
    auto outcome = m.run(page);
    if (c.ends_the_page) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind, MessagingError::Kind::Store);
      EXPECT_EQ(m.rows(), "");
    } else {
      ASSERT_TRUE(outcome) << debug(outcome.error());
      EXPECT_EQ(outcome->acknowledge, std::vector<std::string>{"env-next"});
    }
    EXPECT_EQ(m.markers(), "");
  }
}

// Three envelopes, the third one's session write failing: the call ends with Store, the first
// two stay committed and dispatched, the third leaves nothing; the next poll acknowledges the
// first two through their handled markers and delivers the third.
TEST(AccountEnvelopes, AStoreFailureAtTheThirdSessionWriteKeepsTheFirstTwo) {
  Mailbox m;
  auto& carol = m.known("carol");
  const Page page = {m.peers["alice"].send("env-1", text_bytes("one")),
                     m.peers["alice"].send("env-2", text_bytes("two")),
                     carol.send("env-3", text_bytes("three"))};
  m.take_baseline();
  m.me.execute(
      "CREATE TEMP TRIGGER refuse_carol BEFORE INSERT ON crypto_sessions "
      "WHEN NEW.contact_id = 'carol' BEGIN SELECT RAISE(ABORT, 'injected'); END");

  auto failed = m.run(page);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, MessagingError::Kind::Store);
  EXPECT_EQ(m.rows(), "chat-alice env-1 in Fetched one\nchat-alice env-2 in Fetched two\n");
  EXPECT_EQ(m.sessions(), "alice primary moved\ncarol primary same\n");
  EXPECT_EQ(m.calls,
            "attachments:all attachments:chat-alice receipt:alice/env-1 attachments:chat-alice "
            "receipt:alice/env-2 ");
  EXPECT_TRUE(m.staged().empty());
  EXPECT_FALSE(MUST(store::read_blob(m.me.db(), bound_blob_key("env-3"))));
  EXPECT_EQ(m.markers(), "");

  m.me.execute("DROP TRIGGER refuse_carol");
  auto next = MUST(m.run(page));
  EXPECT_EQ(next.acknowledge, (std::vector<std::string>{"env-1", "env-2", "env-3"}));
  EXPECT_EQ(next.delivered, 1u);
  EXPECT_EQ(m.sessions(), "alice primary moved\ncarol primary moved\n");
}

// A first contact whose commit fails leaves the slot identity, in memory and stored, as it
// was: the one-time key is still there for the same message on the next poll.
TEST(AccountEnvelopes, AFailedFirstContactCommitKeepsTheSlotIdentity) {
  for (const char* failing : {"crypto_sessions", "inbound_pending", "chat_messages"}) {
    SCOPED_TRACE(failing);
    Mailbox m;
    auto& bob = m.peers["bob"];
    bob.start_session(m.me.bundle());
    const Page page = {bob.send("env-b1", text_bytes("hi"))};
    m.take_baseline();
    const std::string before = m.me.snapshot();
    m.me.execute(std::string("CREATE TEMP TRIGGER refuse BEFORE INSERT ON ") + failing +
                 " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto failed = m.run(page);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, MessagingError::Kind::Store);
    EXPECT_EQ(m.identity_state(kPrimarySlot), "same");
    EXPECT_EQ(m.me.snapshot(), before);

    m.me.execute("DROP TRIGGER refuse");
    auto next = MUST(m.run(page));
    EXPECT_EQ(next.acknowledge, std::vector<std::string>{"env-b1"});
    EXPECT_EQ(m.identity_state(kPrimarySlot), "replaced");
  }
}

}  // namespace
}  // namespace messenger_app::messaging
