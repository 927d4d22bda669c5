// Known answers frozen from Debian's python3-mnemonic (Mnemonic("english"): to_mnemonic and
// to_seed); the passphrase "TREZOR" rows are the published Trezor vectors.
#include "bip39/mnemonic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/encoding.h"
#include "bip39/wordlist.h"

namespace bip39 {
namespace {

// Copies the bytes out of their wiping buffer into an ordinary string, so that gtest can compare
// and print them. The copy is not wiped, so use this with test phrases only.
std::string text(const base::SecretBytes& bytes) {
  return std::string(base::as_text(bytes.view()));
}
std::string hex(base::ByteView bytes) { return base::to_hex(bytes); }

// The phrase of 32 zero bytes. 256 entropy bits and 8 checksum bits make 264, or 24 words of 11
// bits. The first 23 words are all index 0, "abandon"; the last holds the 3 remaining zero bits
// and the checksum byte 0x66, so it is index 102, "art".
const std::string kZeroPhrase24 =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "abandon art";

struct Vector {
  // Hex that is both decoded as input and compared as text with the output of hex(), so a new row
  // must use the same lower-case digits.
  const char* entropy;
  const char* phrase;
  // The 64-byte seed as 128 hex digits. It is derived from the phrase and the passphrase, not from
  // the entropy directly.
  const char* seed_trezor;
};

// The rows cover each entropy length that BIP39 allows: 16, 20, 24, 28 and 32 bytes, giving 12,
// 15, 18, 21 and 24 words. All-zero and all-one inputs reach both ends of the word list. With 16
// bytes of ff, eleven words are index 2047, "zoo", and the last joins 7 one bits to the checksum
// 0101, which is index 2037, "wrong".
const Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "about",
     "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf"
     "141630c7a3c4ab7c81b2f001698e7463b04"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank yellow",
     "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c10"
     "69be3a3a5bd381ee6260e8d9739fce1f607"},
    {"80808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
     "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a0"
     "358d18d69fe4f985ec81778c1b370b652a8"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
     "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b1"
     "1c61dee327651a14c34e18231052e48c069"},
    {"0000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon address",
     "fa08713f46bf5cb48728ceb70e3aae1bc53c5cb7b4e29c5610261d1cbb7be3bed4d805256fec515754d2be35974fc"
     "5da678168e9d9bb0cb70948026923b0def3"},
    {"000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon agent",
     "035895f2f481b1b0f01fcf8c289c794660b289981a78f8106447707fdd9666ca06da5a9a565181599b79f53b844d8"
     "a71dd9f439c52a3d7b3e8a79c906ac845fa"},
    {"00000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon admit",
     "e7dadc189d2e8d07ac278d9ec98a1d2d327e4a6b7df494c00cbf2cbf2d3543dac7000fc72d4ada8d9997dc8db388f"
     "f22c6d79f604a7455f2df5534a28eee04c6"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon art",
     "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561a"
     "7c3de6f5d4a10be8ed2a5e608d68f92fcc8"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
     "useful legal winner thank year wave sausage worth title",
     "bc09fca1804f7e69da93c2f2028eb238c227f2e9dda30cd63699232578480a4021b146ad717fbb7e451ce9eb835f4"
     "3620bf5c514db0f8add49f5d121449d3e87"},
    {"8080808080808080808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
     "doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless",
     "c0c519bd0e91a2ed54357d9d1ebef6f5af218a153624cf4f2da911a0ed8f7a09e2ef61af0aca007096df430022f7a"
     "2b6fb91661a9589097069720d015e4e982f"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
     "vote",
     "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e1613912f0a5b694407be899ffd31ed3"
     "992c456cdf60f5d4564b8ba3f05a69890ad"},
    {"9e885d952ad362caeb4efe34a8e91bd2",
     "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
     "274ddc525802f7c828d8ef7ddbcdc5304e87ac3535913611fbbfa986d0c9e5476c91689f9c8a54fd55bd38606aa6a"
     "8595ad213d4c9c9f9aca3fb217069a41028"},
    {"68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c",
     "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
     "gospel tennis maple dilemma loan word shrug inflict delay length",
     "64c87cde7e12ecf6704ab95bb1408bef047c22db4cc7491c4271d170a1b213d20b385bc1588d9c7b38f1b39d41566"
     "5b8a9030c9ec653d75e65f847d8fc1fc440"},
};

TEST(Bip39Wordlist, HasTheSortedEnglishList) {
  const auto& words = english_words();
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words[1], "ability");
  EXPECT_EQ(words.back(), "zoo");
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // is_sorted accepts equal neighbours, so uniqueness needs its own check. In a sorted list
  // duplicates are adjacent, and adjacent_find returns end() when there are none.
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end());
}

// Checks encoding and decoding against the table separately, so that two matching mistakes cannot
// cancel out as they could in a bare round trip.
TEST(Bip39Mnemonic, KnownVectors) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.entropy);
    auto entropy = MUST(base::from_hex(v.entropy));
    EXPECT_EQ(text(MUST(entropy_to_mnemonic(entropy))), v.phrase);
    EXPECT_EQ(hex(MUST(mnemonic_to_entropy(v.phrase)).view()), v.entropy);
    EXPECT_EQ(hex(MUST(mnemonic_to_seed(v.phrase, "TREZOR")).view()), v.seed_trezor);
  }
}

