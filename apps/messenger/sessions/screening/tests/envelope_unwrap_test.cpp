// The own envelope unwrap, the bound record and opening-key adoption on real profile databases.
#include <gtest/gtest.h>

#include <functional>

#include "json/codec.h"
#include "messenger_app/messaging/padded_frame.h"
#include "messenger_app/messaging/peer_wrap_key.h"
#include "messenger_app/screening/bound_blob.h"
#include "messenger_app/screening/envelope_unwrap.h"
#include "messenger_app/screening/opening_key_adoption.h"
#include "messenger_app/screening/testing/sender_kit.h"
#include "messenger_crypto/identity_public_key.h"
#include "messenger_store/contacts.h"

namespace messenger_app::messaging {
namespace {

using testing::PeerSender;
using testing::RecipientProfile;

// The stored value of `key`, which must exist.
base::Bytes stored_value(testing::TrustProfile& profile, std::string_view key) {
  // A failed read and a missing row are different outcomes: MUST deals with the first, and the
  // abort stops the test before it goes on with a value that was never stored.
  std::optional<base::Bytes> value = MUST(messenger_store::read_blob(profile.db(), key));
  if (!value) std::abort();
  return std::move(*value);
}

// The two functions rewrite the stored secrets only after the blob has been wrapped, so a case can
// damage a slot and still have a blob made for that slot's real public key.
struct UnwrapCase {
  const char* name;
  std::function<base::Bytes(base::Bytes)> primary;  // from the stored secret
  std::function<base::Bytes(base::Bytes)> request;
  std::string_view wrapped_to;  // a slot, or "" for a key this profile does not hold
  bool opens;
};

base::Bytes same(base::Bytes secret) { return secret; }
// The stored secret must not be empty, since pop_back needs a byte to take; the case names count
// on 32 bytes becoming 31.
base::Bytes shortened(base::Bytes secret) {
  secret.pop_back();
  return secret;
}
// The first 32 bytes stay the real secret, so a reader that used only those would still open the
// blob. The case wrapped to the primary slot expects that it does not open.
base::Bytes lengthened(base::Bytes secret) {
  secret.push_back(0);
  return secret;
}

// A slot whose secret has the wrong length counts as no key, and it must not keep the other slot
// from being tried: with a 31-byte primary, a blob wrapped to the request slot still opens.
TEST(UnwrapOwn, OpensUnderEitherValidSecretOnly) {
  const UnwrapCase cases[] = {
      {"primary", same, same, kPrimarySlot, true},
      {"request", same, same, kRequestSlot, true},
      {"31-byte primary, request", shortened, same, kRequestSlot, true},
      {"33-byte primary, request", lengthened, same, kRequestSlot, true},
      {"33-byte primary holding the secret", lengthened, same, kPrimarySlot, false},
      {"31-byte primary, 33-byte request", shortened, lengthened, kRequestSlot, false},
      {"no primary, request", [](base::Bytes) { return base::Bytes(); }, same, kRequestSlot, true},
      {"foreign key", same, same, "", false},
  };
  for (const UnwrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecipientProfile profile;
    const base::Bytes inner = base::to_bytes("the Olm record");
    // The blob is made before the loop below changes the secrets; the other way round, wrap_key
    // would be asked about a slot that is already damaged.
    const base::Bytes blob = c.wrapped_to.empty()
                                 ? testing::foreign_wrap(inner)
                                 : testing::wrapped_for(profile.wrap_key(c.wrapped_to), inner);
    for (auto [slot, change] : {std::pair{kPrimarySlot, c.primary}, {kRequestSlot, c.request}}) {
      // For the "no primary" case this passes an empty value instead of deleting the key.
      testing::put(profile.db(), wrap_key_name(slot), change(stored_value(profile, wrap_key_name(slot))));
    }
    // Comparing optionals checks both sides at once: the exact inner bytes where the case opens,
    // and no value where it does not.
    EXPECT_EQ(unwrap_own(profile.db(), blob), c.opens ? std::optional(inner) : std::nullopt);
  }
}

TEST(UnwrapOwn, BlobsThatAreNoWrapOpenNowhere) {
  RecipientProfile profile;
  EXPECT_FALSE(unwrap_own(profile.db(), {}));
  EXPECT_FALSE(unwrap_own(profile.db(), testing::junk(200)));
  // This wrap is made for the profile's own key, so the refusal can only come from the blob being
  // cut, not from a key that does not fit.
  base::Bytes cut = testing::wrapped_for(profile.wrap_key(), base::to_bytes("inner"));
  cut.resize(60);
  EXPECT_FALSE(unwrap_own(profile.db(), cut));
}

class BoundBlob : public ::testing::Test {
 protected:
  // The tests share one profile and one envelope. The id "env-1" and the 300 bytes of 0x01 are
  // tied to the key and the digest written out below, so changing either breaks those
  // expectations.
  testing::TrustProfile profile;
  messenger_relay_protocol::Envelope first = testing::relay_envelope("env-1", base::Bytes(300, 1));
};

// The envelope id picks the record and the digest of the blob decides the match, so both have to
// agree.
TEST_F(BoundBlob, MatchesOnlyTheCommittedBlobUnderItsId) {
  // The characters # and : in an id go into the key unescaped, right after the prefix.
  EXPECT_EQ(bound_blob_key("env-1#a:b"), "olm_bound_v2:env-1#a:b");
  EXPECT_FALSE(bound_blob_matches(profile.db(), first));
  MUST(record_bound_blob(profile.db(), first));
  EXPECT_TRUE(bound_blob_matches(profile.db(), first));

  auto other_blob = first;
  // Flipping one bit leaves the length as it was, so only the digest can tell the two blobs apart.
  other_blob.payload.sealed_blob.back() ^= 1;
  EXPECT_FALSE(bound_blob_matches(profile.db(), other_blob));
  auto other_id = first;
  // The bytes are still those that were recorded; the lookup fails because nothing is stored under
  // the second id.
  other_id.header.envelope_id = "env-2";
  EXPECT_FALSE(bound_blob_matches(profile.db(), other_id));

  // The digest itself, as b3sum gives it for 300 bytes of 0x01.
  EXPECT_EQ(base::to_hex(stored_value(profile, "olm_bound_v2:env-1")),
            "c0fecc75938f39dc125277b0054b24d21c4961945689fe0e1070a22407531fdf");
}

TEST_F(BoundBlob, RecordOfAnotherLengthNeverMatches) {
  MUST(record_bound_blob(profile.db(), first));
  const base::Bytes digest = stored_value(profile, "olm_bound_v2:env-1");
  // Each length is a trap for a comparison over the common part only: 31 bytes are a true start of
  // the digest, 33 and 64 begin with all of it, and with 0 bytes there is nothing to differ.
  for (size_t length : {0, 31, 33, 64}) {
    base::Bytes value = digest;
    value.resize(length, digest.empty() ? 0 : digest[0]);
    testing::put(profile.db(), "olm_bound_v2:env-1", value);
    EXPECT_FALSE(bound_blob_matches(profile.db(), first)) << length;
  }
}

// The trimming shows when a record is made: after the fill the first one is still found, and the
// next call to record_bound_blob drives it out.
TEST_F(BoundBlob, OldestRecordsGoPast16384) {
  MUST(record_bound_blob(profile.db(), first));
  testing::fill_prefix(profile, kBoundBlobPrefix, 16384);
  EXPECT_TRUE(bound_blob_matches(profile.db(), first));

  const auto newer = testing::relay_envelope("env-new", base::Bytes(10, 2));
  MUST(record_bound_blob(profile.db(), newer));
  EXPECT_FALSE(bound_blob_matches(profile.db(), first));
  EXPECT_TRUE(bound_blob_matches(profile.db(), newer));
  // The new record counts towards the limit, so the number stays at 16384 instead of growing to
  // 16385.
  EXPECT_EQ(MUST(messenger_store::keys_with_prefix(profile.db(), kBoundBlobPrefix)).size(), 16384u);
}

// A contact "bob" pinned as each case pins it, and the frame he sent.
struct AdoptionCase {
  // Pin and frame are functions because the senders are created anew for each case, and the two
  // can then be drawn from different identities.
  const char* name;
  std::function<base::Bytes(const PeerSender& bob, const PeerSender& other)> pin;
  std::function<base::Bytes(const PeerSender& bob, const PeerSender& other)> frame;
  bool adopted;
};

// The id and the text are fixed, so the opening-key field is the only thing that differs between
// frames built here. Without a field the frame is the "zero field" case.
base::Bytes bound_frame(std::optional<messenger_crypto::OpeningKeyField> field) {
  return pad_bound(base::as_bytes("env-1"), base::as_bytes("hello"), field);
}

// The frame with its length field set to `length`.
base::Bytes with_length(base::Bytes frame, uint32_t length) {
  // The length goes in with its highest byte first: 5 becomes 00 00 00 05. The frame must have at
  // least four bytes.
  for (int i = 0; i < 4; ++i) frame[i] = uint8_t(length >> (24 - 8 * i));
  return frame;
}

// Taking the two keys separately allows a pin that no real identity has, such as one sender's
// Ed25519 key beside another's curve.
base::Bytes pin_of(std::string ed25519, std::string curve) {
  return base::to_bytes(wire_json::to_json(messenger_crypto::IdentityPublicKey{
      .ed25519_b64 = std::move(ed25519), .curve25519_b64 = std::move(curve)}));
}

TEST(AdoptOpeningKey, StoresTheWrapKeyOnlyForAFieldOfThePinnedIdentity) {
  const auto own_field = [](const PeerSender& bob, const PeerSender&) {
    return bound_frame(bob.opening_key());
  };
  const auto full_pin = [](const PeerSender& bob, const PeerSender&) { return bob.pin(); };
  const AdoptionCase cases[] = {
      {"pinned identity", full_pin, own_field, true},
      {"header-form pin",
       [](const PeerSender& bob, const PeerSender&) {
         // The pin here is a publication's header blob instead of what pin() gives, and adoption
         // has to find the same identity in it. The publication comes from a restored copy, so bob
         // himself stays as he was.
         auto copy = MUST(messenger_crypto::DeviceIdentity::deserialize(bob.identity.serialize().view()));
         return MUST(copy.build_publication(0, 1)).header_blob();
       },
       own_field, true},
      {"zero field", full_pin,
       [](const PeerSender&, const PeerSender&) { return bound_frame(std::nullopt); }, false},
      {"stated length leaves 127 bytes", full_pin,
       [](const PeerSender& bob, const PeerSender&) {
         // The four length bytes and the stated size - 131 bytes end at size - 127, which leaves
         // 127 bytes for the field.
         base::Bytes frame = bound_frame(bob.opening_key());
         return with_length(frame, uint32_t(frame.size() - 131));
       },
       false},
      {"stated length past the end", full_pin,
       [](const PeerSender& bob, const PeerSender&) {
         // In 32-bit arithmetic 0xffffffff + 4 wraps round to 3, so this case also catches a
         // bounds check that adds before it compares.
         return with_length(bound_frame(bob.opening_key()), 0xffffffff);
       },
       false},
      {"three bytes", full_pin, [](const PeerSender&, const PeerSender&) { return base::Bytes(3); },
       false},
      {"field of another identity", full_pin,
       [](const PeerSender&, const PeerSender& other) { return bound_frame(other.opening_key()); },
       false},
      {"foreign Ed25519 key pinned",
       [](const PeerSender& bob, const PeerSender& other) {
         // The curve is the one the frame came from, so only the Ed25519 key can cause the
         // refusal.
         return pin_of(other.identity.public_key().ed25519_b64, bob.curve());
       },
       own_field, false},
      {"another curve pinned",
       [](const PeerSender&, const PeerSender& other) { return other.pin(); }, own_field, false},
      {"empty pin", [](const PeerSender&, const PeerSender&) { return base::Bytes(); }, own_field,
       false},
  };
  for (const AdoptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TrustProfile profile;
    PeerSender bob, other;
    const base::Bytes pin = c.pin(bob, other);
    MUST(messenger_store::put_crypto_contact(profile.db(), "bob", std::nullopt, pin, "Verified"));
    // A refusal is the value false, not an error, which is why MUST can unwrap every case.
    EXPECT_EQ(MUST(adopt_opening_key(profile.db(), "bob", c.frame(bob, other), bob.curve())),
              c.adopted);
    EXPECT_EQ(peer_wrap_key(profile.db(), "bob", kPrimaryDevice),
              c.adopted ? std::optional(bob.wrap.public_key()) : std::nullopt);
    // Adopted or not, the pin stays byte for byte the same, the header form and the empty pin
    // included.
    EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(profile.db(), "bob")), pin);
  }
}

