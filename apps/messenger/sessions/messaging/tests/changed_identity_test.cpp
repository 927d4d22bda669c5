/*
 * Tests accepting a contact's changed identity, and the pin and wrap key readers it relies on. The
 * fixture puts a contact into the changed state with a pending bundle, and each test alters one
 * part of that state before accepting. Refusals are checked by comparing snapshots of the profile,
 * so a partial write shows up as well as a wrong error. One test runs a block and an acceptance on
 * two database connections to check that the block survives either order.
 */
#include "messenger_app/messaging/changed_identity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "json/codec.h"
#include "messenger_app/messaging/contact_trust.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/messaging/pinned_identity.h"
#include "messenger_crypto/device_identity.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/sessions.h"
#include "messenger_app/testing/trust_profile.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
namespace wrap = messenger_crypto::envelope_wrap;

// Key texts of 32 bytes of 0x11 and 0x22, as Python's base64 writes them, "=" dropped.
constexpr std::string_view kNewEd = "ERERERERERERERERERERERERERERERERERERERERERE";
constexpr std::string_view kNewCurve = "IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI";
// The exact text the acceptance is expected to store as the new pin: the two identity keys and
// nothing else from the bundle.
constexpr std::string_view kNewPin =
    R"({"ed25519_b64":"ERERERERERERERERERERERERERERERERERERERERERE",)"
    R"("curve25519_b64":"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI"})";
constexpr std::string_view kOldPin = R"({"ed25519_b64":"b2xkLWVk","curve25519_b64":"b2xkLWN2"})";

// Each fill byte gives a different key, so a test can tell by value which key was kept.
wrap::WrapPublicKey wrap_key(uint8_t fill) {
  std::array<uint8_t, wrap::kKeySize> bytes;
  bytes.fill(fill);
  return wrap::WrapPublicKey(bytes);
}

// The curve can be replaced to build a bundle that parses but whose identity cannot be pinned.
std::string bundle_json(std::optional<wrap::WrapPublicKey> envelope_key,
                        std::string_view curve = kNewCurve) {
  messenger_crypto::PrekeyBundle bundle;
  bundle.identity = {std::string(kNewEd), std::string(curve)};
  bundle.signed_prekey = {"c3Br", "c2ln"};
  bundle.envelope_key = envelope_key;
  return wire_json::to_json(bundle);
}

// Records the contacts whose groups were marked, or fails as told.
struct GroupMarks {
  std::vector<std::string> contacts;
  bool fail = false;

  NoteKeyChanged hook() {
    // The hook captures this object by pointer, so the marks must outlive it; in the fixture both
    // belong to the same test.
    return [this](store::EncryptedDb&, std::string_view contact_id) -> Result<void> {
      if (fail) return base::fail(MessagingError::Kind::Store);
      contacts.emplace_back(contact_id);
      return base::ok();
    };
  }
};

// Bob's identity changed: a pending bundle, trust "IdentityChanged" on the contact and its
// thread, an old wrap key, a wallet address and a verified "primary" session.
class ChangedIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    MUST(store::put_crypto_contact(db(), "bob", "tvr1bob", base::as_bytes(kOldPin),
                                   "IdentityChanged"));
    profile_.thread("chat-bob", "bob", "IdentityChanged");
    // The pending key is 0x44 and the stored one below 0x55, so reading the key back shows whether
    // the new one took over.
    profile_.blob("changed_identity:bob", bundle_json(wrap_key(0x44)));
    MUST(put_peer_wrap_key(db(), "bob", wrap_key(0x55)));
    MUST(store::put_crypto_session(db(), {.contact_id = "bob",
                                          .device_id = "primary",
                                          .session_id = "s1",
                                          .session_blob = session_blob_,
                                          .trust_state = "Verified",
                                          .safety_number_hash = "40521"}));
  }

  store::EncryptedDb& db() { return profile_.db(); }
  Result<void> accept() { return accept_changed_identity(db(), "bob", marks_.hook()); }
  void expect_refused(MessagingError::Kind kind) {
    // Equal snapshots before and after show that a refused acceptance wrote nothing. A failed
    // ASSERT in here ends this helper only, and the calling test goes on.
    const std::string before = profile_.snapshot();
    auto result = accept();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, kind);
    EXPECT_EQ(profile_.snapshot(), before);
  }

  TrustProfile profile_;
  GroupMarks marks_;
  base::Bytes session_blob_ = byte_range(12);
};

