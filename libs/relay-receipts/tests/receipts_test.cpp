// Receipt records: canonical bytes and signatures against frozen answers, verification, the
// blob check and the JSON forms.
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "relay_receipts/blob_receipt.h"
#include "relay_receipts/storage_receipt.h"

namespace {

using namespace relay_receipts;
using core_crypto::signatures::KeyPair;
using core_crypto::signatures::PublicKey;

using base::testing::hex;
using base::testing::fixed;

// The relay keys are the secrets of RFC 8032 section 7.1, tests 1 and 2.
KeyPair relay_a() {
  return KeyPair::from_bytes(
      fixed<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
}
KeyPair relay_b() {
  return KeyPair::from_bytes(
      fixed<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
}

// Expected bytes frozen from Python (struct, b3sum over the nonce 00..17, cryptography's
// Ed25519 over label | 01 | purpose | canonical bytes).
constexpr std::string_view kNonceBlake3 =
    "0b3ab94011d18786d51ed60c6b3fa6ce1b10b14d66d594836b2cc38451f7a8d6";
// The layout of unsigned_storage() once signed by relay_a(): 4 + 32 bytes for the key, 4 + 5 for
// "env-1", 4 + 9 for "mailbox-7", 4 + 32 for the nonce hash and 8 for each time, 110 bytes in all.
constexpr std::string_view kStorageCanonical =
    "00000020d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00000005656e762d"
    "31000000096d61696c626f782d37000000200b3ab94011d18786d51ed60c6b3fa6ce1b10b14d66d594836b2c"
    "c38451f7a8d6000000006553f10000000000655d2b80";
// Ed25519 signatures are deterministic, so the same key and message can be held to one frozen
// answer.
constexpr std::string_view kStorageSig =
    "4754c4abaa674b3a234f59a33f23f1a7228fe7dd0bf5c29ee3a32caaaca22ce2ad1de925d74317fa2fd7e78b"
    "1d931f86d12e5465e808b7adabeb194be1690700";
// The size and both times take 8 bytes each without a length prefix. The run of sixteen f digits
// is the stored_at of -1.
constexpr std::string_view kBlobCanonical =
    "00000020d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00000008626c6f62"
    "2d61626300000000075bcd15ffffffffffffffff00000000655d2b80";
constexpr std::string_view kBlobSig =
    "853e75ef1e23f0808a47cbbf4b9dfd6e4613256cd993273ef9ba03c5d74ef1ba446289398c1b1d3740a381d4"
    "4f809c2a8ab8d5f633ba98d03b082b8726432803";
// Byte strings are written as arrays of decimal numbers, and the members follow the order of the
// calls in fields(). Reordering those calls would break this text.
constexpr std::string_view kStorageJson =
    R"({"relay_pubkey":[215,90,152,1,130,177,10,183,213,75,254,211,201,100,7,58,14,225,114,243,)"
    R"(218,166,35,37,175,2,26,104,247,7,81,26],"envelope_id":"env-1","mailbox_id":"mailbox-7",)"
    R"("nonce_blake3":[11,58,185,64,17,209,135,134,213,30,214,12,107,63,166,206,27,16,177,77,102,)"
    R"(213,148,131,107,44,195,132,81,247,168,214],"stored_at":1700000000,"expires_at":1700604800,)"
    R"("sig":[71,84,196,171,170,103,75,58,35,79,89,163,63,35,241,167,34,143,231,221,11,245,194,)"
    R"(158,227,163,44,170,172,162,44,226,173,29,233,37,215,67,23,250,47,215,231,139,29,147,31,)"
    R"(134,209,46,84,101,232,8,183,173,171,235,25,75,225,105,7,0]})";

// The values follow the declaration order of the struct's fields. The key and signature stay empty
// until signed_with() fills them in. The two times lie 604800 seconds, or seven days, apart.
StorageReceiptV1 unsigned_storage() {
  return {{}, "env-1", "mailbox-7", hex(kNonceBlake3), 1700000000, 1700604800, {}};
}
// The negative stored_at makes the tests cover the conversion of a signed time to unsigned bytes,
// and its plain form in JSON.
BlobReceiptV1 unsigned_blob() { return {{}, "blob-abc", 123456789, -1, 1700604800, {}}; }

TEST(StorageReceipt, CanonicalBytesAndSignatureMatchFrozenAnswers) {
  auto receipt = unsigned_storage().signed_with(relay_a());
  EXPECT_EQ(base::to_hex(receipt.relay_pubkey),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(base::to_hex(receipt.canonical_bytes()), kStorageCanonical);
  EXPECT_EQ(base::to_hex(receipt.sig), kStorageSig);
  EXPECT_TRUE(receipt.verify(relay_a().public_key()));
  // Signing again replaces the signature rather than covering it.
  EXPECT_EQ(receipt.signed_with(relay_a()), receipt);
}

TEST(StorageReceipt, CanonicalLengthOfShortIds) {
  // 36 bytes for the key, 6 for each two-letter id, 36 for the hash and 16 for the times add up to
  // 100. The signature is empty and would not count anyway.
  StorageReceiptV1 receipt{base::Bytes(32, 1), "e1", "m1", base::Bytes(32, 2), 1, 2, {}};
  EXPECT_EQ(receipt.canonical_bytes().size(), 100u);
}

TEST(StorageReceipt, VerifyRefusals) {
  const auto good = unsigned_storage().signed_with(relay_a());
  struct Case {
    const char* name;
    void (*damage)(StorageReceiptV1&);
  };
  // Each entry breaks one thing in a receipt that is otherwise good. The key and signature-length
  // cases stop at the comparisons in verify_canonical. The changed ids, hash and times alter the
  // canonical bytes, so the old signature no longer fits them.
  const Case kCases[] = {
      {"other key named", [](StorageReceiptV1& r) { r.relay_pubkey[0] ^= 1; }},
      {"key of 31 bytes", [](StorageReceiptV1& r) { r.relay_pubkey.pop_back(); }},
      {"signature of 63 bytes", [](StorageReceiptV1& r) { r.sig.pop_back(); }},
      {"signature of 65 bytes", [](StorageReceiptV1& r) { r.sig.push_back(0); }},
      {"damaged signature", [](StorageReceiptV1& r) { r.sig[10] ^= 1; }},
      {"other envelope", [](StorageReceiptV1& r) { r.envelope_id = "env-2"; }},
      {"other mailbox", [](StorageReceiptV1& r) { r.mailbox_id = "mailbox-8"; }},
      {"other nonce hash", [](StorageReceiptV1& r) { r.nonce_blake3[31] ^= 1; }},
      {"later expiry", [](StorageReceiptV1& r) { r.expires_at += 1; }},
      {"earlier storage", [](StorageReceiptV1& r) { r.stored_at -= 1; }},
  };
  for (const auto& c : kCases) {
    // A fresh copy for each case keeps the damage of one from carrying over into the next.
    auto receipt = good;
    c.damage(receipt);
    EXPECT_FALSE(receipt.verify(relay_a().public_key())) << c.name;
  }
  // The receipt is intact here, but it names relay_a's key, which must equal the key passed in.
  EXPECT_FALSE(good.verify(relay_b().public_key()));
}

TEST(StorageReceipt, BlobSignatureDoesNotPassAsStorageSignature) {
  // The same canonical bytes under the other domain must not verify.
  auto storage = unsigned_storage().signed_with(relay_a());
  // Signed directly rather than through signed_with(), which would apply the storage purpose.
  auto sig =
      relay_a().sign(base::as_bytes(core_crypto::signatures::kBlobReceipt.label),
                     core_crypto::signatures::kVersion,
                     core_crypto::signatures::kBlobReceipt.purpose, storage.canonical_bytes());
  storage.sig.assign(sig.to_bytes().begin(), sig.to_bytes().end());
  // The named key and the 64-byte length still match, so the refusal has to come from the label
  // and purpose.
  EXPECT_FALSE(storage.verify(relay_a().public_key()));
}

TEST(BlobReceipt, CanonicalBytesAndSignatureMatchFrozenAnswers) {
  auto receipt = unsigned_blob().signed_with(relay_a());
  EXPECT_EQ(base::to_hex(receipt.canonical_bytes()), kBlobCanonical);
  EXPECT_EQ(base::to_hex(receipt.sig), kBlobSig);
  EXPECT_TRUE(receipt.verify(relay_a().public_key()));
  EXPECT_FALSE(receipt.verify(relay_b().public_key()));
}

TEST(BlobReceipt, CheckRefusesEachKind) {
  const auto pinned = relay_a().public_key_bytes();
  const auto good = unsigned_blob().signed_with(relay_a());
  // The unchanged receipt passes first, which ties each refusal below to what its case changes.
  ASSERT_TRUE(good.check(pinned, "blob-abc", 123456789).has_value());

  // A key that is no curve point: y = 2 has no x on the curve.
  auto not_a_point = fixed<32>("0200000000000000000000000000000000000000000000000000000000000000");
  // Confirms that the key fails to decode, as the last case depends on that to reach BadSignature.
  ASSERT_FALSE(PublicKey::from_bytes(not_a_point).has_value());

  struct Case {
    const char* name;
    BlobReceiptV1 receipt;
    std::array<uint8_t, 32> pinned;
    std::string blob_id;
    uint64_t size;
    BlobReceiptRejection expected;
  };
  // Returns a changed copy of the good receipt without signing it again, so a change to a covered
  // field also spoils the signature.
  auto with = [&](auto change) {
    auto r = good;
    change(r);
    return r;
  };
  // Some cases would fail several tests, and so pin the order of check(). The 31-byte key comes
  // with a wrong blob id and size yet gives WrongRelay. The equal times also invalidate the
  // signature, but BadValidity is found first.
  const Case kCases[] = {
      {"key of 31 bytes", with([](BlobReceiptV1& r) { r.relay_pubkey.pop_back(); }), pinned,
       "other", 1, BlobReceiptRejection::WrongRelay},
      {"other relay pinned", good, relay_b().public_key_bytes(), "blob-abc", 123456789,
       BlobReceiptRejection::WrongRelay},
      {"other blob", good, pinned, "blob-abd", 123456789, BlobReceiptRejection::BlobMismatch},
      {"blob id prefix", good, pinned, "blob-ab", 123456789, BlobReceiptRejection::BlobMismatch},
      {"other size", good, pinned, "blob-abc", 123456788, BlobReceiptRejection::SizeMismatch},
      {"expiry equal to storage", with([](BlobReceiptV1& r) { r.expires_at = r.stored_at; }),
       pinned, "blob-abc", 123456789, BlobReceiptRejection::BadValidity},
      {"damaged signature", with([](BlobReceiptV1& r) { r.sig[0] ^= 1; }), pinned, "blob-abc",
       123456789, BlobReceiptRejection::BadSignature},
      {"signature of 0 bytes", with([](BlobReceiptV1& r) { r.sig.clear(); }), pinned, "blob-abc",
       123456789, BlobReceiptRejection::BadSignature},
      {"pinned key no curve point", with([&](BlobReceiptV1& r) {
         // The receipt must name the same bad key as the pin; otherwise check() would stop at
         // WrongRelay before trying to decode it.
         r.relay_pubkey.assign(not_a_point.begin(), not_a_point.end());
       }),
       not_a_point, "blob-abc", 123456789, BlobReceiptRejection::BadSignature},
  };
  for (const auto& c : kCases) {
    auto result = c.receipt.check(c.pinned, c.blob_id, c.size);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name << ": " << display(result.error());
  }
}

TEST(ReceiptJson, WritesFieldsInOrderAndReadsThemBack) {
  auto receipt = unsigned_storage().signed_with(relay_a());
  EXPECT_EQ(wire_json::to_json(receipt), kStorageJson);
  auto back = wire_json::from_json<StorageReceiptV1>(kStorageJson);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, receipt);

  auto blob = unsigned_blob().signed_with(relay_a());
  auto blob_back = wire_json::from_json<BlobReceiptV1>(wire_json::to_json(blob));
  ASSERT_TRUE(blob_back.has_value()) << display(blob_back.error());
  EXPECT_EQ(*blob_back, blob);
  // In JSON the time keeps its sign, unlike in the canonical bytes, where -1 becomes the largest
  // unsigned value.
  EXPECT_NE(wire_json::to_json(blob).find(R"("size_bytes":123456789,"stored_at":-1,)"),
            std::string::npos);
}

TEST(ReceiptJson, ReadingRules) {
  const std::string json(kStorageJson);
  auto receipt = unsigned_storage().signed_with(relay_a());
  // Changes only the first occurrence. The searched text must be present: find() would otherwise
  // return npos, and std::string::replace throws out_of_range for that position.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = json;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Runs from the comma before "sig" to the closing brace of the object, since "sig" is the last
  // member.
  const std::string sig_field = json.substr(json.find(R"(,"sig":)"));
  // Cutting at the same comma and adding a brace leaves a well-formed object that lacks one
  // member.
  const std::string without_sig = json.substr(0, json.find(R"(,"sig":)")) + "}";
  // Unknown members are skipped, even nested ones, and order is free, but a missing or repeated
  // member is refused. The reordered text drops the comma and brace around the "sig" member and
  // puts it ahead of the rest. Values are not converted: base64 text for a key, 256 for a byte and
  // a quoted time are each refused.
  const Case kCases[] = {
      {"extra field", replace(R"({"relay_pubkey")", R"({"zz":{"a":[1]},"relay_pubkey")"), true},
      {"fields reordered",
       "{" + sig_field.substr(1, sig_field.size() - 2) + "," + without_sig.substr(1), true},
      {"missing sig", without_sig, false},
      {"repeated field", replace(R"("stored_at")", R"("mailbox_id":"x","stored_at")"), false},
      {"key as base64 text",
       replace(json.substr(json.find('['), json.find(']') - json.find('[') + 1),
               R"("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")"),
       false},
      {"byte above 255", replace("[215,", "[256,"), false},
      {"time as text", replace("1700000000", R"("1700000000")"), false},
  };
  for (const auto& c : kCases) {
    auto read = wire_json::from_json<StorageReceiptV1>(c.text);
    EXPECT_EQ(read.has_value(), c.accepted) << c.name << ": " << c.text;
    if (read.has_value()) {
      // An accepted text must also give the same receipt, which shows that the extra member and
      // the new order left no trace.
      EXPECT_EQ(*read, receipt) << c.name;
    }
  }
}

TEST(ReceiptJson, ArrayFormAndEnqueueResponse) {
  auto receipt = unsigned_storage().signed_with(relay_a());
  // Holds the object form, with member names; the response texts below embed it.
  std::string array_form = wire_json::to_json(receipt);
  // The same receipt as a bare list of values. With no names to go by, each value is matched by
  // its position, so the order must be that of fields().
  std::string values = "[" + wire_json::to_json(receipt.relay_pubkey) + R"(,"env-1","mailbox-7",)" +
                       wire_json::to_json(receipt.nonce_blake3) + ",1700000000,1700604800," +
                       wire_json::to_json(receipt.sig) + "]";
  auto from_array = wire_json::from_json<StorageReceiptV1>(values);
  ASSERT_TRUE(from_array.has_value()) << display(from_array.error());
  EXPECT_EQ(*from_array, receipt);

  // Stored differs from the member's default, AcceptedByRelay, so the round trip fails if the
  // status is not actually read.
  EnqueueResponseV2 response{"env-1", messenger_relay_protocol::EnvelopeStatus::Stored, receipt};
  auto text = wire_json::to_json(response);
  EXPECT_EQ(text, R"({"envelope_id":"env-1","status":"Stored","receipt":)" + array_form + "}");
  auto back = wire_json::from_json<EnqueueResponseV2>(text);
  ASSERT_TRUE(back.has_value()) << display(back.error());
  EXPECT_EQ(*back, response);
  // Status names are case-sensitive: "stored" is refused where "Stored" was read back above.
  EXPECT_FALSE(wire_json::from_json<EnqueueResponseV2>(
                   R"({"envelope_id":"env-1","status":"stored","receipt":)" + array_form + "}")
                   .has_value());
  // The receipt has no fallback: a response without it is refused rather than read with an empty
  // one.
  EXPECT_FALSE(
      wire_json::from_json<EnqueueResponseV2>(R"({"envelope_id":"env-1","status":"Stored"})")
          .has_value());
}

}  // namespace
