/*
 * Exercises an account through its public calls: publishing and evicting one-time keys, rotating
 * fallback keys, and saving and loading the pickle. State is checked through the accessors, the
 * JSON output and the parsed pickle, and sessions opened by a second account show which private
 * keys are still held. The refusal test edits a valid pickle one defect at a time and expects the
 * same error for each.
 */
#include "olm/account.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/json_tree.h"
#include "test_support.h"

namespace {

using base::testing::JsonTree;
using olm::Error;
using olm::SessionConfig;
using olm_test::error_of;

JsonTree parse(const base::SecretBytes& bytes) { return JsonTree(base::as_text(bytes.view())); }

TEST(OlmAccount, IdentityKeysAndSignatures) {
  const auto account = olm::Account::create();
  const JsonTree identity(account.identity_keys_json());
  EXPECT_EQ(identity.keys(), (std::vector<std::string>{"curve25519", "ed25519"}));
  EXPECT_EQ(identity.string_at("/curve25519"), account.curve25519_key().to_base64());
  EXPECT_EQ(identity.string_at("/ed25519"), account.ed25519_key().to_base64());

  const auto signature = account.sign(base::as_bytes("signed bytes"));
  EXPECT_TRUE(account.ed25519_key().verify(base::as_bytes("signed bytes"), signature).has_value());
  // Two accounts must not share an identity, which a fixed random source would cause.
  EXPECT_NE(olm::Account::create().curve25519_key(), account.curve25519_key());
}

TEST(OlmAccount, OneTimeKeysArePublishedOnceAndKeptUpToTheCap) {
  auto account = olm::Account::create();
  account.generate_one_time_keys(3);
  const auto first = account.unpublished_one_time_keys();
  ASSERT_EQ(first.size(), 3u);
  // Key IDs start at 1 and follow the order of generation.
  EXPECT_EQ(first[0].key_id, 1u);
  EXPECT_EQ(first[2].key_id, 3u);

  const JsonTree published(account.one_time_keys_json());
  EXPECT_EQ(published.keys("/curve25519"),
            (std::vector<std::string>{"AAAAAQ", "AAAAAg", "AAAAAw"}));
  // The middle entry ties the JSON names to the list order: the second name must hold the second
  // key, not just some key of the batch.
  EXPECT_EQ(published.string_at("/curve25519/AAAAAg"), first[1].key.to_base64());

  account.mark_keys_as_published();
  EXPECT_TRUE(account.unpublished_one_time_keys().empty());
  // With nothing left to publish the algorithm name stays, with an empty object under it.
  EXPECT_EQ(account.one_time_keys_json(), R"({"curve25519":{}})");
  // Asking for zero keys must not bring the published ones back into the list.
  account.generate_one_time_keys(0);
  EXPECT_TRUE(account.unpublished_one_time_keys().empty());

  // Unpublished keys left over come back together with new ones.
  account.generate_one_time_keys(2);
  account.generate_one_time_keys(1);
  const auto second = account.unpublished_one_time_keys();
  ASSERT_EQ(second.size(), 3u);
  // IDs continue after published keys: 1 to 3 are used up, so the two calls above hand out 4, 5
  // and 6.
  EXPECT_EQ(second[0].key_id, 4u);

  // Beyond the cap the oldest keys go, published or not.
  account.generate_one_time_keys(olm::kMaxOneTimeKeys);
  const auto capped = account.unpublished_one_time_keys();
  ASSERT_EQ(capped.size(), olm::kMaxOneTimeKeys);
  // Six keys existed before this call, so the new batch begins at 7. All six older keys have made
  // way, three published and three not.
  EXPECT_EQ(capped.front().key_id, 7u);
}

TEST(OlmAccount, FallbackKeysRotateAndThePreviousOneIsForgottenOnce) {
  auto account = olm::Account::create();
  EXPECT_FALSE(account.unpublished_fallback_key().has_value());
  EXPECT_EQ(account.fallback_key_json(), R"({"curve25519":{}})");
  EXPECT_FALSE(account.forget_old_fallback_key());

  account.generate_fallback_key();
  const auto first = account.unpublished_fallback_key().value();
  EXPECT_EQ(JsonTree(account.fallback_key_json()).string_at("/curve25519/AAAAAQ"),
            first.key.to_base64());
  // Generating the first key fills only the current slot, so there is nothing older to drop.
  EXPECT_FALSE(account.forget_old_fallback_key());  // no previous key yet

  account.mark_keys_as_published();
  EXPECT_FALSE(account.unpublished_fallback_key().has_value());
  // Generating again makes the published key the previous one and puts a new, unpublished key in
  // its place.
  account.generate_fallback_key();
  const auto second = account.unpublished_fallback_key().value();
  EXPECT_NE(second.key, first.key);
  EXPECT_EQ(second.key_id, 2u);
  // The first call drops key 1 and reports it; the second finds the slot empty. The check after
  // them shows that the current key is left alone.
  EXPECT_TRUE(account.forget_old_fallback_key());
  EXPECT_FALSE(account.forget_old_fallback_key());
  EXPECT_EQ(account.unpublished_fallback_key().value(), second);
}

TEST(OlmAccount, PickleHasItsFixedShapeAndRestoresEveryKey) {
  auto account = olm::Account::create();
  // Builds an account with every kind of entry: two published one-time keys, one unpublished, a
  // current fallback key and a previous one.
  account.generate_one_time_keys(2);
  account.mark_keys_as_published();
  account.generate_one_time_keys(1);
  account.generate_fallback_key();
  // Must be read before the next rotation, since the accessor reports only the current fallback
  // key.
  const auto retired_fallback = account.unpublished_fallback_key()->key;
  account.generate_fallback_key();

  const base::SecretBytes pickle = account.pickle();
  const JsonTree tree = parse(pickle);
  EXPECT_EQ(tree.keys(), (std::vector<std::string>{"signing_key", "diffie_hellman_key",
                                                   "one_time_keys", "fallback_keys"}));
  // The pickle is compact JSON, without spaces or line breaks.
  EXPECT_EQ(base::as_text(pickle.view()).find_first_of(" \n"), std::string_view::npos);
  // Published one-time keys are stored too, because a peer may still use them: two published and
  // one not make three.
  EXPECT_EQ(tree.size("/one_time_keys/keys"), 3u);

  auto restored = MUST(olm::Account::from_pickle(pickle.view()));
  EXPECT_EQ(restored.identity_keys_json(), account.identity_keys_json());
  EXPECT_EQ(restored.unpublished_one_time_keys(), account.unpublished_one_time_keys());
  EXPECT_EQ(restored.unpublished_fallback_key(), account.unpublished_fallback_key());
  // Comparing the whole pickle also covers what the accessors above do not show, such as published
  // keys and the previous fallback key.
  EXPECT_TRUE(restored.pickle() == pickle);

  // The retired fallback key still opens a session after the round trip, and is forgettable.
  auto alice = olm::Account::create();
  auto outbound = MUST(alice.create_outbound_session(restored.curve25519_key(), retired_fallback,
                                                     SessionConfig::Version2));
  auto first = MUST(outbound.encrypt(base::as_bytes("hi")));
  EXPECT_TRUE(
      restored.create_inbound_session(*first.pre_key(), SessionConfig::Version2).has_value());
  // A true result means the previous slot survived the round trip and that opening a session did
  // not empty it.
  EXPECT_TRUE(restored.forget_old_fallback_key());

  // A consumed one-time key stays consumed in the next pickle.
  auto one_time = MUST(alice.create_outbound_session(restored.curve25519_key(),
                                                     restored.unpublished_one_time_keys()[0].key,
                                                     SessionConfig::Version2));
  auto opening = MUST(one_time.encrypt(base::as_bytes("otk")));
  // An assertion, because the check below means something only if this call really used the key.
  ASSERT_TRUE(
      restored.create_inbound_session(*opening.pre_key(), SessionConfig::Version2).has_value());
  // Reloads a new pickle of the restored account; the one taken earlier still contains the key.
  auto reloaded = MUST(olm::Account::from_pickle(restored.pickle().view()));
  EXPECT_EQ(error_of(reloaded.create_inbound_session(*opening.pre_key(), SessionConfig::Version2)),
            Error::MissingOneTimeKey);
}

TEST(OlmAccount, MalformedPicklesAreRefused) {
  auto account = olm::Account::create();
  account.generate_one_time_keys(1);
  account.generate_fallback_key();
  const JsonTree good = parse(account.pickle());

  struct Case {
    const char* name;
    std::function<void(JsonTree&)> change;
  };
  // Declared outside the table because two of the lambdas capture it by reference and run later,
  // in the loop.
  const std::string secret = good.string_at("/signing_key");
  // In these edits set takes raw JSON text, so "7" is a number, while set_string writes a string
  // value.
  const Case cases[] = {
      {"missing signing key", [](JsonTree& t) { t.erase("/signing_key"); }},
      {"missing fallback keys", [](JsonTree& t) { t.erase("/fallback_keys"); }},
      {"secret as number", [](JsonTree& t) { t.set("/diffie_hellman_key", "7"); }},
      {"padded secret", [&](JsonTree& t) { t.set_string("/signing_key", secret + "="); }},
      {"short secret", [&](JsonTree& t) { t.set_string("/signing_key", secret.substr(0, 42)); }},
      {"keys not a list", [](JsonTree& t) { t.set("/one_time_keys/keys", "{}"); }},
      {"negative key id", [](JsonTree& t) { t.set("/one_time_keys/keys/0/key_id", "-1"); }},
      {"key id beyond 32 bits",
       [](JsonTree& t) { t.set("/one_time_keys/next_key_id", std::to_string(uint64_t(1) << 32)); }},
      {"published as number", [](JsonTree& t) { t.set("/one_time_keys/keys/0/published", "1"); }},
      {"missing previous fallback", [](JsonTree& t) { t.erase("/fallback_keys/previous"); }},
      {"fallback as list", [](JsonTree& t) { t.set("/fallback_keys/current", "[]"); }},
      {"too many one-time keys",
       [](JsonTree& t) {
         const std::string first = t.dump("/one_time_keys/keys/0");
         // The comparison still appends when the list is exactly at the cap, so the loop ends one
         // key above it.
         while (t.size("/one_time_keys/keys") <= olm::kMaxOneTimeKeys)
           t.append("/one_time_keys/keys", first);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps the defects from adding up, so each must be refused by
    // itself.
    JsonTree changed = good;
    c.change(changed);
    EXPECT_EQ(error_of(olm::Account::from_pickle(base::as_bytes(changed.dump()))),
              Error::MalformedPickle);
  }
  // The last text drops the opening brace of a good pickle and puts another signing key in front.
  // The name then appears twice with the same value, so only the repetition can be the reason for
  // refusal.
  for (std::string text : {std::string(""), std::string("[]"), std::string("{"),
                           "{\"signing_key\":\"" + secret + "\"," + good.dump().substr(1)}) {
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_EQ(error_of(olm::Account::from_pickle(base::as_bytes(text))), Error::MalformedPickle);
  }
}

}  // namespace
