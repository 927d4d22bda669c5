// The contact batch on a real profile with kit-built envelopes: one contact's envelopes are
// processed and acknowledged while other senders', a first contact from someone else and a
// wrap that holds no Olm record get only the contact's marker, no row and no acknowledgement,
// and the account batch still takes them; the session handed back is the last one saved, else
// the one that came in; a session saved while the worker's cache is lent drops its entry.
#include "messenger_app/decryption/contact_envelopes.h"

#include <gtest/gtest.h>

#include "mailbox.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

using testing::Mailbox;
using testing::Page;
using testing::text_bytes;

Result<ContactEnvelopesOutcome> sync_page(Mailbox& m, const Page& page,
                                          std::optional<messenger_crypto::MessengerSession> primary,
                                          SessionCache* cache = nullptr) {
  m.last_page = page;
  InboundBatch batch = m.batch(true);
  batch.sessions = cache;
  return decrypt_contact_envelopes(batch, "alice", "chat-alice", m.primary, std::move(primary),
                                   page);
}

TEST(ContactEnvelopes, OtherSendersAreLeftMarkedForTheContactOnlyAndTheAccountBatchTakesThem) {
  Mailbox m;
  m.known("bob");
  auto& carol = m.peers["carol"];
  carol.start_session(m.me.bundle());
  const Page page = {m.peers["bob"].send("env-bob", text_bytes("from bob")),
                     carol.send("env-carol", text_bytes("from carol")),
                     m.wrapped_to_me("env-junk", "no olm record"),
                     m.peers["alice"].send("env-alice", text_bytes("from alice"))};
  m.take_baseline();
  auto outcome = sync_page(m, page, m.kept.at("alice").clone());
  ASSERT_TRUE(outcome) << debug(outcome.error());
  EXPECT_EQ(outcome->delivered, 1u);
  EXPECT_EQ(outcome->acknowledge, std::vector<std::string>{"env-alice"});
  EXPECT_EQ(m.markers(), "alice/env-bob\nalice/env-carol\nalice/env-junk\n");
  EXPECT_EQ(m.rows(), "chat-alice env-alice in Fetched from alice\n");
  EXPECT_EQ(m.sessions(), "alice primary moved\nbob primary same\n");

  // The account batch is not stopped by the contact's markers.
  auto account = m.run(page);
  ASSERT_TRUE(account) << debug(account.error());
  EXPECT_EQ(account->delivered, 2u);
  EXPECT_EQ(account->acknowledge, (std::vector<std::string>{"env-bob", "env-carol", "env-alice"}));
}

TEST(ContactEnvelopes, TheSessionHandedBackIsTheLastSavedElseTheOneThatCameIn) {
  Mailbox m;
  const std::string stored_id = m.kept.at("alice").session_id();
  const Page junk = {m.wrapped_to_me("env-junk", "no olm record")};

  // Nothing saved: nothing comes back for nothing given, not the contact's stored session.
  auto outcome = sync_page(m, junk, std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->session);

  // The one given comes back as it was.
  outcome = sync_page(m, junk, m.kept.at("alice").clone());
  ASSERT_TRUE(outcome && outcome->session);
  EXPECT_EQ(outcome->session->session_id(), stored_id);
  outcome = sync_page(m, {}, m.kept.at("alice").clone());
  ASSERT_TRUE(outcome && outcome->session);
  EXPECT_EQ(outcome->session->session_id(), stored_id);

  // A saved session comes back as the store now holds it, and leaves the lent cache.
  SessionCache cache;
  cache.emplace("alice", m.kept.at("alice").clone());
  cache.emplace("bob", m.kept.at("alice").clone());
  outcome =
      sync_page(m, {m.peers["alice"].send("env-1", text_bytes("hello"))}, std::nullopt, &cache);
  ASSERT_TRUE(outcome && outcome->session) << (outcome ? "" : debug(outcome.error()));
  const auto row = MUST(messenger_store::get_crypto_session(m.me.db(), "alice", kPrimarySlot));
  ASSERT_TRUE(row);
  EXPECT_EQ(outcome->session->serialize().view().size(), row->session_blob.view().size());
  EXPECT_TRUE(std::ranges::equal(outcome->session->serialize().view(), row->session_blob.view()));
  EXPECT_FALSE(cache.contains("alice"));
  EXPECT_TRUE(cache.contains("bob"));
}

}  // namespace
}  // namespace messenger_app::messaging
