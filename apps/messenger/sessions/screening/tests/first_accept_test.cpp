// First-contact acceptance in its held transaction, replays, sender attribution and chat
// threads, on real profile databases with envelopes sent as a peer sends them.
#include "messenger_app/screening/first_accept.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/network_hold.h"
#include "core_crypto/testing/fixed_keys.h"
#include "json/codec.h"
#include "messenger_app/messaging/inbound/pending_inbound.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_app/registration/account_devices.h"
#include "messenger_app/registration/contact_devices.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/sender_attribution.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_app/swarm_routing/testing/relay_lists.h"
#include "messenger_app/testing/scripted_relay.h"
#include "messenger_crypto/encrypted_envelope.h"
#include "messenger_crypto/first_message_guard.h"
#include "messenger_relay_client/relay_client.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_store/chats.h"
#include "messenger_store/contacts.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"
#include "messenger_store/sessions.h"

namespace messenger_app::messaging {
namespace {

using messenger_crypto::CryptoError;
using messenger_crypto::DeviceIdentity;
using messenger_crypto::EncryptedEnvelope;
using messenger_crypto::FirstMessageGuard;
using testing::PeerSender;
using testing::RecipientProfile;
namespace store = messenger_store;

// There are two copies of the recipient's identity: the row in the database and `identity`, which
// stands for the one a caller keeps in memory. The tests compare both, because acceptance has to
// change them together or not at all.
class FirstAccept : public ::testing::Test {
 protected:
  // Bob's session is made from the bundle of the primary slot, so his envelopes fit accept(),
  // which works on that slot. A test of the request slot needs a sender of its own.
  void SetUp() override { bob.start_session(me.bundle()); }

  // The envelope must be wrapped to one of the profile's own keys, since the unwrapped value is
  // used without checking that there is one.
  EncryptedEnvelope record_of(const messenger_relay_protocol::Envelope& envelope) {
    return MUST(wire_json::from_json<EncryptedEnvelope>(
        *unwrap_own(me.db(), envelope.payload.sealed_blob)));
  }
  // Two layers come back: the Result fails when the store or the stored identity cannot be used,
  // while a message that is turned down is a FirstRefused inside a successful Result.
  Result<FirstAcceptOutcome> accept(const messenger_relay_protocol::Envelope& envelope,
                                    std::optional<std::string_view> expected = {}) {
    return accept_first_and_persist(me.db(), kPrimarySlot, identity, record_of(envelope),
                                    expected);
  }
  // What this returns holds the database transaction open. The caller has to commit its frame or
  // let it go before another transaction can begin.
  FirstAccepted accepted(const messenger_relay_protocol::Envelope& envelope) {
    auto outcome = MUST(accept(envelope));
    if (!std::holds_alternative<FirstAccepted>(outcome)) std::abort();
    return std::get<FirstAccepted>(std::move(outcome));
  }
  // If the message is accepted after all, this gives no code, and the outcome dies here
  // uncommitted, so even then nothing stays in the database.
  std::optional<CryptoError> refusal(const messenger_relay_protocol::Envelope& envelope,
                                     std::optional<std::string_view> expected = {}) {
    auto outcome = MUST(accept(envelope, expected));
    if (auto* refused = std::get_if<FirstRefused>(&outcome)) return refused->code;
    return std::nullopt;
  }
  // This reads the row, not the copy in memory; a test that wants the latter serializes `identity`
  // itself.
  std::string stored_pickle() {
    std::optional<store::CryptoIdentity> row = MUST(store::get_crypto_identity(me.db(), kPrimarySlot));
    if (!row) std::abort();
    return std::string(base::as_text(row->private_blob.view()));
  }
  // Every row that acceptance and attribution may touch, the slot identities included.
  std::string state() {
    // The private blobs are appended to the snapshot so that a changed identity shows in the
    // comparison. A slot without a row adds nothing.
    std::string out = me.snapshot();
    for (std::string_view slot : {kPrimarySlot, kRequestSlot}) {
      auto row = MUST(store::get_crypto_identity(me.db(), slot));
      if (row) out.append(base::as_text(row->private_blob.view()));
    }
    return out;
  }
  // No stored guard counts as zero markers, which is how a fresh profile starts.
  size_t guard_markers() {
    auto stored = MUST(store::read_blob(me.db(), kFirstMessageGuardKey));
    return stored ? MUST(FirstMessageGuard::deserialize(*stored)).seen().size() : 0;
  }

