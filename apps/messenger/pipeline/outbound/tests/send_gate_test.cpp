/*
 * Checks when a contact's trust state stops an outgoing message, first as a pure rule on two texts
 * and then through the store. The store-backed variants read the contact's trust for themselves;
 * one answers yes or no, one returns an error, and one also leaves a failed row for the refused
 * text. The yes-or-no gate is stricter than the two refusals, and a trust read that fails closes
 * all three.
 */
#include "messenger_app/outbound/send_gate.h"

#include <gtest/gtest.h>

#include "messenger_app/testing/trust_profile.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;

// Trust texts match by exact bytes, so "blocked" and "Blocked " leave the gate open, as does an
// empty text. PendingInbound is open only on chats that start with "group-keys:", colon and lower
// case included; nothing needs to follow the colon.
TEST(SendGate, RuleMatchesTrustTextsExactly) {
  struct Case {
    const char* trust;
    const char* chat;
    bool closed;
  } cases[] = {
      {"Blocked", "chat-1", true},
      {"Blocked", "group-keys:g", true},
      {"IdentityChanged", "chat-1", true},
      {"IdentityChanged", "group-keys:g", true},
      {"PendingInbound", "group-keys:g", false},
      {"PendingInbound", "group-keys:", false},
      {"PendingInbound", "group-keys", true},
      {"PendingInbound", "Group-keys:g", true},
      {"PendingInbound", "chat-1", true},
      {"Unverified", "chat-1", false},
      {"Verified", "chat-1", false},
      {"blocked", "chat-1", false},
      {"Blocked ", "chat-1", false},
      {"", "chat-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send_gate_closed(c.trust, c.chat), c.closed) << c.trust << " / " << c.chat;
  }
}

// Each stored state against every store-backed variant; the text refusal's row is read back.
TEST(SendGate, VariantsOverTheStoredTrust) {
  struct Case {
    std::optional<const char*> trust;  // none: no contact row
    const char* chat;
    bool closed;
    // Narrower than closed: IdentityChanged closes the gate, yet neither refusing variant returns
    // an error for it.
    bool refused;
  } cases[] = {
      {"Blocked", "chat-1", true, true},
      {"IdentityChanged", "chat-1", true, false},
      {"PendingInbound", "group-keys:g", false, false},
      {"PendingInbound", "chat-1", true, true},
      {"Unverified", "chat-1", false, false},
      {"blocked", "chat-1", false, false},
      {std::nullopt, "chat-1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trust.value_or("no row"));
    TrustProfile profile;
    if (c.trust) profile.contact("bob", *c.trust);
    EXPECT_EQ(contact_send_gate_closed(profile.db(), "bob", c.chat), c.closed);
    auto rise = refuse_rise_for_closed_gate(profile.db(), "bob", c.chat);
    EXPECT_EQ(!rise.has_value(), c.refused);
    if (!rise) {
      EXPECT_EQ(debug(rise.error()), "ContactNotTrusted");
    }

    auto text = refuse_text_rise_for_closed_gate(profile.db(), profile.history_key(), "bob", c.chat,
                                                 "m1", base::as_bytes("hi"));
    EXPECT_EQ(!text.has_value(), c.refused);
    // An accepted text leaves no row either, so a row here is purely the trace of a refusal.
    EXPECT_EQ(profile.chat_rows(c.chat), c.refused ? "m1 out - Failed hi\n" : "");
    if (!text) {
      EXPECT_EQ(debug(text.error()), "ContactNotTrusted");
    }
  }
}

TEST(SendGate, AFailedTrustReadClosesEveryVariant) {
  TrustProfile profile;
  // With the table renamed the trust query itself fails, which differs from a missing contact row:
  // that one leaves the gate open.
  profile.execute("ALTER TABLE crypto_contacts RENAME TO crypto_contacts_away");
  // Even a key chat, open to a pending contact, is closed when the trust is unknown.
  EXPECT_TRUE(contact_send_gate_closed(profile.db(), "bob", "group-keys:g"));
  auto rise = refuse_rise_for_closed_gate(profile.db(), "bob", "chat-1");
  ASSERT_FALSE(rise);
  EXPECT_EQ(debug(rise.error()), "ContactNotTrusted");
  auto text = refuse_text_rise_for_closed_gate(profile.db(), profile.history_key(), "bob", "chat-1",
                                               "m1", base::as_bytes("hi"));
  ASSERT_FALSE(text);
  EXPECT_EQ(debug(text.error()), "ContactNotTrusted");
}

TEST(SendGate, ARefusedTextReplacesTheRowOfItsIdOrReportsStore) {
  TrustProfile profile;
  profile.contact("bob", "Blocked");
  // An incoming row in another chat already holds the id. The refusal must take it over, so "m1"
  // vanishes from "chat-old" and appears once, outgoing and failed, in "chat-new".
  profile.message("chat-old", "m1", "in", "earlier");
  auto text = refuse_text_rise_for_closed_gate(profile.db(), profile.history_key(), "bob",
                                               "chat-new", "m1", base::as_bytes("again"));
  ASSERT_FALSE(text);
  EXPECT_EQ(profile.chat_rows("chat-old"), "");
  EXPECT_EQ(profile.chat_rows("chat-new"), "m1 out - Failed again\n");

  // With store operations cancelled the refusal row cannot be written, and the caller hears of the
  // store failure instead of the trust error.
  MUST(profile.db().cancel_operations_when([] { return true; }));
  auto failed = refuse_text_rise_for_closed_gate(profile.db(), profile.history_key(), "bob",
                                                 "chat-new", "m2", base::as_bytes("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(debug(failed.error()), "Store");
}

}  // namespace