TEST_F(ChangedIdentity, TakesOverTheNewIdentityWhole) {
  auto result = profile_.all_or_nothing([&] { return accept(); });
  ASSERT_TRUE(result.has_value()) << debug(result.error());

  EXPECT_EQ(MUST(store::get_crypto_contact_identity(db(), "bob")),
            base::Bytes(kNewPin.begin(), kNewPin.end()));
  EXPECT_EQ(profile_.trust("bob"), "Unverified");
  // The wallet address belonged to the old identity, so it must not stay attached to the new one.
  EXPECT_EQ(MUST(store::get_crypto_contact_wallet(db(), "bob")), std::nullopt);
  EXPECT_EQ(MUST(store::list_chat_threads(db()))[0].trust_state, "Unverified");
  EXPECT_EQ(peer_wrap_key(db(), "bob", "primary"), wrap_key(0x44));
  auto session = MUST(store::get_crypto_session(db(), "bob", "primary"));
  // The session is kept with its id, content and safety number, but loses its verified state and
  // is marked stale.
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->session_id, "s1");
  EXPECT_EQ(base::Bytes(session->session_blob.view().begin(), session->session_blob.view().end()),
            session_blob_);
  EXPECT_EQ(session->trust_state, "Unverified");
  EXPECT_EQ(session->safety_number_hash, "40521");
  EXPECT_TRUE(session->stale_after_restore);
  // The record is emptied, not deleted. An empty record counts as no pending change, which is why
  // the second acceptance at the end is refused.
  EXPECT_EQ(profile_.blob_text("changed_identity:bob"), "");
  // What went to the old key and no device confirmed goes again with the next send.
  EXPECT_EQ(profile_.blob_text(resend_unshown_key("bob")), "1");
  ASSERT_FALSE(marks_.contacts.empty());
  EXPECT_EQ(marks_.contacts.back(), "bob");
  // Reading the stored pin through pinned_curve shows that it is in a form the other code can use.
  EXPECT_EQ(MUST(pinned_curve(db(), "bob")), kNewCurve);

  expect_refused(MessagingError::Kind::ContactNotTrusted);  // nothing pending any more
}

