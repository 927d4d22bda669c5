// Two devices talking through the blobs of their published prekeys: bundles read from relay
// records, outbound and inbound sessions, the fallback key, pickles, the replay guard and the
// encrypted envelope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_crypto/safety_number.h"
#include "messenger_relay_protocol/prekeys.h"

namespace {

using namespace messenger_crypto;
using messenger_relay_protocol::PrekeyBundleRecord;

// A new Device has its own fresh identity and envelope key pair, so two of them in one test are
// unrelated parties.
struct Device {
  DeviceIdentity identity = DeviceIdentity::create();
  envelope_wrap::WrapSecret envelope = envelope_wrap::WrapSecret::generate();
};

// The relay record a device publishes, after a trip through its JSON form.
PrekeyBundleRecord publish(Device& device, size_t one_time_count, uint32_t generation = 1) {
  // The identity keeps the private halves of the prekeys it publishes here, which is why the same
  // Device must later accept the messages sent to them.
  PrekeyPublication publication =
      MUST(device.identity.build_publication(one_time_count, generation));
  // This has to come before header_blob() below, since the envelope key and the identity's
  // signature over it travel inside the header.
  MUST(publication.attach_envelope_key(device.identity, device.envelope.public_key()));
  PrekeyBundleRecord record;
  record.mailbox = "mailbox";
  record.bundle_version = 1;
  record.generation = publication.generation;
  record.signed_prekey_blob = publication.header_blob();
  record.signed_prekey_sig = publication.signature_blob();
  record.one_time_prekeys = publication.one_time_blobs();
  return MUST(wire_json::from_json<PrekeyBundleRecord>(wire_json::to_json(record)));
}

// What a fetch hands out: the header and, while the pool lasts, one one-time prekey.
PrekeyBundle fetch(PrekeyBundleRecord& record) {
  // The blob is copied out before the erase, which would leave a reference to the front element
  // dangling. Taking it out of the record means two fetches get different one-time prekeys.
  std::optional<base::Bytes> one_time;
  if (!record.one_time_prekeys.empty()) {
    one_time = record.one_time_prekeys.front();
    record.one_time_prekeys.erase(record.one_time_prekeys.begin());
  }
  return MUST(
      PrekeyBundle::from_relay(record.signed_prekey_blob,
                               one_time ? std::optional<base::ByteView>(*one_time) : std::nullopt));
}

base::Bytes encrypt(MessengerSession& session, std::string_view text) {
  return MUST(session.try_encrypt(PlainMessage(text)));
}

// The text is copied into a string because the decrypted PlainMessage is a temporary that ends
// with this statement.
std::string decrypt(MessengerSession& session, const base::Bytes& message) {
  return std::string(MUST(session.decrypt(message)).text());
}

// Gives 0 for a pre-key message, which can open a session, and 1 for a normal message inside an
// established one.
int message_type(const base::Bytes& message) {
  return MUST(olm::OlmMessage::from_json_text(base::as_text(message))).type() ==
                 olm::MessageType::PreKey
             ? 0
             : 1;
}

// EXPECT_FALSE does not stop the test, so a result that unexpectedly succeeded must not be asked
// for its error. InternalError stands in for it; no test here expects that code, so the caller's
// comparison fails as well.
template <class T>
CryptoError error_of(const base::Result<T, CryptoError>& result) {
  EXPECT_FALSE(result);
  return result ? CryptoError::InternalError : result.error();
}

// The sealed form a message takes from sender to recipient: an EncryptedEnvelope wrapped to the
// recipient's envelope key, then unwrapped and read on the other side.
base::Bytes carry(const base::Bytes& message, const envelope_wrap::WrapPublicKey& to,
                  const envelope_wrap::WrapSecret& recipient) {
  // Two layers are built from the inside out: the Olm message goes into the envelope's JSON, and
  // that text is wrapped to the recipient's key. The reading side undoes them in reverse, so the
  // returned bytes should equal the message passed in.
  const std::string envelope =
      wire_json::to_json(EncryptedEnvelope{MessengerCryptoSuite::OlmV1, message});
  const base::Bytes blob = MUST(envelope_wrap::wrap(to, base::as_bytes(envelope)));
  const base::Bytes opened = MUST(envelope_wrap::unwrap(recipient, blob));
  return MUST(wire_json::from_json<EncryptedEnvelope>(opened)).sealed;
}

// Bob opens a session from Alice's published bundle alone, and she answers through the session
// that his first message creates on her side. Both must end with the same session id and the same
// safety number.
TEST(OneToOne, TwoDevicesTalkBothWaysThroughPublishedBundles) {
  Device alice, bob;
  PrekeyBundleRecord alice_record = publish(alice, 2);
  EXPECT_EQ(alice_record.one_time_prekeys.size(), 2u);

  const PrekeyBundle bundle = fetch(alice_record);
  // These are ASSERTs because the envelope key is dereferenced further down, and a missing
  // one-time prekey would silently move the test onto the fallback key.
  ASSERT_TRUE(bundle.one_time_prekey);
  ASSERT_EQ(bundle.envelope_key, alice.envelope.public_key());
  EXPECT_EQ(bundle.identity, alice.identity.public_key());

  MessengerSession to_alice = MUST(start_outbound_session(bob.identity, bundle));
  EXPECT_EQ(to_alice.peer_curve25519_b64(), alice.identity.curve25519_b64());
  const base::Bytes first = encrypt(to_alice, "hello alice");
  // Bob has heard nothing back yet, so his message still carries what Alice needs to create her
  // side of the session.
  EXPECT_EQ(message_type(first), 0);
  EXPECT_FALSE(to_alice.has_received_message());

  FirstMessageGuard guard;
  GuardedFirst accepted = MUST(alice.identity.accept_inbound_first_guarded(
      carry(first, *bundle.envelope_key, alice.envelope), bob.identity.curve25519_b64(), guard));
  // Without stored sessions to try, an accepted message creates a session: opened is filled and
  // continued stays null.
  ASSERT_TRUE(accepted.opened);
  EXPECT_EQ(accepted.continued, nullptr);
  EXPECT_EQ(accepted.plaintext.text(), "hello alice");
  // The accepted sender has just its Curve25519 key filled in; the Ed25519 text stays empty.
  EXPECT_EQ(accepted.sender, (IdentityPublicKey{"", bob.identity.curve25519_b64()}));
  // Only the session is moved out of accepted; its sender is still read at the end of the test.
  MessengerSession to_bob = std::move(*accepted.opened);
  EXPECT_EQ(to_bob.peer_curve25519_b64(), bob.identity.curve25519_b64());
  EXPECT_EQ(to_bob.session_id(), to_alice.session_id());
  // The guard remembers a marker computed from the session id, not the message bytes, so other
  // pre-key messages of the same session map to the same marker.
  EXPECT_EQ(guard.seen(), std::vector{FirstMessageGuard::marker(to_bob.session_id())});

  // Alice has to speak first in round 0. Reading "alice 0" is what switches Bob's session from
  // pre-key to normal messages, so "bob 0" is already type 1.
  for (int round = 0; round < 3; ++round) {
    const std::string from_alice = "alice " + std::to_string(round);
    const base::Bytes reply = encrypt(to_bob, from_alice);
    EXPECT_EQ(message_type(reply), 1);
    EXPECT_EQ(decrypt(to_alice, reply), from_alice);
    EXPECT_TRUE(to_alice.has_received_message());
    const std::string from_bob = "bob " + std::to_string(round);
    const base::Bytes answer = encrypt(to_alice, from_bob);
    EXPECT_EQ(message_type(answer), 1);  // Bob has heard back
    EXPECT_EQ(decrypt(to_bob, answer), from_bob);
  }

  // Each side computes the number from its own and the peer's Curve25519 text.
  EXPECT_EQ(compute_safety_number(base::as_bytes(bob.identity.curve25519_b64()),
                                  base::as_bytes(bundle.identity.curve25519_b64)),
            compute_safety_number(base::as_bytes(alice.identity.curve25519_b64()),
                                  base::as_bytes(accepted.sender.curve25519_b64)));
}

// Bob and Carol both start from one bundle, as if the relay had handed out the same one-time
// prekey twice. The first message to arrive uses up the key and the second sender is refused.
TEST(OneToOne, OneTimePrekeyOpensOnlyOnce) {
  Device alice, bob, carol;
  PrekeyBundleRecord record = publish(alice, 1);
  const PrekeyBundle bundle = fetch(record);
  MessengerSession from_bob = MUST(start_outbound_session(bob.identity, bundle));
  MessengerSession from_carol = MUST(start_outbound_session(carol.identity, bundle));
  MUST(alice.identity.accept_inbound_first(encrypt(from_bob, "bob")));
  // The snapshot is taken after Bob's message has consumed the key, so the comparison below shows
  // that the refused attempt itself leaves the identity unchanged.
  const base::SecretBytes before = alice.identity.serialize();
  EXPECT_EQ(error_of(alice.identity.accept_inbound_first(encrypt(from_carol, "carol"))),
            CryptoError::SessionCreationFailed);
  EXPECT_EQ(alice.identity.serialize(), before);
}

// With no one-time prekeys published, senders fall back to the signed prekey. The test follows
// that key through reuse, retirement by a second publication, and removal.
TEST(OneToOne, FallbackKeyOpensUntilForgottenAfterRotation) {
  Device alice, bob, carol, dave;
  PrekeyBundleRecord record = publish(alice, 0);
  const PrekeyBundle old_bundle = fetch(record);
  EXPECT_FALSE(old_bundle.one_time_prekey);

  // The fallback key is not consumed: two senders open on it.
  for (Device* sender : {&bob, &carol}) {
    MessengerSession outbound = MUST(start_outbound_session(sender->identity, old_bundle));
    InboundFirst inbound =
        MUST(alice.identity.accept_inbound_first(encrypt(outbound, "via fallback")));
    EXPECT_EQ(inbound.plaintext.text(), "via fallback");
    // A reply that decrypts shows that both ends derived the same session, beyond the first
    // plaintext being readable.
    EXPECT_EQ(decrypt(outbound, encrypt(inbound.session, "reply")), "reply");
  }

  // After a rotation the retired signed prekey still opens, until it is forgotten.
  PrekeyBundleRecord rotated = publish(alice, 0, 2);
  const PrekeyBundle new_bundle = fetch(rotated);
  // If the second publication had kept the old key, the steps below would not be testing a retired
  // one.
  ASSERT_NE(new_bundle.signed_prekey, old_bundle.signed_prekey);
  MessengerSession late = MUST(start_outbound_session(dave.identity, old_bundle));
  const base::Bytes late_first = encrypt(late, "late");
  {
    // The late message is opened on a copy, so alice.identity has not seen it when it is refused
    // below, and that refusal comes from forgetting the key. The copy also shows that a retired
    // key survives the pickle.
    DeviceIdentity copy = MUST(DeviceIdentity::deserialize(alice.identity.serialize().view()));
    EXPECT_EQ(MUST(copy.accept_inbound_first(late_first)).plaintext.text(), "late");
  }
  // Two publications leave one current and one retired key. Forgetting drops the retired one, and
  // the session started from new_bundle below still opens.
  EXPECT_TRUE(alice.identity.forget_fallback_key());
  EXPECT_EQ(error_of(alice.identity.accept_inbound_first(late_first)),
            CryptoError::SessionCreationFailed);
  MessengerSession fresh = MUST(start_outbound_session(dave.identity, new_bundle));
  EXPECT_TRUE(alice.identity.accept_inbound_first(encrypt(fresh, "new key")));
}

// Stores and restores the identity before the first message and both sessions after it, then keeps
// the conversation going through restored objects.
TEST(OneToOne, SessionsAndIdentityRestoredFromPicklesCarryOn) {
  Device alice, bob;
  PrekeyBundleRecord record = publish(alice, 1);
  MessengerSession to_alice = MUST(start_outbound_session(bob.identity, fetch(record)));
  const base::Bytes first = encrypt(to_alice, "first");

  // Alice's identity comes back from its stored pickle before the first message arrives.
  DeviceIdentity alice_restored =
      MUST(DeviceIdentity::deserialize(alice.identity.serialize().view()));
  // This works only if the pickle carries the private half of the one-time prekey that the message
  // was addressed to.
  InboundFirst inbound = MUST(alice_restored.accept_inbound_first(first));

  const base::SecretBytes alice_pickle = inbound.session.serialize();
  const base::SecretBytes bob_pickle = to_alice.serialize();
  ASSERT_FALSE(alice_pickle.empty());
  // The first 16 characters, from the brace to the colon after "session_keys", pin the start of
  // the stored JSON, which sessions already on disk depend on.
  EXPECT_EQ(base::as_text(alice_pickle.view()).substr(0, 16), R"({"session_keys":)");
  // The peer key is an argument because the restored session takes it from the caller and not from
  // the pickle, so it has to be stored beside it.
  MessengerSession to_bob =
      MUST(MessengerSession::deserialize(alice_pickle.view(), bob.identity.curve25519_b64()));
  MessengerSession bob_side =
      MUST(MessengerSession::deserialize(bob_pickle.view(), alice.identity.curve25519_b64()));
  EXPECT_EQ(to_bob.session_id(), inbound.session.session_id());
  EXPECT_EQ(to_bob.peer_curve25519_b64(), bob.identity.curve25519_b64());

  // A message in either direction moves the ratchet, so the session is serialized after use;
  // restoring an older state would lose that progress.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(decrypt(bob_side, encrypt(to_bob, "a" + std::to_string(i))), "a" + std::to_string(i));
    // Each side stores its session again and the next message goes through the restored copy.
    to_bob = MUST(
        MessengerSession::deserialize(to_bob.serialize().view(), to_bob.peer_curve25519_b64()));
    EXPECT_EQ(decrypt(to_bob, encrypt(bob_side, "b" + std::to_string(i))), "b" + std::to_string(i));
    // An empty peer key is accepted and handed back as given. The session still works: in the next
    // round this copy decrypts "a1".
    bob_side = MUST(MessengerSession::deserialize(bob_side.serialize().view(), ""));
    EXPECT_EQ(bob_side.peer_curve25519_b64(), "");
  }

