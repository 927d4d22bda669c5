// The linking ceremony: a donor profile answers a new device's offer and the new device takes the
// bundle, its certificate and the backup key, then keeps them in a profile of its own; codes and
// wraps for fixed keys frozen from Python's cryptography; the refusals of bad replies.
#include "messenger_app/linking/device_linking.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "linking_profiles.h"
#include "messenger_app/linking/account_backup_key.h"
#include "messenger_store/kv.h"

namespace messenger_app::pairing {
namespace {

namespace t = messenger_app::testing;
namespace dp = core_crypto::device_pairing;
using messaging::LinkingProfiles;
using messenger_crypto::DeviceCertificate;
using messenger_crypto::DeviceIdentity;
using PairingKind = PairingRefusal::Kind;

// The digits below a whole second make a time cut to seconds compare unequal.
constexpr uint64_t kIssuedAtMs = 1'765'000'000'123;

// RFC 7748 section 6.1: the new device is Alice, the donor Bob.
constexpr std::string_view kNewSecret =
    "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
// Public half of kNewSecret. The offer must begin with exactly these 64 digits, and the wrap key
// is derived from them as well.
constexpr std::string_view kNewPublic =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
// What both ends must reach from the two key pairs; tests that need a secret without running the
// agreement use it directly.
constexpr std::string_view kShared =
    "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
// Frozen from Python: HKDF-SHA256 "tavrin-msg:v1:device-sas" over the sorted keys and the
// secret; the reply seals the payload below (nonce 60..77) under the shared secret.
constexpr std::string_view kSas = "987275";
// Valid JSON, but not an enrollment payload, so accept_payload has to take it as a plain bundle.
constexpr std::string_view kPlainPayload = R"({"plain":"payload from an older donor"})";
// Donor key, colon, sealed payload. The sealed part is 79 bytes: 24 of nonce, 39 of text and 16 of
// tag.
constexpr std::string_view kFrozenReply =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f:"
    "606162636465666768696a6b6c6d6e6f7071727374757677b1f85cf82099adb4e081c96a83bf676e81caa8ce"
    "1c7edce0351021784812b34698853a06a1d812f92798e50d579a869ef140ae30fb0129";
// Frozen from Python: the key 40..5f at epoch 1, sealed (nonce 20..37) under
// HKDF-SHA256("tavrin-msg:v1:pairing-backup-key-wrap") of the shared secret and kNewPublic
// (= 78a2dd906d93bb583fc0473191c08d6d136e2150d7d61666d9000639cdd56f4e).
constexpr std::string_view kFrozenWrap =
    "202122232425262728292a2b2c2d2e2f30313233343536373f187b94c53c4cfb7b0e5000abe87993c200e275"
    "5d4afe661d8969dc90a454c92aff8a20821115b6f2728409bdbc56f900cae74a";

using base::testing::fixed;
SharedSecret frozen_shared() { return SharedSecret(fixed<32>(kShared)); }
// 32 consecutive byte values from `first`: key_of(0x40) is 40 to 5f, the key inside kFrozenWrap.
BackupKey key_of(uint8_t first) { return BackupKey::from(t::byte_range(32, first)); }

base::Bytes bytes_of(const base::SecretBytes& secret) {
  return base::Bytes(secret.view().begin(), secret.view().end());
}

TEST(DeviceLinkingVectors, FixedPairingKeysGiveTheIndependentCodeAndWrap) {
  // The pairing key is fixed but the device identity is random, so the offer check below takes the
  // part after the dot from the ceremony itself.
  LinkNew ceremony = LinkNew::start_with(PairingKey::from_secret_bytes(fixed<32>(kNewSecret)));
  EXPECT_EQ(ceremony.offer(),
            std::string(kNewPublic) + "." + ceremony.device().public_key().ed25519_b64);

  auto accepted = ceremony.accept_response(kFrozenReply);
  ASSERT_TRUE(accepted) << display(accepted.error());
  // The code depends on both public keys and the secret, so this one value checks the agreement
  // and the code derivation together.
  EXPECT_EQ(accepted->sas, kSas);
  // Not an EnrollmentPayload: an older donor's plain bundle bytes.
  EXPECT_EQ(base::as_text(accepted->enrollment.bundle.view()), kPlainPayload);
  EXPECT_FALSE(accepted->enrollment.certificate);
  EXPECT_FALSE(accepted->enrollment.backup);

  // Opening a wrap that was made elsewhere pins the key derivation and the plaintext layout. A
  // change made alike in wrapping and unwrapping would pass the round trip below but fail here.
  WrappedBackupKey frozen{1, MUST(base::from_hex(kFrozenWrap))};
  auto unwrapped = unwrap_backup_key(frozen_shared(), fixed<32>(kNewPublic), frozen);
  ASSERT_TRUE(unwrapped) << display(unwrapped.error());
  EXPECT_TRUE(*unwrapped == key_of(0x40));

  WrappedBackupKey ours = wrap_backup_key(frozen_shared(), fixed<32>(kNewPublic), key_of(9), 1);
  EXPECT_EQ(ours.epoch, 1u);
  EXPECT_EQ(ours.sealed.size(), kWrappedBackupKeySize);
  EXPECT_TRUE(MUST(unwrap_backup_key(frozen_shared(), fixed<32>(kNewPublic), ours)) == key_of(9));
  // Equal inputs must still give different sealed bytes, because each seal uses a new nonce.
  EXPECT_NE(ours.sealed,
            wrap_backup_key(frozen_shared(), fixed<32>(kNewPublic), key_of(9), 1).sealed);
}

// Adds the donor's half to the two-profile fixture: its account, its backup key and the answer it
// gives to an offer.
class DeviceLinking : public LinkingProfiles {
 protected:
  DeviceIdentity donor_identity() {
    return messaging::account_of(*donor_, messaging::kPrimarySlot);
  }
  BackupKey donor_backup() {
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one. The empty key lets the test go on to report its failure.
    auto key = messaging::export_backup_key(*donor_);
    EXPECT_TRUE(key);
    return key ? std::move(*key) : BackupKey();
  }
  // What the donor's command answers to `offer`.
  DonorReply answer(std::string_view offer, base::ByteView bundle) {
    // donor_respond takes a pointer, so the identity needs a named object that lives through the
    // call.
    DeviceIdentity donor = donor_identity();
    auto reply =
        donor_respond(&donor, bundle, donor_backup(), offer, kLinkedDeviceScope, kIssuedAtMs);
    EXPECT_TRUE(reply);
    return reply ? std::move(*reply) : DonorReply{};
  }
};

TEST_F(DeviceLinking, CeremonyBetweenTwoProfiles) {
  const base::Bytes bundle = donor_bundle();
  LinkNew ceremony = LinkNew::start();
  const std::string device_key = ceremony.device().public_key().ed25519_b64;

  // A pasted offer and reply keep their line ends and spaces.
  DonorReply donor = answer("  " + ceremony.offer() + "\n", bundle);
  // accept_response trims the text at both ends; a line end left on the sealed part would not be
  // hex.
  auto accepted = ceremony.accept_response("\t" + donor.reply + "\r\n");
  ASSERT_TRUE(accepted) << display(accepted.error());
  EXPECT_EQ(accepted->sas.size(), 6u);
  // Each end computed its code on its own from the keys exchanged, so equality shows that both
  // reached the same secret.
  EXPECT_EQ(accepted->sas, donor.sas);

  AcceptedEnrollment& got = accepted->enrollment;
  EXPECT_EQ(bytes_of(got.bundle), bundle);
  ASSERT_TRUE(got.certificate);
  EXPECT_EQ(got.certificate->device_ed25519_b64, device_key);
  EXPECT_EQ(got.certificate->issuer_ed25519_b64, donor_identity().public_key().ed25519_b64);
  EXPECT_EQ(got.certificate->scope, kLinkedDeviceScope);
  EXPECT_EQ(got.certificate->issued_at_ms, kIssuedAtMs);
  // Verified with the donor account's key, not with the issuer named in the certificate, which is
  // the one accepts_certificate uses.
  EXPECT_TRUE(got.certificate->verify(donor_identity().public_key().ed25519_b64));
  ASSERT_TRUE(got.backup);
  EXPECT_EQ(got.backup->epoch, kLinkedBackupEpoch);
  // donor_backup derives the key from the donor's seed again, so a match shows that it came
  // through wrap and seal unchanged.
  EXPECT_TRUE(got.backup->key == donor_backup());

  // The completion: the backup key passes the record check, the profile is made from the
  // bundle with the certified identity as this device's own account, and the key is stored.
  ASSERT_TRUE(encode_account_backup_key(got.backup->key, got.backup->epoch, std::nullopt));
  // Serialized form of the ceremony's device identity, from which the lambda rebuilds it for the
  // new database.
  base::SecretBytes device_blob = ceremony.device_blob();
  auto with_certified_device = [&](messenger_store::EncryptedDb& db,
                                   base::ByteView bytes) -> messaging::Result<void> {
    auto device = MUST(DeviceIdentity::deserialize(device_blob.view()));
    // Stored before the import, which only makes sure that this slot has an account. In the other
    // order the device would already have an account other than the certified one when this line
    // ran.
    TRY(messenger_store::put_crypto_identity(
        db, messaging::kPrimarySlot, base::to_bytes(wire_json::to_json(device.public_key())),
        device_blob.view(), 1));
    return messaging::import_migration_bundle(db, bytes);
  };
  auto linked = link(got.bundle.view(), with_certified_device);
  ASSERT_TRUE(linked) << linked.error();
  messenger_store::EncryptedDb& db = linked->db;
  // The primary account is the certified device key, not the donor's account that came in the
  // bundle.
  EXPECT_EQ(messaging::account_of(db, messaging::kPrimarySlot).public_key().ed25519_b64,
            device_key);
  ASSERT_TRUE(store_account_backup_key(db, got.backup->key, got.backup->epoch, std::nullopt));
  auto record = messenger_store::get_blob(db, kAccountBackupKeyRecordKey);
  ASSERT_TRUE(record);
  // Tag, epoch 1 in four big-endian bytes, 0 for no domain, then the key: 41 bytes.
  base::Bytes expected = base::to_bytes("TBK1");
  base::append(expected, base::Bytes{0, 0, 0, 1, 0});
  base::append(expected, donor_backup().view());
  EXPECT_EQ(*record, expected);
}

TEST_F(DeviceLinking, OfferWithoutADeviceKeyGetsThePlainAnswer) {
  const base::Bytes bundle = donor_bundle();
  LinkNew ceremony = LinkNew::start();
  // 64 hex digits are the 32-byte pairing key, with no dot after it. The certified answer gives
  // none and donor_respond falls back to the plain one, although this donor has both an identity
  // and a backup key to give.
  DonorReply donor = answer(ceremony.offer().substr(0, 64) + "\n", bundle);
  auto accepted = ceremony.accept_response(donor.reply);
  ASSERT_TRUE(accepted) << display(accepted.error());
  EXPECT_EQ(accepted->sas, donor.sas);
  EXPECT_EQ(bytes_of(accepted->enrollment.bundle), bundle);
  EXPECT_FALSE(accepted->enrollment.certificate);
  EXPECT_FALSE(accepted->enrollment.backup);

  // No usable pairing key at all: the donor has no answer and says nothing more.
  DeviceIdentity identity = donor_identity();
  // None of these has a 32-byte hex key before the dot: two are empty there, "xyz" is not hex, and
  // "8520f0" is three bytes. The plain path refuses them as well, so the fallback cannot rescue
  // them.
  for (std::string_view offer : {"", ".", "xyz.abc", "8520f0.key"}) {
    EXPECT_FALSE(donor_respond(&identity, bundle, donor_backup(), offer, 3, 0)) << offer;
    EXPECT_FALSE(old_respond(bundle, offer)) << offer;
  }
}

TEST_F(DeviceLinking, BadRepliesAreRefused) {
  const base::Bytes bundle = donor_bundle();
  LinkNew ceremony = LinkNew::start();
  const std::string good = answer(ceremony.offer(), bundle).reply;
  const std::string donor_part = good.substr(0, 64);
  // Position 65 skips the 64 digits of the donor key and the colon.
  const std::string sealed_part = good.substr(65);
  LinkNew other = LinkNew::start();

  // Replies that fail at different steps: the split, the key agreement, the hex decoding and the
  // opening of the seal. 78 digits are 39 bytes, one less than the 24 of nonce and 16 of tag that
  // a sealed text needs. The reply for the other ceremony is well formed and fails at the opening.
  const std::string kBadReplies[] = {
      "",
      donor_part + sealed_part,                      // no colon
      donor_part.substr(1) + ":" + sealed_part,      // 63 hex digits
      donor_part + "00:" + sealed_part,              // 66
      donor_part + ":" + sealed_part + "zz",         // not hex
      donor_part + ":" + sealed_part.substr(1),      // odd count
      donor_part + ":" + sealed_part.substr(0, 78),  // shorter than a nonce and a tag
      answer(other.offer(), bundle).reply,           // sealed for another ceremony
      std::string(64, '0') + ":" + sealed_part,      // a small-order donor key
  };
  // Every step must give the same kind and text, so the message does not tell which one failed.
  for (const std::string& reply : kBadReplies) {
    auto refused = ceremony.accept_response(reply);
    ASSERT_FALSE(refused) << reply;
    EXPECT_EQ(refused.error().kind, PairingKind::BadReply) << reply;
    EXPECT_EQ(display(refused.error()), "некорректный ответ или SAS не совпал");
  }
  // A refusal leaves the ceremony open for the right reply.
  EXPECT_TRUE(ceremony.accept_response(good));
}

TEST_F(DeviceLinking, DonorThatSendsTheRootSeedIsRefused) {
  // Starts from a real donor bundle, so the added seed is the only thing that can cause the
  // refusal.
  messaging::MigrationBundle seeded = MUST(messaging::read_migration_bundle(donor_bundle()));
  seeded.seed = base::SecretBytes(t::byte_range(64, 1));
  base::SecretBytes bytes = messaging::write_migration_bundle(seeded);
  LinkNew ceremony = LinkNew::start();
  // The full offer brings the certified form and the 64-digit one the plain form, so the seed
  // check is met on both paths.
  for (const std::string& offer : {ceremony.offer(), ceremony.offer().substr(0, 64)}) {
    auto refused = ceremony.accept_response(answer(offer, bytes.view()).reply);
    ASSERT_FALSE(refused);
    // The length reported is that of the seed, not of the bundle.
    EXPECT_EQ(refused.error(), (PairingRefusal{.kind = PairingKind::RootSeedInBundle, .length = 64}));
    EXPECT_EQ(display(refused.error()),
              "в данных связывания приехал корневой сид (64 Б) — дорога «связать устройство» его "
              "не переносит");
  }
}

// Certified payloads with one defect each, read under a fixed secret.
TEST(DeviceLinkingPayloads, RefusalsOfCertificateAndWrappedKey) {
  // Calls accept_payload directly, so no donor reply has to be sealed. The secret just has to be
  // the same for wrapping and accepting.
  LinkNew ceremony = LinkNew::start();
  DeviceIdentity donor = DeviceIdentity::create();
  const SharedSecret shared = frozen_shared();
  auto wrap = [&](uint32_t epoch) {
    return wrap_backup_key(shared, ceremony.pairing_public(), key_of(0x30), epoch);
  };
  // Builds the certified JSON with a chosen backup wrap and a chosen device key, the two parts
  // that the cases vary.
  auto payload = [&](std::optional<WrappedBackupKey> backup, std::string device_key) {
    EnrollmentPayload p;
    p.bundle = base::SecretBytes(base::as_bytes(std::string_view(R"({"account_kind":"open"})")));
    p.cert = DeviceCertificate::issue(donor, std::move(device_key), 3, kIssuedAtMs);
    p.backup = std::move(backup);
    return base::to_bytes(wire_json::to_json(p));
  };
  const std::string own_key = ceremony.device().public_key().ed25519_b64;
  const std::string foreign_key = DeviceIdentity::create().public_key().ed25519_b64;

  WrappedBackupKey short_wrap = wrap(1);
  short_wrap.sealed.pop_back();
  // Has both a short wrap and epoch 3; EpochAboveRatified as the answer shows that the epoch is
  // tested before the length.
  WrappedBackupKey short_epoch3 = short_wrap;
  short_epoch3.epoch = 3;
  // Only the copy outside the seal changes; the sealed epoch is still 1.
  WrappedBackupKey outer2 = wrap(1);
  outer2.epoch = 2;
  // The shared secret is the right one and just the public key differs, so this case fails if the
  // wrap key ever stops depending on that key.
  WrappedBackupKey foreign =
      wrap_backup_key(shared, LinkNew::start().pairing_public(), key_of(0x30), 1);

  struct Case {
    std::string_view name;
    base::Bytes bytes;
    PairingRefusal refusal;
    std::string_view text;
  };
  // In the first row the wrap is good and the certificate names another key, so the whole payload
  // is refused on the certificate. The other rows have a good certificate and reach the wrap
  // checks.
  const Case kCases[] = {
      {"certificate for another key",
       payload(wrap(1), foreign_key),
       {.kind = PairingKind::CertificateForAnotherDevice},
       "сертификат устройства выдан не на ключ этого устройства"},
      {"epoch 3 before the length",
       payload(short_epoch3, own_key),
       {.kind = PairingKind::EpochAboveRatified, .epoch = 3},
       "эпоха ключа резервной копии 3 выше ратифицированной 2"},
      {"75 sealed bytes",
       payload(short_wrap, own_key),
       {.kind = PairingKind::BackupKeyNotWrapped, .length = 75},
       "ключ резервной копии приехал не обёрнутым (75 Б вместо 76) — связывание отклонено"},
      {"outer epoch changed to 2",
       payload(outer2, own_key),
       {.kind = PairingKind::EpochMismatch, .epoch = 2, .inner = 1},
       "эпоха снаружи обёртки (2) не совпала с запечатанной (1)"},
      {"wrapped for another pairing key",
       payload(foreign, own_key),
       {.kind = PairingKind::WrapOfAnotherCeremony},
       "обёртка ключа резервной копии не от этой церемонии связывания"},
  };
  for (const Case& c : kCases) {
    auto refused = ceremony.accept_payload(shared, c.bytes);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.refusal) << c.name;
    EXPECT_EQ(display(refused.error()), c.text) << c.name;
  }

  // A certificate whose signature does not hold is no certificate for this device either.
  EnrollmentPayload forged = MUST(wire_json::from_json<EnrollmentPayload>(payload({}, own_key)));
  // Changes a signed field after issue. The device key still matches, so the refusal has to come
  // from the signature.
  forged.cert.issued_at_ms += 1;
  EXPECT_FALSE(ceremony.accepts_certificate(forged.cert));
  // The same helper with no defect is accepted, which shows that the refusals above come from the
  // defects and not from how the payload is built.
  auto good = ceremony.accept_payload(shared, payload(wrap(1), own_key));
  ASSERT_TRUE(good) << display(good.error());
  EXPECT_TRUE(good->backup && good->backup->key == key_of(0x30) && good->backup->epoch == 1);
  // Checks the text of this kind directly; 35 is one byte short of the 36 that an opened wrap must
  // hold.
  EXPECT_EQ(display(PairingRefusal{.kind = PairingKind::WrapHoldsNoKey, .length = 35}),
            "обёртка ключа резервной копии открылась, но содержит не ключ (35 Б)");
}

}  // namespace
}  // namespace messenger_app::pairing
