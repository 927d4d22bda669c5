/*
 * Tests what pinning a peer's bundle does to the sender's store, for each state in which the
 * contact may already be. A table gives the contact's trust and earlier pin together with the
 * expected outcome; the test plants that state, calls pin_and_store_outbound() and reads back
 * every entry concerned. A second test cancels the call at one database operation after another
 * and checks which writes remain.
 */
#include "messenger_app/outbound/outbound_pin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "messenger_app/messaging/first_set_retry.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_crypto/safety_number.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;

// The kinds of earlier pin, measured against the bundle's identity, which has a curve25519 and an
// ed25519 key. pin_blob() makes the stored text for each.
enum class Pin { None, Unreadable, OtherCurve, Same, SameWithoutEd, OtherEd };

// One row of the decision table: the state before the call, then what must be in the store after
// it.
struct Case {
  const char* name;
  std::optional<const char*> trust;  // none: no contact row at all
  Pin pin;
  bool envelope_key;
  // Expected:
  const char* trust_after;
  bool blob_replaced;        // the contact row pins the bundle's identity afterwards
  bool wrap_key;             // the bundle's envelope key is stored, else the entry is empty
  bool threads_mirrored;     // the chat thread reads "IdentityChanged"
  bool changed_record;       // "changed_identity:bob" holds the bundle
  bool pair_root_forgotten;  // pair roots emptied, first-set retry removed
};

// Take "other curve" with a Verified contact: trust becomes IdentityChanged, the old pin stays,
// the envelope key is emptied, the thread shows the change, the new bundle is recorded and the
// pair roots are forgotten. For a Blocked contact the trust stays Blocked, with no mirrored thread
// and no record, but the key and roots still go. The other ed25519 and unreadable pin cases forget
// the roots without mirroring or recording.
const Case kCases[] = {
    {"first pin", std::nullopt, Pin::None, true, "Unverified", true, true, false, false, false},
    {"first pin, verified row", "Verified", Pin::None, true, "Unverified", true, true, false, false,
     false},
    {"first pin, pending", "PendingInbound", Pin::None, false, "PendingInbound", true, false, false,
     false, false},
    {"first pin, blocked", "Blocked", Pin::None, true, "Blocked", true, true, false, false, false},
    {"unreadable pin", "Unverified", Pin::Unreadable, true, "IdentityChanged", false, false, false,
     false, true},
    {"unreadable pin, blocked", "Blocked", Pin::Unreadable, true, "Blocked", false, false, false,
     false, true},
    {"other curve", "Verified", Pin::OtherCurve, true, "IdentityChanged", false, false, true, true,
     true},
    {"other curve, blocked", "Blocked", Pin::OtherCurve, true, "Blocked", false, false, false,
     false, true},
    {"same identity", "Verified", Pin::Same, true, "Verified", true, true, false, false, false},
    {"same identity, no key", "Verified", Pin::Same, false, "Verified", true, false, false, false,
     false},
    {"same identity, odd trust", "Stranger", Pin::Same, true, "Unverified", true, true, false,
     false, false},
    {"same curve, unreadable ed25519", "Unverified", Pin::SameWithoutEd, true, "Unverified", false,
     false, false, false, false},
    {"other ed25519", "Unverified", Pin::OtherEd, true, "IdentityChanged", false, false, false,
     false, true},
    {"other ed25519, blocked", "Blocked", Pin::OtherEd, true, "Blocked", false, false, false, false,
     true},
};

std::string pin_blob(Pin pin, const messenger_crypto::IdentityPublicKey& identity) {
  // A fresh device supplies keys that are sure to differ from those of the bundle.
  const PeerDevice other;
  const auto other_key = other.identity.public_key();
  switch (pin) {
    case Pin::None:
      return "";
    case Pin::Unreadable:
      return "not a pin";
    case Pin::OtherCurve:
      return wire_json::to_json(other_key);
    case Pin::Same:
      return wire_json::to_json(identity);
    case Pin::SameWithoutEd:
      // The curve key matches the bundle while the ed25519 key is empty, so it can be neither
      // confirmed nor called different. The table expects such a contact to keep its trust and its
      // old pin, with the envelope key emptied.
      return R"({"ed25519_b64":"","curve25519_b64":")" + identity.curve25519_b64 + R"("})";
    case Pin::OtherEd:
      // Only the ed25519 key is foreign here, so a comparison of curve keys alone would take this
      // pin for the same identity.
      return wire_json::to_json(
          messenger_crypto::IdentityPublicKey{other_key.ed25519_b64, identity.curve25519_b64});
  }
  return "";
}

