// The write quorum: each rejection in its order of precedence, and the counting of relays.
#include "relay_receipts/write_quorum.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "blake3/blake3.h"
#include "core_crypto/testing/fixed_keys.h"

namespace {

using namespace relay_receipts;
using core_crypto::signatures::KeyPair;
using core_crypto::testing::filled_key;

// Builds receipts signed with fixed keys and feeds them to WriteQuorum::record(), checking which
// rejection comes back and how accepted relays add up. The binding and the receipts share one
// nonce, mailbox and envelope, so an unmodified receipt from an expected relay is accepted and
// each test departs from that baseline. Rejections are tried in order of precedence: relay key,
// binding, validity, then signature. The counting tests keep one quorum across several calls, so
// the order of their record() calls matters.
const base::Bytes kNonce(24, 0x4e);

EnvelopeBinding binding() { return EnvelopeBinding("mailbox-7", "env-1", kNonce); }

// The key and signature fields start empty and signed_with() fills them in. Stored at 100 and
// expiring at 200, the receipt has a valid lifetime.
StorageReceiptV1 receipt_from(const KeyPair& key) {
  auto hash = blake3::hash(kNonce);
  return StorageReceiptV1{{}, "env-1", "mailbox-7", {hash.begin(), hash.end()}, 100, 200, {}}
      .signed_with(key);
}

std::vector<RelayKey> keys_of(std::initializer_list<uint8_t> relays) {
  std::vector<RelayKey> out;
  for (uint8_t n : relays) out.push_back(filled_key(n).public_key_bytes());
  return out;
}

// The other tests compute the hash with the same library on both sides, so only this fixed digest
// would expose a wrong hash.
TEST(EnvelopeBinding, HashesTheNonce) {
  auto b = binding();
  EXPECT_EQ(b.mailbox_id, "mailbox-7");
  EXPECT_EQ(b.envelope_id, "env-1");
  // b3sum of 24 bytes 0x4e.
  EXPECT_EQ(base::to_hex(b.nonce_blake3),
            "f445b56fb31f108986e1558011ab5d3a2b32a4d73885f01e1d0a730009536d34");
}

TEST(WriteQuorum, RefusesEachKindInOrder) {
  // Relay 1 and 2 are expected; relay 9 is not.
  auto resign = [](StorageReceiptV1 r, uint8_t by) { return r.signed_with(filled_key(by)); };
  // Takes the receipt by value, so `good` stays intact for the later cases. The signature is left
  // as it was and no longer fits a changed field.
  auto with = [](StorageReceiptV1 r, auto change) {
    change(r);
    return r;
  };
  auto good = receipt_from(filled_key(1));
  struct Case {
    const char* name;
    StorageReceiptV1 receipt;
    ReceiptRejection expected;
  };
  // Near misses matter here: "env-10" begins with "env-1", and the 33-byte hash begins with the
  // right 32 bytes, so a prefix comparison would wrongly accept both. Expiry must be strictly
  // later than storage: 100 against 100 is refused. The unsigned case, 99 against 100, shows
  // validity being judged before the signature.
  const Case kCases[] = {
      // A 31-byte key wins before every other fault the receipt carries.
      {"key of 31 bytes",
       with(good,
            [](auto& r) {
              r.relay_pubkey.pop_back();
              r.mailbox_id = "other";
              r.expires_at = 0;
            }),
       ReceiptRejection::UnexpectedRelay},
      {"relay not expected", receipt_from(filled_key(9)), ReceiptRejection::UnexpectedRelay},
      {"other mailbox", resign(with(good, [](auto& r) { r.mailbox_id = "mailbox-8"; }), 1),
       ReceiptRejection::BindingMismatch},
      {"other envelope", resign(with(good, [](auto& r) { r.envelope_id = "env-10"; }), 1),
       ReceiptRejection::BindingMismatch},
      {"other nonce hash", resign(with(good, [](auto& r) { r.nonce_blake3[0] ^= 1; }), 1),
       ReceiptRejection::BindingMismatch},
      {"nonce hash of 33 bytes",
       resign(with(good, [](auto& r) { r.nonce_blake3.push_back(0); }), 1),
       ReceiptRejection::BindingMismatch},
      {"expiry equal to storage",
       resign(with(good, [](auto& r) { r.expires_at = r.stored_at; }), 1),
       ReceiptRejection::BadValidity},
      {"expiry before storage, unsigned",
       with(good, [](auto& r) { r.expires_at = r.stored_at - 1; }), ReceiptRejection::BadValidity},
      {"signed by relay 2, naming relay 1",
       with(receipt_from(filled_key(2)),
            [](auto& r) {
              // The key is swapped after signing, so the receipt names an expected relay whose key
              // did not make the signature.
              auto key = filled_key(1).public_key_bytes();
              r.relay_pubkey.assign(key.begin(), key.end());
            }),
       ReceiptRejection::BadSignature},
      {"damaged signature", with(good, [](auto& r) { r.sig[63] ^= 0x10; }),
       ReceiptRejection::BadSignature},
      {"signature of 63 bytes", with(good, [](auto& r) { r.sig.pop_back(); }),
       ReceiptRejection::BadSignature},
  };
  for (const auto& c : kCases) {
    // A fresh quorum for each case keeps one outcome from influencing the next.
    WriteQuorum quorum(keys_of({1, 2}), binding());
    auto result = quorum.record(c.receipt);
    // Must stop the test here, because error() on a success aborts the whole program.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << display(result.error());
    EXPECT_TRUE(quorum.accepted().empty()) << c.name;
  }
}

TEST(WriteQuorum, RelayKeyThatIsNoCurvePoint) {
  // y = 2 decodes to no point; the key is expected, so the refusal is the signature's.
  std::array<uint8_t, 32> not_a_point{2};
  std::vector<RelayKey> expected{not_a_point};
  WriteQuorum quorum(expected, binding());
  auto receipt = receipt_from(filled_key(1));
  // Replaced after signing, since no private key belongs to these bytes.
  receipt.relay_pubkey.assign(not_a_point.begin(), not_a_point.end());
  EXPECT_EQ(quorum.record(receipt).error(), ReceiptRejection::BadSignature);
  // Refused again the next time: only keys that decode are kept decoded.
  WriteQuorum again(expected, binding());
  EXPECT_EQ(again.record(receipt).error(), ReceiptRejection::BadSignature);
}

// Only the order of the two times counts: -50 comes before -10, so negative values pass.
TEST(WriteQuorum, NegativeStorageTimePassesValidity) {
  auto hash = blake3::hash(kNonce);
  auto receipt =
      StorageReceiptV1{{}, "env-1", "mailbox-7", {hash.begin(), hash.end()}, -50, -10, {}}
          .signed_with(filled_key(1));
  WriteQuorum quorum(keys_of({1}), binding());
  EXPECT_TRUE(quorum.record(receipt).has_value());
}

TEST(WriteQuorum, CountsDistinctExpectedRelays) {
  // Relay 2 is listed twice but counts once, so six keys give five expected relays, of which four
  // are required.
  WriteQuorum quorum(keys_of({1, 2, 3, 4, 5, 2}), binding());
  EXPECT_EQ(quorum.expected().size(), 5u);
  EXPECT_EQ(quorum.required(), 4u);

  auto first = quorum.record(receipt_from(filled_key(1)));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, filled_key(1).public_key_bytes());
  // A repeated relay is refused and leaves the count at 1.
  EXPECT_EQ(quorum.record(receipt_from(filled_key(1))).error(), ReceiptRejection::DuplicateRelay);
  EXPECT_EQ(quorum.accepted().size(), 1u);

