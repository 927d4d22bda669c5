/*
 * Checks IdentitySeed and the account-kind functions against fixed answers. Seeds enter as hex
 * digits, as a phrase or from generate(), and the tests compare the phrase, raw bytes and root
 * material that come out. Refused phrases are matched by their error, and one test reads a seed's
 * storage after its destructor has run. The remaining tests feed tables of account kinds to
 * from_account_kind and canonical_account_kind, which treat unknown text differently.
 */
#include "messenger_vault/seed.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "base/encoding.h"

namespace messenger_vault::seed {
namespace {

std::string text(const base::SecretBytes& bytes) {
  return std::string(base::as_text(bytes.view()));
}

IdentitySeed seed_of_hex(std::string_view hex) {
  return IdentitySeed(base::Secret<kSeedSize>::from(MUST(base::from_hex(hex))));
}

// Phrase and BIP-39 seed (empty passphrase) from Debian's python3-mnemonic.
constexpr std::string_view kEntropy =
    "68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c";
constexpr std::string_view kPhrase =
    "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy "
    "gospel tennis maple dilemma loan word shrug inflict delay length";
constexpr std::string_view kRootIkm =
    "17e4b5661796eeff8904550f8572289317ece7c1cc1316469f8f4c986c1ffd7b9f4c3aeac3e1713ffc21fa33707d"
    "09d57a2ece358d72111ef7c7658e7b33f2d5";

TEST(IdentitySeed, PhraseAndRootMaterialOfKnownSeeds) {
  std::string zeros;
  // 256 zero bits and their 8-bit checksum make 264 bits, or 24 words of 11 bits. The first 23
  // words have index 0, "abandon"; the last joins three zero bits to the checksum 0x66, which
  // gives index 102, "art".
  for (int i = 0; i < 23; ++i) zeros += "abandon ";
  EXPECT_EQ(text(seed_of_hex(std::string(64, '0')).to_mnemonic()), zeros + "art");

  IdentitySeed seed = seed_of_hex(kEntropy);
  EXPECT_EQ(text(seed.to_mnemonic()), kPhrase);
  EXPECT_EQ(base::to_hex(seed.main_root_ikm().view()), kRootIkm);
  EXPECT_EQ(base::to_hex(MUST(IdentitySeed::from_mnemonic(kPhrase)).bytes().view()), kEntropy);
}

TEST(IdentitySeed, GeneratedSeedsRoundTripThroughTheirPhrase) {
  IdentitySeed a = IdentitySeed::generate();
  IdentitySeed b = IdentitySeed::generate();
  EXPECT_FALSE(a.bytes() == b.bytes());
  auto back = MUST(IdentitySeed::from_mnemonic(base::as_text(a.to_mnemonic().view())));
  EXPECT_TRUE(back.bytes() == a.bytes());
}

TEST(IdentitySeed, FromMnemonicRefusals) {
  std::string abandon23;
  for (int i = 0; i < 23; ++i) abandon23 += "abandon ";
  struct Case {
    std::string phrase;
    SeedError error;
  };
  // WrongLength is kept for phrases that are valid but short: 12 words carry 128 bits of entropy
  // and 4 of checksum. 23 words are no BIP-39 length at all, so they give InvalidPhrase. "abandon
  // " has 8 characters, so substr(0, 20 * 8) keeps 20 words and "admit" makes 21.
  const Case cases[] = {
      // Valid BIP-39 phrases of less entropy (12 and 21 words).
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "about",
       SeedError::WrongLength},
      {"legal winner thank year wave sausage worth useful legal winner thank yellow",
       SeedError::WrongLength},
      {abandon23.substr(0, 20 * 8) + "admit", SeedError::WrongLength},
      {abandon23 + "abandon", SeedError::InvalidPhrase},  // checksum
      {abandon23 + "zoo", SeedError::InvalidPhrase},
      {abandon23 + "Art", SeedError::InvalidPhrase},
      {abandon23, SeedError::InvalidPhrase},
      {"", SeedError::InvalidPhrase},
      {abandon23 + "ar\xff", SeedError::InvalidPhrase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    auto seed = IdentitySeed::from_mnemonic(c.phrase);
    ASSERT_FALSE(seed.has_value());
    // Comparing the texts tells the two errors apart because they differ, as the checks after the
    // loop pin down.
    EXPECT_EQ(display(seed.error()), display(c.error));
  }
  EXPECT_EQ(display(SeedError::InvalidPhrase), "invalid mnemonic phrase");
  EXPECT_EQ(display(SeedError::WrongLength),
            "messenger identity seed must be 24 words (256-bit entropy)");
}

TEST(IdentitySeed, DroppingOverwritesTheBytes) {
  alignas(IdentitySeed) unsigned char storage[sizeof(IdentitySeed)];
  // Building the seed in a local buffer keeps the memory readable after destroy_at, which runs the
  // destructor but frees nothing. The fill is non-zero, so zeros counted later cannot be left over
  // from it.
  auto* seed = new (storage) IdentitySeed(base::Secret<kSeedSize>::from(base::Bytes(32, 0x5A)));
  // The object must consist of the seed bytes alone, so that 32 zeros below account for the whole
  // storage.
  ASSERT_EQ(sizeof(IdentitySeed), kSeedSize);
  std::destroy_at(seed);
  EXPECT_EQ(std::count(storage, storage + sizeof(storage), 0), 32);
}

TEST(Compartment, FromAccountKind) {
  struct Case {
    std::string_view kind;
    Compartment compartment;
  };
  // Kinds are trimmed, lower-cased and matched whole: "  V2 \t" counts as "v2". Text that matches
  // nothing gives Open, malformed UTF-8 included, and so does "private max", because the alias
  // needs its hyphen.
  const Case cases[] = {
      {"private", Compartment::Private},
      {"Private", Compartment::Private},
      {"  V2 \t", Compartment::Private},
      {"\u3000v2\u00a0", Compartment::Private},  // Unicode white space
      {"ghost", Compartment::Ghost},
      {"ghost\n", Compartment::Ghost},
      {"v3", Compartment::Ghost},
      {"MAX", Compartment::Ghost},
      {"Private-Max", Compartment::Ghost},
      {"", Compartment::Open},
      {"open", Compartment::Open},
      {"v1", Compartment::Open},
      {"v4", Compartment::Open},
      {"privatemax", Compartment::Open},
      {"private max", Compartment::Open},
      {"\u0130v2", Compartment::Open},  // only ASCII letters are lower-cased
      {"\xffv2", Compartment::Open},
      {"\xe2\x80", Compartment::Open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(from_account_kind(c.kind), c.compartment);
  }
  EXPECT_EQ(name(Compartment::Open), "open");
  EXPECT_EQ(name(Compartment::Private), "private");
  EXPECT_EQ(name(Compartment::Ghost), "ghost");
}

TEST(Compartment, CanonicalAccountKind) {
  struct Case {
    std::string_view kind;
    std::string_view canonical;
  };
  // Unknown text ends as "private" here, where from_account_kind gives Open. The ghost kinds
  // become "max", which is not the name of their compartment.
  const Case cases[] = {
      {"", "private"},        {"  ", "private"},
      {"Private", "private"}, {"v2", "private"},
      {"banana", "private"},  {"\xffopen", "private"},
      {" OPEN ", "open"},     {"v1", "open"},
      {"demo", "open"},       {"\u00a0open\u3000", "open"},
      {"ghost", "max"},       {"MAX", "max"},
      {"v3", "max"},          {"private-max", "max"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(canonical_account_kind(c.kind), c.canonical);
  }
}

}  // namespace
}  // namespace messenger_vault::seed