  // The order of these members matters: `identity` is initialised from `me`, so `me` has to be
  // declared, and with that built, first.
  RecipientProfile me;
  DeviceIdentity identity = me.identity();
  PeerSender bob;
};

TEST_F(FirstAccept, HoldsItsTransactionUntilCommitThenReplacesTheIdentity) {
  const auto envelope = bob.send("env-1", base::as_bytes("hello"));
  const std::string before = std::string(base::as_text(identity.serialize().view()));
  EXPECT_FALSE(base::network_held_here());
  {
    // The inner scope ends the life of `first` before the last line of the test opens a
    // transaction again.
    FirstAccepted first = accepted(envelope);
    // The network hold lasts as long as the open frame: it begins with the acceptance and ends
    // with the commit.
    EXPECT_TRUE(base::network_held_here());
    EXPECT_EQ(first.sender.curve25519_b64, bob.curve());
    // The session proves the sender's curve key only, so the Ed25519 key is left empty for later
    // steps to establish.
    EXPECT_EQ(first.sender.ed25519_b64, "");
    // The plaintext is still the padded frame; bound_plain takes the text out for the envelope id
    // it is given.
    EXPECT_EQ(bound_plain(first.plaintext.view(), base::as_bytes("env-1")),
              base::to_bytes("hello"));
    EXPECT_EQ(first.session.session_id(), bob.session().session_id());
    // The transaction is open: another cannot begin on this connection.
    EXPECT_FALSE(me.db().immediate_tx());

    // Commit uses up the frame and replaces the caller's identity through the reference. Until
    // then `identity` is still the old one, though the session already exists.
    MUST(std::move(first.frame).commit(identity));
    EXPECT_FALSE(base::network_held_here());
  }
  const std::string after = std::string(base::as_text(identity.serialize().view()));
  EXPECT_NE(after, before);
  // The row and the copy in memory are now the same text, so the next acceptance can start from
  // either.
  EXPECT_EQ(stored_pickle(), after);
  EXPECT_EQ(guard_markers(), 1u);
  EXPECT_TRUE(me.db().immediate_tx());
}

// Two barriers stand against a repeated first message: the stored markers, and behind them the
// one-time key that the first acceptance used up. The different codes show which one stopped it.
TEST_F(FirstAccept, SameFirstMessageIsRefusedWith7WhileItsMarkerIsAmongTheNewest8192) {
  const auto envelope = bob.send("env-1", base::as_bytes("hello"));
  MUST(accepted(envelope).frame.commit(identity));
  const std::string after_first = state();

  EXPECT_EQ(refusal(envelope), CryptoError::ReplayedFirstMessage);
  // A replay changes nothing, so it does not add a second marker or refresh the first.
  EXPECT_EQ(state(), after_first);

  // 8,191 later markers keep it; the 8,192nd pushes it out, and the message then meets the
  // one-time key it already used up.
  const auto marker = FirstMessageGuard::marker(bob.session().session_id());
  // Together with the message's own marker, 8191 later ones make 8192, which all fit; 8192 later
  // ones make 8193, and the oldest falls out.
  for (int later : {8191, 8192}) {
    SCOPED_TRACE(later);
    // Each round builds a new guard with the message's marker first, as the oldest, and stores it
    // over the old one, so the rounds do not depend on each other.
    FirstMessageGuard guard;
    guard.record(marker);
    for (int i = 0; i < later; ++i) guard.record(FirstMessageGuard::marker(std::to_string(i)));
    testing::put(me.db(), kFirstMessageGuardKey, guard.serialize());
    EXPECT_EQ(refusal(envelope), later == 8191 ? CryptoError::ReplayedFirstMessage
                                               : CryptoError::SessionCreationFailed);
  }
}

// Dropping an accepted frame without a commit has to undo the acceptance and everything else
// written on the connection meanwhile.
TEST_F(FirstAccept, DroppedFrameLeavesNoTrace) {
  const auto envelope = bob.send("env-1", base::as_bytes("hello"));
  const std::string before = state();
  const std::string pickle = stored_pickle();
  const std::string in_memory = std::string(base::as_text(identity.serialize().view()));
  {
    FirstAccepted first = accepted(envelope);
    // What the batch writes into the frame's transaction before it finds the frame unusable.
    SenderBook book = MUST(open_sender_book(me.db(), {}));
    // The attribution writes through the same connection, so its contact and thread rows belong to
    // the frame's open transaction and go when it goes.
    const SenderAttribution request = MUST(attribute_sender(me.db(), book, first.sender));
    EXPECT_TRUE(request.contact_id.starts_with("inbox-"));
    MUST(store::put_crypto_session(me.db(), {.contact_id = request.contact_id,
                                             .device_id = request.device_name,
                                             .session_id = first.session.session_id(),
                                             .session_blob = first.session.serialize().view(),
                                             .trust_state = "Unverified",
                                             .safety_number_hash = "-"}));
    // Reading on the same connection sees the uncommitted marker. This shows that there was
    // something to roll back, so the equal states below mean more than that nothing was written.
    EXPECT_EQ(guard_markers(), 1u);
  }
  EXPECT_FALSE(base::network_held_here());
  EXPECT_EQ(state(), before);
  EXPECT_EQ(stored_pickle(), pickle);
  // The copy in memory was not touched either. Had it lost the one-time key, it would no longer
  // agree with the row.
  EXPECT_EQ(std::string(base::as_text(identity.serialize().view())), in_memory);
  // Nothing of it is remembered: the same message is accepted again.
  MUST(accepted(envelope).frame.commit(identity));
}

// A refusal has to end its transaction and its network hold by itself, because the caller gets no
// frame to close.
TEST_F(FirstAccept, RefusalsWriteNothing) {
  PeerSender carol;
  carol.start_session(me.bundle());
  // Carol's first message opened for real, so that her next one is a normal message.
  auto carol_first = accepted(carol.send("env-c1", base::as_bytes("hi")));
  // Only the frame is moved from; the session beside it stays usable and encrypts the reply below.
  MUST(std::move(carol_first.frame).commit(identity));
  // An Olm session sends pre-key messages until it has received something. Hearing the reply makes
  // Carol's next message a normal one, which cannot open a new session.
  carol.hear(MUST(carol_first.session.try_encrypt(messenger_crypto::PlainMessage("reply"))));
  const auto normal = carol.send("env-c2", base::as_bytes("later"));

  const auto from_bob = bob.send("env-1", base::as_bytes("hello"));
  // The wrap and the record around the junk are well formed, so record_of succeeds and the refusal
  // comes from the acceptance itself.
  auto garbled = testing::relay_envelope(
      "env-2", testing::wrapped_for(me.wrap_key(), testing::olm_record(testing::junk(80))));

  struct Case {
    const char* name;
    const messenger_relay_protocol::Envelope* envelope;
    std::optional<std::string> expected;
    CryptoError code;
  };
  const Case cases[] = {
      {"not an Olm message", &garbled, std::nullopt, CryptoError::MalformedEnvelope},
      {"normal message", &normal, std::nullopt, CryptoError::FirstMessageNotPrekey},
      {"another sender expected", &from_bob, carol.curve(), CryptoError::IdentityKeyChanged},
      {"unreadable expected key", &from_bob, std::string("!!"), CryptoError::BadKeyEncoding},
  };
  // The state is taken after Carol's commit, so her accepted message is part of the baseline.
  // Bob's envelope is refused twice in the loop and still accepted at the end, because a refusal
  // does not use up its one-time key.
  const std::string before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(*c.envelope, c.expected), c.code);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(base::network_held_here());
  }
  // The expected key that matches accepts.
  EXPECT_TRUE(std::holds_alternative<FirstAccepted>(MUST(accept(from_bob, bob.curve()))));
}

