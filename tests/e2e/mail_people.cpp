/*
 * Gives the mail tests two profiles and a set of loopback relays, and plays one full conversation
 * between them. SetUp starts the relays, stores the same swarm in both profiles and publishes
 * their bundles, which has to precede any send. A Person then writes with send and reads with
 * round or sync, sharing one session cache across them, while held and held_for ask the relays
 * directly what is still waiting. The exchange method strings these together and checks store
 * rows, counts and leftovers after each step.
 */
#include "mail_people.h"

#include <gmock/gmock.h>

namespace e2e {

// The relay list is passed on only through the profile's store, so the swarm is written before the
// bundle is published. A failed assertion returns from this method alone, and the caller carries
// on.
void Person::publish(const std::vector<routing::testing::RelayEndpoint>& relays) {
  ASSERT_TRUE(routing::store_chain_swarm(db(), routing::testing::fresh_chain_swarm(relays)));
  auto published = messaging::cached_publish(db(), {}, mailbox_);
  ASSERT_TRUE(published) << debug(published.error());
}

messaging::Result<ChatStatus> Person::send(std::string_view contact,
                                           std::string_view contact_mailbox, std::string_view chat,
                                           std::string_view id, std::string_view text) {
  return messaging::cached_send_once(db(), history_key(), transport, cache_,
                                     {.contact_id = contact,
                                      .contact_mailbox = contact_mailbox,
                                      .chat_id = chat,
                                      .message_id = id,
                                      .text = base::as_bytes(text)});
}

// Callers check two levels: the optional is empty when a stop cuts the round short, while a failed
// account poll comes back as an error inside account.result.
std::optional<messaging::SyncAllPolls> Person::round(const messaging::InboundHandlers& handlers,
                                                     std::stop_token stop) {
  // Rows from an earlier call must go first, because the tests read an empty list as "this call
  // wrote nothing".
  stored.clear();
  return messaging::sync_all_polls({.db = db(),
                                    .history_key = history_key(),
                                    .transport = transport,
                                    .relay_url = "http://127.0.0.1:9",
                                    .attachments_dir = dir() / "media",
                                    .handlers = handlers,
                                    .stop = std::move(stop),
                                    .sessions = &cache_,
                                    .stored = &stored});
}

std::optional<messaging::ObservedPoll> Person::sync(std::string_view contact, std::string_view chat,
                                                    const messaging::InboundHandlers& handlers,
                                                    std::stop_token stop) {
  stored.clear();
  return messaging::sync_chat({.db = db(),
                               .history_key = history_key(),
                               .transport = transport,
                               .relay_url = "http://127.0.0.1:9",
                               .attachments_dir = dir() / "media",
                               .handlers = handlers,
                               .stop = std::move(stop),
                               .stored = &stored},
                              cache_, {.contact_id = contact, .chat_id = chat});
}

// Takes the first thread whose contact id begins with "inbox-". With none, it records a non-fatal
// failure and returns two empty strings, so the test keeps running.
std::pair<std::string, std::string> Person::request() {
  for (const auto& thread : MUST(store::list_chat_threads(db())))
    if (thread.contact_id.starts_with("inbox-")) return {thread.contact_id, thread.chat_id};
  ADD_FAILURE() << "no contact request";
  return {};
}

void MailSync::SetUp() {
  for (size_t i = 0; i < relay_count_; ++i) {
    auto relay = start_plain_relay({{"TAVRIN_RELAY_FORWARD_ALLOW_LOOPBACK", "1"}});
    ASSERT_TRUE(relay);
    bases_.push_back(relay->base);
    endpoints_.push_back(routing::testing::endpoint("relay" + std::to_string(i), relay->base));
    // Moved last, since the lines above still read relay->base. The three vectors stay parallel:
    // index i means the same relay in each.
    relays_.push_back(std::move(*relay));
  }
  alice_.publish(endpoints_);
  bob_.publish(endpoints_);
  // Only Alice gets a contact and a thread. Bob knows nobody, which is why her first text reaches
  // him as a request.
  alice_.contact("bob", "Unverified");
  alice_.thread(kAliceChat, "bob", "Unverified");
}

// Counts by polling, without acknowledging, so the envelopes stay for the next round. The poll
// asks for at most 100. A failed poll returns 0 but also fails the test, so it cannot pass for an
// empty mailbox.
size_t MailSync::held(size_t i, std::string_view mailbox, const base::Bytes& owner) {
  auto client = rc::RelayClient::with_transport(bases_[i], {}).value();
  auto polled = client.poll_mailbox({std::string(mailbox), owner, {}, 100});
  EXPECT_TRUE(polled) << bases_[i];
  return polled ? polled->size() : 0;
}

// Sums copies, not distinct envelopes: one envelope kept by three relays adds 3. A pair mailbox
// whose poll fails adds nothing.
size_t MailSync::held_for(Person& person, std::string_view contact) {
  size_t total = 0;
  for (size_t i = 0; i < bases_.size(); ++i) {
    total += held(i, person.mailbox(), person.owner_token());
    const uint64_t height = messenger_app::registration::mailbox_epoch_height(person.db());
    for (const auto& pair : messaging::pair_mailbox_set(person.db(), contact, height)) {
      auto client = rc::RelayClient::with_transport(bases_[i], {}).value();
      if (auto polled = client.poll_mailbox({pair.mailbox_id, pair.owner_tag, {}, 100}))
        total += polled->size();
    }
  }
  return total;
}

void MailSync::exchange() {
  auto sent = alice_.send("bob", kBobMailbox, kAliceChat, "m1", "hello bob");
  ASSERT_TRUE(sent) << debug(sent.error());

  auto fetched = bob_.round();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(fetched->account.result) << debug(fetched->account.result.error());
  // One text counts as 1, although its card and pair root travel as envelopes of their own.
  EXPECT_EQ(*fetched->account.result, 1u);
  const auto [request, chat] = bob_.request();
  EXPECT_EQ(bob_.trust(request), "PendingInbound");
  EXPECT_EQ(bob_.chat_rows(chat), "m1 in m1 Fetched hello bob\n");
  EXPECT_EQ(bob_.stored, (std::vector<messaging::StoredRow>{{chat, "m1"}}));
  const std::optional<std::string> alice_mailbox = bob_.blob_text("mb:" + request);
  // Bob was never given this address; his round stored it under the request's id. Equality also
  // proves the optional is set before it is dereferenced for the reply.
  ASSERT_EQ(alice_mailbox, kAliceMailbox);

  ASSERT_TRUE(messaging::accept_contact_request(bob_.db(), request));
  auto replied = bob_.send(request, *alice_mailbox, chat, "r1", "hello alice");
  ASSERT_TRUE(replied) << debug(replied.error());
  // The reply waits in a pair mailbox of the two, beside whatever A's account mailbox holds.
  size_t in_account = 0;
  for (size_t i = 0; i < bases_.size(); ++i)
    in_account += held(i, alice_.mailbox(), alice_.owner_token());
  // held_for includes the same account sum, so a strictly larger total means at least one envelope
  // sits in a pair mailbox.
  EXPECT_GT(held_for(alice_, "bob"), in_account);

  auto answered = alice_.round();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(answered->account.result) << debug(answered->account.result.error());
  // The receipt for m1 updates a row without being counted: the result is 1, yet stored lists both
  // r1 and m1.
  EXPECT_EQ(*answered->account.result, 1u);
  EXPECT_EQ(alice_.chat_rows(kAliceChat),
            "m1 out m1 Acked hello bob\n"
            "r1 in r1 Fetched hello alice\n");
  // The reply taken in and the first text that its receipt acknowledged, in either order.
  EXPECT_THAT(alice_.stored,
              ::testing::UnorderedElementsAre(messaging::StoredRow{std::string(kAliceChat), "r1"},
                                              messaging::StoredRow{std::string(kAliceChat), "m1"}));

  // One more round each finds nothing new and leaves nothing handled behind.
  ASSERT_TRUE(bob_.round());
  EXPECT_TRUE(bob_.stored.empty());
  ASSERT_TRUE(alice_.round());
  EXPECT_TRUE(alice_.stored.empty());
  // Counted only after both have polled again, because a round can itself send receipts to the
  // other side.
  EXPECT_EQ(held_for(bob_, request), 0u);
  EXPECT_EQ(held_for(alice_, "bob"), 0u);
}

}  // namespace e2e