  // Well-formed JSON without the pickle's fields is refused as a serialization error.
  EXPECT_EQ(error_of(MessengerSession::deserialize(base::as_bytes("{}"), "")),
            CryptoError::SerializationError);
}

// Until it hears back the sender sends every message as a pre-key message of one session.
class LaterPreKeyMessages : public testing::Test {
 protected:
  // Bob encrypts m0, m1 and m2 before hearing back. Alice opens m0 and keeps the session in
  // stored_, so the tests start with one marker in guard_ and with m1 and m2 still undelivered.
  LaterPreKeyMessages() {
    PrekeyBundleRecord record = publish(alice_, 1);
    to_alice_.emplace(MUST(start_outbound_session(bob_.identity, fetch(record))));
    for (int i = 0; i < 3; ++i) messages_.push_back(encrypt(*to_alice_, "m" + std::to_string(i)));
    GuardedFirst first = MUST(alice_.identity.accept_inbound_first_guarded(
        messages_[0], bob_.identity.curve25519_b64(), guard_));
    stored_.push_back(std::move(*first.opened));
  }

  Device alice_, bob_;
  // Optional because the session can be built only in the constructor body, once alice_ has
  // published a bundle.
  std::optional<MessengerSession> to_alice_;
  std::vector<base::Bytes> messages_;
  FirstMessageGuard guard_;
  // The candidates offered to the guarded accept. A result's continued pointer points into this
  // vector, so growing it would invalidate that pointer.
  std::vector<MessengerSession> stored_;
};