TEST_F(FirstAccept, FailuresWriteNothing) {
  const auto envelope = bob.send("env-1", base::as_bytes("hello"));
  {
    // An outer transaction on the same connection keeps the acceptance from beginning its own,
    // which is a Store error and not a refusal.
    auto open = MUST(me.db().immediate_tx());
    auto nested = accept(envelope);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), MessagingError(MessagingError::Kind::Store));
  }
  // Only the row is damaged while `identity` in memory stays good. The acceptance still fails, so
  // it works from the stored identity when there is one and does not fall back to the caller's.
  me.execute("UPDATE crypto_identity SET identity_private_blob = x'7b7d' WHERE device_id = 'primary'");
  // This snapshot is taken after the damage, so the last check shows that the unreadable row is
  // left as it is and not replaced.
  const std::string unrestorable = state();
  auto broken = accept(envelope);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), MessagingError(MessagingError::Kind::Crypto));
  EXPECT_EQ(state(), unrestorable);
}

// Acceptance and commit form one step here, so each write of either is made to fail in turn. The
// same envelope can be used for every attempt only because a failed one leaves no marker behind.
TEST_F(FirstAccept, EachFailedWriteRollsBackEverything) {
  const auto envelope = bob.send("env-1", base::as_bytes("hello"));
  const std::string in_memory = std::string(base::as_text(identity.serialize().view()));
  const std::string before = state();
  (void)me.fail_each_write(
      [&]() -> Result<void> {
        auto outcome = TRY(accept(envelope));
        // The get throws if the message was refused, so a refusal cannot pass for a success.
        TRY(std::get<FirstAccepted>(std::move(outcome)).frame.commit(identity));
        return base::ok();
      },
      [&](int fail_at) {
        EXPECT_EQ(state(), before) << fail_at;
        EXPECT_EQ(std::string(base::as_text(identity.serialize().view())), in_memory) << fail_at;
      });
  // Exactly one marker after all the attempts: the one that went through recorded it, and the
  // failed ones added none.
  EXPECT_EQ(guard_markers(), 1u);
  EXPECT_NE(std::string(base::as_text(identity.serialize().view())), in_memory);
}

TEST_F(FirstAccept, FailedCommitKeepsTheCallersIdentity) {
  const auto envelope = bob.send("env-1", base::as_bytes("hello"));
  const std::string before = state();
  const std::string in_memory = std::string(base::as_text(identity.serialize().view()));
  FirstAccepted first = accepted(envelope);
  // The cancelling starts after the acceptance has done its work, so the commit is the first to
  // meet it.
  MUST(me.db().cancel_operations_when([] { return true; }));
  auto committed = std::move(first.frame).commit(identity);
  // It has to be switched off before the checks, since state() reads the same database.
  MUST(me.db().cancel_operations_when([] { return false; }));
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), MessagingError(MessagingError::Kind::Store));
  // A failed commit still uses up the frame: the hold is released and the transaction is gone,
  // with no second try on it.
  EXPECT_FALSE(base::network_held_here());
  EXPECT_EQ(std::string(base::as_text(identity.serialize().view())), in_memory);
  EXPECT_EQ(state(), before);
}

TEST_F(FirstAccept, SlotWithoutARowStartsFromTheCallersIdentity) {
  PeerSender dana;
  dana.start_session(me.bundle(kRequestSlot));
  // The identity is read before its row is deleted; from then on this copy is the only source of
  // the request slot's keys.
  DeviceIdentity request = me.identity(kRequestSlot);
  me.execute("DELETE FROM crypto_identity WHERE device_id = 'request'");

  auto outcome = MUST(accept_first_and_persist(me.db(), kRequestSlot, request,
                                               record_of(dana.send("env-1", base::as_bytes("hi")))));
  MUST(std::get<FirstAccepted>(std::move(outcome)).frame.commit(request));
  auto row = MUST(store::get_crypto_identity(me.db(), kRequestSlot));
  ASSERT_TRUE(row);
  // With no row to update, the commit writes a complete one: suite, public identity and private
  // blob.
  EXPECT_EQ(row->suite_id, 1);
  EXPECT_EQ(std::string(base::as_text(row->public_blob)),
            wire_json::to_json(request.public_key()));
  EXPECT_EQ(row->private_blob.view().size(), request.serialize().view().size());
}