TEST(AdoptOpeningKey, WithoutAContactNothingIsStored) {
  testing::TrustProfile profile;
  PeerSender bob;
  EXPECT_FALSE(MUST(adopt_opening_key(profile.db(), "bob", bound_frame(bob.opening_key()),
                                      bob.curve())));
  // Searching the whole snapshot also finds a wrap key that was stored under some other contact or
  // device.
  EXPECT_EQ(profile.snapshot().find("peer_wrap"), std::string::npos);
}

TEST(AdoptOpeningKey, EmptyPinnedEd25519KeyIsPinnedKeepingTheRow) {
  testing::TrustProfile profile;
  PeerSender bob;
  MUST(messenger_store::put_crypto_contact(profile.db(), "bob", "wallet-1", bob.pin(false),
                                           "Unverified"));
  // Fixed times far from the present show whether the row was updated in place or written anew
  // with the current time.
  profile.execute("UPDATE crypto_contacts SET first_seen_at = 1000, verified_at = 2000");

  EXPECT_TRUE(MUST(adopt_opening_key(profile.db(), "bob", bound_frame(bob.opening_key()),
                                     bob.curve())));
  // The missing Ed25519 key has been filled in from the field, so the pin now equals bob's full
  // one, while trust, wallet and times below stay.
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(profile.db(), "bob")), bob.pin());
  EXPECT_EQ(profile.trust("bob"), "Unverified");
  EXPECT_EQ(MUST(messenger_store::get_crypto_contact_wallet(profile.db(), "bob")), "wallet-1");
  EXPECT_EQ(profile.integer("SELECT first_seen_at FROM crypto_contacts WHERE contact_id = ?1", "bob"),
            1000);
  EXPECT_EQ(profile.integer("SELECT verified_at FROM crypto_contacts WHERE contact_id = ?1", "bob"),
            2000);
  EXPECT_EQ(peer_wrap_key(profile.db(), "bob", kPrimaryDevice), bob.wrap.public_key());
}

TEST(AdoptOpeningKey, StoreFailureIsAnErrorAndPinsNothing) {
  testing::TrustProfile profile;
  PeerSender bob;
  MUST(messenger_store::put_crypto_contact(profile.db(), "bob", std::nullopt, bob.pin(false),
                                           "Verified"));
  (void)profile.fail_each_write(
      [&]() -> Result<bool> {
        // The caller owns the transaction. If adoption or the commit fails, TRY leaves the lambda
        // and tx is dropped uncommitted, which takes back the pin and the wrap key together.
        auto tx = TRY(profile.db().immediate_tx());
        const bool adopted =
            TRY(adopt_opening_key(profile.db(), "bob", bound_frame(bob.opening_key()), bob.curve()));
        TRY(tx.commit());
        return adopted;
      },
      [&](int) {
        // Neither half may survive alone: the pin still lacks its Ed25519 key and no wrap key is
        // stored.
        EXPECT_EQ(MUST(messenger_store::get_crypto_contact_identity(profile.db(), "bob")),
                  bob.pin(false));
        EXPECT_FALSE(peer_wrap_key(profile.db(), "bob", kPrimaryDevice));
      });
}

}  // namespace
}  // namespace messenger_app::messaging