// The table has this phrase too, but only with a passphrase.
TEST(Bip39Mnemonic, SeedWithoutPassphrase) {
  EXPECT_EQ(hex(MUST(mnemonic_to_seed(kZeroPhrase24, "")).view()),
            "408b285c123836004f4b8842c89324c1f01382450c0d439af345ba7fc49acf705489c6fc77dbd4e3dc1dd8"
            "cc6bc9f043db8ada1e243c4a0eafb290d399480840");
}

TEST(Bip39Mnemonic, TextsAreNormalisedToNfkd) {
  // U+00E9 and "e" with U+0301 are one passphrase after NFKD.
  const char* expected =
      "bc9db714ff97b5ead1bbb713ac217ffa86be4cb936a0aa32642483e4785acbe130efa4296353d60706cb6508e040"
      "a0cf025980cb3bc94a48123cd54798125006";
  // The composed form is the bytes c3 a9 and must be decomposed to match. The next line's form, 65
  // cc 81, is already in NFKD and must come through unchanged.
  EXPECT_EQ(hex(MUST(mnemonic_to_seed(kZeroPhrase24, "\u00e9")).view()), expected);
  EXPECT_EQ(hex(MUST(mnemonic_to_seed(kZeroPhrase24, "e\u0301")).view()), expected);

  // Full-width letters and an ideographic space fold to the ASCII phrase.
  std::string wide = "\uff41\uff42\uff41\uff4e\uff44\uff4f\uff4e";  // "abandon"
  std::string phrase;
  // U+3000 becomes a plain space only under a compatibility normalisation, so splitting into words
  // has to come after NFKD. Split earlier on ASCII spaces, the phrase would be a single word.
  for (int i = 0; i < 11; ++i) phrase += wide + "\u3000";
  phrase += "about";
  EXPECT_EQ(hex(MUST(mnemonic_to_entropy(phrase)).view()), std::string(32, '0'));
}

TEST(Bip39Mnemonic, WhiteSpaceBetweenAndAroundWords) {
  // Eleven "abandon" and one "about", with leading, doubled and trailing separators. A run of
  // white space must count as one separator: an empty word would change the count of 12.
  std::string phrase =
      "  abandon\tabandon  abandon abandon abandon abandon abandon abandon\n"
      "abandon abandon abandon about \r\n";
  EXPECT_EQ(hex(MUST(mnemonic_to_entropy(phrase)).view()), std::string(32, '0'));
}

TEST(Bip39Mnemonic, Refusals) {
  // Each "abandon " ends in a space, so a case can append its last word directly.
  std::string abandon11;
  for (int i = 0; i < 11; ++i) abandon11 += "abandon ";
  struct Case {
    std::string phrase;
    Bip39Error error;
  };
  // The word counts refused are 0, 11, 14 and 25. Twelve "abandon" fail because 16 zero bytes have
  // the checksum 3, which makes the last word "about". Words must match exactly: neither a capital
  // letter nor an unfinished "abou" is accepted. In "ab\xffut" the escape ends at "u", which is no
  // hex digit; a letter from a to f there would be read as part of it.
  const Case cases[] = {
      {"", Bip39Error::InvalidWordCount},
      {abandon11, Bip39Error::InvalidWordCount},
      {abandon11 + "abandon abandon about", Bip39Error::InvalidWordCount},
      {kZeroPhrase24 + " abandon", Bip39Error::InvalidWordCount},
      {abandon11 + "abandon", Bip39Error::InvalidChecksum},
      {abandon11 + "zoo", Bip39Error::InvalidChecksum},
      {abandon11 + "About", Bip39Error::UnknownWord},
      {abandon11 + "abou", Bip39Error::UnknownWord},
      {abandon11 + "aboutt", Bip39Error::UnknownWord},
      {abandon11 + "ab\xffut", Bip39Error::InvalidUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    auto result = mnemonic_to_entropy(c.phrase);
    // ASSERT leaves the test here, because error() may be read only when there is no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  // A lone lead byte, c3, is not UTF-8. The one-word phrase would be a wrong count for
  // mnemonic_to_entropy, but here the passphrase's encoding is the error expected.
  EXPECT_EQ(mnemonic_to_seed("abandon", "\xc3").error(), Bip39Error::InvalidUtf8);
}

TEST(Bip39Mnemonic, EntropyLengths) {
  for (size_t size = 0; size <= 40; ++size) {
    SCOPED_TRACE(size);
    base::Bytes entropy(size, 0x5a);
    auto phrase = entropy_to_mnemonic(entropy);
    // True for 16, 20, 24, 28 and 32 only. The loop runs to 40 so that 36 and 40, multiples of 4
    // above the limit, are tried as well.
    bool valid = size >= 16 && size <= 32 && size % 4 == 0;
    ASSERT_EQ(phrase.has_value(), valid);
    if (!valid) {
      EXPECT_EQ(phrase.error(), Bip39Error::InvalidEntropyLength);
      continue;
    }
    // Compares just the length after the round trip; the contents are checked by the known
    // vectors.
    EXPECT_EQ(MUST(mnemonic_to_entropy(text(*phrase))).view().size(), size);
  }
}

}  // namespace
}  // namespace bip39