#ifndef NDEBUG
TEST_F(FirstAccept, RelayRequestWhileAFrameLivesStopsADebugBuild) {
  // The frame has to stay alive in a named variable; a temporary would end the network hold before
  // the request is made.
  FirstAccepted first = accepted(bob.send("env-1", base::as_bytes("hello")));
  auto client = MUST(messenger_relay_client::RelayClient::with_transport(
      "http://127.0.0.1:9", messenger_relay_client::TransportConfig{}));
  // The request runs in a child process that EXPECT_DEATH starts, so the stop is observed there
  // and this process goes on with its frame.
  EXPECT_DEATH((void)client.relay_info(), "network hold");
}
#endif

class Attribution : public FirstAccept {
 protected:
  // The key has an empty Ed25519 part, just as an accepted first message reports its sender.
  messenger_crypto::IdentityPublicKey bob_key() { return {"", bob.curve()}; }
  // Each call opens a new book, so it sees contacts and times that a test changed by SQL since the
  // last call.
  SenderAttribution attribute(std::set<std::string> own_curves = {}) {
    SenderBook book = MUST(open_sender_book(me.db(), std::move(own_curves)));
    return MUST(attribute_sender(me.db(), book, bob_key()));
  }
};

// The result is 16 hex digits, the first 8 bytes of the BLAKE3 hash, and the hash is taken over
// the text as it stands, without decoding it as a key.
TEST_F(Attribution, DigestOfTheCurveText) {
  // b3sum of "abc": 6437b3ac38465133ffb63b75273a8db5…
  EXPECT_EQ(curve_digest16("abc"), "6437b3ac38465133");
}

TEST_F(Attribution, AnOwnDevicesCurveIsASelfDevicesSessionEvenWithAContactOfThatCurve) {
  me.contact("bob", "Verified", base::as_text(bob.pin()));
  me.thread("chat-bob", "bob", "Verified");
  // The sender's curve is among the own devices and also pinned for a contact, and the own device
  // wins. Its device name is the digest of the curve, so two own devices get separate sessions.
  EXPECT_EQ(attribute({bob.curve(), "another device"}),
            (SenderAttribution{"self-devices", "self-devices", curve_digest16(bob.curve())}));
  EXPECT_EQ(attribute(), (SenderAttribution{"bob", "chat-bob", "primary"}));
}

// The time a contact was first seen decides, not the order of names or of insertion: alice comes
// first in both and still loses to zoe while her time is 9 against 5.
TEST_F(Attribution, TheOldestOfTwoContactsWithOneCurveWins) {
  me.contact("alice", "Verified", base::as_text(bob.pin()));
  // This pin has no Ed25519 key, yet it counts as the same sender, because contacts are matched by
  // curve alone.
  me.contact("zoe", "Verified", base::as_text(bob.pin(false)));
  // A pin that cannot be parsed is passed over; it must not make the whole attribution fail.
  me.contact("header-pin", "Verified", "not JSON");
  me.execute("UPDATE crypto_contacts SET first_seen_at = 5 WHERE contact_id = 'zoe'");
  me.execute("UPDATE crypto_contacts SET first_seen_at = 9 WHERE contact_id = 'alice'");
  // Neither contact has a thread, so the contact id serves as the chat id too.
  EXPECT_EQ(attribute(), (SenderAttribution{"zoe", "zoe", "primary"}));
  me.execute("UPDATE crypto_contacts SET first_seen_at = 1 WHERE contact_id = 'alice'");
  EXPECT_EQ(attribute(), (SenderAttribution{"alice", "alice", "primary"}));
}

TEST_F(Attribution, ADeviceThatAContactsDeviceListNamesIsThatContact) {
  // Anna's account key and her signed device list as her last fetch cached it: her own device
  // and the computer she linked, which is the sender.
  const auto account = core_crypto::testing::filled_key(0x51);
  const auto& key = account.public_key_bytes();
  messenger_crypto::DeviceIdentity anna_device = messenger_crypto::DeviceIdentity::create();
  registration::DeviceList list{.account_pubkey = base::Bytes(key.begin(), key.end()), .version = 3};
  list.devices.push_back({.device_pubkey = base::Bytes(32, 1),
                          .prekey_bundle = MUST(anna_device.build_publication(0, 0)).header_blob()});
  // Bob's bundle in the second entry is the only thing that ties his key to anna; her pin below is
  // the key of her first device.
  list.devices.push_back({.device_pubkey = base::Bytes(32, 2),
                          .prekey_bundle = MUST(bob.identity.build_publication(0, 0)).header_blob()});
  // The signature comes last because the list has to be complete when it is signed.
  MUST(list.sign(account));
  me.contact("anna", "Verified", wire_json::to_json(anna_device.public_key()));
  me.thread("chat-anna", "anna", "Verified");
  // The list is of use only together with the other two values: the account key to check its
  // signature, and the highest version accepted so far to tell whether it is still current.
  me.blob(registration::contact_account_pubkey_key("anna"), base::as_text(base::ByteView(key)));
  me.blob(registration::contact_device_list_key("anna"), wire_json::to_json(list));
  me.blob(registration::contact_device_list_max_version_key("anna"), "3");
  // The device name is the device's public key in hex, here 32 bytes of 2 and so "02" repeated 32
  // times, not "primary" as for a pinned key.
  EXPECT_EQ(attribute(), (SenderAttribution{"anna", "chat-anna", base::to_hex(base::Bytes(32, 2))}));

  // A list older than the newest one accepted names nobody: the sender is a request.
  me.blob(registration::contact_device_list_max_version_key("anna"), "4");
  // The list is still version 3 and properly signed, but 3 is below the 4 now on record.
  EXPECT_EQ(attribute().contact_id, "inbox-" + curve_digest16(bob.curve()));
}

