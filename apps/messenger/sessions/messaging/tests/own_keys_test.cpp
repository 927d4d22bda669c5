// The profile's own keys on real profile databases: the blinding key and its compartments,
// sender-blind and owner tokens (known answers from b3sum), the device identities and
// envelope-wrap secrets of both slots (known answers from Python's cryptography), the request
// header's signed prekeys, and values created once while a second connection of the same
// profile creates them too.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <functional>

#include "base/encoding.h"
#include "json/codec.h"
#include "messenger_app/messaging/blinding_key.h"
#include "messenger_app/messaging/own_identity.h"
#include "messenger_app/testing/profile_test_support.h"
#include "messenger_crypto/prekey_bundle.h"
#include "messenger_store/account_keys.h"
#include "messenger_store/device_keys.h"
#include "messenger_store/kv.h"

namespace {

using namespace messenger_app::messaging;
using messenger_app::testing::byte_range;
using messenger_app::testing::put;
using messenger_app::testing::scratch_db;
using messenger_app::testing::TempDir;
using messenger_crypto::DeviceIdentity;
namespace store = messenger_store;
namespace seed = messenger_vault::seed;

// BLAKE3 of "tavrin-msg:v1:blinding-key-compartment", the compartment name and the seed
// 00 01 … 1f (b3sum).
constexpr std::string_view kOpenKey =
    "ebb90297b153c1943e9245a34b5d76c879b0cddbb8446dd2708913a39ad552ae";
// The same seed under the compartment that the account kinds private and v2 select. Only the
// compartment name differs between the three keys, so a kind mapped to the wrong compartment shows
// up as one of the other two.
constexpr std::string_view kPrivateKey =
    "22f459f4fec790118b5d88e7d6e2ad91a70ef52ae296b1cbecac7412761583be";
constexpr std::string_view kGhostKey =
    "ffe3907fc0fd1d0528454e6023c7facc6d5eef888ac82a3bacb04fc50b6084e9";

constexpr std::string_view kMailbox = "mb-0011223344556677";
constexpr std::string_view kRequestMailbox = "mb-req-0011223344556677";

// Keys and tokens are compared as hex, so a failed check prints readable values.
std::string hex_of(base::ByteView bytes) { return base::to_hex(bytes); }

// A missing value reads as "absent", which is no hex text, while a stored empty value reads as "".
// The two cases therefore stay apart in the checks.
std::string stored_hex(store::EncryptedDb& db, std::string_view key) {
  auto value = store::get_blob(db, key);
  return value ? hex_of(*value) : "absent";
}

// The identity row of `slot`, which the test expects to exist.
store::CryptoIdentity identity_row(store::EncryptedDb& db, std::string_view slot) {
  std::optional<store::CryptoIdentity> row = MUST(store::get_crypto_identity(db, slot));
  // The helper returns a value, and the ASSERT macros of gtest work only in functions that return
  // void, so a missing row ends the run here.
  if (!row) base::fatal("no identity row");
  return std::move(*row);
}

// Each test gets a new fixture and with it a new profile, so keys created in one test cannot
// satisfy another.
class OwnKeys : public ::testing::Test {
 protected:
  // Kept out of the constructor because the seed changes the results: with 32 bytes here keys are
  // derived and have known answers, without them they are random.
  void with_seed() { put(db, "identity_seed", byte_range(32)); }

