/*
 * Runs the memo decryption on two fixed outputs, one for each plaintext version, both paying the
 * same viewing key. The hex constants are turned into byte arrays once per use, and the tests work
 * on those copies. One test follows the memo on into the registration record decoder and compares
 * the record; the other damages one input at a time and expects no memo.
 */
#include "messenger_shielded/sapling_memo.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_registration/record.h"

namespace messenger_shielded {
namespace {

// The profile's incoming viewing key (of the official Sapling key-component vectors) and two
// outputs paying it a private registration record in the memo, one with a ZIP 212 plaintext and
// one with the older plaintext, made by an independent Python model of the protocol that
// reproduces the official note-encryption vectors.
constexpr std::string_view kIvk = "ea3f1d80e4307ca73b9f37801f91fba810cc41d279fc29f564235654a2178e03";

// The parts of one output as hex text; the name only labels failures.
struct PaidOutput {
  std::string_view name, cmu, epk, ciphertext;
};
const PaidOutput kOutputs[] = {
    {"ZIP 212 plaintext",
     "82111b4f0c86410682510264172072e512b5b229fced6305642c074b34af5c5e",
     "70e3b6d90e8e18cc421d565a9fefe5356614700d7f69021309cff6b090f3c51d",
     "75303cb08ae81c320d668b9d6bed545f0be61f7b0502eaf0e712a1b1adc1c99e1bc078a8ef5d86fd84858048"
     "9dea7f341e13b4ae11d43edcab14e26ba7bc069a8160cbed367eaa1eea0c5aceee14955c7336b2a6105ce8d6"
     "20e90134bedf0e5bb2470771a2bea912fbe7c688b299f2f4fd38edf5dab486ab2bf04c6c25d1b4632f5bda91"
     "9c940a7d1534c06a79c740d1ead2cd1995ba6f87cedf606f44ee3db7fc8a86007d26383fc24b3a405f0f7bdb"
     "af68921c9af382b1af2e15317c027f92b60987ed7e7f3c724d0b5f92995f7308ab0784cb3ff347d61e5a6aeb"
     "e00c6de241bcb3ced8d8cb5d9690726f9209721d57e0e043daef20b5a7e5ae6292965a55d323db4b6281253e"
     "fe19a0b034338bdc0b3304ad7db4e47dd0029abce62d8552f27b73b26f24bc9174184d577c89cff1207cadb1"
     "be8ceb985329fe6e40817299df6851c50ae271cbe9a5d959b4888b99855f061bfd9b51b682149de0aa33989d"
     "abd0343c620afa220abc724a0dd6e166af94e02cc250a5e495c865dd5b82b4b32a97970a174a28ecaa07c780"
     "96e44d52af089fead616f89c59821b3f4bfaf79d2396e6a27d5399a6e7f1ffa646f8427da0dfc108f6fdd65d"
     "7090c4515981a42114b75a5aff5e76c14ecd9773b8a39f3f75c6f5abcb3365d827822b2a8b0993dfa6a3fcd2"
     "b29e93ee99ddd39186467ae6539d544871099dd76f917e207c7ed28af48f0b8b6ad372d5bbd776b4e66da8a6"
     "62bf45b0aec5622fc9b6b835b44a33a855eaad8672c8160cb866929d4f7253fa63d7ef5c02cefc3a40a8d5d9"
     "30e85ccc6d103394"},
    {"older plaintext",
     "76a4300819a6b9a1900ecfe8658be444959c2c287b655cbbef0ea61618271006",
     "94259472540c2477c6a21101781482a64c74b1d78a7faa9c343841eb4f4af5ec",
     "d82eb96d90547897dce463a1be6d03262746803e6e19d3f694a96372277929a58e4c35fcd6f2e6d3591d803d"
     "4bf31554ea73b711041e9ce4e4b40cd171fc48df9773b33d240556a83999152e9da29af7fac42237d66af76a"
     "6d3bce4457d649df5e821f0599ed2f8f37ac1022ccde22ee86e80755a13932801fd4de426e4a2e2361c486b1"
     "10fa91ae4f789dc6b1f8e650a84178731382e6822ffd5346f05edbf84d7c6bb5788f78ead8e7c80187c59237"
     "914db854d85ac3bb3011fd3059c1c0b68dc39046a466fd5de429661ff390857ddff3341b5ea039dc9e32cb29"
     "d56bb28ac9ea52d45c87c7c1e5f7569900546d7657b389ed19e957fa4333da300b0ac10bfa12b8521f59d34e"
     "a38da2d4bb558ce83316ff32e5b456e8f46aba7f2f4e67257e7cc30946cccdd36fa0f594ca68f9a99f82fef8"
     "610c277e43aed2247dfff599c21f4f2447831aad843282c8e09286aff95cb8280d0cdaf3602a4c10a3ea6afb"
     "fa5c42d4b2754b2ac81471dc4bd598660020f1f615e416c713e8320d635ad68c639ed1276cbb53439ed9e2b1"
     "a80b8fa43846ec05d4b90e4fd4b83e0b45c09ab7297826dda11767ed19073e9bffb3f7e42616a38355fd93f7"
     "3aa9eebbe792fb0a145dfcacab9127719f89f07427213c99fc14ef3f0cf6dcf19f1829208850bc9268868c65"
     "f3144120bd44dd369ec09c50b882912bbf17b98e9e8dc5a16d1bcb59f9f6cfc8571b7ea6e5b0af4508057b2e"
     "7a65a3d6e1aaac49c429a06d961004b81c39f9b1b8f88e9f1b868e27126f7a572452fc5fc2d21944992830fa"
     "6bc6c6a70fa0fa80"},
};

// The decoded inputs of one decryption, held by value so that a test can alter a copy and leave
// the original intact.
struct Fields {
  std::array<uint8_t, 32> ivk, cmu, epk;
  std::array<uint8_t, kSaplingNoteCiphertextBytes> ciphertext;
};

// Both outputs are paired with the same key, kIvk. The fixed-size decoding also checks lengths: a
// ciphertext that is not 580 bytes of hex fails here and not in the decryption.
Fields fields(const PaidOutput& o) {
  return {MUST(base::from_hex_fixed<32>(kIvk)), MUST(base::from_hex_fixed<32>(o.cmu)),
          MUST(base::from_hex_fixed<32>(o.epk)),
          MUST(base::from_hex_fixed<kSaplingNoteCiphertextBytes>(o.ciphertext))};
}

std::optional<SaplingMemo> decrypt(const Fields& f) {
  return decrypt_sapling_memo(f.ivk, f.cmu, f.epk, f.ciphertext);
}

TEST(SaplingMemos, TheRegistrationRecordReadsBackFromEitherPlaintext) {
  messenger_registration::record::OnchainRecord::Private expected;
  // The expected record is built from counting bytes, 0x10 to 0x2f for the commitment and 0x40 to
  // 0x5f for the card hash, so a shifted or swapped field would show up in the comparison.
  for (size_t i = 0; i < 32; ++i) expected.commitment[i] = uint8_t(0x10 + i);
  expected.card_hash.emplace();
  for (size_t i = 0; i < 32; ++i) (*expected.card_hash)[i] = uint8_t(0x40 + i);
  for (const auto& o : kOutputs) {
    SCOPED_TRACE(o.name);
    const auto memo = decrypt(fields(o));
    // Has to stop the test on failure, since the lines below dereference the memo.
    ASSERT_TRUE(memo);
    // The whole memo field: the record and the zero padding behind it.
    EXPECT_EQ(std::count(memo->begin() + 72, memo->end(), 0), 512 - 72);
    const auto record = messenger_registration::record::decode_from_memo(*memo);
    ASSERT_TRUE(record);
    // The expected private record is converted to the type of the decoded value, so that the two
    // can be compared directly.
    EXPECT_EQ(record->value, decltype(record->value)(expected));
  }
}

TEST(SaplingMemos, NothingForAnyFault) {
  const Fields good = fields(kOutputs[0]);
  const Fields older = fields(kOutputs[1]);
  // Each case changes one input through a function without captures, which is why a plain function
  // pointer is enough to hold it.
  const struct {
    std::string name;
    void (*change)(Fields&);
  } cases[] = {
      {"key not below the scalar order", [](Fields& f) { f.ivk.fill(0xff); }},
      {"the scalar order itself",
       [](Fields& f) {
         // The key is little-endian, so its last byte weighs most: 0x0e here against 0x03 in kIvk.
         // The order is the smallest value that is no longer a canonical scalar, which makes this
         // the exact boundary. The next case flips only the lowest bit of kIvk, so that key stays
         // in range and is refused for being the wrong one.
         f.ivk = MUST(base::from_hex_fixed<32>(
             "b72cf7d65e0e97d08210c8cc932068a6003b3401013b6706a9af3365eab47d0e"));
       }},
      {"another key", [](Fields& f) { f.ivk[0] ^= 0x01; }},
      {"a ciphertext byte", [](Fields& f) { f.ciphertext[100] ^= 0x40; }},
      {"the last tag byte", [](Fields& f) { f.ciphertext[579] ^= 0x01; }},
      {"a commitment byte", [](Fields& f) { f.cmu[0] ^= 0x01; }},
      {"an ephemeral key byte", [](Fields& f) { f.epk[3] ^= 0x01; }},
  };
  // Every fault is tried on both outputs, so a damaged input must be turned down under both
  // plaintext rules whichever version it began as.
  for (const auto& base_output : {good, older}) {
    for (const auto& c : cases) {
      // A fresh copy for each case keeps the faults from adding up.
      Fields f = base_output;
      c.change(f);
      EXPECT_FALSE(decrypt(f)) << c.name;
    }
  }
  // The commitment of one output with the ciphertext of the other.
  Fields mixed = good;
  // Key, ephemeral key and ciphertext still belong together, so the ciphertext itself
  // authenticates; only the check of the decrypted note against the commitment can refuse this
  // one.
  mixed.cmu = older.cmu;
  EXPECT_FALSE(decrypt(mixed));
}

}  // namespace
}  // namespace messenger_shielded
