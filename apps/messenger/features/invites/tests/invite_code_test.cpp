// Invite codes: the material of fixed codes against the argon2 command and Python's HKDF, typed
// codes normalised and refused, blobs that must not open, and the sampling rule of drawing.
#include "messenger_app/invites/invite_code.h"

#include <gtest/gtest.h>

#include <map>

#include "base/encoding.h"
#include "core_crypto/aead.h"

namespace messenger_app::invite_code {
namespace {

// `echo -n CODE | argon2 fable:orchid:k4w -id -t 3 -m 16 -p 4 -l 32 -r`, then Python's
// HKDF(SHA256, length=32, salt=None, info=...) over that output.
struct FrozenMaterial {
  std::string_view symbols;
  std::string_view storage_id;
  std::string_view sealing_key;
};
constexpr FrozenMaterial kFrozen[] = {
    {"ABCDEFGH", "5c2215b23cd654be3b419614ec335aeae5e639d206c6555b5d347d8aa8f2f289",
     "7c4870004ed6995c7ece651ec49d58587ab44662451ac8a862ec017453751be4"},
    {"23456789", "ecb63d67493b07db603eebdbef3639ce0010b51834f72e6cfda325396a314b18",
     "18a30da6b1127430d568e4833058b6f383bd08b16d1101395f3a8e728c2f5bad"},
    {"XYZ2345Q", "71b370851d642d8596a6113bc79fd67330e0e45b8f023a6c1f149c00cf400a14",
     "49f0e4259305c203aa0aed21d270776afc042b124278c0256d6a86d49abeeb4e"},
};

TEST(InviteCodeMaterial, FixedCodesGiveTheFrozenIdAndKey) {
  for (const auto& frozen : kFrozen) {
    InviteMaterial material = derive_invite_material(frozen.symbols);
    EXPECT_EQ(material.storage_id, frozen.storage_id) << frozen.symbols;
    EXPECT_EQ(base::to_hex(material.sealing_key.view()), frozen.sealing_key) << frozen.symbols;
  }
}

TEST(InviteCodeMaterial, MintedCodeComesBackFromItsDisplayForm) {
  const base::Bytes payload = base::to_bytes("tavrin:contact#eyJ2IjoxLCJtYngiOiJtIn0");
  MintedInvite minted = mint_invite(payload);
  ASSERT_EQ(minted.code.size(), 9u);
  EXPECT_EQ(minted.code[4], '-');
  auto symbols = normalize_code(minted.code);
  ASSERT_TRUE(symbols.has_value()) << minted.code;
  EXPECT_EQ(display_code(*symbols), minted.code);
  InviteMaterial material = derive_invite_material(*symbols);
  EXPECT_EQ(material.storage_id, minted.storage_id);
  EXPECT_EQ(minted.blob.size(), payload.size() + 40);
  EXPECT_EQ(open_invite(minted.blob, material.sealing_key.view()), payload);

  // Damaged or foreign blobs never open.
  base::Bytes changed = minted.blob;
  changed[30] ^= 0x01;
  const base::Bytes short23(minted.blob.begin(), minted.blob.begin() + 23);
  const base::Bytes nonce_only(minted.blob.begin(), minted.blob.begin() + 24);
  for (const auto& blob : {changed, short23, nonce_only}) {
    EXPECT_EQ(open_invite(blob, material.sealing_key.view()), std::nullopt) << blob.size();
  }
  auto other = base::from_hex_fixed<32>(kFrozen[0].sealing_key);
  EXPECT_EQ(open_invite(minted.blob, *other), std::nullopt);
}

TEST(InviteCodeMaterial, BlobsSealedUnderAnotherAssociatedDataDoNotOpen) {
  InviteMaterial material = derive_invite_material(kFrozen[1].symbols);
  std::array<uint8_t, 24> nonce{};
  auto sealed = core_crypto::aead::encrypt(core_crypto::aead::AeadKey(material.sealing_key.view()),
                                           nonce, base::as_bytes("tavrin-msg:v1:short-card"),
                                           base::as_bytes("payload"));
  base::Bytes blob(nonce.begin(), nonce.end());
  base::append(blob, *sealed);
  EXPECT_EQ(open_invite(blob, material.sealing_key.view()), std::nullopt);
  sealed = core_crypto::aead::encrypt(core_crypto::aead::AeadKey(material.sealing_key.view()),
                                      nonce, base::as_bytes(kInviteAad), base::as_bytes("payload"));
  blob.assign(nonce.begin(), nonce.end());
  base::append(blob, *sealed);
  EXPECT_EQ(open_invite(blob, material.sealing_key.view()), base::to_bytes("payload"));
}

TEST(InviteCodeNormalising, TypedFormsOfOneCode) {
  const std::string_view typed[] = {
      "ABCD-EFGH",   "abcd-efgh",         "ABCD EFGH", "A_B_C_D_E_F_G_H",
      "abcd-efgh\n", "\tAbCd - eFgH\r\n", "ABCDEFGH",
  };
  for (auto text : typed) EXPECT_EQ(normalize_code(text), "ABCDEFGH") << text;
  EXPECT_EQ(normalize_code("uUvV-2345"), "VVVV2345");
}

TEST(InviteCodeNormalising, RefusedTexts) {
  const std::string_view refused[] = {
      "",
      "ABCD-EFG",
      "ABCD-EFGHJ",
      "0BCD-EFGH",
      "OBCD-EFGH",
      "oBCD-EFGH",
      "1BCD-EFGH",
      "IBCD-EFGH",
      "iBCD-EFGH",
      "LBCD-EFGH",
      "lBCD-EFGH",
      "ABCD.EFGH",
      "ＡBCD-EFGH",
      "ABCD\xC2\xA0"
      "EFGH",
      "--------",
  };
  for (auto text : refused) EXPECT_EQ(normalize_code(text), std::nullopt) << text;
}

TEST(InviteCodeDrawing, BytesFromTheTopOfTheRangeAreDiscarded) {
  // 240 to 255 are dropped, so that 8 full rounds of 0..29 fit the byte range evenly.
  const uint8_t bytes[] = {240, 255, 0, 29, 30, 239, 241, 59, 60, 250, 1, 2};
  size_t next = 0;
  std::string code = draw_code([&] { return bytes[next++]; });
  EXPECT_EQ(code, "2Z2ZZ234");
  EXPECT_EQ(next, 12u);
}

TEST(InviteCodeDrawing, EveryAcceptedByteValueGivesEachSymbolEqually) {
  // Every byte value once, 30 codes long: each symbol must come out exactly 8 times.
  uint8_t value = 0;
  std::map<char, int> counts;
  for (int i = 0; i < 30; ++i) {
    for (char c : draw_code([&] { return value++; })) ++counts[c];
  }
  ASSERT_EQ(counts.size(), kAlphabet.size());
  for (const auto& [symbol, count] : counts) EXPECT_EQ(count, 8) << symbol;
}

}  // namespace
}  // namespace messenger_app::invite_code
