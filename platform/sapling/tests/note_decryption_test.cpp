/*
 * Checks trial decryption against known outputs and against inputs that must be refused. Outputs
 * are kept as hex, turned into byte arrays by decoded and passed to the decryption through trial.
 * The first test compares the fields of each opened note; the second changes a valid output, or
 * swaps in a specially built ciphertext, and expects nothing under either rule.
 */
#include "sapling/note_decryption.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace sapling {
namespace {

// The inputs and ciphertext are hex in byte order, as is the expected diversifier. memo_start
// holds just the beginning of the memo; the test requires the rest to be zero.
struct Output {
  std::string_view name, ivk, cmu, epk, ciphertext;
  uint8_t lead_byte;
  uint64_t value;
  std::string_view diversifier, memo_start;
};

// Two of the official sapling_note_encryption.json vectors (lead byte 0x01), and one ZIP 212
// output (lead byte 0x02, rcm and esk from the seed) made by an independent Python model of
// the protocol that reproduces all the official vectors.
const Output kOutputs[] = {
    {"official 0",
     "b70b7cd0ed03cbdfd7ada9502ee245b13e569d54a5719d2daa0f5f1451479204",
     "635572f572a8a1a0b7acbc0afc6d66f14a02efacde7bdf03443ed4c3e551d470",
     "ded68f05c658fcae5ae218646ff844406f84426784040d0bef2b09cb3848c4dc",
     "8d6b27e7eff59bfba01d6588badd366ce59b4d5b0ef93bebcbf211417c56ae700ae18244bac2fb6437db01f8"
     "3dc149e2786ec4ec32c11b054a4c0e2bdbe343788bb9c33ff42fae99323213e0963e6f976d6fffb8c9fcf521"
     "9574c7a94c0e72f6093aedafe380621b3ba815d2b97240f677d390f5fc5d45eeff16688e40b9eee8ee1d393b"
     "009750cb73df7a47fd07a28141db49bd9ccab1f18d0b6a55ed101ca16f7345bcb0beaf7cd79a3d2bf288f1d8"
     "8ebb1e4b742199d330c30a9fee1b44c686a1ff5cc33d4627f83d61ce34d6f1344e2b11a5f717244229607591"
     "9005434a574ed4e4c98e238edd5367e8f57524b638dd2d5830e83f7f32080d2d51a08ae84e37429c8438faae"
     "1540867b12ac2cf6a77da780d92cfa500c195a071ce8ae3f102ce09501ecdac08a7952a08d53f362d37b6494"
     "8c9915cbfc9f2d3c4e8222d39a348421447fabe4d5f087809a79e849b28dffbc97fbbf647ff34f79ff64e737"
     "ebf03d8add44c154325f2bff14c6e9e90b0f9889f325a926a3685641a7a219ece6fb2b4deebf3109d7ee0f03"
     "9dac427444993485848444ccafda5ea328740666dd75c323ce7b920ee0f3dc3abce6bd09c13c957c5ea89528"
     "27116bb5bd0e5c27f820f2cf72a5105d9555be1e1e5e68fffb7133dc3900194e3b731c7d391170ad6d4af13a"
     "78a06c25cfbb0d0991d5a883cff51cb6f591c792d99dcc559cde9b7b39c4f54a6bfb29f1f85e135d1733b49d"
     "5dd67018e62e8c1ab0c19a25418726ccf2f5e88b97692112924bda2fde7348bad7295241729db4f38711c7ea"
     "98c5d4197c66fd23",
     1, 100000000, "f19d9b797e39f337445839", "f6000000"},
    {"official 1",
     "c518384466b26988b5109067418d192d9d6bd0d9232205d77418c240fc68a406",
     "0c87417577480b6977ba92c55425d62b03b1e5f3c3829cac49bfe515ae722945",
     "f06cbaf8cb5c84823847a120104c85ad707228adba876c6d837efd414e1c1db4",
     "8a3f60252f4df996392e55afee0722f124b1a134e8a1fb1eaa88889e6ad489cf1ba91255ee56fa1a09db7156"
     "c3551aed2969a6ff37f2a77a60b3ea4375faff049e85c27221cc2ba989bd18ff9698000af1a7643f8785d65e"
     "bb04c85b2475df625b47e3e9c7aca84c131723776bd8c29f9d1f5fd257e58f72b604f9b57b1c2d0531ebbb19"
     "cfc27368890d256e9aba308db9d8856f49d4663afe555072ed64c8198e6ad15c0c43bb168549a5be38c5b46d"
     "c12f0c2a961ff3cfe32a1c3efe80b15e37e4cebe2a7abe03eb17f4bbad2231cb5255e29cd03cb961332cf5e5"
     "5e6053cd4065c3785606b2185f18c4a3a22623d259cd20dbe154c4af6b2bdcf3b9c0ff13ce27e39505a9f1b8"
     "2f6fceeac095384717e8970ee029de964e804abd32d4da93bb8dc2b6bd6044d8dfd79df7207ea03bdf036fa6"
     "263f21bc1bfd4a6d9cb5f2d8bb6e74b6dd047ae1aab8c1a723b4787c54e253967fa9440b7361835065743503"
     "55269b2b66b748e88fe9b8d123e94b5fa5d072b8c39652e9202b16f165460e4b970f63ee7d638f48e49017ea"
     "641cd37009d44b7724182544db92bd0c4a7e9d9393d46fcb7bddf96f02cbf47fa0f52804098ecbbb7a13f3a2"
     "a5f1638e77f8a82f6c3decb7607f0951c57c7f2776042214f90a3b6e00ed16059dff4555bd471d78afe7aa3d"
     "c79141a0872d19c81c351caf54a2fc6de8fd7686c4f2c534efac77515e30f2507ba0b23b1ee37ca908943dfe"
     "f3809a7e9becf1b9691049f7876a592ee7ed64740f1be7e3066ef76f81470f4354331aa1bc49579699697782"
     "bb075cbf82d3a8c0",
     1, 200000000, "aef180f6e34e354b888f81", "f6000000"},
    {"ZIP 212",
     "636aa964bfc23ce4b1fcf7dfc99179ddc406ff55400c9295acfc14f031c72600",
     "a628584da79e37868b1ee51ceeed16b9b957fecfa866f58074ca98ac5c480711",
     "edaf166978e909979b4bbc6dfb697dab033d1caed4f6696a088b838e368bbedc",
     "59fbf43d35c0a828a0d1fa71e934b0a2e372e96d24e2fa880acb753cff00772d179bfb210c20ea99e4e1e55f"
     "7f17cfcc23c130960dfa6865d1ba558aad1e7e3cd6dedfbeacc188e303f65864dfebc25369943fb17a18b8ac"
     "11ec1d6b844ef1c259775ac38c78a3566a076451246efd7fa63a5886fe1162af2a366093dad9edaeb06e0f7e"
     "4aabcbf471651804ef3d938f3477a9b7757057c8b98b4b1c64f16030a8b8b2b81710081774111ecb97deb8f4"
     "ba63b575f3420d75b13fc5b6b712aa1c36e7ad53ce318fba08af224f50fe02f577e53864574811a3acc5ed99"
     "5957c7635de847c16fd1c447cae6109e6e4f84b61f857f878908f957e551c97c7044f7ddfc5c8fb5beee1fbc"
     "746daa48f66b867ea137ec37861db2534c808a849f3baf46fc92b4b299c55d30896f9f94b6024fb16ac0b064"
     "e6f54e38138f6f3450c13d5c96fba5882f4d70074b4a568211a7aad5c8dbbf5d4959b50a19e5f854cfb0fb8d"
     "58bf1d0e7d4ddc8a920701dd69837e4dc6865cb8428a6ca6dc81e4d62203120e85463fd7e21f397e6662d874"
     "39f2026f321d25d4b26db21eba069e482cbc8134b3b0e6c8c7671e715f8d17bfd1fd82198e8c103e9ed4f6a1"
     "371650674ee91504957f8f8c3f4f831db1d9c33e3c16c899839361444383dbf6ef130f40a96e4064cc165afe"
     "d10531b4719c162f610b7416e598bd469e4265601115b1eb247e113e2317ecee8c4339cd847011a0e8ec418a"
     "14dc2d7957b36d9200a5b07d0b12e2e5e43be3f9e1eb5e005aa89f3d626a8a70478efe826b756313cafe122c"
     "f264cda650c31246",
     2, 50000, "1b81614f1dadea0f8d0a58", "5452454702000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"},
};

// The same inputs as mutable bytes, so that a test case can alter a copy.
struct Decoded {
  std::array<uint8_t, 32> ivk, cmu, epk;
  std::array<uint8_t, kNoteCiphertextBytes> ciphertext;
};

// The widths are fixed by the template arguments: 64 hex digits for each 32-byte field and 1160
// for the 580-byte ciphertext.
Decoded decoded(const Output& o) {
  return {MUST(base::from_hex_fixed<32>(o.ivk)), MUST(base::from_hex_fixed<32>(o.cmu)),
          MUST(base::from_hex_fixed<32>(o.epk)),
          MUST(base::from_hex_fixed<kNoteCiphertextBytes>(o.ciphertext))};
}

std::optional<SaplingNote> trial(const Decoded& d, Zip212 rule) {
  return try_sapling_note_decryption(d.ivk, d.cmu, d.epk, d.ciphertext, rule);
}

TEST(SaplingNoteDecryption, OutputsToTheKeyDecrypt) {
  for (const auto& o : kOutputs) {
    SCOPED_TRACE(o.name);
    // The grace period admits both lead bytes, so all the vectors can be opened with one rule.
    const auto note = trial(decoded(o), Zip212::GracePeriod);
    // Must be an ASSERT, since the lines below dereference the note. A failure ends the test, so
    // later vectors are not tried; SCOPED_TRACE names the one that failed.
    ASSERT_TRUE(note);
    EXPECT_EQ(note->lead_byte, o.lead_byte);
    EXPECT_EQ(note->value, o.value);
    EXPECT_EQ(base::to_hex(note->diversifier), o.diversifier);
    const std::string memo = base::to_hex(note->memo);
    // The failure message is cut to 80 digits, as the whole memo is 1024.
    EXPECT_TRUE(memo.starts_with(o.memo_start)) << memo.substr(0, 80);
    // Searches from the first digit after the expected start; npos means that only zeros follow.
    EXPECT_EQ(memo.find_first_not_of('0', o.memo_start.size()), std::string::npos);
    // Once the grace period is over only ZIP 212 plaintexts are admitted.
    EXPECT_EQ(trial(decoded(o), Zip212::Enforced).has_value(), o.lead_byte == 2);
  }
}

// A ZIP 212 plaintext whose ephemeral key (kForeignEpk) was not derived from its seed, and the
// same with the lead byte 0x03, both encrypted correctly to the ZIP 212 output's key (from the
// Python model). Their ciphertexts share every byte but the first and the 16 of the tag.
constexpr std::string_view kForeignEpk =
    "42d6ffd5664c70a511203aaaafabf3fe4c6fdff4c42a3f82f38b8ccf8a684b3f";
// 563 bytes: with one byte in front and a 16-byte tag behind, it makes the full 580. The middle
// can be shared because a stream cipher under the same key and nonce changes only where the
// plaintext does.
constexpr std::string_view kForeignCiphertextMiddle =
    "8dfae264bc12cbb8fa40673f1b70c7c1d3ed6ea4167bc6501d39181904013bcb43e488fcb07c78908b5e9317"
    "35d312615f5be8e1d27231eba1bb5b6cabb497bf1586119580719946796e337a99bfd71f22c39e29855ded0a"
    "6fb21631a130f35387eec288b149ca83a096a4b4a749f12f768d80af4007d006eec66127366f127ff77d4d67"
    "18aad90b3cfba149b59639c98f069bc6bb910cf8e9cc5382af3fe42d6f3233688550fcc2c1dfa79b81d024f3"
    "5e3e35d8962c3e659157a5cb30ae677f0004d1ee075ac99960c716dca9f35d15ff1a244475b0782e0bbb6817"
    "75c487721f213ef3eb5fb881e045d6e0f1ff4926952456b04e43caaf412ccaed88bbb4049268e7aff281a212"
    "80efe6c04f950cd2c57f9152c5bae9375cfb7e3b7d05cbea50160197f39d128b56934076554d88f6b8c64f66"
    "0b4f96973dca174d905eca974fafd94f2eb7e2137680003987ac1ad55838fea945d26e66fa1a17b14739fb54"
    "8ca7f33fc953444de8fca41be79e9d41b5f8c6e27fb5caff09365cc9050be7f98f7a1d4126a4a3a9d8404874"
    "8a17afb2f5b35d7fa3073355d8bcc8bd48e8b22dfeaadf6dd8e04eb21189c2116ff194b2920d6421cd123976"
    "080a44a204e248e8803cf2404814924a6c20035d918b2aaa032793128ca9ee70a51a00ed014aa0037e8d914b"
    "87bf6e1195d64ebd6f19ab493a45439e7ab08a9ffc287909c3473297bba83ab0248a9c29c7ee92bcb258b541"
    "f35ba566b4ec5d48587b7c62f2dd8fb4541181d0a9e2095cdd62c6fba69e156188b257";

// Each case should fail at a particular step of the decryption, so between them they cover
// decoding, authentication, the lead byte, the ephemeral key and the commitment. The cases are
// gathered first and run in one loop at the end.
TEST(SaplingNoteDecryption, AnythingElseGivesNothing) {
  const Decoded official = decoded(kOutputs[0]);
  const Decoded zip212 = decoded(kOutputs[2]);
  std::vector<std::pair<std::string, Decoded>> cases;
  // Works on a copy of the base output, so changes do not pile up from case to case. The name is
  // what a failing expectation prints.
  auto with = [&](std::string name, const Decoded& base, auto change) {
    Decoded d = base;
    change(d);
    cases.emplace_back(std::move(name), d);
  };
  // Damage to the encrypted note itself: the authentication tag no longer matches.
  with("first ciphertext byte", official, [](Decoded& d) { d.ciphertext[0] ^= 1; });
  // The last ciphertext byte belongs to the tag, so here the encrypted note is intact and its
  // authenticator is wrong.
  with("tag byte", zip212, [](Decoded& d) { d.ciphertext.back() ^= 0x80; });
  // The commitment takes no part in the encryption, so this output still opens and is stopped only
  // by the final comparison.
  with("commitment byte", official, [](Decoded& d) { d.cmu[5] ^= 1; });
  // The same for a ZIP 212 note, which passes its ephemeral key check first. The flipped bit is in
  // the last byte, so the comparison has to reach the end.
  with("commitment byte, ZIP 212", zip212, [](Decoded& d) { d.cmu[31] ^= 1; });
  // A valid scalar that belongs to another output: the key agreement runs but gives a different
  // symmetric key, and the tag fails.
  with("another key", official, [&](Decoded& d) { d.ivk = zip212.ivk; });
  // A valid point, but the wrong one: both the shared secret and the key derivation input change.
  with("ephemeral key of another output", official, [&](Decoded& d) { d.epk = zip212.epk; });
  // Little-endian v = 2 with a clear sign bit. That is below the field modulus, so the case is
  // aimed at the missing square root and not at the range check.
  with("ephemeral key that is no point", official, [](Decoded& d) {
    d.epk = MUST(base::from_hex_fixed<32>(
        "0200000000000000000000000000000000000000000000000000000000000000"));
  });
  // This is the scalar order itself, the smallest value from_canonical refuses. One less would be
  // accepted as a key.
  with("key not below the scalar order", official, [](Decoded& d) {
    d.ivk = MUST(base::from_hex_fixed<32>(
        "b72cf7d65e0e97d08210c8cc932068a6003b3401013b6706a9af3365eab47d0e"));
  });
  // The largest 32-byte value, far above the order, must be refused too and not reduced.
  with("all-ones key", official, [](Decoded& d) { d.ivk.fill(0xff); });
  // Builds a change that replaces the ephemeral key and the whole ciphertext but keeps the base's
  // viewing key and commitment. The inner lambda captures its string views by value, since it runs
  // after the outer call has returned; the views refer to literals, which live on.
  const auto foreign = [](std::string_view first_byte, std::string_view tag) {
    return [=](Decoded& d) {
      d.epk = MUST(base::from_hex_fixed<32>(kForeignEpk));
      d.ciphertext = MUST(base::from_hex_fixed<kNoteCiphertextBytes>(
          std::string(first_byte) + std::string(kForeignCiphertextMiddle) + std::string(tag)));
    };
  };
  // The tag is right and the lead byte admitted, so decryption gets as far as re-deriving the
  // ephemeral key from the seed, where it must stop.
  with("ephemeral key not from the seed", zip212,
       foreign("99", "503a5b21819aa9790e4f26be545d08ab"));
  // The first byte goes from 0x99 to 0x98 because the lead byte goes from 0x02 to 0x03: both
  // differ by the same bit under the same keystream. The tag covers the ciphertext and so differs
  // as well. The lead byte check refuses this one before the ephemeral key is compared.
  with("lead byte 0x03", zip212, foreign("98", "17c8a7de141dadf726f9c43f7dfa016d"));
  for (const auto& [name, d] : cases) {
    // For cases built on the official output this is the expectation that reaches the altered
    // part, because the enforced rule would refuse lead byte 0x01 anyway. EXPECT lets the
    // remaining cases run after a failure.
    EXPECT_FALSE(trial(d, Zip212::GracePeriod)) << name;
    EXPECT_FALSE(trial(d, Zip212::Enforced)) << name;
  }
}

}  // namespace
}  // namespace sapling