TEST_F(LaterPreKeyMessages, AreDecryptedWithTheStoredSessionInAnyOrder) {
  // m2 is read first, so the session has to step over m1 and keep its message key until m1
  // arrives.
  for (int i : {2, 1}) {
    ASSERT_EQ(message_type(messages_[i]), 0);
    GuardedFirst later = MUST(alice_.identity.accept_inbound_first_guarded(
        messages_[i], bob_.identity.curve25519_b64(), guard_, stored_));
    EXPECT_FALSE(later.opened);
    // The match is the stored object itself, advanced in place. A caller that persists sessions
    // must save this one again, as there is no new session to store.
    EXPECT_EQ(later.continued, &stored_[0]);
    EXPECT_EQ(later.plaintext.text(), "m" + std::to_string(i));
    EXPECT_EQ(later.sender.curve25519_b64, bob_.identity.curve25519_b64());
  }
  // The later messages belong to a session already marked, so no second marker is added.
  EXPECT_EQ(guard_.seen().size(), 1u);
  EXPECT_EQ(decrypt(*to_alice_, encrypt(stored_[0], "reply")), "reply");
}

TEST_F(LaterPreKeyMessages, AReplayIsStillRefusedWithOrWithoutTheSession) {
  // Compared at the end to show that none of the refusals below alters the guard.
  const base::Bytes guard_before = guard_.serialize();
  // Without the session a known marker is a replay.
  EXPECT_EQ(
      error_of(alice_.identity.accept_inbound_first_guarded(messages_[1], std::nullopt, guard_)),
      CryptoError::ReplayedFirstMessage);
  // With it, a message already read no longer decrypts.
  EXPECT_EQ(error_of(alice_.identity.accept_inbound_first_guarded(messages_[0], std::nullopt,
                                                                  guard_, stored_)),
            CryptoError::DecryptionFailed);
  // A stored session of another sender is no help.
  Device carol;
  // The message and the stored session are both Bob's while the caller expects Carol, so the
  // identity mismatch is reported and the session is not used.
  EXPECT_EQ(error_of(alice_.identity.accept_inbound_first_guarded(
                messages_[1], carol.identity.curve25519_b64(), guard_, stored_)),
            CryptoError::IdentityKeyChanged);
  EXPECT_EQ(guard_.serialize(), guard_before);
  // m1 was refused twice above and still decrypts here, so those refusals did not advance the
  // stored session.
  EXPECT_EQ(decrypt(stored_[0], messages_[1]), "m1");
}

