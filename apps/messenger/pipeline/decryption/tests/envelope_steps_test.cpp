// The per-envelope steps as a contact batch uses them, on a real profile with kit-built
// envelopes: refusals marked under the contact, the commit with the trust read at its start.
#include <gtest/gtest.h>

#include "mailbox.h"
#include "messenger_app/decryption/envelope_steps.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

using testing::kOwnTag;
using testing::Mailbox;
using testing::text_bytes;
namespace store = messenger_store;

// The steps as a batch of one contact's sessions uses them: its refusals are marked under the
// contact, and both its markers and the global ones are passed by, while the account path sees
// only the global ones.
TEST(EnvelopeSteps, AContactBatchMarksUnderItsContact) {
  Mailbox m;
  const auto cover_key = [&] {
    return cover::cover_key(MUST(load_or_create_blinding_key(m.me.db())));
  };
  EnvelopeSteps contact_steps(m.me.db(), cover_key(), std::string(kOwnTag), {}, "alice");
  EnvelopeSteps account_steps(m.me.db(), cover_key(), std::string(kOwnTag), {});
  const auto refused = m.peers["alice"].send("env-refused", text_bytes("x"));
  const auto global = m.peers["alice"].send("env-global", text_bytes("y"));
  MUST(contact_steps.mark_refused(refused));
  MUST(account_steps.mark_refused(global));
  EXPECT_EQ(m.markers(), "env-global\nalice/env-refused\n");

  std::vector<std::string> acks;
  for (const auto* envelope : {&refused, &global}) {
    EXPECT_TRUE(
        std::holds_alternative<Settled>(MUST(contact_steps.screen(*envelope, m.primary, acks))))
        << envelope->header.envelope_id;
  }
  EXPECT_TRUE(std::holds_alternative<messenger_crypto::EncryptedEnvelope>(
      MUST(account_steps.screen(refused, m.primary, acks))));
  EXPECT_TRUE(std::holds_alternative<Settled>(MUST(account_steps.screen(global, m.primary, acks))));
  EXPECT_TRUE(acks.empty());
}

// A contact batch commits with the trust it read at its start and into the chat it was given,
// making no thread, and dispatches without a direct relay client.
TEST(EnvelopeSteps, AContactBatchCommitsWithItsTrustAndMakesNoThread) {
  Mailbox m;
  auto row = MUST(store::get_crypto_session(m.me.db(), "alice", kPrimarySlot));
  std::vector<CandidateSession> candidates;
  candidates.push_back({.contact_id = "alice",
                        .chat_id = "chat-given",
                        .device_name = std::string(kPrimarySlot),
                        .session = MUST(messenger_crypto::MessengerSession::deserialize(
                            row->session_blob.view(), ""))});
  EnvelopeSteps steps(m.me.db(), cover::cover_key(MUST(load_or_create_blinding_key(m.me.db()))),
                      std::string(kOwnTag), std::move(candidates), "alice");
  const auto envelope = m.peers["alice"].send("env-1", text_bytes("through contact sync"));
  std::vector<std::string> acks;
  auto record =
      std::get<messenger_crypto::EncryptedEnvelope>(MUST(steps.screen(envelope, m.primary, acks)));
  auto opened = steps.try_sessions(record);
  ASSERT_TRUE(opened);
  const base::Bytes payload = MUST(steps.payload_of(*opened, envelope));
  const CommitPlan plan{.history_key = m.me.history_key(),
                        .slot = kPrimarySlot,
                        .trust = SessionTrust{"Verified", "12345", true},
                        .ensure_thread = false,
                        .onion_only = true};
  MUST(steps.commit(envelope, *opened, payload, plan, m.primary));
  std::vector<base::Bytes> delivered;
  MUST(steps.dispatch(m.batch(true), envelope, *opened, payload, delivered, acks));

  EXPECT_EQ(acks, std::vector<std::string>{"env-1"});
  EXPECT_EQ(m.rows(), "chat-given env-1 in Fetched through contact sync\n");
  for (const auto& thread : MUST(store::list_chat_threads(m.me.db())))
    EXPECT_NE(thread.chat_id, "chat-given");
  auto saved = MUST(store::get_crypto_session(m.me.db(), "alice", kPrimarySlot));
  EXPECT_EQ(saved->trust_state, "Verified");
  EXPECT_EQ(saved->safety_number_hash, "12345");
  EXPECT_TRUE(saved->stale_after_restore);
}

}  // namespace
}  // namespace messenger_app::messaging
