// Version-1 sessions against Debian's libolm, in both directions. libolm is only an oracle here.
#include <gtest/gtest.h>
#include <olm/olm.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "olm/account.h"
#include "test_support.h"

namespace {

using olm::SessionConfig;

// libolm draws no randomness itself: the caller asks how many bytes an operation needs and passes
// a buffer of that size.
std::vector<uint8_t> random_bytes(size_t size) {
  std::vector<uint8_t> out(size);
  olm::system_random()(out);
  return out;
}

// libolm reports failure by returning olm_error() in place of a size. ASSERT_NE needs a function
// returning void, so this helper lets constructors and methods with results use it. A failure is
// recorded and leaves only this helper; the calling code carries on.
void check(size_t result, const char* what) { ASSERT_NE(result, olm_error()) << what; }

// Owns a libolm account, which lives in memory supplied by the caller. The constructor both places
// and creates it, so the keys can be read at once.
class LibolmAccount {
 public:
  LibolmAccount() : memory_(olm_account_size()), account_(olm_account(memory_.data())) {
    auto random = random_bytes(olm_create_account_random_length(account_));
    check(olm_create_account(account_, random.data(), random.size()), "create account");
  }
  // Wipes the account while its memory still exists; the vector is released after this body.
  ~LibolmAccount() { olm_clear_account(account_); }

  OlmAccount* get() { return account_; }

  std::string curve25519_key() {
    std::string keys(olm_account_identity_keys_length(account_), '\0');
    check(olm_account_identity_keys(account_, keys.data(), keys.size()), "identity keys");
    return nlohmann::json::parse(keys).at("curve25519").get<std::string>();
  }

  // Makes one key, reads it and then publishes it. The order matters, since libolm lists only
  // unpublished keys: after publishing, this key would be missing from the JSON, and without
  // publishing, the next call would list two.
  std::string one_time_key() {
    auto random = random_bytes(olm_account_generate_one_time_keys_random_length(account_, 1));
    check(olm_account_generate_one_time_keys(account_, 1, random.data(), random.size()), "otk");
    std::string keys(olm_account_one_time_keys_length(account_), '\0');
    check(olm_account_one_time_keys(account_, keys.data(), keys.size()), "one-time keys");
    check(olm_account_mark_keys_as_published(account_), "publish");
    // The object under the algorithm name maps key IDs to keys; its single entry is the new key,
    // so the ID need not be known.
    return nlohmann::json::parse(keys).at("curve25519").begin()->get<std::string>();
  }

 private:
  // Must stay declared before the pointer, whose initialiser uses this buffer.
  std::vector<uint8_t> memory_;
  OlmAccount* account_;
};

// Wraps a libolm session that is only placed in memory at first. Either outbound or inbound has to
// run before the other methods are of use.
class LibolmSession {
 public:
  LibolmSession() : memory_(olm_session_size()), session_(olm_session(memory_.data())) {}
  ~LibolmSession() { olm_clear_session(session_); }

  void outbound(LibolmAccount& account, const std::string& identity, const std::string& otk) {
    auto random = random_bytes(olm_create_outbound_session_random_length(session_));
    check(olm_create_outbound_session(session_, account.get(), identity.data(), identity.size(),
                                      otk.data(), otk.size(), random.data(), random.size()),
          "outbound session");
  }

  // The body is taken by value because libolm decodes the base64 in place and ruins the buffer.
  // This call only sets up the session; the same message must still go through decrypt to give its
  // text.
  void inbound(LibolmAccount& account, std::string body) {
    check(olm_create_inbound_session(session_, account.get(), body.data(), body.size()),
          olm_session_last_error(session_));
    // Creating the session leaves the one-time key in the account, so it is removed in a separate
    // step.
    check(olm_remove_one_time_keys(account.get(), session_), "remove one-time key");
  }

  std::string id() {
    std::string id(olm_session_id_length(session_), '\0');
    check(olm_session_id(session_, id.data(), id.size()), "session id");
    return id;
  }