TEST_F(Attribution, OnlyTheKeyTheSessionProvesMakesTheSenderAKnownContact) {
  // Anna as Boris met her: her device's identity pinned, her account key known from her
  // registration. The sender's session proves only its own device key; an identity restored from
  // Anna's phrase on another computer has a device key of its own, which nothing Anna signed
  // names, so it is a request like any stranger's until Anna's list or a key change says more.
  const auto account = core_crypto::testing::filled_key(0x52);
  const auto& key = account.public_key_bytes();
  // A request's id is computed from the sender's curve, so the test knows it in advance and the
  // same stranger gets the same id each time.
  const std::string request = "inbox-" + curve_digest16(bob.curve());
  struct Case {
    const char* what;
    bool contact;         // Anna is a contact
    bool pins_sender;     // her pin is the sender's device key
    bool knows_account;   // her account key is known
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the pinned key itself", true, true, true, "anna"},
      {"the pinned key, no account key known", true, true, false, "anna"},
      {"another device key, the contact's account key known", true, false, true, request},
      {"another device key", true, false, false, request},
      {"no contact at all", false, false, false, request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a profile of its own, so a request made in one cannot be found as a known
    // contact in the next.
    testing::TrustProfile profile;
    if (c.contact) {
      // A new identity stands for the device Anna is pinned with when the sender's key is not the
      // pinned one.
      messenger_crypto::DeviceIdentity elsewhere = messenger_crypto::DeviceIdentity::create();
      profile.contact("anna", "Verified",
                      c.pins_sender ? base::as_text(bob.pin())
                                    : wire_json::to_json(elsewhere.public_key()));
      profile.thread("chat-anna", "anna", "Verified");
      if (c.knows_account)
        profile.blob(registration::contact_account_pubkey_key("anna"),
                     base::as_text(base::ByteView(key)));
    }
    SenderBook book = MUST(open_sender_book(profile.db(), {}));
    const SenderAttribution got = MUST(attribute_sender(profile.db(), book, bob_key()));
    EXPECT_EQ(got.contact_id, c.expected);
    // The known contact has a separate thread id, while a request uses its own id for the chat as
    // well.
    EXPECT_EQ(got.chat_id, c.expected == "anna" ? "chat-anna" : request);
    // The contact keeps its trust whoever wrote; a request waits to be accepted.
    if (c.contact) {
      EXPECT_EQ(profile.trust("anna"), "Verified");
    }
    if (c.expected == request) {
      EXPECT_EQ(profile.trust(request), "PendingInbound");
    }
  }
}

// Anna's account restored on a new computer: the sender (bob's identity here) is a device key
// nothing Anna signed names, but the mailbox Boris reaches Anna at now publishes its bundle,
// which only the mailbox's owner can. The letter goes into Anna's chat, her key set aside as
// changed, until the user takes it; anyone whose key no known mailbox publishes stays a request.
TEST_F(Attribution, ADeviceThatAContactsMailboxPublishesComesByTheChangedKeyRoad) {
  // The cases place this one mailbox id under different keys of the store, or have it publish
  // different bundles; the sender and the letter stay the same.
  constexpr std::string_view kMailbox = "mb-anna";
  constexpr uint64_t kNow = 1'800'000'000;
  const std::string request = "inbox-" + curve_digest16(bob.curve());
  testing::ScriptedRelays relays = testing::scripted_relays(2);
  // Both relays get the same answer, so it does not matter which of them is asked.
  const auto publish = [&](DeviceIdentity& device) {
    const messenger_relay_protocol::PrekeyFetchResult fetched{
        .signed_prekey_blob = MUST(device.build_publication(0, 0)).header_blob()};
    for (auto& relay : relays) relay->answer(200, wire_json::to_json(fetched));
  };
  DeviceIdentity old_device = DeviceIdentity::create();
  // One letter serves all the cases: the check is repeated on it, and none of them opens the
  // session for good.
  const base::Bytes letter = bob.encrypt(testing::text_bytes("from the new computer"));

  struct Case {
    const char* what;
    std::string mailbox_key;  // where Boris keeps the mailbox he reaches Anna at
    bool publishes_sender;    // that mailbox publishes the sender's key, else the old device's
    // The value counts back from kNow. With 0 no time is stored at all, which stands for a contact
    // never asked about.
    uint64_t asked_before;    // seconds since the last question; 0 for none
    std::string expected;
  };
  const Case cases[] = {
      {"the mailbox her messages go to", "mb:anna", true, 0, "anna"},
      {"the mailbox her latest card gave", "card_mb:anna", true, 0, "anna"},
      {"a mailbox that still publishes the old key", "mb:anna", false, 0, request},
      {"asked half a minute ago", "mb:anna", true, kContactBundleRecheckSecs, "anna"},
      // Anna may have restored since: the letter waits for the next question.
      {"asked a moment ago", "mb:anna", true, kContactBundleRecheckSecs - 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TrustProfile profile;
    ASSERT_TRUE(
        swarm_routing::testing::store_swarm_of_bases(profile.db(), testing::bases_of(relays)));
    profile.contact("anna", "Verified", wire_json::to_json(old_device.public_key()));
    profile.thread("chat-anna", "anna", "Verified");
    profile.blob(c.mailbox_key, kMailbox);
    if (c.asked_before)
      profile.blob(contact_bundle_asked_key("anna"), std::to_string(kNow - c.asked_before));
    publish(c.publishes_sender ? bob.identity : old_device);
    SenderBook book = MUST(open_sender_book(profile.db(), {}));
    // The check comes between opening the book and attributing the sender: it notes in the book
    // which contacts have a new key, and attribute_sender then finds them there.
    const FirstSenderCheck check =
        recheck_restored_contacts_for_first_at(profile.db(), book, letter, {}, kNow, {});
    EXPECT_EQ(check, c.expected.empty() ? FirstSenderCheck::Postponed : FirstSenderCheck::Done);
    if (c.expected.empty()) {
      // The letter stops here. Attributing it now would make a request of a sender who may turn
      // out to be Anna.
      EXPECT_TRUE(book.restored.empty());
      continue;
    }
    const SenderAttribution got = MUST(attribute_sender(profile.db(), book, bob_key()));
    EXPECT_EQ(got.contact_id, c.expected);
    if (c.expected == "anna") {
      EXPECT_EQ(got, (SenderAttribution{"anna", "chat-anna", "primary"}));
      // Contact and thread both change their trust, so the changed key shows wherever either of
      // them is read.
      EXPECT_EQ(profile.trust("anna"), "IdentityChanged");
      EXPECT_EQ(MUST(store::list_chat_threads(profile.db())).at(0).trust_state, "IdentityChanged");
      // The bundle waits for the acceptance, which pins it; the old pin stays until then.
      const auto pending = wire_json::from_json<messenger_crypto::PrekeyBundle>(
          profile.blob_text("changed_identity:anna").value_or(""));
      ASSERT_TRUE(pending.has_value());
      EXPECT_EQ(pending->identity.curve25519_b64, bob.curve());
      EXPECT_EQ(MUST(pinned_curve(profile.db(), "anna")), old_device.curve25519_b64());
    } else {
      // A mailbox that still names the old key proves nothing about the sender, so Anna's trust
      // stays and no new key is set aside for her.
      EXPECT_EQ(profile.trust("anna"), "Verified");
      EXPECT_FALSE(profile.blob_text("changed_identity:anna").has_value());
    }
  }
  // The question was stored before the relays answered: a stranger's next letter within the
  // half minute asks nothing.
  testing::TrustProfile profile;
  ASSERT_TRUE(
      swarm_routing::testing::store_swarm_of_bases(profile.db(), testing::bases_of(relays)));
  // This contact has no thread and is blocked, and its mailbox is asked about all the same.
  profile.contact("anna", "Blocked", wire_json::to_json(old_device.public_key()));
  profile.blob("mb:anna", kMailbox);
  publish(bob.identity);
  SenderBook book = MUST(open_sender_book(profile.db(), {}));
  EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), book, letter, {}, kNow, {}),
            FirstSenderCheck::Done);
  EXPECT_EQ(MUST(attribute_sender(profile.db(), book, bob_key())).contact_id, "anna");
  // A blocked contact stays blocked, whatever key its mailbox names.
  EXPECT_EQ(profile.trust("anna"), "Blocked");
  int asked = 0;
  for (auto& relay : relays) asked += relay->requests();
  // A new book knows nothing of the first round, so what holds the second question back must be
  // the time kept in the database.
  SenderBook again = MUST(open_sender_book(profile.db(), {}));
  EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), again, letter, {},
                                                   kNow + kContactBundleRecheckSecs - 1, {}),
            FirstSenderCheck::Postponed);
  int asked_again = 0;
  for (auto& relay : relays) asked_again += relay->requests();
  // Equal counts show that the postponed check made no request at all, not only that it gave no
  // answer.
  EXPECT_EQ(asked_again, asked);
}

