/*
 * Checks that a session survives being written as a JSON pickle and read back, and that a clone is
 * independent of its original. The tests start from a pair in which Alice has sent one message and
 * Bob has opened his session with it. Bob's later messages are then delivered out of order, so
 * that Alice's state holds keys for skipped messages as well as chains. Equal pickles stand for
 * equal state, and damaged pickles are made by editing a good one in one place at a time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/json_tree.h"
#include "olm/account.h"
#include "test_support.h"

namespace {

using base::testing::JsonTree;
using olm::Error;
using olm::OlmMessage;
using olm::SessionConfig;
using olm_test::error_of;

using olm_test::text;

// The temporary pickle lives until the end of the full expression, so its view stays valid while
// from_pickle reads it.
olm::Session reload(const olm::Session& session) {
  return MUST(olm::Session::from_pickle(session.pickle().view()));
}

struct Pair {
  olm::Session alice;
  olm::Session bob;
};

// Bob's session can only be made from Alice's first message, so that message is encrypted before
// the pair exists. The accounts end with this function; the tests go on with the two sessions
// alone.
Pair talking(SessionConfig config) {
  auto alice = olm::Account::create();
  auto bob = olm::Account::create();
  bob.generate_one_time_keys(1);
  auto outbound = MUST(alice.create_outbound_session(
      bob.curve25519_key(), bob.unpublished_one_time_keys()[0].key, config));
  const OlmMessage first = MUST(outbound.encrypt(base::as_bytes("first")));
  auto inbound = MUST(bob.create_inbound_session(*first.pre_key(), config));
  return {std::move(outbound), std::move(inbound.session)};
}

TEST(OlmSessionPickle, HasItsFixedShape) {
  Pair pair = talking(SessionConfig::Version2);
  for (const olm::Session* session : {&pair.alice, &pair.bob}) {
    const base::SecretBytes pickle = session->pickle();
    const JsonTree tree(base::as_text(pickle.view()));
    // The comparison covers the order of the keys too, so moving a member of the pickle fails here
    // even if nothing is lost.
    EXPECT_EQ(tree.keys(), (std::vector<std::string>{"session_keys", "sending_ratchet",
                                                     "receiving_chains", "config"}));
    EXPECT_EQ(tree.dump("/config"), R"({"version":2})");
    EXPECT_EQ(base::as_text(pickle.view()).find_first_of(" \n"), std::string_view::npos);
  }
  // Bob has not sent yet: no sending chain of his own, one receiving chain.
  const JsonTree bob(base::as_text(pair.bob.pickle().view()));
  EXPECT_EQ(bob.dump("/sending_ratchet/chain"), "null");
  EXPECT_EQ(bob.size("/receiving_chains/chains"), 1u);
}

TEST(OlmSessionPickle, RestoredSessionsCarryOnMidConversation) {
  for (SessionConfig config : {SessionConfig::Version1, SessionConfig::Version2}) {
    SCOPED_TRACE(int(config));
    Pair pair = talking(config);
    std::vector<OlmMessage> replies;
    // All four replies are encrypted before Alice reads any, so they sit on one chain and can be
    // delivered in any order.
    for (int i = 0; i < 4; ++i)
      replies.push_back(MUST(pair.bob.encrypt(base::as_bytes("r" + std::to_string(i)))));
    ASSERT_EQ(text(MUST(pair.alice.decrypt(replies[3]))), "r3");  // keeps three skipped keys
    // Encrypted before the pickles are taken, so Bob's restored session has to read a message made
    // by the session Alice had before.
    const OlmMessage pending = MUST(pair.alice.encrypt(base::as_bytes("pending")));

    const base::SecretBytes alice_pickle = pair.alice.pickle();
    olm::Session alice = MUST(olm::Session::from_pickle(alice_pickle.view()));
    olm::Session bob = reload(pair.bob);
    // Writing the restored session again must give the same bytes, so nothing was dropped or
    // changed on the way. EXPECT_TRUE also keeps the pickles, which hold keys, out of the failure
    // output.
    EXPECT_TRUE(alice.pickle() == alice_pickle);
    EXPECT_EQ(alice.session_id(), pair.alice.session_id());
    EXPECT_EQ(alice.config(), config);
    EXPECT_TRUE(alice.has_received_message());

    EXPECT_EQ(text(MUST(alice.decrypt(replies[1]))), "r1");
    // r3 was read before the pickle was taken, so its key is already gone; restoring must not make
    // a used message readable again.
    EXPECT_EQ(error_of(alice.decrypt(replies[3])), Error::MessageKeyMissing);
    EXPECT_EQ(text(MUST(bob.decrypt(pending))), "pending");
    // The second reload comes after both sides have moved on: Alice has used the key of r1 and
    // still holds those of r0 and r2.
    alice = reload(alice);
    bob = reload(bob);
    EXPECT_EQ(text(MUST(alice.decrypt(replies[0]))), "r0");
    EXPECT_EQ(text(MUST(alice.decrypt(MUST(bob.encrypt(base::as_bytes("next")))))), "next");
    EXPECT_EQ(text(MUST(bob.decrypt(MUST(alice.encrypt(base::as_bytes("back")))))), "back");
    // Read last on purpose: the skipped key for r2 has to outlast two reloads and the newer
    // messages exchanged since.
    EXPECT_EQ(text(MUST(alice.decrypt(replies[2]))), "r2");
  }
}

// A duplicate holds every chain and skipped key of its original (its pickle is the same), and
// from then on neither sees what the other decrypts or encrypts.
TEST(OlmSessionDuplicate, IsTheSameStateAndMovesOnItsOwn) {
  Pair pair = talking(SessionConfig::Version2);
  std::vector<OlmMessage> replies;
  for (int i = 0; i < 3; ++i)
    replies.push_back(MUST(pair.bob.encrypt(base::as_bytes("r" + std::to_string(i)))));
  ASSERT_EQ(text(MUST(pair.alice.decrypt(replies[2]))), "r2");  // two skipped keys kept

  olm::Session duplicate = pair.alice.clone();
  EXPECT_TRUE(duplicate.pickle() == pair.alice.pickle());
  EXPECT_EQ(duplicate.session_id(), pair.alice.session_id());

  // Taken before the duplicate does anything, as the reference for the check that its decrypting
  // and encrypting leave the original alone.
  const base::SecretBytes before = pair.alice.pickle();
  EXPECT_EQ(text(MUST(duplicate.decrypt(replies[0]))), "r0");
  const OlmMessage sent = MUST(duplicate.encrypt(base::as_bytes("from the duplicate")));
  EXPECT_TRUE(pair.alice.pickle() == before) << "the original moved with its duplicate";
  // The duplicate has already used its key for r0, but the original still has its own copy.
  EXPECT_EQ(text(MUST(pair.alice.decrypt(replies[0]))), "r0");
  EXPECT_EQ(text(MUST(pair.bob.decrypt(sent))), "from the duplicate");

  // And the other way round: the duplicate still holds the key the original has now used.
  olm::Session second = pair.alice.clone();
  EXPECT_EQ(text(MUST(pair.alice.decrypt(replies[1]))), "r1");
  EXPECT_EQ(text(MUST(second.decrypt(replies[1]))), "r1");
  // Using the key removed it from the original, so a second attempt at the same message finds
  // none.
  EXPECT_EQ(error_of(pair.alice.decrypt(replies[1])), Error::MessageKeyMissing);
}

TEST(OlmSessionPickle, MalformedPicklesAreRefused) {
  Pair pair = talking(SessionConfig::Version2);
  // "a" gives Alice a receiving chain, "skipped" is never delivered, and "b" makes her keep the
  // key for the gap. The pickle then has one entry in each list that the cases edit.
  MUST(pair.alice.decrypt(MUST(pair.bob.encrypt(base::as_bytes("a")))));
  MUST(pair.bob.encrypt(base::as_bytes("skipped")));
  MUST(pair.alice.decrypt(MUST(pair.bob.encrypt(base::as_bytes("b")))));
  const JsonTree good(base::as_text(pair.alice.pickle().view()));
  // The cases below address entry 0 of this list, so the test stops if it is empty.
  ASSERT_EQ(good.size("/receiving_chains/skipped_message_keys"), 1u);

  struct Case {
    const char* name;
    std::function<void(JsonTree&)> change;
  };
  const Case cases[] = {
      {"missing config", [](JsonTree& t) { t.erase("/config"); }},
      {"version 3", [](JsonTree& t) { t.set("/config/version", "3"); }},
      {"version as text", [](JsonTree& t) { t.set_string("/config/version", "2"); }},
      {"missing base key", [](JsonTree& t) { t.erase("/session_keys/base_key"); }},
      {"short root key", [](JsonTree& t) { t.set_string("/sending_ratchet/root_key", "AAAA"); }},
      {"no chain at all",
       [](JsonTree& t) {
         // A null sending chain alone is normal for a side that has not sent yet; only with the
         // receiving chains gone too does the session have nothing to work with.
         t.set("/sending_ratchet/chain", "null");
         t.set("/receiving_chains/chains", "[]");
         t.set("/receiving_chains/skipped_message_keys", "[]");
       }},
      {"too many receiving chains",
       [](JsonTree& t) {
         const std::string first = t.dump("/receiving_chains/chains/0");
         // The loop runs while the size is at most the limit, so it stops at exactly one entry too
         // many.
         while (t.size("/receiving_chains/chains") <= olm::kMaxReceivingChains)
           t.append("/receiving_chains/chains", first);
       }},
      {"too many skipped keys",
       [](JsonTree& t) {
         const std::string first = t.dump("/receiving_chains/skipped_message_keys/0");
         while (t.size("/receiving_chains/skipped_message_keys") <= olm::kMaxSkippedMessageKeys)
           t.append("/receiving_chains/skipped_message_keys", first);
       }},
      {"fractional chain index",
       [](JsonTree& t) { t.set("/receiving_chains/chains/0/chain_index", "1.5"); }},
      {"missing message key",
       [](JsonTree& t) { t.erase("/receiving_chains/skipped_message_keys/0/message_key"); }},
      {"chains not a list", [](JsonTree& t) { t.set_string("/receiving_chains/chains", "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits its own copy, so no damage carries over into the next row.
    JsonTree changed = good;
    c.change(changed);
    EXPECT_EQ(error_of(olm::Session::from_pickle(base::as_bytes(changed.dump()))),
              Error::MalformedPickle);
  }
  // Puts a second "config" in front by replacing the opening brace:
  // {"config":{"version":2},"session_keys":... and so on to the original "config". Both hold the
  // same value, so the repetition itself is the only reason to refuse.
  const std::string repeated = R"({"config":{"version":2},)" + good.dump().substr(1);
  EXPECT_EQ(error_of(olm::Session::from_pickle(base::as_bytes(repeated))), Error::MalformedPickle);
  EXPECT_EQ(error_of(olm::Session::from_pickle(base::as_bytes("not json"))),
            Error::MalformedPickle);
}

}  // namespace
