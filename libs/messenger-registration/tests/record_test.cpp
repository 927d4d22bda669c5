#include "messenger_registration/record.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_registration/registration_flow.h"

namespace {

namespace record = messenger_registration::record;
namespace flow = messenger_registration::flow;
using record::OnchainRecord;
using record::OpenBundle;
using record::RequestCard;
using record::TombstoneAuth;

// Frozen from Python's cryptography and b3sum: identity key seed 32 x 21, salt 32 x 22; the open
// bundle with prekey bundle "pk" and relay descriptor "rd", the card with request mailbox "mbx"
// and request prekey "rpk", and the tombstone of target 32 x 33.
constexpr const char* kIdentityPublic =
    "884b8857f4eaa1613c61504db34d4beaf346517a0e31de3cddd4d9b4201d9d0b";
constexpr const char* kBundleCanonical =
    "00010000000020884b8857f4eaa1613c61504db34d4beaf346517a0e31de3cddd4d9b4201d9d0b000000202222"
    "22222222222222222222222222222222222222222222222222222222222200000002706b000000027264";
constexpr const char* kBundleSig =
    "90070308b953adf0f8865587ee7ff5685ee3b2b6f393f3c2ccf48e0f02af8d6948490cf774c327351fbd915290"
    "648f2e720707a566d7b76a123c5538035d8809";
constexpr const char* kBundleHash =
    "7aa8739bb7e2cfd004330835e91a446c08e0c4bb5a419bc95c708a40151e4cb9";
constexpr const char* kOpenRecord =
    "54524547010001ab55342f933d3734d5e8d6718bb2d40df2373a28506046a03edf568b475508367aa8739bb7e2"
    "cfd004330835e91a446c08e0c4bb5a419bc95c708a40151e4cb9";
constexpr const char* kCardSig =
    "8c1120de11a7ea63e55be73f14d314a43028a980e39969177ec6df2813a006dcab0e08177dd698e24950e500c6"
    "b832aadeddce165c10672cbbeceafc78ac7e0b";
constexpr const char* kCardHash =
    "720cc4c3ddc82dec8ec535b353a11b2df94ae1dde5f3154f0240485d58a59396";
constexpr const char* kPrivateRecord =
    "545245470200016c172a73464b2a3c854e242920c681032fac111884aa80ea082dcf872d51f79601720cc4c3dd"
    "c82dec8ec535b353a11b2df94ae1dde5f3154f0240485d58a59396";
constexpr const char* kTombstoneCanonical =
    "0001333333333333333333333333333333333333333333333333333333333333333300000020884b8857f4eaa1"
    "613c61504db34d4beaf346517a0e31de3cddd4d9b4201d9d0b";
constexpr const char* kTombstoneSig =
    "a887e7e6ef27c49ae549b5c965607e4b4ff6e98da1a7512b9dd9794bc0c7cb15e1809af7be9397e41765e7bf2e"
    "64c1e1bcb4b8c845e2605c5bf09fcffd33990d";
constexpr const char* kTombstoneScript =
    "6a4c87545245470300013333333333333333333333333333333333333333333333333333333333333333884b88"
    "57f4eaa1613c61504db34d4beaf346517a0e31de3cddd4d9b4201d9d0ba887e7e6ef27c49ae549b5c965607e4b"
    "4ff6e98da1a7512b9dd9794bc0c7cb15e1809af7be9397e41765e7bf2e64c1e1bcb4b8c845e2605c5bf09fcffd"
    "33990d";

core_crypto::signatures::KeyPair identity() { return core_crypto::testing::filled_key(0x21); }

const base::Bytes kSalt(32, 0x22);

using base::testing::filled;

using base::testing::hex;

flow::OpenPrepared prepared_open() {
  return flow::prepare_open(identity(), kSalt, base::as_bytes("pk"), base::as_bytes("rd"), 123,
                            "testnet")
      .value();
}

flow::PrivateCardPrepared prepared_card() {
  return flow::prepare_private_card(identity(), kSalt, 456, "ttav-closed", base::as_bytes("mbx"),
                                    base::as_bytes("rpk"))
      .value();
}

TEST(RegistrationRecord, PreparedLayersMatchAnIndependentSigner) {
  auto open = prepared_open();
  EXPECT_EQ(base::to_hex(open.bundle.canonical_bytes()), kBundleCanonical);
  EXPECT_EQ(base::to_hex(open.bundle.identity_sig), kBundleSig);
  EXPECT_EQ(base::to_hex(open.bundle.bundle_hash()), kBundleHash);
  EXPECT_EQ(base::to_hex(open.record.encode()), kOpenRecord);
  EXPECT_EQ(open.intent, (messenger_registration::handoff::RegistrationIntent{
                             "open", hex(kOpenRecord), "testnet", "Register Open Layer", 123, 1}));
  EXPECT_TRUE(open.bundle.verify_and_bind(open.record));
  EXPECT_EQ(wire_json::from_json<OpenBundle>(wire_json::to_json(open.bundle)).value(), open.bundle);

  auto card = prepared_card();
  EXPECT_EQ(base::to_hex(card.card.identity_sig), kCardSig);
  EXPECT_EQ(base::to_hex(card.card.card_hash()), kCardHash);
  EXPECT_EQ(base::to_hex(card.record.encode()), kPrivateRecord);
  EXPECT_EQ(card.intent,
            (messenger_registration::handoff::RegistrationIntent{
                "private", hex(kPrivateRecord), "ttav-closed", "Register Private Layer", 456, 1}));
  EXPECT_TRUE(card.card.verify_and_bind(card.record));

  auto script = record::signed_tombstone_script(identity(), filled(0x33));
  EXPECT_EQ(base::to_hex(script), kTombstoneScript);
  EXPECT_EQ(script.size(), 138u);
  TombstoneAuth auth{hex(kIdentityPublic), {}, filled(0x33), 1};
  EXPECT_EQ(base::to_hex(auth.canonical_bytes()), kTombstoneCanonical);
  EXPECT_EQ(auth.canonical_bytes().size(), 70u);
  auth.sign(identity());
  EXPECT_EQ(base::to_hex(auth.sig), kTombstoneSig);
}

TEST(RegistrationRecord, DecodeAcceptsOnlyTheExactLayouts) {
  auto open = hex(kOpenRecord);
  auto with_card = hex(kPrivateRecord);
  base::Bytes without_card(with_card.begin(), with_card.begin() + 40);
  without_card[39] = 0;
  auto tombstone_script = hex(kTombstoneScript);
  base::Bytes signed_tombstone(tombstone_script.begin() + 3, tombstone_script.end());
  base::Bytes tombstone(signed_tombstone.begin(), signed_tombstone.begin() + 39);
  auto plus = [](base::Bytes bytes, uint8_t extra = 0) {
    bytes.push_back(extra);
    return bytes;
  };
  auto with = [](base::Bytes bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
  };
  struct Case {
    const char* name;
    base::Bytes bytes;
    bool decodes;
  };
  const Case cases[] = {
      {"open, 71", open, true},
      {"open, 72", plus(open), false},
      {"open, 70", base::Bytes(open.begin(), open.end() - 1), false},
      {"private with card, 72", with_card, true},
      {"private with card, 73", plus(with_card), false},
      {"private without card, 40", without_card, true},
      {"private without card, 41", plus(without_card), false},
      {"private, 72 with flag 0", with(with_card, 39, 0), false},
      {"private, 40 with flag 1", with(without_card, 39, 1), false},
      {"private, flag 2", with(with_card, 39, 2), false},
      {"tombstone, 39", tombstone, true},
      {"tombstone, 40", plus(tombstone), false},
      {"signed tombstone, 135", signed_tombstone, true},
      {"signed tombstone, 136", plus(signed_tombstone), false},
      {"tombstone, 71", with(open, 4, 3), false},
      {"version 00 02", with(open, 6, 2), false},
      {"version 01 01", with(open, 5, 1), false},
      {"kind 0", with(tombstone, 4, 0), false},
      {"kind 4", with(tombstone, 4, 4), false},
      {"magic", with(open, 0, 't'), false},
      {"header only", base::Bytes(open.begin(), open.begin() + 7), false},
      {"six bytes", base::Bytes(open.begin(), open.begin() + 6), false},
  };
  for (const auto& c : cases) {
    auto decoded = OnchainRecord::decode(c.bytes);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.name;
    if (decoded) {
      EXPECT_EQ(decoded->encode(), c.bytes) << c.name;
    }
  }
  auto signed_record = OnchainRecord::decode(signed_tombstone).value();
  const auto& st = std::get<OnchainRecord::SignedTombstone>(signed_record.value);
  EXPECT_EQ(st.target, filled(0x33));
  EXPECT_EQ(base::to_hex(st.sig), kTombstoneSig);
  EXPECT_EQ(std::get<OnchainRecord::Private>(OnchainRecord::decode(without_card)->value).card_hash,
            std::nullopt);
}

TEST(RegistrationRecord, MemoCarriesTheRecordAtItsStart) {
  auto signed_tombstone = *record::decode_from_script(hex(kTombstoneScript));
  auto memo = record::memo_encode(signed_tombstone);
  EXPECT_EQ(record::decode_from_memo(memo),
            (OnchainRecord{OnchainRecord::Tombstone{filled(0x33)}}));
  for (const auto& r : {prepared_open().record, prepared_card().record,
                        OnchainRecord{OnchainRecord::Private{filled(1), std::nullopt}}}) {
    auto carried = record::memo_encode(r);
    EXPECT_EQ(record::decode_from_memo(carried), r);
    EXPECT_TRUE(std::all_of(carried.begin() + long(r.encode().size()), carried.end(),
                            [](uint8_t b) { return b == 0; }));
  }
  auto other_kind = record::memo_encode(prepared_open().record);
  other_kind[4] = 9;
  EXPECT_EQ(record::decode_from_memo(other_kind), std::nullopt);
  auto no_magic = record::memo_encode(prepared_open().record);
  no_magic[3] = 'X';
  EXPECT_EQ(record::decode_from_memo(no_magic), std::nullopt);
}

TEST(RegistrationRecord, OpReturnScriptsPushOnce) {
  EXPECT_EQ(record::op_return_script(base::Bytes(75, 7)).size(), 77u);
  EXPECT_EQ(record::op_return_script(base::Bytes(75, 7))[1], 0x4B);
  auto long_push = record::op_return_script(base::Bytes(76, 7));
  EXPECT_EQ(long_push.size(), 79u);
  EXPECT_EQ(base::to_hex(base::ByteView(long_push).first(3)), "6a4c4c");

  auto open = prepared_open().record;
  auto script = record::op_return_script(open.encode());
  EXPECT_EQ(script.size(), 73u);
  auto trailing = script;
  trailing.push_back(0x51);
  EXPECT_EQ(record::decode_from_script(trailing), open);
  auto pushdata2 = script;
  pushdata2[1] = 0x4D;
  struct Case {
    const char* name;
    base::Bytes script;
  };
  const Case refused[] = {
      {"OP_RETURN and OP_PUSHDATA1 only", {0x6A, 0x4C}},
      {"OP_RETURN only", {0x6A}},
      {"OP_PUSHDATA2", pushdata2},
      {"push longer than the script", base::Bytes(script.begin(), script.end() - 1)},
      {"not OP_RETURN", base::Bytes{0x51, 0x47}},
      {"pushed data no record", record::op_return_script(base::Bytes(71, 7))},
  };
  for (const auto& c : refused)
    EXPECT_EQ(record::decode_from_script(c.script), std::nullopt) << c.name;
}

TEST(RegistrationRecord, BundleJsonAndBindingAsSigned) {
  auto bundle = prepared_open().bundle;
  auto text = wire_json::to_json(bundle);
  EXPECT_EQ(text.find("wallet_binding"), std::string::npos);
  auto with_null = text;
  with_null.insert(with_null.find(",\"identity_sig\""), ",\"wallet_binding\":null");
  EXPECT_EQ(wire_json::from_json<OpenBundle>(with_null).value().wallet_binding, std::nullopt);
  auto without_salt = text;
  auto salt_at = without_salt.find("\"salt\"");
  without_salt.erase(salt_at, without_salt.find("\"prekey_bundle\"") - salt_at);
  auto missing = wire_json::from_json<OpenBundle>(without_salt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().detail.find("missing field `salt`"), std::string::npos);

  // 2 + 1 + 36 + 36 + 4 + 4 bytes; an empty wallet binding adds its length.
  OpenBundle empty{1, 0, base::Bytes(32, 1), base::Bytes(32, 2), {}, {}, std::nullopt, {}};
  EXPECT_EQ(empty.canonical_bytes().size(), 83u);
  empty.wallet_binding = base::Bytes{};
  EXPECT_EQ(empty.canonical_bytes().size(), 87u);
  EXPECT_NE(wire_json::to_json(empty).find("\"wallet_binding\":[]"), std::string::npos);

  auto open = prepared_open();
  auto card = prepared_card();
  struct Case {
    const char* name;
    std::function<bool()> binds;
  };
  const Case refused[] = {
      {"bundle against a private record", [&] { return open.bundle.verify_and_bind(card.record); }},
      {"card against a private record without card hash",
       [&] {
         return card.card.verify_and_bind(OnchainRecord{OnchainRecord::Private{
             std::get<OnchainRecord::Private>(card.record.value).commitment, std::nullopt}});
       }},
      {"card against an open record", [&] { return card.card.verify_and_bind(open.record); }},
      {"one signature byte changed, which also changes the hash",
       [&] {
         auto changed = open.bundle;
         changed.identity_sig[5] ^= 1;
         return changed.bundle_hash() != open.bundle.bundle_hash() &&
                changed.verify_and_bind(open.record);
       }},
      {"re-signed with another salt",
       [&] {
         auto changed = open.bundle;
         changed.salt[0] ^= 1;
         changed.sign(identity());
         auto recommitted = open.record;
         std::get<OnchainRecord::Open>(recommitted.value).bundle_hash = changed.bundle_hash();
         return changed.verify_and_bind(recommitted);
       }},
      {"key of 31 bytes",
       [&] {
         auto changed = open.bundle;
         changed.identity_pubkey.pop_back();
         return changed.verify_and_bind(open.record);
       }},
      {"signature of 63 bytes",
       [&] {
         auto changed = card.card;
         changed.identity_sig.pop_back();
         return changed.verify_and_bind(card.record);
       }},
  };
  for (const auto& c : refused) EXPECT_FALSE(c.binds()) << c.name;
}

TEST(RegistrationRecord, TombstoneAuthorisesOnlyItsKeyAndTarget) {
  TombstoneAuth auth{hex(kIdentityPublic), {}, filled(0x33), 1};
  auth.sign(identity());
  auto key = hex(kIdentityPublic);
  EXPECT_TRUE(record::tombstone_authorizes_deactivation(auth, key, filled(0x33)));
  EXPECT_FALSE(record::tombstone_authorizes_deactivation(auth, key, filled(0x34)));
  EXPECT_FALSE(
      record::tombstone_authorizes_deactivation(auth, base::ByteView(key).first(31), filled(0x33)));
  auto tampered = auth;
  tampered.version = 2;
  EXPECT_FALSE(tampered.verify());
  auto short_sig = auth;
  short_sig.sig.pop_back();
  EXPECT_FALSE(short_sig.verify());
}

}  // namespace