TEST_F(ChangedIdentity, RefusesWithoutAPendingChangeOrTheTrustForIt) {
  struct Case {
    const char* name;
    std::optional<std::string> record;  // none: the key is absent
    std::optional<std::string> trust;   // none: no contact row
  };
  // The first three cases have the right trust but no usable record, the last three a good record
  // but the wrong trust or no contact. All must give the same error.
  const Case cases[] = {
      {"missing record", std::nullopt, "IdentityChanged"},
      {"empty record", "", "IdentityChanged"},
      {"unreadable record", "{\"suite\":", "IdentityChanged"},
      {"unverified contact", bundle_json(wrap_key(0x44)), "Unverified"},
      {"blocked contact", bundle_json(wrap_key(0x44)), "Blocked"},
      {"no contact row", bundle_json(wrap_key(0x44)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what SetUp or the previous case left, so that the first case runs with no entry at
    // all and not with an empty one.
    profile_.execute("DELETE FROM security_state WHERE key = 'changed_identity:bob'");
    if (c.record) profile_.blob("changed_identity:bob", *c.record);
    if (c.trust) {
      MUST(store::put_crypto_contact(db(), "bob", "tvr1bob", base::as_bytes(kOldPin), *c.trust));
    } else {
      profile_.execute("DELETE FROM crypto_contacts");
    }
    expect_refused(MessagingError::Kind::ContactNotTrusted);
  }
  // A refusal must come before the groups are marked; the snapshots would not show a call to the
  // hook.
  EXPECT_TRUE(marks_.contacts.empty());
}

TEST_F(ChangedIdentity, AnIdentityThatCannotBePinnedIsCryptoAndWritesNothing) {
  // Record and trust are in order, so the check for a pending change passes. The empty curve key
  // then leaves nothing to pin, which gives a different error.
  profile_.blob("changed_identity:bob", bundle_json(wrap_key(0x44), ""));
  expect_refused(MessagingError::Kind::Crypto);
}

TEST_F(ChangedIdentity, AGroupMarkFailureRollsEverythingBack) {
  // The hook's own error kind comes back, and the unchanged snapshot shows that its failure also
  // undoes the writes of the acceptance.
  marks_.fail = true;
  expect_refused(MessagingError::Kind::Store);
}

TEST_F(ChangedIdentity, AcceptedAfterAnUnblockRestoresTheChange) {
  MUST(set_contact_blocked(db(), "bob", true));
  expect_refused(MessagingError::Kind::ContactNotTrusted);
  // Unblocking brings back the trust from before the block, here the changed state, and the
  // pending record has survived. The acceptance can then go through as if there had been no block.
  MUST(set_contact_blocked(db(), "bob", false));
  EXPECT_EQ(profile_.trust("bob"), "IdentityChanged");
  MUST(accept());
  EXPECT_EQ(profile_.trust("bob"), "Unverified");
}

TEST_F(ChangedIdentity, ABundleWithoutWrapKeyAndNoSessionLeaveNoKeyAndNoSession) {
  // The old key 0x55 must not stay in use for the new identity, so a bundle without a key empties
  // the entry. A contact without a session does not get one either.
  profile_.blob("changed_identity:bob", bundle_json(std::nullopt));
  profile_.execute("DELETE FROM crypto_sessions");
  MUST(accept());
  EXPECT_EQ(profile_.blob_text("peer_wrap:bob:primary"), "");
  EXPECT_EQ(peer_wrap_key(db(), "bob", "primary"), std::nullopt);
  EXPECT_TRUE(MUST(store::list_crypto_sessions_all(db(), "bob")).empty());
}

// The block commits on the IPC connection while the acceptance waits for the write lock on
// the worker's: the acceptance must see the block, not the trust it had before.
TEST_F(ChangedIdentity, ABlockRacingTheAcceptanceIsNeverLost) {
  // A second connection to the same database file, so the two sides compete for the write lock as
  // separate connections do.
  store::EncryptedDb ipc = MUST(store::EncryptedDb::open(db().path(), test_key(7)));
  std::optional<std::jthread> worker;
  std::atomic<bool> started = false;
  Result<void> accepted = base::ok();
  // The callback runs during the block's work on this connection. Its first call starts the
  // acceptance and waits 30 ms, giving it time to reach the lock while the block is still under
  // way. It returns false each time, so nothing is cancelled.
  MUST(ipc.cancel_operations_when([&] {
    if (!started.exchange(true)) {
      worker.emplace([&] { accepted = accept(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
  }));
  MUST(set_contact_blocked(ipc, "bob", true));
  // Destroying the jthread joins it, so the result can be read below without a race.
  worker.reset();
  // Without this check the test could pass even if the callback had never run and no race had
  // taken place.
  ASSERT_TRUE(started);
  ASSERT_FALSE(accepted.has_value());
  EXPECT_EQ(accepted.error().kind, MessagingError::Kind::ContactNotTrusted);
  EXPECT_EQ(profile_.trust("bob"), "Blocked");
  // The trust remembered for an unblock is the one from before the acceptance, so the block came
  // first.
  EXPECT_EQ(profile_.blob_text("preblock:bob"), "IdentityChanged");

  // The other order, many times over: whichever commits first, the block survives.
  for (int round = 0; round < 20; ++round) {
    // Puts the contact back into the changed state, since the previous round left it blocked.
    MUST(store::put_crypto_contact(db(), "bob", std::nullopt, base::as_bytes(kOldPin),
                                   "IdentityChanged"));
    profile_.blob("changed_identity:bob", bundle_json(wrap_key(0x44)));
    // The result is ignored because both outcomes are valid: accepted first and blocked
    // afterwards, or refused because the block was already there. Either way the contact ends up
    // blocked.
    std::jthread racer([&] { (void)accept(); });
    MUST(set_contact_blocked(ipc, "bob", true));
    racer.join();
    EXPECT_EQ(profile_.trust("bob"), "Blocked") << round;
  }
}

TEST(PinnedIdentity, ReadsBothPinFormsAndDecodesOnlyWholeKeys) {
  messenger_crypto::DeviceIdentity device = messenger_crypto::DeviceIdentity::create();
  // A publication header is the second form an identity can be read from, next to the short pin
  // with just the two keys.
  auto publication = MUST(device.build_publication(0, 1));
  MUST(publication.attach_envelope_key(device, wrap_key(0x44)));
  const std::string header = std::string(base::as_text(publication.header_blob()));
  auto forged = MUST(wire_json::from_json<messenger_crypto::PublishedHeader>(header));
  // The text is still a well-formed key, so it is the signature that no longer fits, and the whole
  // header is refused, identity included.
  forged.envelope_key->key_b64 = std::string(kNewCurve);  // no longer what was signed
  const std::string bad_header = wire_json::to_json(forged);
  const std::string& ed = device.public_key().ed25519_b64;
  const std::string& curve = device.public_key().curve25519_b64;

  struct Case {
    std::string blob;
    std::optional<std::string> curve;
    std::optional<std::string> ed;
  };
  // White space after the JSON is accepted, other trailing text is not. The two keys are read
  // independently: an empty curve gives none while the ed25519 text still comes back. Length is
  // not judged here, so the short "ZWQ" passes unchanged.
  const Case cases[] = {
      {std::string(kNewPin), std::string(kNewCurve), std::string(kNewEd)},
      {std::string(kNewPin) + " \n", std::string(kNewCurve), std::string(kNewEd)},
      {std::string(kNewPin) + "x", std::nullopt, std::nullopt},
      {header, curve, ed},
      {bad_header, std::nullopt, std::nullopt},
      {R"({"ed25519_b64":"ZWQ","curve25519_b64":""})", std::nullopt, "ZWQ"},
      {R"({"ed25519_b64":"","curve25519_b64":"Y3Y"})", "Y3Y", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pinned_curve_from_blob(base::as_bytes(c.blob)), c.curve) << c.blob;
    EXPECT_EQ(pinned_ed25519_from_blob(base::as_bytes(c.blob)), c.ed) << c.blob;
  }
  // The ed25519 texts differ and the blobs have different forms, yet the shared curve key makes
  // them the same identity.
  EXPECT_TRUE(same_pinned_identity(
      base::as_bytes(header),
      base::as_bytes(R"({"ed25519_b64":"x","curve25519_b64":")" + curve + "\"}")));

  TrustProfile profile;
  // With nothing stored, both readers report no key; for pinned_curve this is a success without a
  // value, not an error.
  EXPECT_EQ(MUST(pinned_curve(profile.db(), "bob")), std::nullopt);
  EXPECT_EQ(my_identity_pub_bytes(profile.db()), std::nullopt);
  // Only 32 bytes count as a key, with or without the "=". The fifth text has the right 43
  // characters but one "=" too many, so neither base64 form accepts it.
  const std::pair<std::string, bool> texts[] = {
      {"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI", true},
      {"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=", true},
      {"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIg==", false},  // 31 bytes
      {"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIi", false},  // 33 bytes
      {"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI==", false},
      {"not base64!", false},
  };
  std::array<uint8_t, 32> twos;
  twos.fill(0x22);
  for (const auto& [text, whole] : texts) {
    profile.contact("bob", "Unverified",
                    R"({"ed25519_b64":"ZWQ","curve25519_b64":")" + text + "\"}");
    EXPECT_EQ(pinned_identity_pub_bytes(profile.db(), "bob"),
              whole ? std::optional(twos) : std::nullopt)
        << text;
  }
  profile.blob("my_prekey_publication", header);
  auto own = my_identity_pub_bytes(profile.db());
  ASSERT_TRUE(own.has_value());
  // Encoding the bytes back must give the device's own key text, so the decoding is checked
  // against a real key as well as the constant one.
  EXPECT_EQ(base::to_base64(*own, base::Base64::StandardUnpadded), curve);
}

TEST(PeerWrapKey, ReadsOnlyAWholeKey) {
  TrustProfile profile;
  EXPECT_EQ(peer_wrap_key(profile.db(), "bob", "primary"), std::nullopt);
  MUST(put_peer_wrap_key(profile.db(), "bob", wrap_key(0x44)));
  // Byte 0x44 is the letter D in ASCII, so this shows that the key is stored as 32 raw bytes
  // without any encoding.
  EXPECT_EQ(profile.blob_text("peer_wrap:bob:primary"), std::string(32, 'D'));
  EXPECT_EQ(peer_wrap_key(profile.db(), "bob", "primary"), wrap_key(0x44));
  // Another device of the same contact has its own entry and does not fall back to the primary
  // one.
  EXPECT_EQ(peer_wrap_key(profile.db(), "bob", "laptop"), std::nullopt);
  // One byte too few and one too many: neither is padded or cut to size.
  for (size_t size : {31u, 33u}) {
    profile.blob("peer_wrap:bob:primary", std::string(size, 'D'));
    EXPECT_EQ(peer_wrap_key(profile.db(), "bob", "primary"), std::nullopt) << size;
  }
  // Storing no key leaves an empty entry, which reads back as absent because its length is 0.
  MUST(put_peer_wrap_key(profile.db(), "bob", std::nullopt));
  EXPECT_EQ(profile.blob_text("peer_wrap:bob:primary"), "");
}

}  // namespace