  // Declared before db, since members are built in this order and destroyed in reverse: the
  // directory exists before the database opens in it and outlasts the connection.
  TempDir dir;
  store::EncryptedDb db = scratch_db(dir);
};

TEST_F(OwnKeys, BlindingKeyFollowsTheSeedAndTheAccountKindOnlyWhenMade) {
  // Checks the bare derivation without a profile first, so a later failure in the loop points at
  // the reading of the account kind.
  EXPECT_EQ(hex_of(derive_blinding_key_from_seed(byte_range(32), seed::Compartment::Open).view()),
            kOpenKey);
  struct Case {
    std::optional<std::string> account_kind;
    std::string_view expected;
  };
  // Kinds are trimmed and compared without regard to case, as " PRIVATE \n" and "Max" show. An
  // absent, empty or unknown kind such as "business" falls back to the open compartment and is no
  // error.
  const Case cases[] = {
      {std::nullopt, kOpenKey}, {"", kOpenKey},
      {"business", kOpenKey},   {" PRIVATE \n", kPrivateKey},
      {"v2", kPrivateKey},      {"private-max", kGhostKey},
      {"v3", kGhostKey},        {"Max", kGhostKey},
      {"ghost", kGhostKey},
  };
  for (const Case& c : cases) {
    // Every case needs its own profile, because the first load stores the key and that stored key
    // would answer for all later kinds.
    TempDir other;
    store::EncryptedDb profile = scratch_db(other);
    put(profile, "identity_seed", byte_range(32));
    // No row is written for nullopt, which keeps the absent kind distinct from the stored empty
    // one.
    if (c.account_kind) put(profile, "account_kind", base::as_bytes(*c.account_kind));
    EXPECT_EQ(hex_of(MUST(load_or_create_blinding_key(profile)).view()), c.expected)
        << c.account_kind.value_or("(absent)");
    EXPECT_EQ(stored_hex(profile, "blinding_key"), c.expected);
    // Once stored, a later account kind changes nothing.
    put(profile, "account_kind", base::as_bytes("ghost"));
    // For the first five cases a new derivation would now give the ghost key, so equality proves
    // that the stored key was read. The last four expect the ghost key anyway and cannot show the
    // difference.
    EXPECT_EQ(hex_of(MUST(load_or_create_blinding_key(profile)).view()), c.expected);
  }
}

TEST_F(OwnKeys, BlindingKeyOfAnotherLengthIsReplacedAndAStoredOneKept) {
  with_seed();
  // A stored key counts at exactly 32 bytes. The sizes 31 and 33 sit on both sides of that, and 0
  // stands for a row that exists but is empty.
  for (size_t size : {0u, 31u, 33u}) {
    put(db, "blinding_key", byte_range(size, 0x90));
    // No account kind is set in this profile, so the replacement is derived for the open
    // compartment.
    EXPECT_EQ(hex_of(MUST(load_or_create_blinding_key(db)).view()), kOpenKey) << size;
    EXPECT_EQ(stored_hex(db, "blinding_key"), kOpenKey);
  }
  // An imported key that differs from the seed's stays.
  put(db, "blinding_key", byte_range(32, 0x90));
  // One byte is enough to tell the keys apart, since the key derived from the seed begins with eb.
  // The next check shows that the stored row was not rewritten either.
  EXPECT_EQ(MUST(load_or_create_blinding_key(db)).view()[0], 0x90);
  EXPECT_EQ(store::get_blob(db, "blinding_key"), byte_range(32, 0x90));
}

TEST_F(OwnKeys, SeedlessProfileGetsOneRandomBlindingKey) {
  put(db, "identity_seed", byte_range(31));  // a seed of another length counts as none
  BlindingKey first = MUST(load_or_create_blinding_key(db));
  // Shows that the 31 byte seed was not used as if it were a full one. Two independent 32 byte
  // values do not meet by chance in practice.
  EXPECT_NE(hex_of(first.view()), std::string(kOpenKey));
  EXPECT_EQ(stored_hex(db, "blinding_key"), hex_of(first.view()));
  // A random key cannot be derived again, so the second call has to return the stored one. Drawing
  // anew would change every value computed from the key.
  EXPECT_TRUE(MUST(load_or_create_blinding_key(db)) == first);
}

TEST(SenderBlindToken, KeyedHashOfMailboxAndBigEndianHour) {
  // b3sum --keyed under 40 41 … 5f over "tavrin-msg:v1:sender-blind", the mailbox and the
  // epoch as 8 bytes big-endian; the first 16 bytes.
  const BlindingKey key = BlindingKey::from(byte_range(32, 0x40));
  struct Case {
    uint64_t epoch;
    std::string_view token;
  };
  // The first two epochs are neighbouring hours and give unrelated tokens. The third has eight
  // different bytes, so a wrong byte order or a cut to 32 bits changes its token.
  const Case cases[] = {
      {472222, "7b5f8439fbc0fdb9f9e96f56e2000ee8"},
      {472223, "0d3bb360f8636171345e89e4a39e4c90"},
      {0x0102030405060708, "1223a9c79674b0fa93a7db3d1bf128ce"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex_of(sender_blind_token(key, kMailbox, c.epoch)), c.token) << c.epoch;
  }
  // The mailbox is part of the hashed input: the same key and hour give another token for the
  // request mailbox.
  EXPECT_NE(sender_blind_token(key, kRequestMailbox, 472222),
            sender_blind_token(key, kMailbox, 472222));
}

TEST(SenderBlindToken, HourChangesOnTheBoundaryOnly) {
  using std::chrono::seconds;
  // 472222 * 3600 = 1699999200 seconds, the exact start of an hour, so the offsets below test its
  // first and last second and the first second of the next.
  const std::chrono::system_clock::time_point hour(seconds(472222LL * 3600));
  EXPECT_EQ(blind_epoch(hour), 472222u);
  EXPECT_EQ(blind_epoch(hour + seconds(3599)), 472222u);
  EXPECT_EQ(blind_epoch(hour + seconds(3600)), 472223u);
  // A time before 1970 is clamped to epoch 0. A plain conversion of a negative number to the
  // unsigned type would give a huge epoch instead.
  EXPECT_EQ(blind_epoch(std::chrono::system_clock::time_point(seconds(-1))), 0u);
  // Reads the real clock, so this holds on a machine whose time is at least 1700002800 seconds,
  // the start of hour 472223.
  EXPECT_GT(blind_epoch_now(), 472222u);
}

TEST_F(OwnKeys, OwnerTokenDerivedFromTheSeedPerMailboxAndNeverStored) {
  with_seed();
  // b3sum of "tavrin-msg:mailbox-owner-token:v1", 00 00 00 20, the seed's blinding key, the
  // mailbox id's length as 4 bytes big-endian and the id.
  struct Case {
    std::string_view account_kind;
    std::string_view mailbox;
    std::string_view token;
  };
  // Both account kinds are crossed with both mailboxes, so a token that ignored either input would
  // match at most one row of a pair.
  const Case cases[] = {
      {"open", kMailbox, "12bc5e47e8abc07fdbf74bb87fdb08ae5ea375b452a2b8894dc52bc6265d79af"},
      {"open", kRequestMailbox, "63b1b495d595b401a54dd90b142ec562529c1bc458abea36c75e643451a445c8"},
      {"ghost", kMailbox, "43e10df609fdb89b5cd910a8282780143ad5d0f3f6aad513cd3c67085ef1d9dd"},
      {"ghost", kRequestMailbox,
       "62a7ecf80300c1c535588cb50a20b6f2eb754a3f6483dbefa4b758f16063246a"},
  };
  // A stored blinding key that differs from the seed's is not what the token comes from.
  put(db, "blinding_key", byte_range(32, 0x90));
  for (const Case& c : cases) {
    // The kind changes between cases in one profile and the token follows it. This is unlike the
    // stored blinding key, which keeps the compartment it was made in.
    put(db, "account_kind", base::as_bytes(c.account_kind));
    EXPECT_EQ(hex_of(MUST(mailbox_owner_token(db, messenger_store::kOwnerTokenKey, c.mailbox))),
              c.token)
        << c.account_kind << " " << c.mailbox;
  }
  // Checked after four derivations under this name: the call hands the token out and leaves
  // storing it to its caller.
  EXPECT_EQ(stored_hex(db, std::string(messenger_store::kOwnerTokenKey)), "absent");

  put(db, std::string(messenger_store::kRequestOwnerTokenKey), {});  // empty counts as absent
  // The last pass of the loop left the account kind at "ghost" and the mailbox is the request one,
  // hence the token of row 3.
  EXPECT_EQ(hex_of(MUST(
                mailbox_owner_token(db, messenger_store::kRequestOwnerTokenKey, kRequestMailbox))),
            cases[3].token);
  put(db, std::string(messenger_store::kOwnerTokenKey),
      byte_range(5));  // a stored token of any length stays
  // A stored token wins over the seed and comes back as it is. There is no length check here,
  // unlike for blinding keys and wrap secrets, where another length means replacement.
  EXPECT_EQ(MUST(mailbox_owner_token(db, messenger_store::kOwnerTokenKey, kMailbox)),
            byte_range(5));
}

TEST_F(OwnKeys, OwnerTokenWithoutSeedIsRandom) {
  base::Bytes first = MUST(mailbox_owner_token(db, messenger_store::kOwnerTokenKey, kMailbox));
  EXPECT_EQ(first.size(), 32u);
  // Without a seed each call draws a new token and keeps nothing, so a caller that needs the same
  // token twice has to store the first one itself.
  EXPECT_NE(MUST(mailbox_owner_token(db, messenger_store::kOwnerTokenKey, kMailbox)), first);
  EXPECT_EQ(stored_hex(db, std::string(messenger_store::kOwnerTokenKey)), "absent");
}

// An account pickle with the Ed25519 seed 80 81 … 9f and the Curve25519 secret a0 a1 … bf.
constexpr std::string_view kPickle =
    R"({"signing_key":"gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp8",)"
    R"("diffie_hellman_key":"oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8",)"
    R"("one_time_keys":{"next_key_id":0,"keys":[]},)"
    R"("fallback_keys":{"next_key_id":0,"current":null,"previous":null}})";
// Its public keys (Python's cryptography).
constexpr std::string_view kPicklePublic =
    R"({"ed25519_b64":"zRSzf5VulTGU/3+3Oz2B3MVh1hp1OAlLfD4aZD7l86o",)"
    R"("curve25519_b64":"YFpyXSpK3+6xop4X7dYhwbdZPujNvESsbEq24vgF0jw"})";

TEST_F(OwnKeys, DeviceIdentityIsMadeOnceAndAnEmptyPublicBlobIsRebuilt) {
  base::Bytes made = MUST(ensure_device_identity(db));
  auto row = MUST(store::get_crypto_identity(db, kPrimarySlot));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->public_blob, made);
  EXPECT_EQ(row->suite_id, 1);
  // The private half must restore to the account whose public key was handed out. Otherwise the
  // profile would publish an identity that it cannot use.
  DeviceIdentity account = MUST(DeviceIdentity::deserialize(row->private_blob.view()));
  EXPECT_EQ(MUST(wire_json::from_json<messenger_crypto::IdentityPublicKey>(made)),
            account.public_key());
  // The returned bytes are compared, not the parsed keys, so the second call has to return the
  // stored public blob unchanged.
  EXPECT_EQ(MUST(ensure_device_identity(db)), made);

