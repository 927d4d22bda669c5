/*
 * Checks how raw envelopes are named and when a raw Olm send is refused. The send tests run on a
 * fixture profile and compare the text that outcome() makes of each result. They also check how
 * far a refused send got before it stopped.
 */
#include "messenger_app/one_to_one/raw_send.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/failing_reads.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_store/chats.h"
#include "messenger_store/sessions.h"
#include "send_outcome.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace rc = messenger_relay_client;

TEST(RawEnvelopeName, FollowsTheContactAndThePayload) {
  const HistoryKey key = test_key(3);
  const auto payload = base::to_bytes(std::string_view("built"));
  const std::string name = raw_envelope_name(key, "bob", payload);
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(raw_envelope_name(key, "bob", payload), name);
  // Each comparison changes one input only, so a name that ignored the contact, the payload or the
  // key would fail its own line.
  EXPECT_NE(raw_envelope_name(key, "carol", payload), name);
  EXPECT_NE(raw_envelope_name(key, "bob", base::to_bytes(std::string_view("built!"))), name);
  EXPECT_NE(raw_envelope_name(test_key(4), "bob", payload), name);
}

TEST(RawOlmSend, GhostModeIsRefusedBeforeAnyRead) {
  SenderProfile a;
  rc::TransportConfig ghost;
  ghost.onion_only = true;
  // Declared after the profile, so it is destroyed first, while the database it was given still
  // exists.
  FailingReads no_reads(a.db());
  EXPECT_EQ(outcome(cached_send_olm_raw(a.db(), a.history_key(), ghost, "bob", "mb:bob",
                                        base::to_bytes(std::string_view("x")))),
            "Relay(ProxyRequired)");
}

TEST(RawOlmSend, APendingContactWithoutSessionIsRefusedWithoutSetUp) {
  SenderProfile a;
  a.contact("bob", "PendingInbound");
  EXPECT_EQ(outcome(cached_send_olm_raw(a.db(), a.history_key(), {}, "bob", "mb:bob",
                                        base::to_bytes(std::string_view("x")))),
            "ContactNotTrusted");
  // The refusal text alone would not show side effects, so the session and chat tables are read
  // too.
  EXPECT_FALSE(MUST(messenger_store::get_crypto_session(a.db(), "bob", "primary")));
  EXPECT_TRUE(MUST(messenger_store::list_message_chat_ids(a.db())).empty());
}

}  // namespace
