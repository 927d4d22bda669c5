/*
 * Pins the byte layout and the signature check of SignedCheckpoint to values made by an outside
 * signer. signed_checkpoint() rebuilds the record the frozen signature belongs to; one test
 * compares its encoding, the other alters the inputs case by case and compares the answer of
 * verify with the expected one. Both rest on the same frozen fields, so a change to the encoding
 * needs a new signature as well as new canonical bytes.
 */
#include "messenger_registration/checkpoint.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/encoding.h"

namespace messenger_registration::checkpoint {
namespace {

// Key from the seed 07 x 32, canonical bytes and signature made with Python `cryptography`
// (Ed25519 over "tavrin-msg:v1:chain-checkpoint" || 01 || 14 || canonical bytes).
constexpr std::string_view kReleaseKey =
    "ea4a6c63e29c520abef5507b132ec5f9954776aebebe7b92421eea691446d22c";
constexpr std::string_view kSignature =
    "46566410f275801c3ea624c37119c1388a355c92aa7a41a2802c155d1b0ed00c"
    "0e0303d87b95b6a4abef719314bef24d1d86b9cb6d50fe82f81d8d60b553e90e";
// Layout: 4-byte big-endian label length, label, 32-byte genesis, 8-byte height, 32-byte block
// hash, 8-byte extra. Height 1000 appears as 00000000000003e8, and counting_from(100) runs from 64
// to 83.
constexpr std::string_view kCanonical =
    "00000007746573746e6574000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "00000000000003e86465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283"
    "0102030405060708";

std::array<uint8_t, 32> counting_from(uint8_t first) {
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) out[i] = uint8_t(first + i);
  return out;
}

SignedCheckpoint signed_checkpoint() {
  return {.network = base::Bytes{'t', 'e', 's', 't', 'n', 'e', 't'},
          .signature = base::from_hex(kSignature).value(),
          .genesis = counting_from(0),
          .height = 1'000,
          .block_hash = counting_from(100),
          .extra = 0x0102030405060708};
}

TEST(SignedCheckpoint, CanonicalBytes) {
  auto bytes = signed_checkpoint().canonical_bytes();
  // 84 fixed bytes (4 + 32 + 8 + 32 + 8) plus the 7 bytes of the label.
  EXPECT_EQ(bytes.size(), 84u + 7u);
  EXPECT_EQ(base::to_hex(bytes), kCanonical);
}

TEST(SignedCheckpoint, VerifyRefusals) {
  auto key_bytes = base::from_hex(kReleaseKey).value();
  std::array<uint8_t, 32> key{};
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  const base::Bytes label{'t', 'e', 's', 't', 'n', 'e', 't'};
  struct Case {
    const char* name;
    std::function<void(SignedCheckpoint&, base::Bytes& expected_label)> change;
    bool holds;
  } cases[] = {
      {"as signed", [](SignedCheckpoint&, base::Bytes&) {}, true},
      {"label in another case", [](SignedCheckpoint&, base::Bytes& l) { l[0] = 'T'; }, false},
      {"checkpoint label in another case",
       [](SignedCheckpoint& c, base::Bytes& l) {
         // Both labels change alike, so comparing them finds no difference; the refusal has to
         // come from the signature, which covers the label.
         c.network[0] = 'T';
         l[0] = 'T';
       },
       false},
      {"label one byte longer", [](SignedCheckpoint&, base::Bytes& l) { l.push_back(0); }, false},
      {"another genesis", [](SignedCheckpoint& c, base::Bytes&) { c.genesis[31] ^= 1; }, false},
      {"signature 63 bytes", [](SignedCheckpoint& c, base::Bytes&) { c.signature.pop_back(); },
       false},
      {"signature 65 bytes", [](SignedCheckpoint& c, base::Bytes&) { c.signature.push_back(0); },
       false},
      {"one signature bit", [](SignedCheckpoint& c, base::Bytes&) { c.signature[10] ^= 0x04; },
       false},
      {"one height bit", [](SignedCheckpoint& c, base::Bytes&) { c.height ^= 1; }, false},
      {"one extra bit", [](SignedCheckpoint& c, base::Bytes&) { c.extra ^= 1u << 20; }, false},
      {"one block hash bit", [](SignedCheckpoint& c, base::Bytes&) { c.block_hash[0] ^= 0x80; },
       false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh record and label, so a change can't carry over into the next
    // case.
    SignedCheckpoint checkpoint = signed_checkpoint();
    base::Bytes expected_label = label;
    c.change(checkpoint, expected_label);
    EXPECT_EQ(checkpoint.verify(key, expected_label, counting_from(0)), c.holds) << c.name;
  }
  std::array<uint8_t, 32> other_key = key;
  // The record stays as signed here; one flipped key bit alone must lead to refusal.
  other_key[0] ^= 1;
  EXPECT_FALSE(signed_checkpoint().verify(other_key, label, counting_from(0)));
}

}  // namespace
}  // namespace messenger_registration::checkpoint