// The prekey alone cannot stop this replay, since the fallback key is not consumed. The refusal
// has to come from the marker, which must therefore survive being stored and reloaded.
TEST(FirstMessage, ReplayedPreKeyMessageIsRefusedAndTheGuardUnchanged) {
  Device alice, bob;
  PrekeyBundleRecord record = publish(alice, 0);  // the fallback key would open it again
  MessengerSession to_alice = MUST(start_outbound_session(bob.identity, fetch(record)));
  const base::Bytes first = encrypt(to_alice, "once");
  FirstMessageGuard guard;
  MUST(alice.identity.accept_inbound_first_guarded(first, std::nullopt, guard));
  const base::Bytes stored_guard = guard.serialize();

  FirstMessageGuard reloaded = MUST(FirstMessageGuard::deserialize(stored_guard));
  EXPECT_EQ(error_of(alice.identity.accept_inbound_first_guarded(first, std::nullopt, reloaded)),
            CryptoError::ReplayedFirstMessage);
  EXPECT_EQ(reloaded.serialize(), stored_guard);
}

// Each bad input goes through the plain and the guarded accept and must give the same error from
// both, without spending a prekey or adding a marker.
TEST(FirstMessage, Refusals) {
  Device alice, bob, carol;
  PrekeyBundleRecord record = publish(alice, 3);
  MessengerSession to_alice = MUST(start_outbound_session(bob.identity, fetch(record)));
  const base::Bytes first = encrypt(to_alice, "first");
  MessengerSession to_bob = MUST(alice.identity.accept_inbound_first(first)).session;
  // The result is dropped, like a message lost on the way; the exchange below works without it.
  encrypt(to_alice, "unused");
  // Reading a reply makes Bob's next message a normal one, which is what the "normal message" case
  // needs.
  MUST(to_alice.decrypt(encrypt(to_bob, "reply")));
  const base::Bytes normal = encrypt(to_alice, "normal");
  ASSERT_EQ(message_type(normal), 1);

  // A second session on another one-time prekey gives a valid, unopened message, so in the cases
  // that use it the expected sender is the only reason to refuse.
  MessengerSession again = MUST(start_outbound_session(bob.identity, fetch(record)));
  const base::Bytes fresh = encrypt(again, "fresh");
  struct Case {
    const char* name;
    base::Bytes message;
    std::optional<std::string> expected;
    CryptoError error;
  };
  const Case kCases[] = {
      {"not a message", base::to_bytes("hello"), std::nullopt, CryptoError::MalformedEnvelope},
      {"bad type", base::to_bytes(R"({"type":2,"body":"AAAA"})"), std::nullopt,
       CryptoError::MalformedEnvelope},
      {"normal message", normal, std::nullopt, CryptoError::FirstMessageNotPrekey},
      {"another sender expected", fresh, carol.identity.curve25519_b64(),
       CryptoError::IdentityKeyChanged},
      {"unreadable expected key", fresh, "???", CryptoError::BadKeyEncoding},
  };
  for (const Case& c : kCases) {
    FirstMessageGuard guard;
    // The view points into the string held by kCases, which outlives both calls. No value means
    // that any sender is accepted.
    const auto expected = c.expected ? std::optional<std::string_view>(*c.expected) : std::nullopt;
    EXPECT_EQ(error_of(alice.identity.accept_inbound_first(c.message, expected)), c.error)
        << c.name;
    EXPECT_EQ(error_of(alice.identity.accept_inbound_first_guarded(c.message, expected, guard)),
              c.error)
        << c.name;
    EXPECT_TRUE(guard.seen().empty()) << c.name;
  }
  // With no expected sender, or the right one, it opens.
  DeviceIdentity copy = MUST(DeviceIdentity::deserialize(alice.identity.serialize().view()));
  // Opening consumes the one-time prekey, so this try runs on a copy and leaves the key for the
  // next line. That fresh still opens shows that the refused cases above did not spend it.
  EXPECT_TRUE(copy.accept_inbound_first(fresh));
  EXPECT_TRUE(alice.identity.accept_inbound_first(fresh, bob.identity.curve25519_b64()));
}