  // The pickle still restores: the same identity, with its public blob written back.
  MUST(store::put_crypto_identity(db, kPrimarySlot, {}, base::as_bytes(kPickle), 1));
  // The expected text is literal JSON, which also fixes the field names, their order and the
  // unpadded base64.
  EXPECT_EQ(base::as_text(MUST(ensure_device_identity(db))), kPicklePublic);
  EXPECT_EQ(base::as_text(identity_row(db, kPrimarySlot).public_blob), kPicklePublic);

  // Neither half usable: a new identity.
  MUST(store::put_crypto_identity(db, kPrimarySlot, {}, base::as_bytes("not a pickle"), 1));
  base::Bytes fresh = MUST(ensure_device_identity(db));
  // The new identity must differ from both earlier ones, that of the fixed pickle and the one made
  // at the start of the test.
  EXPECT_NE(base::as_text(fresh), kPicklePublic);
  EXPECT_NE(fresh, made);
  // The unusable pickle has been overwritten with one that restores, so the next call finds a
  // whole row.
  EXPECT_TRUE(DeviceIdentity::deserialize(identity_row(db, kPrimarySlot).private_blob.view()));
}

TEST_F(OwnKeys, OpeningKeyFieldSignsTheEnvelopeKeyStatement) {
  // Python's cryptography: the Ed25519 key of the pickle, the X25519 public key of the wrap
  // secret c0 c1 … df, and the Ed25519 signature over "tavrin-msg:v1:envelope-key", 01, the
  // Curve25519 identity key and the wrap public key (91 bytes).
  constexpr std::string_view kField =
      "cd14b37f956e953194ff7fb73b3d81dcc561d61a7538094b7c3e1a643ee5f3aa"
      "dc2cca31e8e43bbd91dff7e475cca3347eb478107d5bd765aba4ae4a30c35d44"
      "c278987f47d32fc55d876daea50752fc5b1bf2ef0158f728da3ac80868972a22"
      "0791c1eaa48dbde8a30981493f0b21dc767bc01bf4684f36e526e0b5eaa68608";
  // Account and wrap secret are both fixed, and an Ed25519 signature is deterministic, so the
  // whole field can be compared: 32 bytes of signing key, 32 of wrap key and 64 of signature. The
  // signed statement has 26 + 1 + 32 + 32 = 91 bytes.
  DeviceIdentity account = MUST(DeviceIdentity::deserialize(base::as_bytes(kPickle)));
  put(db, wrap_key_name(kPrimarySlot), byte_range(32, 0xc0));
  EXPECT_EQ(hex_of(MUST(own_opening_key_field(db, account))), kField);
}