// Anna restores her account a moment after a stranger wrote, whose letter had every contact's
// bundle asked for: her first letter from the new computer still goes into her chat, in the
// same batch as the stranger's or in the next, and no bundle is asked for more than once in
// the half minute.
TEST_F(Attribution, AContactRestoredJustAfterAStrangersLetterIsNotMistakenForARequest) {
  constexpr uint64_t kNow = 1'800'000'000;
  const std::string request = "inbox-" + curve_digest16(bob.curve());
  testing::ScriptedRelays relays = testing::scripted_relays(2);
  const auto publish = [&](DeviceIdentity& device) {
    const messenger_relay_protocol::PrekeyFetchResult fetched{
        .signed_prekey_blob = MUST(device.build_publication(0, 0)).header_blob()};
    for (auto& relay : relays) relay->answer(200, wire_json::to_json(fetched));
  };
  // The sum over the relays is compared, because a question may go to either of them.
  const auto asked = [&] {
    int n = 0;
    for (auto& relay : relays) n += relay->requests();
    return n;
  };
  DeviceIdentity old_device = DeviceIdentity::create();
  PeerSender stranger;
  stranger.start_session(me.bundle());
  const base::Bytes strangers = stranger.encrypt(testing::text_bytes("hello"));
  const base::Bytes annas = bob.encrypt(testing::text_bytes("from the new computer"));
  // ASSERT_TRUE needs a function that returns nothing, and on failure it leaves only this lambda,
  // not the test around it.
  const auto profile_with_anna = [&](testing::TrustProfile& profile) {
    ASSERT_TRUE(
        swarm_routing::testing::store_swarm_of_bases(profile.db(), testing::bases_of(relays)));
    profile.contact("anna", "Verified", wire_json::to_json(old_device.public_key()));
    profile.thread("chat-anna", "anna", "Verified");
    profile.blob("mb:anna", "mb-anna");
  };

  {
    SCOPED_TRACE("one batch: the stranger's letter first, then Anna's");
    testing::TrustProfile profile;
    profile_with_anna(profile);
    publish(bob.identity);
    // Both letters share this book. The first check leaves the fetched bundles' outcome in it, so
    // Anna's letter can be settled at the same moment without a second question.
    SenderBook book = MUST(open_sender_book(profile.db(), {}));
    EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), book, strangers, {}, kNow, {}),
              FirstSenderCheck::Done);
    // The stranger must not gain from the question: anna's mailbox has a new key, but it is not
    // the stranger's.
    EXPECT_NE(MUST(attribute_sender(profile.db(), book, {"", stranger.curve()})).contact_id,
              "anna");
    const int after_stranger = asked();
    EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), book, annas, {}, kNow, {}),
              FirstSenderCheck::Done);
    EXPECT_EQ(MUST(attribute_sender(profile.db(), book, bob_key())),
              (SenderAttribution{"anna", "chat-anna", "primary"}));
    // Here Done comes from what the book already holds; with a new book the same call would have
    // to wait, as the next block shows.
    EXPECT_EQ(asked(), after_stranger);
  }
  {
    SCOPED_TRACE("Anna's letter in the next batch, within the half minute");
    testing::TrustProfile profile;
    profile_with_anna(profile);
    // At the time of the stranger's letter the mailbox still has the old bundle, so this answer is
    // out of date as soon as Anna restores.
    publish(old_device);
    SenderBook first = MUST(open_sender_book(profile.db(), {}));
    EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), first, strangers, {}, kNow, {}),
              FirstSenderCheck::Done);
    (void)MUST(attribute_sender(profile.db(), first, {"", stranger.curve()}));
    publish(bob.identity);  // Anna restores her account
    const int after_stranger = asked();
    // Within the half minute her letter waits, asking nothing: no request is made of it.
    SenderBook next = MUST(open_sender_book(profile.db(), {}));
    EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), next, annas, {}, kNow + 5, {}),
              FirstSenderCheck::Postponed);
    EXPECT_EQ(asked(), after_stranger);
    // No contact row exists for the request id. Had one been made, it would pin Bob's curve and
    // later letters would keep going there instead of to Anna.
    EXPECT_FALSE(MUST(store::get_crypto_contact_trust(profile.db(), request)).has_value());
    // The poll after it asks again, and the letter goes into her chat.
    SenderBook later = MUST(open_sender_book(profile.db(), {}));
    // The wait is over at exactly kContactBundleRecheckSecs; one second less is still too early,
    // as the test before this one shows.
    EXPECT_EQ(recheck_restored_contacts_for_first_at(profile.db(), later, annas, {},
                                                     kNow + kContactBundleRecheckSecs, {}),
              FirstSenderCheck::Done);
    EXPECT_EQ(MUST(attribute_sender(profile.db(), later, bob_key())).contact_id, "anna");
    EXPECT_FALSE(MUST(store::get_crypto_contact_trust(profile.db(), request)).has_value());
  }
}

