/*
 * Tests how a fetched prekey bundle is opened, judged against the proven chain height and turned
 * into a stored session. Each test starts from a fresh sender profile, calls the function under
 * test and then reads the sender's store: the bundle_refused and fs_reduced entries and the
 * session rows. Opening a bundle writes only the entries; a session row appears once the bundle is
 * pinned or a session is established from it.
 */
#include "messenger_app/outbound/bundle_session.h"

#include <gtest/gtest.h>

#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/testing/outbound_fixture.h"
#include "messenger_store/sessions.h"

namespace {

using namespace messenger_app::testing;
using namespace messenger_app::messaging;
namespace store = messenger_store;
using messenger_relay_protocol::PrekeyFetchResult;

// A bundle is refused only when a readable proven height lies above its limit. With height 10 the
// limit 10 still passes, and a limit of 0 passes too. No height at all, or a blob of 7 bytes,
// refuses nothing. Height 131 against limit 100 is refused as 131 - 100 = 31 blocks late.
TEST(OpenFetchedBundle, LifetimeAgainstTheProvenHeight) {
  struct Case {
    std::optional<base::Bytes> proven;
    uint64_t valid_until;
    bool one_time;
    const char* refused;  // the note's text when refused
  } cases[] = {
      {std::nullopt, 5, true, nullptr},
      {le64(10), 0, true, nullptr},
      {le64(10), 10, false, nullptr},
      {base::Bytes(7, 0xff), 1, true, nullptr},
      {le64(131), 100, true,
       "prekey-бандл просрочен: действителен до 100, сейчас 131 (на 31 блоков позже)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valid_until);
    SenderProfile a;
    PeerDevice b;
    if (c.proven) MUST(store::put_blob(a.db(), "chain_height_proven", *c.proven));
    // The planted note shows both effects: a refusal must replace it with its own text, and an
    // accepted bundle must empty it.
    a.blob("bundle_refused:bob", "earlier refusal");
    auto opened = open_fetched_bundle(relay_answer(b.publication(), c.one_time, c.valid_until),
                                      a.db(), a.own(), "bob");
    if (c.refused) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(debug(opened.error()),
                "BundleRefused(Stale { valid_until_height: 100, height: 131, expired_by: 31 })");
      EXPECT_EQ(a.blob_text("bundle_refused:bob"), c.refused);
      // On refusal the entry is absent, which differs from the "0" written for a bundle that has a
      // one-time prekey.
      EXPECT_FALSE(a.blob_text("fs_reduced:bob"));
      // A refused result holds no bundle, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(opened) << debug(opened.error());
    EXPECT_EQ(opened->bundle.identity, b.identity.public_key());
    EXPECT_EQ(opened->bundle.one_time_prekey.has_value(), c.one_time);
    EXPECT_EQ(a.blob_text("bundle_refused:bob"), "");
    // The entry turns to "1" when the opened bundle has no one-time prekey.
    EXPECT_EQ(a.blob_text("fs_reduced:bob"), c.one_time ? "0" : "1");
    EXPECT_FALSE(MUST(store::get_crypto_session(a.db(), "bob", "primary"))) << "stored too early";
  }
}

TEST(OpenFetchedBundle, AnUnreadableBundleIsCrypto) {
  SenderProfile a;
  PrekeyFetchResult r;
  // The other fields keep their defaults, so the call meets a header blob that cannot be parsed.
  r.signed_prekey_blob = base::to_bytes("not a header");
  auto opened = open_fetched_bundle(r, a.db(), a.own(), "bob");
  ASSERT_FALSE(opened);
  EXPECT_EQ(debug(opened.error()), "Crypto");
}

TEST(EstablishOutbound, FromAFetchAndFromASparePinAndStore) {
  SenderProfile a;
  PeerDevice b;
  auto session = MUST(
      establish_outbound_from_fetch(relay_answer(b.publication(), true), a.db(), a.own(), "bob"));
  // The row must hold the very session that was returned, not another one started from the same
  // bundle.
  EXPECT_EQ(MUST(store::get_crypto_session(a.db(), "bob", "primary"))->session_id,
            session.session_id());
  EXPECT_EQ(peer_wrap_key(a.db(), "bob", "primary"), b.wrap.public_key());
  EXPECT_EQ(a.blob_text("fs_reduced:bob"), "0");

  PeerDevice carol;
  // The spare is opened without a one-time prekey, so "1" is the value that belongs to it.
  auto spare =
      MUST(open_fetched_bundle(relay_answer(carol.publication(), false), a.db(), a.own(), "carol"));
  // Both entries are changed between opening and pinning, as if another bundle had been handled
  // meanwhile. pin_spare() has to write them again from the spare it is given, or the late refusal
  // and the "0" would remain.
  a.blob("bundle_refused:carol", "a later expired bundle");
  a.blob("fs_reduced:carol", "0");
  auto pinned = MUST(pin_spare(a.db(), a.own(), "carol", std::move(spare)));
  EXPECT_EQ(MUST(store::get_crypto_session(a.db(), "carol", "primary"))->session_id,
            pinned.session_id());
  EXPECT_EQ(a.blob_text("bundle_refused:carol"), "");
  EXPECT_EQ(a.blob_text("fs_reduced:carol"), "1");
}

// The device-list bundle always gives identity and signed prekey; a fetched one-time prekey is
// used only from a bundle of the same identity. Whether it was used shows at B: a one-time key
// opens one session only, the signed prekey any number.
TEST(EstablishToDevice, OneTimePrekeyOnlyFromTheSameIdentity) {
  struct Case {
    const char* name;
    bool fetched;
    bool same_identity;
    bool one_time;
    bool uses_one_time;
  } cases[] = {
      {"no fetch", false, false, false, false},
      {"same identity with a one-time prekey", true, true, true, true},
      {"same identity without one", true, true, false, false},
      {"another identity's one-time prekey", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SenderProfile a;
    PeerDevice b, stranger;
    // The publication is taken once, so the listed header and a fetch of the same identity
    // describe the same keys.
    const auto listed = b.publication();
    std::optional<PrekeyFetchResult> fetched;
    if (c.fetched)
      fetched = relay_answer(c.same_identity ? listed : stranger.publication(), c.one_time);

    // Both sessions are made from the same fetch. If the one-time prekey is used, both rely on the
    // same one, and that is what the check at B detects.
    auto first = MUST(establish_to_device_from_fetch(fetched, listed.header_blob(), a.db(), a.own(),
                                                     "bob", "dev-1"));
    auto second = MUST(establish_to_device_from_fetch(fetched, listed.header_blob(), a.db(),
                                                      a.own(), "bob", "dev-1"));
    auto row = MUST(store::get_crypto_session(a.db(), "bob", "dev-1"));
    EXPECT_EQ(row->session_id, second.session_id()) << "the newer session replaces the row";
    EXPECT_EQ(row->trust_state, "Unverified");
    // The session is stored under the device's own name and must not take the place of the
    // contact's primary one.
    EXPECT_FALSE(MUST(store::get_crypto_session(a.db(), "bob", "primary")));

    auto message = [](messenger_crypto::MessengerSession& s) {
      return MUST(s.try_encrypt(messenger_crypto::PlainMessage("to the device")));
    };
    // This acceptance comes first because it consumes the one-time key, if the session used one.
    EXPECT_TRUE(b.identity.accept_inbound_first(message(first), a.own().curve25519_b64()));
    // For the same identity with a one-time prekey, B no longer has the key and must refuse the
    // second session. In the other three cases only the signed prekey is involved, so B accepts
    // both.
    EXPECT_EQ(
        b.identity.accept_inbound_first(message(second), a.own().curve25519_b64()).has_value(),
        !c.uses_one_time);
  }
}

TEST(EstablishToDevice, AnUnreadableListedBundleStoresNothing) {
  SenderProfile a;
  // The listed bundle is needed even without a fetch: "{}" parses as JSON but yields no usable
  // bundle, and the call must end before a row is written.
  auto session = establish_to_device_from_fetch(std::nullopt, base::as_bytes("{}"), a.db(), a.own(),
                                                "bob", "dev-1");
  ASSERT_FALSE(session);
  EXPECT_EQ(debug(session.error()), "Crypto");
  EXPECT_FALSE(MUST(store::get_crypto_session(a.db(), "bob", "dev-1")));
}

}  // namespace
