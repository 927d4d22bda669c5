/*
 * Holds the bech32 code to fixed lists of valid and invalid strings and addresses. Valid entries
 * are decoded, compared and encoded again, which must give the lower-case text back. Invalid
 * entries must fail with one exact error, so the lists also pin the order in which the decoder
 * makes its checks. Further tests cover a raised length limit, expected strings for several
 * network prefixes, and the inputs that the encoder refuses.
 */
#include "bech32/bech32.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"

namespace bech32 {
namespace {

// Puts one byte before the text, or after it when prefix is false. Passing the byte as a number
// keeps it apart from the text: in a literal, a hex escape for 7f followed by "1a" would be read
// on as one longer number.
std::string with_byte(uint8_t byte, std::string_view rest, bool prefix = true) {
  std::string out(rest);
  if (prefix)
    out.insert(out.begin(), static_cast<char>(byte));
  else
    out.push_back(static_cast<char>(byte));
  return out;
}

// A string with the one encoding whose constant its checksum satisfies.
struct ValidString {
  std::string text;
  Encoding encoding;
};

TEST(Bech32Strings, ValidListsDecodeUnderTheirOwnConstantOnly) {
  const ValidString cases[] = {
      {"A12UEL5L", Encoding::Bech32},
      {"a12uel5l", Encoding::Bech32},
      {"an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
       Encoding::Bech32},
      {"abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", Encoding::Bech32},
      {"11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
       Encoding::Bech32},
      {"split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", Encoding::Bech32},
      {"?1ezyfcl", Encoding::Bech32},
      {"A1LQFN3A", Encoding::Bech32m},
      {"a1lqfn3a", Encoding::Bech32m},
      {"an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
       Encoding::Bech32m},
      {"abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx", Encoding::Bech32m},
      {"11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
       Encoding::Bech32m},
      {"split1checkupstagehandshakeupstreamerranterredcaperredlc445v", Encoding::Bech32m},
      {"?1v759aa", Encoding::Bech32m},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The default limit of 90 applies, and the strings with an 83-character prefix reach it
    // exactly: 83 + 1 + 6.
    auto decoded = decode(c.text);
    ASSERT_TRUE(decoded.has_value()) << display(decoded.error());
    EXPECT_EQ(decoded->encoding, c.encoding);
    // The same text under the other constant must fail on the checksum alone, since its characters
    // and lengths are in order.
    const auto other = c.encoding == Encoding::Bech32 ? Encoding::Bech32m : Encoding::Bech32;
    ASSERT_FALSE(decode_as(c.text, other).has_value());
    EXPECT_EQ(decode_as(c.text, other).error(), Error::BadChecksum);
    // Re-encoding gives the lower-case form back.
    auto again = encode(decoded->hrp, decoded->data, c.encoding);
    ASSERT_TRUE(again.has_value());
    std::string lower = c.text;
    // std::tolower takes an int that must fit unsigned char or be EOF, hence the cast before the
    // call.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(*again, lower);
  }
}

// Serves both the plain strings and the addresses, so the error may come from decode or from the
// address rules above it.
struct InvalidString {
  std::string text;
  Error error;
};

TEST(Bech32Strings, InvalidListsAreRefusedForTheirReason) {
  const InvalidString cases[] = {
      {with_byte(0x20, "1nwldj5"), Error::HrpCharacter},
      {with_byte(0x7f, "1axkwrx"), Error::HrpCharacter},
      {with_byte(0x80, "1eym55h"), Error::HrpCharacter},
      {"an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pv"
       "x",
       Error::TooLong},
      {"pzry9x0s0muk", Error::NoSeparator},
      {"1pzry9x0s0muk", Error::EmptyHrp},
      {"x1b4n0q5v", Error::DataCharacter},
      {"li1dgmt3", Error::TooShort},
      {with_byte(0xff, "de1lg7wt", false), Error::HrpCharacter},
      {"A1G7SGD8", Error::BadChecksum},
      {"10a06t8", Error::EmptyHrp},
      {"1qzzfhee", Error::EmptyHrp},
      {with_byte(0x20, "1xj0phk"), Error::HrpCharacter},
      {with_byte(0x7f, "1g6xzxy"), Error::HrpCharacter},
      {with_byte(0x80, "1vctc34"), Error::HrpCharacter},
      {"an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts"
       "4",
       Error::TooLong},
      {"qyrz8wqd2c9m", Error::NoSeparator},
      {"1qyrz8wqd2c9m", Error::EmptyHrp},
      {"y1b0jsk6g", Error::DataCharacter},
      {"lt1igcx5c0", Error::DataCharacter},
      {"in1muywd", Error::TooShort},
      {"mm1crxm3i", Error::DataCharacter},
      {"au1s5cgom", Error::DataCharacter},
      {"M1VUXWEZ", Error::BadChecksum},
      {"16plkw9", Error::EmptyHrp},
      {"1p2gdwpf", Error::EmptyHrp},
  };
  // Several entries break more than one rule, and the expected error is the first check that
  // fails. "10a06t8" has its only "1" at the start, so the prefix is empty. "li1dgmt3" has five
  // characters after the separator, one short of a checksum. The prefixes of 84 characters bring
  // the total to 91, which is refused before the characters are looked at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode(c.text);
    // An accepted string ends the test here, before error() is asked of a result that has none.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error) << display(decoded.error());
  }
}

TEST(Bech32Strings, LongerLimitIsTheCallersChoice) {
  // A long string is refused at the address limit; under a raised one its checksum is judged.
  const std::string long_text = "ab1" + std::string(1000, 'q');
  // The text has 3 + 1000 = 1003 characters, over 90 but within 1023. The longer one on the last
  // line passes 1023 too, so its length is refused before its checksum is computed.
  EXPECT_EQ(decode(long_text).error(), Error::TooLong);
  EXPECT_EQ(decode(long_text, 1023).error(), Error::BadChecksum);
  EXPECT_EQ(decode(long_text + "qqqqqqqqqqqqqqqqqqqqq", 1023).error(), Error::TooLong);
}

// An address with the output script it stands for, in hex.
struct SegwitCase {
  std::string address;
  std::string script_hex;
};

TEST(SegwitAddresses, ValidListsGiveTheirScripts) {
  const SegwitCase cases[] = {
      {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4",
       "0014751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7",
       "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"},
      {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y",
       "5128751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6"},
      {"BC1SW50QGDZ25J", "6002751e"},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", "5210751e76e8199196d454941c45d1b3a323"},
      {"tb1qqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesrxh6hy",
       "0020000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
      {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c",
       "5120000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0",
       "512079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto decoded = decode_segwit_address(c.address);
    ASSERT_TRUE(decoded.has_value()) << display(decoded.error());
    const auto script = MUST(base::from_hex(c.script_hex));
    // The script is OP_n (0 or 0x50 + n), the program's length, then the program.
    EXPECT_EQ(decoded->version, script[0] == 0 ? 0 : script[0] - 0x50);
    // Four hex digits are the opcode and the length byte, so "6002751e" leaves the program 751e.
    EXPECT_EQ(base::to_hex(decoded->program), c.script_hex.substr(4));
    // The prefix was lowered by the decoder, so it can go straight back into the encoder, which
    // refuses upper case.
    auto again = MUST(encode_segwit_address(decoded->hrp, decoded->version, decoded->program));
    std::string lower = c.address;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(again, lower);
  }
}

TEST(SegwitAddresses, InvalidListsAreRefused) {
  // Each is refused by the decoder, except those whose fault is a prefix that names no network:
  // those decode, and the prefix check of the caller refuses them.
  const InvalidString cases[] = {
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", Error::BadChecksum},
      {"BC13W508D6QEJXTDG4Y5R3ZARVARY0C5XW7KN40WF2", Error::WitnessVersion},
      {"bc1rw5uspcuh", Error::ProgramLength},
      {"bc10w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kw5rljs90",
       Error::ProgramLength},
      {"BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P", Error::ProgramLength},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sL5k7", Error::MixedCase},
      {"bc1zw508d6qejxtdg4y5r3zarvaryvqyzf3du", Error::NonZeroPadding},
      {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3pjxtptv", Error::NonZeroPadding},
      {"bc1gmk9yu", Error::WitnessVersion},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd", Error::WrongEncoding},
      {"tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf", Error::WrongEncoding},
      {"BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL", Error::WrongEncoding},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", Error::WrongEncoding},
      {"tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47", Error::WrongEncoding},
      {"bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4", Error::DataCharacter},
      {"BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R", Error::WitnessVersion},
      {"bc1pw5dgrnzv", Error::ProgramLength},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav",
       Error::ProgramLength},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq", Error::MixedCase},
      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf", Error::NonZeroPadding},
      {"tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j", Error::NonZeroPadding},
  };
  // "bc1gmk9yu" holds nothing but a checksum, so no version is found. "BC13W5..." starts its data
  // with 3, which is the value 17 and above the highest version. "bc1rw5uspcuh" carries the two
  // values 14 and 20 after its version, ten bits that make the single byte 0x75, and a program
  // needs at least two.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_segwit_address(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error) << display(decoded.error());
  }
  // The decoder hands the prefix back without judging it, so a caller must compare hrp before it
  // trusts the network of an address.
  for (std::string_view foreign :
       {"tc1qw508d6qejxtdg4y5r3zarvary0c5xw7kg3g4ty",
        "tc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq5zuyut"}) {
    auto decoded = decode_segwit_address(foreign);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->hrp, "tc");
  }
}

// Frozen from python3-electrum's segwit_addr for this network's prefixes.
TEST(SegwitAddresses, NetworkPrefixesMatchTheOracle) {
  base::Bytes program20, program32, data32;
  // Bytes 0 to 19 form the short program and 0 to 31 the long one. The same 0 to 31 also serve as
  // data32, where they are 5-bit values and cover the whole alphabet once.
  for (uint8_t i = 0; i < 32; ++i) {
    if (i < 20) program20.push_back(i);
    program32.push_back(i);
    data32.push_back(i);
  }
  const struct {
    std::string hrp, p2wpkh, p2wsh;
  } cases[] = {
      {"tav", "tav1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysne3n0tz",
       "tav1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s4slhh5"},
      {"ttav", "ttav1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnwrsxcg",
       "ttav1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s7lmfgp"},
      {"tavrt", "tavrt1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnrqfl32",
       "tavrt1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0spfxzfl"},
  };
  for (const auto& c : cases) {
    // Version 0 takes exactly these two sizes, 20 and 32 bytes, and uses the bech32 constant.
    EXPECT_EQ(MUST(encode_segwit_address(c.hrp, 0, program20)), c.p2wpkh);
    EXPECT_EQ(MUST(encode_segwit_address(c.hrp, 0, program32)), c.p2wsh);
  }
  // Adds 0, 1, 2 after the 32 values, so each expected text shows the alphabet in order, then
  // "qpz", then six checksum characters.
  base::Bytes data35 = data32;
  for (uint8_t i = 0; i < 3; ++i) data35.push_back(i);
  const struct {
    std::string hrp, text;
  } bech32m_cases[] = {
      {"tu", "tu1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzy2ljjt"},
      {"ttu", "ttu1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpz35msxj"},
      {"turt", "turt1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpz3ym7j7"},
      {"tavp", "tavp1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzaj5gds"},
      {"ttavp", "ttavp1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpz0qzpkr"},
      {"tavrtp", "tavrtp1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzhj6gts"},
  };
  // encode is called directly because these strings hold plain 5-bit values, with no witness
  // version and no regrouping from bytes.
  for (const auto& c : bech32m_cases)
    EXPECT_EQ(MUST(encode(c.hrp, data35, Encoding::Bech32m)), c.text);
  // The same data under the other constant: the checksum differs, and nothing else marks the
  // encoding in the text.
  EXPECT_EQ(MUST(encode("tav", data32, Encoding::Bech32)),
            "tav1qpzry9x8gf2tvdw0s3jn54khce6mua7lc7emtm");
}

TEST(SegwitAddresses, EncoderRefusesWhatNoDecoderWouldRead) {
  // An upper-case prefix is refused rather than lowered, although decoding accepts an address
  // written wholly in upper case.
  EXPECT_EQ(encode_segwit_address("TAV", 0, base::Bytes(20)).error(), Error::HrpCharacter);
  EXPECT_EQ(encode_segwit_address("", 0, base::Bytes(20)).error(), Error::EmptyHrp);
  EXPECT_EQ(encode_segwit_address("tav", 17, base::Bytes(20)).error(), Error::WitnessVersion);
  // 21 bytes lie within the general range of 2 to 40, but version 0 allows only 20 or 32. Version
  // 1 has just the general range, so the next case needs 41 to fail.
  EXPECT_EQ(encode_segwit_address("tav", 0, base::Bytes(21)).error(), Error::ProgramLength);
  EXPECT_EQ(encode_segwit_address("tav", 1, base::Bytes(41)).error(), Error::ProgramLength);
  // The prefix alone is within its limit of 83. The 32 bytes become 52 values and the version adds
  // one, so the total is 60 + 1 + 53 + 6 = 120 characters, over 90.
  EXPECT_EQ(encode_segwit_address(std::string(60, 'a'), 0, base::Bytes(32)).error(),
            Error::TooLong);
}

}  // namespace
}  // namespace bech32