TEST_F(Attribution, AnUnknownSenderBecomesAContactRequestOnce) {
  const std::string request = "inbox-" + curve_digest16(bob.curve());
  // One book goes through both calls, so the second also shows that the book was kept in step with
  // the rows written by the first.
  SenderBook book = MUST(open_sender_book(me.db(), {}));
  // Come to the request mailbox, the session is still the contact's primary device's.
  EXPECT_EQ(MUST(attribute_sender(me.db(), book, bob_key())),
            (SenderAttribution{request, request, "primary"}));
  EXPECT_EQ(me.trust(request), "PendingInbound");
  // The request is pinned with the curve alone, as much as the session proved.
  EXPECT_EQ(MUST(store::get_crypto_contact_identity(me.db(), request)),
            base::to_bytes(wire_json::to_json(bob_key())));
  const auto threads = MUST(store::list_chat_threads(me.db()));
  ASSERT_EQ(threads.size(), 1u);
  // The time is taken from the row itself, since it cannot be known beforehand; the other fields
  // are compared for real.
  EXPECT_EQ(threads[0], (store::ChatThreadRow{request, request, "PendingInbound",
                                               threads[0].updated_at}));
  // The new contact and its thread are entered in the open book at once, so later letters of the
  // same batch find them without reading the tables again.
  EXPECT_EQ(book.contacts, std::vector<std::string>{request});
  EXPECT_EQ(book.threads.chat_of_contact.at(request), request);

  // The same sender again is now the known contact.
  EXPECT_EQ(MUST(attribute_sender(me.db(), book, bob_key())),
            (SenderAttribution{request, request, "primary"}));
  EXPECT_EQ(book.contacts.size(), 1u);
}