// Both sessions run from Bob to Alice but use different one-time prekeys, so sharing the sender is
// not enough for a message to fit.
TEST(MessengerSession, DecryptRefusesOtherSessionsAndMalformedText) {
  Device alice, bob;
  PrekeyBundleRecord record = publish(alice, 2);
  MessengerSession one = MUST(start_outbound_session(bob.identity, fetch(record)));
  MessengerSession two = MUST(start_outbound_session(bob.identity, fetch(record)));
  MessengerSession inbound_one =
      MUST(alice.identity.accept_inbound_first(encrypt(one, "x"))).session;
  EXPECT_EQ(error_of(inbound_one.decrypt(encrypt(two, "for another session"))),
            CryptoError::DecryptionFailed);
  EXPECT_EQ(error_of(inbound_one.decrypt(base::to_bytes("{}"))), CryptoError::MalformedEnvelope);
  // The last byte of the message is its authentication code.
  const olm::OlmMessage message =
      MUST(olm::OlmMessage::from_json_text(base::as_text(encrypt(one, "altered"))));
  // The change is made on the raw message, which is then encoded again. The JSON stays valid, so
  // the error comes from authentication and not from parsing.
  base::Bytes bytes = message.bytes();
  bytes.back() ^= 1;
  const base::Bytes altered =
      base::to_bytes(MUST(olm::OlmMessage::from_parts(message.type(), bytes)).to_json_text());
  EXPECT_EQ(error_of(inbound_one.decrypt(altered)), CryptoError::DecryptionFailed);
  // On Bob's chain this is the third message: "x" was read, and "altered" arrived only in its
  // damaged form. The session skips that one and carries on, so failed decryptions have not harmed
  // it.
  EXPECT_EQ(decrypt(inbound_one, encrypt(one, "still fine")), "still fine");
}