  for (uint8_t n : {2, 3}) ASSERT_TRUE(quorum.record(receipt_from(filled_key(n))).has_value());
  EXPECT_EQ(quorum.accepted().size(), 3u);
  EXPECT_FALSE(quorum.met());
  EXPECT_EQ(quorum.record(receipt_from(filled_key(9))).error(), ReceiptRejection::UnexpectedRelay);
  // The fourth distinct relay meets the quorum; the refused relay 9 added nothing.
  ASSERT_TRUE(quorum.record(receipt_from(filled_key(5))).has_value());
  EXPECT_TRUE(quorum.met());
  // Receipts are still accepted and counted after the quorum is met.
  ASSERT_TRUE(quorum.record(receipt_from(filled_key(4))).has_value());
  EXPECT_EQ(quorum.accepted().size(), 5u);
}

// Even with every expected relay accepted, three are too few for met().
TEST(WriteQuorum, ThreeExpectedRelaysNeverMeetIt) {
  WriteQuorum quorum(keys_of({1, 2, 3}), binding());
  for (uint8_t n : {1, 2, 3}) ASSERT_TRUE(quorum.record(receipt_from(filled_key(n))).has_value());
  EXPECT_EQ(quorum.accepted().size(), 3u);
  EXPECT_FALSE(quorum.met());
}

}  // namespace