TEST_F(Attribution, AnExistingRequestKeepsItsRowAndTrust) {
  const std::string request = "inbox-" + curve_digest16(bob.curve());
  // The contact has no pin, so it cannot be found by its curve; it is met only because the request
  // id computed from the curve is already taken.
  me.contact(request, "Blocked");
  me.execute("UPDATE crypto_contacts SET first_seen_at = 77");
  EXPECT_EQ(attribute(), (SenderAttribution{request, request, "primary"}));
  EXPECT_EQ(me.trust(request), "Blocked");
  // The empty pin stays empty: meeting an existing row does not fill in the sender's key.
  EXPECT_EQ(MUST(store::get_crypto_contact_identity(me.db(), request)), base::Bytes());
  EXPECT_EQ(me.integer("SELECT first_seen_at FROM crypto_contacts WHERE contact_id = ?1", request),
            77);
  // The missing thread is created, and it takes the trust of the contact. With PendingInbound it
  // would offer a blocked sender as a new request.
  EXPECT_EQ(me.integer("SELECT COUNT(*) FROM chat_threads WHERE trust_state = 'Blocked' AND "
                       "chat_id = ?1",
                       request),
            1);
}

TEST_F(Attribution, StoreFailureIsAnError) {
  // The book is opened once, outside the step, so only the writes of the attribution are made to
  // fail, and the same book has to bear every attempt.
  SenderBook book = MUST(open_sender_book(me.db(), {}));
  (void)me.fail_each_write([&] { return attribute_sender(me.db(), book, bob_key()); },
                     [](int) {});
}

TEST(ThreadOfContact, OldestThreadOfAContactNewestOfACurve) {
  testing::TrustProfile profile;
  // Three contacts share this one pin, which makes the choice between their threads visible.
  PeerSender shared;
  profile.contact("bob", "Verified");
  profile.contact("pin-a", "Verified", base::as_text(shared.pin()));
  profile.contact("pin-b", "Verified", base::as_text(shared.pin()));
  profile.contact("pin-c", "Verified", base::as_text(shared.pin()));
  profile.thread("bob-old", "bob", "Verified");
  profile.thread("bob-new", "bob", "Verified");
  profile.contact("unreadable", "Verified", "not a pin");
  profile.thread("chat-a", "pin-a", "Verified");
  profile.thread("chat-b", "pin-b", "Verified");
  profile.thread("chat-u", "unreadable", "Verified");
  profile.thread("chat-g", "ghost", "Verified");  // a thread whose contact has no row
  int64_t at = 100;
  // The times run from 100 for "bob-old" to 105 for "chat-g", so the age of each thread is fixed
  // whatever the clock said at insertion.
  for (const char* chat : {"bob-old", "bob-new", "chat-a", "chat-b", "chat-u", "chat-g"}) {
    profile.execute("UPDATE chat_threads SET updated_at = " + std::to_string(at++) +
                    " WHERE chat_id = '" + chat + "'");
  }
  const ThreadMaps maps = MUST(thread_maps(profile.db()));
  // The maps that reading each thread's pin on its own gives.
  ThreadMaps one_by_one;
  // The rows come newest first. try_emplace keeps the first thread seen for a curve, the newest,
  // while insert_or_assign lets later rows win, so a contact ends with its oldest.
  for (auto& row : MUST(messenger_store::list_chat_threads(profile.db()))) {
    if (auto curve = MUST(pinned_curve(profile.db(), row.contact_id)))
      one_by_one.chat_of_curve.try_emplace(std::move(*curve), row.chat_id);
    one_by_one.chat_of_contact.insert_or_assign(row.contact_id, row.chat_id);
  }
  EXPECT_EQ(maps.chat_of_contact, one_by_one.chat_of_contact);
  EXPECT_EQ(maps.chat_of_curve, one_by_one.chat_of_curve);
  // Only the shared key appears: a contact without a pin, one with an unreadable pin and one
  // without a row give no curve and are no error.
  EXPECT_EQ(maps.chat_of_curve.size(), 1u);
  EXPECT_EQ(thread_of_contact(profile.db(), maps, "bob"), "bob-old");
  // The contact's own thread goes before the one for its curve, which would be "chat-b" with time
  // 103 against 102.
  EXPECT_EQ(thread_of_contact(profile.db(), maps, "pin-a"), "chat-a");
  // A contact without a thread of its own takes the newest thread of its pinned key.
  EXPECT_EQ(thread_of_contact(profile.db(), maps, "pin-c"), "chat-b");
  // With neither a thread nor a pin to go by, the contact id itself is the chat id, the same rule
  // that names the chat of a new request.
  EXPECT_EQ(thread_of_contact(profile.db(), maps, "nobody"), "nobody");
}

}  // namespace
}  // namespace messenger_app::messaging