TEST_F(OwnKeys, OpeningKeyFieldCreatesThePrimaryWrapKeyFirst) {
  DeviceIdentity account = DeviceIdentity::create();
  messenger_crypto::OpeningKeyField field = MUST(own_opening_key_field(db, account));
  // The name is written out instead of taken from wrap_key_name, so a change of the stored name
  // fails here. Existing profiles would no longer find their secret under a new name.
  auto stored = store::get_blob(db, "wrap_key:primary");
  ASSERT_TRUE(stored);
  // This has to stop the test on failure, because the span below reads 32 bytes from the pointer
  // whatever the real size is.
  ASSERT_EQ(stored->size(), 32u);
  auto secret = messenger_crypto::envelope_wrap::WrapSecret::from_bytes(
      std::span<const uint8_t, 32>(stored->data(), 32));
  // Verifies the field as a receiver would, against the Curve25519 identity key. This ties the
  // stored wrap secret to this account.
  auto opened = MUST(messenger_crypto::verify_opening_key_field(field, account.curve25519_b64()));
  EXPECT_EQ(opened.envelope_key, secret.public_key());
  EXPECT_EQ(opened.ed25519_b64, account.public_key().ed25519_b64);
  // Equal fields mean that the second call reused the stored wrap secret, since a new one would
  // change both the key and the signature.
  EXPECT_EQ(MUST(own_opening_key_field(db, account)), field);
}

