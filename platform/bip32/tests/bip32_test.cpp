/*
 * Checks key derivation against published vectors and the path parser against accepted and refused
 * texts. The vector test runs the whole chain from hex seed through master_key, parse_path and
 * derive_path to public_key, so an error in one stage shows up as a mismatch in a row. The other
 * tests isolate single rules: chaining derive_child by hand, the seed length limits and the path
 * grammar. The vector table is shared by the first two tests, one of which picks a row by
 * position.
 */
#include "bip32/bip32.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace bip32 {
namespace {

// 16 bytes, the shortest seed master_key accepts.
constexpr std::string_view kSeed1 = "000102030405060708090a0b0c0d0e0f";
// 64 bytes, the longest seed master_key accepts.
constexpr std::string_view kSeed2 =
    "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b78"
    "75726f6c696663605d5a5754514e4b484542";
// The master key of this seed begins with a zero byte (00ddb8...), and m/0' is a hardened child
// hashed from that key. Dropping the leading zero would shift the hashed data and change the
// child.
constexpr std::string_view kSeed3 =
    "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0"
    "d0c64d2e8a1e7d1457df2e5a3c51c73235be";
// Here the zero byte leads the key of m/0' (00d948...), and m/0'/1' is derived from it, so the
// same padding is checked one level below the master key.
constexpr std::string_view kSeed4 =
    "3ddd5602285899a946114506157c7997e5444528f3003f6134712147db19b678";

// One expected result. All fields except path are lowercase hex without separators, because the
// results are compared as text with the output of base::to_hex.
struct Vector {
  std::string_view seed, path, chain_code, key, public_key;
};

// The published vectors 1 to 4: each row's extended private key, as the standard lists it, was
// decoded by python3-electrum into its chain code, key and public key.
constexpr Vector kVectors[] = {
    {kSeed1, "m", "873dff81c02f525623fd1fe5167eac3a55a049de3d314bb42ee227ffed37d508",
     "e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35",
     "0339a36013301597daef41fbe593a02cc513d0b55527ec2df1050e2e8ff49c85c2"},
    {kSeed1, "m/0'", "47fdacbd0f1097043b78c63c20c34ef4ed9a111d980047ad16282c7ae6236141",
     "edb2e14f9ee77d26dd93b4ecede8d16ed408ce149b6cd80b0715a2d911a0afea",
     "035a784662a4a20a65bf6aab9ae98a6c068a81c52e4b032c0fb5400c706cfccc56"},
    {kSeed1, "m/0'/1", "2a7857631386ba23dacac34180dd1983734e444fdbf774041578e9b6adb37c19",
     "3c6cb8d0f6a264c91ea8b5030fadaa8e538b020f0a387421a12de9319dc93368",
     "03501e454bf00751f24b1b489aa925215d66af2234e3891c3b21a52bedb3cd711c"},
    {kSeed1, "m/0'/1/2'", "04466b9cc8e161e966409ca52986c584f07e9dc81f735db683c3ff6ec7b1503f",
     "cbce0d719ecf7431d88e6a89fa1483e02e35092af60c042b1df2ff59fa424dca",
     "0357bfe1e341d01c69fe5654309956cbea516822fba8a601743a012a7896ee8dc2"},
    {kSeed1, "m/0'/1/2'/2", "cfb71883f01676f587d023cc53a35bc7f88f724b1f8c2892ac1275ac822a3edd",
     "0f479245fb19a38a1954c5c7c0ebab2f9bdfd96a17563ef28a6a4b1a2a764ef4",
     "02e8445082a72f29b75ca48748a914df60622a609cacfce8ed0e35804560741d29"},
    {kSeed1, "m/0'/1/2'/2/1000000000",
     "c783e67b921d2beb8f6b389cc646d7263b4145701dadd2161548a8b078e65e9e",
     "471b76e389e528d6de6d816857e012c5455051cad6660850e58372a6c3e6e7c8",
     "022a471424da5e657499d1ff51cb43c47481a03b1e77f951fe64cec9f5a48f7011"},
    {kSeed2, "m", "60499f801b896d83179a4374aeb7822aaeaceaa0db1f85ee3e904c4defbd9689",
     "4b03d6fc340455b363f51020ad3ecca4f0850280cf436c70c727923f6db46c3e",
     "03cbcaa9c98c877a26977d00825c956a238e8dddfbd322cce4f74b0b5bd6ace4a7"},
    {kSeed2, "m/0", "f0909affaa7ee7abe5dd4e100598d4dc53cd709d5a5c2cac40e7412f232f7c9c",
     "abe74a98f6c7eabee0428f53798f0ab8aa1bd37873999041703c742f15ac7e1e",
     "02fc9e5af0ac8d9b3cecfe2a888e2117ba3d089d8585886c9c826b6b22a98d12ea"},
    {kSeed2, "m/0/2147483647'", "be17a268474a6bb9c61e1d720cf6215e2a88c5406c4aee7b38547f585c9a37d9",
     "877c779ad9687164e9c2f4f0f4ff0340814392330693ce95a58fe18fd52e6e93",
     "03c01e7425647bdefa82b12d9bad5e3e6865bee0502694b94ca58b666abc0a5c3b"},
    {kSeed2, "m/0/2147483647'/1",
     "f366f48f1ea9f2d1d3fe958c95ca84ea18e4c4ddb9366c336c927eb246fb38cb",
     "704addf544a06e5ee4bea37098463c23613da32020d604506da8c0518e1da4b7",
     "03a7d1d856deb74c508e05031f9895dab54626251b3806e16b4bd12e781a7df5b9"},
    {kSeed2, "m/0/2147483647'/1/2147483646'",
     "637807030d55d01f9a0cb3a7839515d796bd07706386a6eddf06cc29a65a0e29",
     "f1c7c871a54a804afe328b4c83a1c33b8e5ff48f5087273f04efa83b247d6a2d",
     "02d2b36900396c9282fa14628566582f206a5dd0bcc8d5e892611806cafb0301f0"},
    {kSeed2, "m/0/2147483647'/1/2147483646'/2",
     "9452b549be8cea3ecb7a84bec10dcfd94afe4d129ebfd3b3cb58eedf394ed271",
     "bb7d39bdb83ecf58f2fd82b6d918341cbef428661ef01ab97c28a4842125ac23",
     "024d902e1a2fc7a8755ab5b694c575fce742c48d9ff192e63df5193e4c7afe1f9c"},
    {kSeed3, "m", "01d28a3e53cffa419ec122c968b3259e16b65076495494d97cae10bbfec3c36f",
     "00ddb80b067e0d4993197fe10f2657a844a384589847602d56f0c629c81aae32",
     "03683af1ba5743bdfc798cf814efeeab2735ec52d95eced528e692b8e34c4e5669"},
    {kSeed3, "m/0'", "e5fea12a97b927fc9dc3d2cb0d1ea1cf50aa5a1fdc1f933e8906bb38df3377bd",
     "491f7a2eebc7b57028e0d3faa0acda02e75c33b03c48fb288c41e2ea44e1daef",
     "026557fdda1d5d43d79611f784780471f086d58e8126b8c40acb82272a7712e7f2"},
    {kSeed4, "m", "d0c8a1f6edf2500798c3e0b54f1b56e45f6d03e6076abd36e5e2f54101e44ce6",
     "12c0d59c7aa3a10973dbd3f478b65f2516627e3fe61e00c345be9a477ad2e215",
     "026f6fedc9240f61daa9c7144b682a430a3a1366576f840bf2d070101fcbc9a02d"},
    {kSeed4, "m/0'", "cdc0f06456a14876c898790e0b3b1a41c531170aec69da44ff7b7265bfe7743b",
     "00d948e9261e41362a688b916f297121ba6bfb2274a3575ac0e456551dfd7f7e",
     "039382d2b6003446792d2917f7ac4b3edf079a1a94dd4eb010dc25109dda680a9d"},
    {kSeed4, "m/0'/1'", "a48ee6674c5264a237703fd383bccd9fad4d9378ac98ab05e6e7029b06360c0d",
     "3a2086edd7d9df86c3487a5905a1712a9aa664bce8cc268141e07549eaa8661d",
     "032edaf9e591ee27f3c69c36221e3c54c38088ef34e93fbb9bb2d4d9b92364cbbd"},
};

TEST(Bip32Derivation, PublishedVectors) {
  for (const auto& v : kVectors) {
    // Expectations do not stop the loop, so several rows can fail in one run; the first eight hex
    // digits of the seed and the path tell which row a failure belongs to.
    SCOPED_TRACE(std::string(v.seed.substr(0, 8)) + " " + std::string(v.path));
    const auto seed = MUST(base::from_hex(v.seed));
    const auto master = MUST(master_key(seed));
    const auto steps = MUST(parse_path(v.path));
    const auto key = MUST(derive_path(master, steps));
    // The chain code is compared as well as the key because a wrong one leaves this key intact and
    // only spoils the children derived from it.
    EXPECT_EQ(base::to_hex(key.chain_code.view()), v.chain_code);
    EXPECT_EQ(base::to_hex(key.key.view()), v.key);
    // On a path of hardened steps alone public_key plays no part in the derivation, so its output
    // needs a check of its own. The rows contain both 02 and 03 as the leading byte.
    EXPECT_EQ(base::to_hex(public_key(key.key)), v.public_key);
  }
}

TEST(Bip32Derivation, StepByStepEqualsThePath) {
  // Vector 2's chain, one child at a time from the master key.
  const auto master = MUST(master_key(MUST(base::from_hex(kSeed2))));
  // Index 0 has no top bit, so this step hashes the parent's public key; the next one is hardened
  // and hashes the private key.
  auto a = MUST(derive_child(master, 0));
  // 2147483647 | kHardened is 0xffffffff, the highest index there is, which sets every bit of the
  // four index bytes.
  auto b = MUST(derive_child(a, 2147483647u | kHardened));
  // Row 8, counted from 0, is "m/0/2147483647'" of kSeed2. A row inserted above it would move it,
  // and this index would have to follow.
  EXPECT_EQ(base::to_hex(b.key.view()), kVectors[8].key);
}

// 15 and 65 lie just outside the limits, 16 and 64 exactly on them, so a comparison off by one in
// either direction fails here.
TEST(Bip32Derivation, SeedLengthIsChecked) {
  EXPECT_EQ(master_key(base::Bytes(15, 1)).error(), Error::SeedLength);
  EXPECT_EQ(master_key(base::Bytes(65, 1)).error(), Error::SeedLength);
  EXPECT_TRUE(master_key(base::Bytes(16, 1)).has_value());
  EXPECT_TRUE(master_key(base::Bytes(64, 1)).has_value());
}

TEST(Bip32Paths, ParsedOrRefused) {
  // Both hardening marks are covered. A hardened 0 equals kHardened itself, and 2147483647 is the
  // largest number a step may have.
  const struct {
    std::string_view text;
    std::vector<uint32_t> steps;
  } good[] = {
      {"m", {}},
      {"m/84'/1'/0'/0/5", {84 | kHardened, 1 | kHardened, kHardened, 0, 5}},
      {"m/0h/2147483647", {kHardened, 2147483647u}},
  };
  for (const auto& c : good) EXPECT_EQ(MUST(parse_path(c.text)), c.steps) << c.text;

  // The expected error matters as much as the refusal. "m/2147483648'" is out of range before its
  // mark is looked at, and the last row exceeds even 64 bits, which takes the overflow branch of
  // parse_path instead of the comparison with kHardened.
  const struct {
    std::string_view text;
    Error error;
  } bad[] = {
      {"", Error::PathSyntax},
      {"M/0", Error::PathSyntax},
      {"m/", Error::PathSyntax},
      {"m//1", Error::PathSyntax},
      {"m/1/", Error::PathSyntax},
      {"m/01", Error::PathSyntax},
      {"m/-1", Error::PathSyntax},
      {"m/1''", Error::PathSyntax},
      {"m/1x", Error::PathSyntax},
      {"0/1", Error::PathSyntax},
      {"m/2147483648", Error::PathIndexRange},
      {"m/2147483648'", Error::PathIndexRange},
      {"m/99999999999999999999999", Error::PathIndexRange},
  };
  for (const auto& c : bad) {
    auto parsed = parse_path(c.text);
    // Must be an ASSERT: error() on the next line is meaningful only if parsing failed. It ends
    // the test at the first text wrongly accepted.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace bip32
