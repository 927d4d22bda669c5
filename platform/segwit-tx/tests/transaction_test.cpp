/*
 * Checks the transaction parser and serializer, together with the size encoding and hash helpers
 * around them. Valid bytes must survive a parse and a serialize unchanged, while cut, extended or
 * malformed bytes must fail with a particular error or, for prefixes, simply fail. The located
 * parser is run on the same bytes under two rule sets to show which checks belong to the stricter
 * one and which field a failure is pinned to. Malformed inputs are joined from small hex pieces,
 * so each case differs from a valid transaction in one place.
 */
#include "segwit_tx/transaction.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/testing/byte_fixtures.h"
#include "bip143_vector.h"

namespace segwit_tx {
namespace {

using namespace segwit_tx::testing;

using base::testing::hex;

TEST(SegwitTransactions, StandardExampleRoundTrips) {
  const auto signed_bytes = hex(kSignedHex);
  const auto tx = MUST(parse_transaction(signed_bytes));
  ASSERT_EQ(tx.inputs.size(), 2u);
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.version, 1u);
  // The last four bytes are 11000000, little-endian for 17.
  EXPECT_EQ(tx.lock_time, 0x11u);
  EXPECT_EQ(tx.inputs[0].sequence, 0xffffffeeu);
  EXPECT_TRUE(tx.inputs[0].witness.empty());
  // Item 0 is the signature with its hash type, item 1 the public key.
  ASSERT_EQ(tx.inputs[1].witness.size(), 2u);
  EXPECT_EQ(base::to_hex(tx.inputs[1].witness[1]), kPublicKeyHex);
  // Stored as 202cb20600000000, which is 0x06b22c20 = 112340000 satoshis.
  EXPECT_EQ(tx.outputs[0].value, 112340000u);
  EXPECT_EQ(serialize(tx), signed_bytes);
  EXPECT_EQ(base::to_hex(serialize_without_witness(tx)).substr(0, 8), "01000000");
  // Txid and virtual size frozen from python3-electrum.
  EXPECT_EQ(display_hex(txid(tx)),
            "e8151a2af31c368a35053ddd4bdb285a8595c769a3ad83e0fa02314a602d4609");
  // Without witness data the transaction takes 233 bytes; marker, flag and witnesses add 110. The
  // weight is 4 * 233 + 110 = 1042, and the virtual size is a quarter of that rounded up: 260.5
  // becomes 261.
  EXPECT_EQ(weight(tx), 1042u);
  EXPECT_EQ(vsize(tx), 261u);

  const auto unsigned_tx = MUST(parse_transaction(hex(kUnsignedHex)));
  EXPECT_FALSE(unsigned_tx.has_witness());
  EXPECT_EQ(base::to_hex(serialize(unsigned_tx)), kUnsignedHex);
}

TEST(SegwitTransactions, EveryPrefixIsTruncatedAndExtraBytesAreRefused) {
  const auto bytes = hex(kSignedHex);
  // Runs from the empty input to one byte short of the whole. Only failure is asserted, not its
  // kind; n in the message tells which cut was accepted.
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto parsed = parse_transaction(base::ByteView(bytes).first(n));
    ASSERT_FALSE(parsed.has_value()) << n;
  }
  auto longer = bytes;
  // The zero follows a complete transaction, so the parser must check that it ends exactly at the
  // last byte.
  longer.push_back(0);
  EXPECT_EQ(parse_transaction(longer).error(), Error::TrailingBytes);
}

TEST(SegwitTransactions, MalformedFormsAreRefused) {
  const std::string version = "02000000";
  // 41 bytes: a 32-byte hash, a 4-byte index, an empty script and the sequence.
  const std::string input = std::string(64, 'a') + "00000000" + "00" + "ffffffff";
  const std::string output = "0000000000000000" + std::string("00");
  // The sizes behind the cases: fd0100 spends three bytes on 1, which fits in one; fe00000004 is
  // 0x04000000 = 67108864, minimal in form but over the limit; fdff00 declares 255 inputs where
  // one follows; 20ab promises a 32-byte script with only five bytes left.
  const struct {
    std::string name, hex;
    Error error;
  } cases[] = {
      {"marker without flag", version + "0002" + "01" + input + "01" + output + "00000000",
       Error::BadWitnessFlag},
      {"all witnesses empty", version + "0001" + "01" + input + "01" + output + "00" + "00000000",
       Error::SuperfluousWitness},
      {"long form of a small count", version + "fd0100" + input + "01" + output + "00000000",
       Error::NonCanonicalSize},
      {"script length over the size limit",
       version + "01" + std::string(64, 'a') + "00000000" + "fe00000004", Error::NonCanonicalSize},
      {"more inputs than bytes", version + "fdff00" + input + "01" + output + "00000000",
       Error::CountTooLarge},
      {"script longer than the rest",
       version + "01" + std::string(64, 'a') + "00000000" + "20ab" + "ffffffff", Error::Truncated},
  };
  for (const auto& c : cases) {
    auto parsed = parse_transaction(hex(c.hex));
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name << ": " << display(parsed.error());
  }
  // The same shapes, well formed, parse.
  EXPECT_TRUE(parse_transaction(hex(version + "01" + input + "01" + output + "00000000")));
  // 0101ab is a witness of one item holding the byte ab. One item that is present is enough to
  // justify the marker form.
  EXPECT_TRUE(parse_transaction(
      hex(version + "0001" + "01" + input + "01" + output + "0101ab" + "00000000")));
}