TEST_F(OwnKeys, WrapSecretOfAnotherLengthIsReplacedOnceAndSlotsDiffer) {
  for (size_t size : {31u, 33u}) {
    put(db, "wrap_key:primary", byte_range(size));
    auto made = MUST(load_or_create_wrap_secret(db, kPrimarySlot));
    // What is returned must be what was stored. A secret that exists in memory alone could not
    // open envelopes after a restart.
    EXPECT_EQ(stored_hex(db, "wrap_key:primary"), hex_of(made.view())) << size;
    EXPECT_EQ(hex_of(MUST(load_or_create_wrap_secret(db, kPrimarySlot)).view()),
              hex_of(made.view()));
  }
  // At exactly 32 bytes the stored value is taken as the secret and left alone.
  put(db, "wrap_key:primary", byte_range(32));
  EXPECT_EQ(hex_of(MUST(load_or_create_wrap_secret(db, kPrimarySlot)).view()),
            hex_of(byte_range(32)));
  // The request slot has a row of its own, so it gets a fresh secret although the primary one
  // exists.
  EXPECT_NE(hex_of(MUST(load_or_create_wrap_secret(db, kRequestSlot)).view()),
            hex_of(byte_range(32)));
}

TEST_F(OwnKeys, WrapSecretInsideAnOuterTransactionGoesWithIt) {
  {
    // Never committed, so the end of the block rolls it back.
    store::TxScope outer = MUST(db.immediate_tx());
    auto inside = MUST(load_or_create_wrap_secret(db, kPrimarySlot));
    EXPECT_EQ(stored_hex(db, "wrap_key:primary"), hex_of(inside.view()));
  }  // rolled back
  // If the secret had been committed by the inner call, the row would outlive the rollback. It
  // joins an open transaction, and the caller decides whether the secret stays.
  EXPECT_EQ(stored_hex(db, "wrap_key:primary"), "absent");

  // The counterpart with a commit: the secret made inside becomes permanent together with the
  // outer transaction.
  store::TxScope outer = MUST(db.immediate_tx());
  auto kept = MUST(load_or_create_wrap_secret(db, kPrimarySlot));
  MUST(outer.commit());
  EXPECT_EQ(stored_hex(db, "wrap_key:primary"), hex_of(kept.view()));
}

TEST_F(OwnKeys, IdentityGenerationIsFourBytesLittleEndian) {
  // A profile without the row is at generation 0.
  EXPECT_EQ(identity_generation(db), 0u);
  struct Case {
    base::Bytes stored;
    uint32_t generation;
  };
  // The bytes 00 00 00 01 give 0x01000000 and would give 1 if read big-endian. Values of three,
  // five or no bytes count as generation 0 and are neither padded nor cut.
  const Case cases[] = {
      {{1, 0, 0, 0}, 1}, {{0, 0, 0, 1}, 0x01000000}, {{2, 1, 0}, 0}, {{1, 0, 0, 0, 0}, 0}, {{}, 0},
  };
  for (const Case& c : cases) {
    put(db, "identity_generation", c.stored);
    EXPECT_EQ(identity_generation(db), c.generation) << hex_of(c.stored);
  }
}