TEST(PrekeyBundle, FromRelayRefusals) {
  Device alice, carol;
  PrekeyPublication publication = MUST(alice.identity.build_publication(1, 1));
  MUST(publication.attach_envelope_key(alice.identity, alice.envelope.public_key()));
  const PublishedHeader header =
      MUST(wire_json::from_json<PublishedHeader>(publication.header_blob()));
  // Makes a header blob that differs from the valid one by a single change. The signatures are not
  // renewed, so a change to signed data leaves the old signature behind.
  auto blob = [&](auto change) {
    PublishedHeader out = header;
    change(out);
    return base::to_bytes(wire_json::to_json(out));
  };
  const base::Bytes one_time = publication.one_time_blobs().front();
  struct Case {
    const char* name;
    base::Bytes header;
    std::optional<base::Bytes> one_time;
    CryptoError error;
  };
  // With an envelope key present, from_relay reads the identity and verifies the key's signature.
  // Putting in Carol's readable Curve25519 key therefore fails on the signature, while an
  // unreadable "x" fails earlier as an encoding error.
  const Case kCases[] = {
      {"header not JSON", base::to_bytes("{"), std::nullopt, CryptoError::SerializationError},
      {"other suite", base::to_bytes(R"({"suite":"OlmV2"})"), std::nullopt,
       CryptoError::SerializationError},
      {"missing signed prekey",
       base::to_bytes(R"({"suite":"OlmV1","identity":{"ed25519_b64":"a","curve25519_b64":"b"}})"),
       std::nullopt, CryptoError::SerializationError},
      {"bad ed25519 with envelope key", blob([](auto& h) { h.identity.ed25519_b64 = "x"; }),
       std::nullopt, CryptoError::BadKeyEncoding},
      {"bad curve25519 with envelope key", blob([](auto& h) { h.identity.curve25519_b64 = "x"; }),
       std::nullopt, CryptoError::BadKeyEncoding},
      {"31-byte envelope key", blob([&](auto& h) {
         // Taking 31 of the 32 bytes gives readable base64 of the wrong length, so it is the
         // length check that refuses it.
         const auto key = alice.envelope.public_key().bytes();
         h.envelope_key->key_b64 =
             base::to_base64(base::ByteView(key.data(), 31), base::Base64::StandardUnpadded);
       }),
       std::nullopt, CryptoError::BadKeyEncoding},
      {"unreadable envelope signature", blob([](auto& h) { h.envelope_key->signature_b64 = "!"; }),
       std::nullopt, CryptoError::BadSignedPrekeySignature},
      {"envelope key of another curve identity",
       blob([&](auto& h) { h.identity.curve25519_b64 = carol.identity.curve25519_b64(); }),
       std::nullopt, CryptoError::BadSignedPrekeySignature},
      {"one-time blob not JSON", publication.header_blob(), base::to_bytes("key"),
       CryptoError::SerializationError},
  };
  for (const Case& c : kCases) {
    auto result = PrekeyBundle::from_relay(
        c.header, c.one_time ? std::optional<base::ByteView>(*c.one_time) : std::nullopt);
    EXPECT_EQ(error_of(result), c.error) << c.name;
  }

  // The suite's object form, a padded envelope key text and the one-time blob are accepted.
  std::string object_suite = std::string(base::as_text(publication.header_blob()));
  // The 7 characters replaced are OlmV1 and its two quotes.
  object_suite.replace(object_suite.find(R"("OlmV1")"), 7, R"({"OlmV1":null})");
  // The added "=" changes the key's text but not its bytes, and the signature still verifies, so
  // what is signed is the bytes.
  const PrekeyBundle bundle =
      MUST(PrekeyBundle::from_relay(blob([](auto& h) { h.envelope_key->key_b64 += "="; }),
                                    std::optional<base::ByteView>(one_time)));
  EXPECT_EQ(bundle.envelope_key, alice.envelope.public_key());
  EXPECT_EQ(bundle.one_time_prekey, publication.one_time_prekeys.front());
  EXPECT_TRUE(PrekeyBundle::from_relay(base::as_bytes(object_suite)));

  // Its JSON record form reads back the same.
  const std::string json = wire_json::to_json(bundle);
  // In this form the envelope key is a plain string, unlike the published header, where it is an
  // object holding key_b64 and signature_b64.
  EXPECT_NE(json.find(R"("envelope_key":")" + alice.envelope.public_key().to_base64() + "\""),
            std::string::npos);
  EXPECT_EQ(MUST(wire_json::from_json<PrekeyBundle>(json)), bundle);
}