TEST(SegwitTransactions, ALocatedParseSaysWhereAndUnderWhichRules) {
  const std::string version = "02000000";
  const std::string input = std::string(64, 'a') + "00000000" + "00" + "ffffffff";
  const std::string output = "0000000000000000" + std::string("00");
  const auto too_many = hex(version + "fdff00" + input + "01" + output + "00000000");
  EXPECT_EQ(parse_transaction_located(too_many, TxRules::Relay).error(),
            (TxParseFailure{Error::CountTooLarge, TxField::InputCount}));
  // Under the shape rules the count is read and the second input runs out of bytes.
  EXPECT_EQ(parse_transaction_located(too_many, TxRules::Shape).error(),
            (TxParseFailure{Error::Truncated, TxField::Outpoint}));
  const auto empty_witnesses =
      hex(version + "0001" + "01" + input + "01" + output + "00" + "00000000");
  EXPECT_EQ(parse_transaction_located(empty_witnesses, TxRules::Relay).error(),
            (TxParseFailure{Error::SuperfluousWitness, TxField::WitnessCount}));
  // Marker and flag with nothing but empty witnesses break a relay rule, not the layout, so the
  // same bytes parse here.
  EXPECT_TRUE(parse_transaction_located(empty_witnesses, TxRules::Shape));
  const auto long_script = hex(version + "01" + std::string(64, 'a') + "00000000" + "fe00000004");
  EXPECT_EQ(parse_transaction_located(long_script, TxRules::Relay).error(),
            (TxParseFailure{Error::NonCanonicalSize, TxField::ScriptSigLength}));
  // Here the length 0x04000000 is accepted, and the failure moves on to the script, which has no
  // bytes at all.
  EXPECT_EQ(parse_transaction_located(long_script, TxRules::Shape).error(),
            (TxParseFailure{Error::Truncated, TxField::ScriptSig}));
}

TEST(SegwitTransactions, CompactSizeBoundaries) {
  // Both sides of each switch in width: up to 252 a single byte, then fd, fe or ff followed by 2,
  // 4 or 8 little-endian bytes. 253 is the first to need a prefix because fd itself is one.
  const struct {
    uint64_t value;
    std::string_view hex;
  } cases[] = {
      {0, "00"},
      {252, "fc"},
      {253, "fdfd00"},
      {0xffff, "fdffff"},
      {0x10000, "fe00000100"},
      {0xffffffff, "feffffffff"},
      {0x100000000, "ff0000000001000000"},
  };
  for (const auto& c : cases) {
    base::Bytes out;
    write_compact_size(out, c.value);
    EXPECT_EQ(base::to_hex(out), c.hex) << c.value;
  }
}

TEST(SegwitTransactions, DisplayHashesAreReversed) {
  // Upper case digits are accepted, though display_hex writes lower case. The last pair of the
  // text, 09, becomes byte 0.
  const auto hash =
      MUST(parse_display_hash("E8151A2AF31C368A35053DDD4BDB285A8595C769A3AD83E0FA02314A602D4609"));
  EXPECT_EQ(hash[0], 0x09);
  EXPECT_EQ(hash[31], 0xe8);
  EXPECT_EQ(display_hex(hash), "e8151a2af31c368a35053ddd4bdb285a8595c769a3ad83e0fa02314a602d4609");
  // An empty text, one byte, 63 digits, and the right length with letters that are not hex.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("e8"), kSighashHex.substr(1),
        std::string_view("zz151a2af31c368a35053ddd4bdb285a8595c769a3ad83e0fa02314a602d4609")})
    EXPECT_EQ(parse_display_hash(bad).error(), Error::HashText) << bad;
}

TEST(SegwitHashes, Hash160OfTheExampleKey) {
  // The example's spent script carries HASH160 of its public key.
  EXPECT_EQ(base::to_hex(hash160(hex(kPublicKeyHex))), std::string(kSpentScriptHex).substr(4));
  EXPECT_EQ(base::to_hex(sha256(base::as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace segwit_tx