TEST_F(OwnKeys, AttachingTheWrapKeyToAnotherIdentitysPublicationIsRefused) {
  DeviceIdentity own = DeviceIdentity::create();
  DeviceIdentity other = DeviceIdentity::create();
  auto publication = MUST(other.build_publication(0, 0));
  // The account passed in must be the one that built the publication. Otherwise a wrap key would
  // be bound to an identity that did not sign for it.
  auto attached = attach_own_wrap_key(db, own, kPrimarySlot, publication);
  ASSERT_FALSE(attached);
  EXPECT_EQ(debug(attached.error()), "Crypto");
  // A refused call leaves the publication as it was, so the same object can be used for the
  // accepted call below.
  EXPECT_FALSE(publication.envelope_key);

  MUST(attach_own_wrap_key(db, other, kPrimarySlot, publication));
  ASSERT_TRUE(publication.envelope_key);
  // The attached key belongs to the slot's stored wrap secret, which the same call creates when
  // the slot has none.
  EXPECT_EQ(publication.envelope_key->key_b64,
            MUST(load_or_create_wrap_secret(db, kPrimarySlot)).public_key().to_base64());
}

TEST_F(OwnKeys, RequestHeadersRenewTheSignedPrekeyAndKeepOnePrevious) {
  put(db, "identity_generation", base::Bytes{7, 0, 0, 0});
  std::vector<messenger_crypto::PrekeyBundle> headers;
  for (int i = 0; i < 3; ++i) {
    // Each call makes a new signed prekey, so the three headers stand for three successive
    // renewals of one request identity.
    headers.push_back(
        MUST(messenger_crypto::PrekeyBundle::from_relay(MUST(ensure_request_identity_header(db)))));
  }
  const auto wrap = MUST(load_or_create_wrap_secret(db, kRequestSlot)).public_key();
  for (const auto& header : headers) {
    // Identity and envelope key stay the same over the renewals; the signed prekey is what
    // changes.
    EXPECT_EQ(header.identity, headers[0].identity);
    EXPECT_EQ(header.envelope_key, wrap);
  }
  EXPECT_NE(headers[0].signed_prekey, headers[1].signed_prekey);
  EXPECT_NE(headers[1].signed_prekey, headers[2].signed_prekey);
  // The "primary" slot is another account with another envelope key.
  EXPECT_FALSE(MUST(store::get_crypto_identity(db, kPrimarySlot)));
  // Reading the primary secret creates it here, as nothing has touched that slot before.
  EXPECT_NE(MUST(load_or_create_wrap_secret(db, kPrimarySlot)).public_key(), wrap);

  auto row = MUST(store::get_crypto_identity(db, kRequestSlot));
  ASSERT_TRUE(row);
  EXPECT_EQ(MUST(wire_json::from_json<messenger_crypto::IdentityPublicKey>(row->public_blob)),
            headers[0].identity);
  // Restored from the stored pickle and not from memory, so the messages below open only if the
  // private prekeys were saved with each renewal.
  DeviceIdentity request = MUST(DeviceIdentity::deserialize(row->private_blob.view()));
  DeviceIdentity sender = DeviceIdentity::create();
  // Plays a sender who holds the given header: it starts a new session from it and returns the
  // first message.
  auto first_message = [&](const messenger_crypto::PrekeyBundle& header) {
    auto session = MUST(messenger_crypto::start_outbound_session(sender, header));
    return MUST(session.try_encrypt(messenger_crypto::PlainMessage("hello")));
  };
  // The prekey of the first header became the previous one at the second call and was dropped at
  // the third, so a message to it is refused. Those to the second and third header still open.
  EXPECT_FALSE(request.accept_inbound_first(first_message(headers[0])));
  EXPECT_EQ(MUST(request.accept_inbound_first(first_message(headers[1]))).plaintext.text(),
            "hello");
  EXPECT_EQ(MUST(request.accept_inbound_first(first_message(headers[2]))).plaintext.text(),
            "hello");
}