  // Type and unpadded base64 body.
  std::pair<olm::MessageType, std::string> encrypt(const std::string& plaintext) {
    // Type, random length and message length are all asked for before encrypting, because
    // olm_encrypt advances the session and the answers may differ afterwards. Random bytes are
    // needed only when a new ratchet key is due.
    const size_t type = olm_encrypt_message_type(session_);
    auto random = random_bytes(olm_encrypt_random_length(session_));
    std::string body(olm_encrypt_message_length(session_, plaintext.size()), '\0');
    check(olm_encrypt(session_, plaintext.data(), plaintext.size(), random.data(), random.size(),
                      body.data(), body.size()),
          "encrypt");
    // The cast relies on both sides using the same numbers, 0 for a pre-key message and 1 for a
    // normal one; decrypt casts back the same way.
    return {olm::MessageType(type), body};
  }

  // Empty on failure, with the failure recorded.
  std::string decrypt(const olm::OlmMessage& message) {
    std::string body = base::to_base64(message.bytes(), base::Base64::StandardUnpadded);
    // Asking for the maximum length destroys its input, so it gets this copy and the real
    // decryption gets the intact body.
    std::string copy = body;
    const size_t max = olm_decrypt_max_plaintext_length(session_, size_t(message.type()),
                                                        copy.data(), copy.size());
    if (max == olm_error()) {
      ADD_FAILURE() << olm_session_last_error(session_);
      return {};
    }
    std::string plaintext(max, '\0');
    const size_t size = olm_decrypt(session_, size_t(message.type()), body.data(), body.size(),
                                    plaintext.data(), plaintext.size());
    if (size == olm_error()) {
      ADD_FAILURE() << olm_session_last_error(session_);
      return {};
    }
    // The first length was an upper bound that includes cipher padding; this cuts the string to
    // the actual plaintext.
    plaintext.resize(size);
    return plaintext;
  }

