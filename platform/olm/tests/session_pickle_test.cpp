#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "olm/account.h"
#include "test_support.h"

namespace {

using olm::Error;
using olm::OlmMessage;
using olm::SessionConfig;
using olm_test::error_of;
using Json = nlohmann::ordered_json;

using olm_test::text;

olm::Session reload(const olm::Session& session) {
  return MUST(olm::Session::from_pickle(session.pickle().view()));
}

struct Pair {
  olm::Session alice;
  olm::Session bob;
};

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
    const Json tree = Json::parse(base::as_text(pickle.view()));
    std::vector<std::string> keys;
    for (const auto& item : tree.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"session_keys", "sending_ratchet", "receiving_chains",
                                              "config"}));
    EXPECT_EQ(tree["config"], Json::parse(R"({"version":2})"));
    EXPECT_EQ(base::as_text(pickle.view()).find_first_of(" \n"), std::string_view::npos);
  }
  // Bob has not sent yet: no sending chain of his own, one receiving chain.
  const Json bob = Json::parse(base::as_text(pair.bob.pickle().view()));
  EXPECT_TRUE(bob["sending_ratchet"]["chain"].is_null());
  EXPECT_EQ(bob["receiving_chains"]["chains"].size(), 1u);
}

TEST(OlmSessionPickle, RestoredSessionsCarryOnMidConversation) {
  for (SessionConfig config : {SessionConfig::Version1, SessionConfig::Version2}) {
    SCOPED_TRACE(int(config));
    Pair pair = talking(config);
    std::vector<OlmMessage> replies;
    for (int i = 0; i < 4; ++i)
      replies.push_back(MUST(pair.bob.encrypt(base::as_bytes("r" + std::to_string(i)))));
    ASSERT_EQ(text(MUST(pair.alice.decrypt(replies[3]))), "r3");  // keeps three skipped keys
    const OlmMessage pending = MUST(pair.alice.encrypt(base::as_bytes("pending")));

    const base::SecretBytes alice_pickle = pair.alice.pickle();
    olm::Session alice = MUST(olm::Session::from_pickle(alice_pickle.view()));
    olm::Session bob = reload(pair.bob);
    EXPECT_TRUE(alice.pickle() == alice_pickle);
    EXPECT_EQ(alice.session_id(), pair.alice.session_id());
    EXPECT_EQ(alice.config(), config);
    EXPECT_TRUE(alice.has_received_message());

    EXPECT_EQ(text(MUST(alice.decrypt(replies[1]))), "r1");
    EXPECT_EQ(error_of(alice.decrypt(replies[3])), Error::MessageKeyMissing);
    EXPECT_EQ(text(MUST(bob.decrypt(pending))), "pending");
    alice = reload(alice);
    bob = reload(bob);
    EXPECT_EQ(text(MUST(alice.decrypt(replies[0]))), "r0");
    EXPECT_EQ(text(MUST(alice.decrypt(MUST(bob.encrypt(base::as_bytes("next")))))), "next");
    EXPECT_EQ(text(MUST(bob.decrypt(MUST(alice.encrypt(base::as_bytes("back")))))), "back");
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

  const base::SecretBytes before = pair.alice.pickle();
  EXPECT_EQ(text(MUST(duplicate.decrypt(replies[0]))), "r0");
  const OlmMessage sent = MUST(duplicate.encrypt(base::as_bytes("from the duplicate")));
  EXPECT_TRUE(pair.alice.pickle() == before) << "the original moved with its duplicate";
  EXPECT_EQ(text(MUST(pair.alice.decrypt(replies[0]))), "r0");
  EXPECT_EQ(text(MUST(pair.bob.decrypt(sent))), "from the duplicate");

  // And the other way round: the duplicate still holds the key the original has now used.
  olm::Session second = pair.alice.clone();
  EXPECT_EQ(text(MUST(pair.alice.decrypt(replies[1]))), "r1");
  EXPECT_EQ(text(MUST(second.decrypt(replies[1]))), "r1");
  EXPECT_EQ(error_of(pair.alice.decrypt(replies[1])), Error::MessageKeyMissing);
}

TEST(OlmSessionPickle, MalformedPicklesAreRefused) {
  Pair pair = talking(SessionConfig::Version2);
  MUST(pair.alice.decrypt(MUST(pair.bob.encrypt(base::as_bytes("a")))));
  MUST(pair.bob.encrypt(base::as_bytes("skipped")));
  MUST(pair.alice.decrypt(MUST(pair.bob.encrypt(base::as_bytes("b")))));
  const Json good = Json::parse(base::as_text(pair.alice.pickle().view()));
  ASSERT_EQ(good["receiving_chains"]["skipped_message_keys"].size(), 1u);

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const Case cases[] = {
      {"missing config", [](Json& t) { t.erase("config"); }},
      {"version 3", [](Json& t) { t["config"]["version"] = 3; }},
      {"version as text", [](Json& t) { t["config"]["version"] = "2"; }},
      {"missing base key", [](Json& t) { t["session_keys"].erase("base_key"); }},
      {"short root key", [](Json& t) { t["sending_ratchet"]["root_key"] = "AAAA"; }},
      {"no chain at all",
       [](Json& t) {
         t["sending_ratchet"]["chain"] = nullptr;
         t["receiving_chains"]["chains"] = Json::array();
         t["receiving_chains"]["skipped_message_keys"] = Json::array();
       }},
      {"too many receiving chains",
       [](Json& t) {
         auto& chains = t["receiving_chains"]["chains"];
         while (chains.size() <= olm::kMaxReceivingChains) chains.push_back(chains[0]);
       }},
      {"too many skipped keys",
       [](Json& t) {
         auto& keys = t["receiving_chains"]["skipped_message_keys"];
         while (keys.size() <= olm::kMaxSkippedMessageKeys) keys.push_back(keys[0]);
       }},
      {"fractional chain index",
       [](Json& t) { t["receiving_chains"]["chains"][0]["chain_index"] = 1.5; }},
      {"missing message key",
       [](Json& t) { t["receiving_chains"]["skipped_message_keys"][0].erase("message_key"); }},
      {"chains not a list", [](Json& t) { t["receiving_chains"]["chains"] = "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json changed = good;
    c.change(changed);
    EXPECT_EQ(error_of(olm::Session::from_pickle(base::as_bytes(changed.dump()))),
              Error::MalformedPickle);
  }
  const std::string repeated = R"({"config":{"version":2},)" + good.dump().substr(1);
  EXPECT_EQ(error_of(olm::Session::from_pickle(base::as_bytes(repeated))), Error::MalformedPickle);
  EXPECT_EQ(error_of(olm::Session::from_pickle(base::as_bytes("not json"))),
            Error::MalformedPickle);
}

}  // namespace