TEST_F(OwnKeys, RequestHeaderWithAnUnreadablePickleWritesNothing) {
  MUST(store::put_crypto_identity(db, kRequestSlot, base::as_bytes("{}"),
                                  base::as_bytes("not a pickle"), 1));
  // An unreadable pickle is an error here. For the primary slot, the same pickle beside an empty
  // public blob led to a new identity.
  auto header = ensure_request_identity_header(db);
  ASSERT_FALSE(header);
  EXPECT_EQ(debug(header.error()), "Crypto");
  // The failure leaves no wrap secret behind, and the check below shows that the stored pickle was
  // not replaced.
  EXPECT_EQ(stored_hex(db, "wrap_key:request"), "absent");
  EXPECT_EQ(base::as_text(identity_row(db, kRequestSlot).private_blob.view()), "not a pickle");
}

// Two connections of one profile: while `first` holds an immediate transaction in which it
// made a value, `second` reads nothing, then waits for the write lock; the busy handler commits
// `first` at that moment, so `second` must find the value on its second read.
class CreatedOnceAcrossConnections : public ::testing::Test {
 protected:
  // SQLite calls this on the connection that found the database locked. Zero gives up with a busy
  // error and any other value retries; the second argument, the number of earlier calls, is not
  // needed.
  static int commit_first(void* self, int) {
    auto* test = static_cast<CreatedOnceAcrossConnections*>(self);
    // Without a transaction left to commit a retry could not help, so the handler gives up instead
    // of looping for ever.
    if (!test->first_tx) return 0;
    // It is safe to use `first` in here, because a busy handler must not touch the connection that
    // called it, and that one is `second`.
    MUST(test->first_tx->commit());
    test->committed_while_waiting = true;
    test->first_tx.reset();
    return 1;  // try again
  }

  TempDir dir;
  store::EncryptedDb first = scratch_db(dir);
  store::EncryptedDb second = scratch_db(dir);
  // Declared after the connections, so a transaction still open when a test fails is destroyed
  // before its connection.
  std::optional<store::TxScope> first_tx;
  bool committed_while_waiting = false;
};

TEST_F(CreatedOnceAcrossConnections, EndWithTheValueOfTheFirstWriter) {
  struct Case {
    std::string_view name;
    std::string_view blob;  // where the value lives, or empty for the identity row
    std::function<base::Bytes(store::EncryptedDb&)> make;
  };
  // The cases share one profile but write different rows, so each value is still absent when its
  // turn comes. The profile has no seed: with one, both connections would derive the same blinding
  // key and equality would prove nothing.
  const Case cases[] = {
      {"wrap secret", "wrap_key:primary",
       [](store::EncryptedDb& db) {
         auto secret = MUST(load_or_create_wrap_secret(db, kPrimarySlot));
         return base::Bytes(secret.view().begin(), secret.view().end());
       }},
      {"random blinding key", "blinding_key",
       [](store::EncryptedDb& db) {
         BlindingKey key = MUST(load_or_create_blinding_key(db));
         return base::Bytes(key.view().begin(), key.view().end());
       }},
      {"primary identity", "",
       [](store::EncryptedDb& db) { return MUST(ensure_device_identity(db)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // An immediate transaction takes the write lock at once, so `second` can still read but has to
    // wait before it writes.
    first_tx.emplace(MUST(first.immediate_tx()));
    committed_while_waiting = false;
    base::Bytes made_first = c.make(first);  // inside first's transaction, uncommitted
    // Set after `first` has made its value, so the commit cannot come too early. A connection has
    // one busy handler, and this call replaces whatever was set before.
    sqlite3_busy_handler(second.connection().handle(), &commit_first, this);
    base::Bytes made_second = c.make(second);
    // Shows that `second` really met the lock, so the equality below comes from its second read.
    EXPECT_TRUE(committed_while_waiting);
    EXPECT_EQ(made_second, made_first);
    if (!c.blob.empty()) {
      EXPECT_EQ(stored_hex(first, c.blob), hex_of(made_first));
      EXPECT_EQ(stored_hex(second, c.blob), hex_of(made_first));
    } else {
      // The identity lives in its own table, so its public blob is read from the row there.
      EXPECT_EQ(identity_row(second, kPrimarySlot).public_blob, made_first);
    }
  }
}

}  // namespace