 private:
  std::vector<uint8_t> memory_;
  OlmSession* session_;
};

// Turns libolm's base64 output into a parsed message. Text that does not decode or parse ends in
// MUST instead of reaching a session.
olm::OlmMessage ours(const std::pair<olm::MessageType, std::string>& message) {
  return MUST(olm::OlmMessage::from_parts(
      message.first, MUST(base::from_base64(message.second, base::Base64::StandardUnpadded))));
}

using olm_test::text;

TEST(LibolmInterop, OurOutboundSessionIsReadByLibolm) {
  LibolmAccount bob_account;
  auto alice = olm::Account::create();
  auto bob_identity = MUST(olm::Curve25519PublicKey::from_base64(bob_account.curve25519_key()));
  auto bob_otk = MUST(olm::Curve25519PublicKey::from_base64(bob_account.one_time_key()));
  auto alice_session =
      MUST(alice.create_outbound_session(bob_identity, bob_otk, SessionConfig::Version1));

  auto first = MUST(alice_session.encrypt(base::as_bytes("first")));
  auto second = MUST(alice_session.encrypt(base::as_bytes("second")));
  // Alice has had no reply yet, so her second message must still carry the key material for
  // opening a session.
  ASSERT_EQ(second.type(), olm::MessageType::PreKey);
  LibolmSession bob;
  bob.inbound(bob_account, base::to_base64(first.bytes(), base::Base64::StandardUnpadded));
  // Each side works out the ID for itself, so equal values show that both used the same keys in
  // the same order.
  EXPECT_EQ(bob.id(), alice_session.session_id());
  // Second before first: the first key is kept as skipped.
  EXPECT_EQ(bob.decrypt(second), "second");
  EXPECT_EQ(bob.decrypt(first), "first");

  // Replies out of order, then a new ratchet step from us after a skipped window.
  std::vector<std::pair<olm::MessageType, std::string>> replies;
  for (int i = 0; i < 5; ++i) replies.push_back(bob.encrypt("reply " + std::to_string(i)));
  // Opening reply 4 first makes our session store the keys of replies 0 to 3, which the other four
  // then use up in mixed order.
  for (int i : {4, 0, 2, 1, 3}) {
    EXPECT_EQ(text(MUST(alice_session.decrypt(ours(replies[size_t(i)])))),
              "reply " + std::to_string(i));
  }
  // Stored and restored mid-conversation, the session goes on with libolm.
  alice_session = MUST(olm::Session::from_pickle(alice_session.pickle().view()));
  std::vector<olm::OlmMessage> after;
  for (int i = 0; i < 12; ++i) {
    after.push_back(MUST(alice_session.encrypt(base::as_bytes("after " + std::to_string(i)))));
    EXPECT_EQ(after.back().type(), olm::MessageType::Normal);
  }
  // Message 11 comes first on a new chain, so libolm has to keep eleven skipped keys, for 0 to 10.
  // The loop below spends them.
  EXPECT_EQ(bob.decrypt(after[11]), "after 11");
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(bob.decrypt(after[size_t(i)]), "after " + std::to_string(i));
  // libolm has now seen our new ratchet key, so this answer comes on a new chain of its own.
  EXPECT_EQ(text(MUST(alice_session.decrypt(ours(bob.encrypt("last"))))), "last");
}

TEST(LibolmInterop, LibolmOutboundSessionIsReadByUs) {
  LibolmAccount alice_account;
  auto bob = olm::Account::create();
  bob.generate_one_time_keys(1);
  // Read before publishing, which empties the unpublished list.
  const auto bob_otk = bob.unpublished_one_time_keys().at(0).key;
  bob.mark_keys_as_published();

  LibolmSession alice;
  alice.outbound(alice_account, bob.curve25519_key().to_base64(), bob_otk.to_base64());
  auto first = ours(alice.encrypt("hello"));
  auto second = ours(alice.encrypt("hello again"));
  const auto alice_identity =
      MUST(olm::Curve25519PublicKey::from_base64(alice_account.curve25519_key()));
  // The session is opened from the second message, so the key of the first is skipped and must be
  // kept for the decryption below. The last argument is the sender identity that the message has
  // to match.
  auto inbound =
      MUST(bob.create_inbound_session(*second.pre_key(), SessionConfig::Version1, alice_identity));
  EXPECT_EQ(text(inbound.plaintext), "hello again");
  EXPECT_EQ(inbound.session.session_id(), alice.id());
  EXPECT_EQ(text(MUST(inbound.session.decrypt(first))), "hello");
  EXPECT_TRUE(bob.unpublished_one_time_keys().empty());

  std::vector<olm::OlmMessage> replies;
  for (int i = 0; i < 6; ++i)
    replies.push_back(MUST(inbound.session.encrypt(base::as_bytes("reply " + std::to_string(i)))));
  // The last reply goes first again, now with libolm holding the skipped keys, for replies 0 to 4.
  for (int i : {5, 1, 0, 4, 2, 3})
    EXPECT_EQ(alice.decrypt(replies[size_t(i)]), "reply " + std::to_string(i));

  std::vector<olm::OlmMessage> later;
  for (int i = 0; i < 8; ++i) later.push_back(ours(alice.encrypt("later " + std::to_string(i))));
  // The same in the other direction after a ratchet step: later 7 leaves seven skipped keys for
  // our session to spend.
  for (int i : {7, 3, 0, 6, 1, 2, 5, 4})
    EXPECT_EQ(text(MUST(inbound.session.decrypt(later[size_t(i)]))), "later " + std::to_string(i));
  EXPECT_EQ(alice.decrypt(MUST(inbound.session.encrypt(base::as_bytes("bye")))), "bye");
}

TEST(LibolmInterop, LibolmOpensASessionOnOurFallbackKey) {
  LibolmAccount alice_account;
  auto bob = olm::Account::create();
  bob.generate_fallback_key();
  const auto fallback = bob.unpublished_fallback_key().value().key;

  LibolmSession alice;
  // libolm sees only a public key here, so a fallback key takes the place of a one-time key
  // without special handling.
  alice.outbound(alice_account, bob.curve25519_key().to_base64(), fallback.to_base64());
  auto first = ours(alice.encrypt("on the fallback key"));
  auto inbound = MUST(bob.create_inbound_session(*first.pre_key(), SessionConfig::Version1));
  EXPECT_EQ(text(inbound.plaintext), "on the fallback key");
  EXPECT_EQ(alice.decrypt(MUST(inbound.session.encrypt(base::as_bytes("ok")))), "ok");
  // A fallback key stays usable for the next first message.
  EXPECT_EQ(bob.unpublished_fallback_key().value().key, fallback);
}

}  // namespace