// Without an envelope key from_relay has no signature to check, so unreadable identity keys pass
// through it. Callers must not take a successful read as proof that the keys are usable.
TEST(PrekeyBundle, WithoutEnvelopeKeyTheIdentityIsReadOnlyWhenASessionStarts) {
  Device bob;
  const std::string garbage =
      R"({"suite":"OlmV1","identity":{"ed25519_b64":"junk","curve25519_b64":"junk"},)"
      R"("signed_prekey":{"key_b64":"k","signature_b64":"s"}})";
  const PrekeyBundle bundle = MUST(PrekeyBundle::from_relay(base::as_bytes(garbage)));
  EXPECT_FALSE(bundle.envelope_key);
  EXPECT_EQ(error_of(start_outbound_session(bob.identity, bundle)), CryptoError::BadKeyEncoding);
}

TEST(PrekeyBundle, StartOutboundSessionRefusals) {
  Device alice, bob, carol;
  PrekeyBundleRecord record = publish(alice, 1);
  const PrekeyBundle good = fetch(record);
  // Carol's prekey is correctly signed, but by her, so the check against Alice's identity in the
  // bundle has to fail.
  const SignedPrekey carols = MUST(carol.identity.generate_signed_prekey());
  // Works on a copy of the good bundle, so a case has one defect and its error can be traced to
  // that field.
  auto changed = [&](auto change) {
    PrekeyBundle out = good;
    change(out);
    return out;
  };
  struct Case {
    const char* name;
    PrekeyBundle bundle;
    CryptoError error;
  };
  // An unreadable signed prekey gives BadKeyEncoding although its signature could not match
  // either: the key has to be decoded before there are bytes to verify.
  const Case kCases[] = {
      {"signed by another identity", changed([&](auto& b) { b.signed_prekey = carols; }),
       CryptoError::BadSignedPrekeySignature},
      {"unreadable prekey signature", changed([](auto& b) { b.signed_prekey.signature_b64 = "z"; }),
       CryptoError::BadSignedPrekeySignature},
      {"unreadable signed prekey", changed([](auto& b) { b.signed_prekey.key_b64 = "z"; }),
       CryptoError::BadKeyEncoding},
      {"unreadable curve25519 identity", changed([](auto& b) { b.identity.curve25519_b64 = "z"; }),
       CryptoError::BadKeyEncoding},
      {"unreadable one-time prekey", changed([](auto& b) { b.one_time_prekey->key_b64 = "z"; }),
       CryptoError::BadKeyEncoding},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(error_of(start_outbound_session(bob.identity, c.bundle)), c.error) << c.name;
}

TEST(EncryptedEnvelope, JsonForm) {
  const EncryptedEnvelope envelope{MessengerCryptoSuite::OlmV1, base::to_bytes("abcd")};
  // The writer omits base64 padding: four bytes become six symbols, with no "==" after them.
  EXPECT_EQ(wire_json::to_json(envelope), R"({"suite":"OlmV1","sealed":"YWJjZA"})");
  // The reader is more lenient than the writer: it takes padded base64, the members in either
  // order and the object form of the suite.
  EXPECT_EQ(MUST(wire_json::from_json<EncryptedEnvelope>(
                std::string_view(R"({"sealed":"YWJjZA==","suite":{"OlmV1":null}})"))),
            envelope);
  // In turn: a missing member, an unknown suite, characters outside the base64 alphabet, and JSON
  // that is not an object.
  for (std::string_view bad : {R"({"suite":"OlmV1"})", R"({"suite":"Other","sealed":""})",
                               R"({"suite":"OlmV1","sealed":"***"})", R"("x")"}) {
    EXPECT_FALSE(wire_json::from_json<EncryptedEnvelope>(bad)) << bad;
  }
}

TEST(PlainMessage, HoldsItsBytesAndMovesThemOut) {
  PlainMessage message(std::string_view("secret text"));
  EXPECT_EQ(message.text(), "secret text");
  PlainMessage moved = std::move(message);
  // PlainMessage guarantees that a moved-from message is empty, so the secret text is not left
  // readable in the source object.
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(moved.text(), "secret text");
  // Assigning over a message that already holds text must replace all of it, even though the new
  // text is shorter.
  moved = PlainMessage(base::as_bytes("other"));
  EXPECT_EQ(moved.text(), "other");
  EXPECT_TRUE(PlainMessage(base::ByteView()).empty());
}

}  // namespace