TEST(PinAndStoreOutbound, DecisionTable) {
  const std::string old_wrap(32, 'o');
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SenderProfile a;
    PeerDevice b;
    const auto bundle = b.bundle(c.envelope_key);
    const std::string pin = pin_blob(c.pin, bundle.identity);
    // Without a trust value no contact row is made, so the call has to create it.
    if (c.trust) a.contact("bob", *c.trust, pin);
    // The thread starts with the contact's trust, or Unverified, so the reading "IdentityChanged"
    // afterwards can only come from the call.
    a.thread("chat-bob", "bob", c.trust.value_or("Unverified"));
    // An older envelope key is planted so that the test can tell three outcomes apart: replaced,
    // emptied, or wrongly left in place.
    a.blob("peer_wrap:bob:primary", old_wrap);
    for (const char* key : {"pair_root:bob", "pair_root_loser:bob", "pair_root_loser_until:bob"})
      a.blob(key, std::string(32, 'r'));
    a.blob(first_set_retry_key("bob"), "{}");

    auto started = MUST(messenger_crypto::start_outbound_session(a.own(), bundle));
    // The id is read before the session is moved into the call; afterwards the moved-from object
    // must not be asked.
    const std::string session_id = started.session_id();
    auto session = MUST(pin_and_store_outbound(a.db(), a.own(), "bob", bundle, std::move(started)));
    EXPECT_EQ(session.session_id(), session_id);

    EXPECT_EQ(a.trust("bob"), c.trust_after);
    const auto blob = MUST(store::get_crypto_contact_identity(a.db(), "bob"));
    ASSERT_TRUE(blob);
    // A pin that is not replaced must stay byte for byte, even the unreadable one, so the evidence
    // of the conflict is not lost.
    EXPECT_EQ(base::as_text(*blob), c.blob_replaced ? wire_json::to_json(bundle.identity) : pin);
    EXPECT_EQ(a.blob_text("peer_wrap:bob:primary"),
              c.wrap_key ? std::string(base::as_text(base::ByteView(b.wrap.public_key().bytes())))
                         : std::string());
    // An emptied entry still exists in the store, and the lookup must treat it as no key.
    EXPECT_EQ(peer_wrap_key(a.db(), "bob", "primary").has_value(), c.wrap_key);
    auto threads = MUST(store::list_chat_threads(a.db()));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].trust_state == "IdentityChanged", c.threads_mirrored);
    EXPECT_EQ(a.blob_text("changed_identity:bob"),
              c.changed_record ? std::optional(wire_json::to_json(bundle)) : std::nullopt);
    // Forgotten roots remain as empty entries, while the retry entry is removed altogether, hence
    // the two different checks.
    for (const char* key : {"pair_root:bob", "pair_root_loser:bob", "pair_root_loser_until:bob"})
      EXPECT_EQ(a.blob_text(key), c.pair_root_forgotten ? "" : std::string(32, 'r')) << key;
    EXPECT_EQ(a.blob_text(first_set_retry_key("bob")).has_value(), !c.pair_root_forgotten);

    // Every outcome stores the new session as the contact's primary one, unverified.
    auto row = MUST(store::get_crypto_session(a.db(), "bob", "primary"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->session_id, session_id);
    EXPECT_EQ(row->trust_state, "Unverified");
    EXPECT_FALSE(row->stale_after_restore);
    EXPECT_EQ(row->safety_number_hash, messenger_crypto::compute_safety_number(
                                           base::as_bytes(a.own().curve25519_b64()),
                                           base::as_bytes(bundle.identity.curve25519_b64)));
    // Comparing the row's id is not enough: the stored blob itself must load again as the same
    // session.
    auto restored =
        MUST(messenger_crypto::MessengerSession::deserialize(row->session_blob.view(), ""));
    EXPECT_EQ(restored.session_id(), session_id);
  }
}

// Each write stands alone: a failed write ends the call with Store and keeps what came before
// it (contact row, then wrap key, then session row), however many statements each takes.
TEST(PinAndStoreOutbound, AFailedWriteKeepsTheWritesBeforeIt) {
  SenderProfile a;
  PeerDevice b;
  const auto bundle = b.bundle();
  std::vector<std::string> states;
  // Each round cancels one operation later than the last. The number of operations is not fixed
  // here; the loop ends with the first round that finishes before its cancel point.
  for (int fail_at = 1;; ++fail_at) {
    // Rows left by the round before would hide a missing write, so each round starts again as a
    // first pin.
    MUST(a.db().connection().execute(
        "DELETE FROM crypto_contacts; DELETE FROM crypto_sessions; DELETE FROM security_state "
        "WHERE key LIKE 'peer_wrap:%'"));
    int writes = 0;
    MUST(a.db().cancel_operations_when([&] { return ++writes == fail_at; }));
    auto result =
        pin_and_store_outbound(a.db(), a.own(), "bob", bundle,
                               MUST(messenger_crypto::start_outbound_session(a.own(), bundle)));
    // The callback is replaced before the state is read, so the lookups below are neither
    // cancelled nor counted in writes.
    MUST(a.db().cancel_operations_when([] { return false; }));
    const std::string state =
        std::string(a.trust("bob") ? "contact" : "-") +
        (peer_wrap_key(a.db(), "bob", "primary") ? " wrap" : " -") +
        (MUST(store::get_crypto_session(a.db(), "bob", "primary")) ? " session" : " -");
    // If the whole call took 5 operations, round 6 would count only 5, nothing would have been
    // cancelled, and the full result must be there.
    if (writes < fail_at) {
      ASSERT_TRUE(result);
      EXPECT_EQ(state, "contact wrap session");
      break;
    }
    // Without this check a write whose error is ignored would pass unnoticed, as the call would
    // report success with data missing.
    ASSERT_FALSE(result) << "a failure at write " << fail_at << " was swallowed";
    EXPECT_EQ(debug(result.error()), "Store");
    states.push_back(state);
  }
  // The failures, in order, stop before the contact row, before the wrap key, before the
  // session row: the states only ever grow, and all three stages occur.
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), "- - -");
  EXPECT_EQ(states.back(), "contact wrap -");
  // The dashes count the missing writes: "- - -" has three, "contact - -" two and "contact wrap -"
  // one. Repeated states are fine, since one write may take several operations, but a later
  // failure must never leave less behind.
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end(), [](const auto& x, const auto& y) {
    return std::count(x.begin(), x.end(), '-') > std::count(y.begin(), y.end(), '-');
  }));
  // The first and last state are checked above; this finds the middle stage, where the contact row
  // is kept and the wrap key is not yet written.
  EXPECT_NE(std::find(states.begin(), states.end(), "contact - -"), states.end());
}

}  // namespace
