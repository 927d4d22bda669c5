/*
 * Checks the path from a wallet seed to a payment address and back: seed, network, chain and index
 * give a key, its script and its bech32 text, and the text gives back a script, a network or a
 * refusal. Expected values are written out as literals or taken from the kKeys rows, so a result
 * is compared with a fixed answer. The tests share only constants and can run in any order.
 * Further tables pin the network labels and the exact wording of payment errors, where one changed
 * character fails the test.
 */
#include "messenger_onchain_pay/payment_keys.h"

#include <gtest/gtest.h>

#include "account_fixture.h"
#include "messenger_onchain_pay/network_label.h"
#include "messenger_onchain_pay/payment_address.h"

namespace messenger_onchain_pay {
namespace {

using namespace messenger_onchain_pay::testing;

// The seed is derived twice per row, for Testnet and for Regtest, with the same chain and index.
// Checking text, public key and script separately narrows a failure down: if only the texts
// differ, look at the prefix or the checksum, not at the key path.
TEST(PaymentKeys, DerivedAddressesMatchTheOracle) {
  const auto seed = test_seed();
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.testnet_address);
    const auto testnet = MUST(derive_address(seed, PayNetwork::Testnet, k.chain, k.index));
    const auto regtest = MUST(derive_address(seed, PayNetwork::Regtest, k.chain, k.index));
    EXPECT_EQ(testnet.text, k.testnet_address);
    EXPECT_EQ(regtest.text, k.regtest_address);
    EXPECT_EQ(base::to_hex(testnet.public_key), k.public_key);
    // 0014 is OP_0 followed by a push of 20 bytes, the P2WPKH form, so the script is 22 bytes
    // long: these two and the key hash. The address prefix plays no part in it.
    EXPECT_EQ(base::to_hex(testnet.script), "0014" + std::string(k.key_hash));
    // Both test networks use coin type 1: one key, two prefixes.
    EXPECT_EQ(regtest.public_key, testnet.public_key);
    EXPECT_EQ(regtest.script, testnet.script);
    EXPECT_EQ(testnet.chain, k.chain);
    EXPECT_EQ(testnet.index, k.index);
  }
}

// Which refusal wins matters too. Chain 2 on Mainnet reports the chain and not MainnetDisabled, so
// the chain is checked before the network. Index 0x80000000 is 2^31, the first hardened step and
// one past the largest accepted value. The short seed has 8 bytes, half the minimum of 16, and is
// refused at the master key.
TEST(PaymentKeys, DerivationRefusals) {
  const auto seed = test_seed();
  // The results are computed while the table is built, so the derivations have all run before the
  // loop checks the first one.
  const struct {
    std::string name;
    base::Result<Address, PayError> result;
    PayError error;
  } cases[] = {
      {"mainnet", derive_address(seed, PayNetwork::Mainnet, 0, 0), pay_error::MainnetDisabled{}},
      {"chain 2 before mainnet", derive_address(seed, PayNetwork::Mainnet, 2, 0),
       pay_error::Derivation{"chain must be 0 or 1"}},
      {"chain 2", derive_address(seed, PayNetwork::Testnet, 2, 0),
       pay_error::Derivation{"chain must be 0 or 1"}},
      {"hardened index", derive_address(seed, PayNetwork::Testnet, 0, 0x80000000u),
       pay_error::Derivation{"path: path step must be below 2^31"}},
      {"short seed", derive_address(base::Bytes(8, 1), PayNetwork::Regtest, 0, 0),
       pay_error::Derivation{"master: seed must be 16 to 64 bytes"}},
  };
  for (const auto& c : cases) {
    // ASSERT and not EXPECT: error() may be read only when the result holds no value, so a
    // surprise success has to end the test here.
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error(), c.error) << c.name << ": " << debug(c.result.error());
  }
  EXPECT_EQ(display(derive_address(seed, PayNetwork::Mainnet, 0, 0).error()),
            "mainnet coin type not finalized");
  // The extended private key is refused on Mainnet just as the address is. Only the failure is
  // checked here, not which error it carries.
  EXPECT_FALSE(derive_xpriv(seed, PayNetwork::Mainnet, 0, 0).has_value());
}

TEST(PaymentKeys, KeyHashesBecomeAddressesOnEveryNetwork) {
  std::array<uint8_t, 20> hash{};
  // copy_n reads exactly 20 bytes and does not look for the end of its source, so key_hash must
  // decode to at least 20 bytes, that is 40 hex digits.
  std::copy_n(MUST(base::from_hex(kKeys[0].key_hash)).begin(), 20, hash.begin());
  // Main-network addresses are written although their keys cannot be derived.
  EXPECT_EQ(MUST(address_from_key_hash(hash, PayNetwork::Mainnet)),
            "tav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3ngn9ms");
  EXPECT_EQ(MUST(address_from_key_hash(hash, PayNetwork::Testnet)), kKeys[0].testnet_address);
  EXPECT_EQ(MUST(address_from_key_hash(hash, PayNetwork::Regtest)), kKeys[0].regtest_address);
}

// Two questions are put to each address. address_to_p2wpkh_spk wants a 20-byte version-0 program
// on the given network; network_from_address is told no network and reports what the text itself
// says. A regtest address asked for on Testnet therefore gives no script but still names Regtest,
// while a broken checksum, a foreign prefix or an empty string gives neither.
TEST(PaymentKeys, AddressesToScriptsAndNetworks) {
  // Bech32 text may be written all in upper case, and both functions must treat it like the
  // lower-case form. The cast to unsigned char is needed because toupper is undefined for negative
  // char values.
  const std::string upper = [] {
    std::string s(kKeys[0].testnet_address);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::string script0 = "0014" + std::string(kKeys[0].key_hash);
  const struct {
    std::string address;
    PayNetwork network;
    std::optional<std::string> script;
    std::optional<PayNetwork> network_of;
  } cases[] = {
      {std::string(kKeys[0].testnet_address), PayNetwork::Testnet, script0, PayNetwork::Testnet},
      {upper, PayNetwork::Testnet, script0, PayNetwork::Testnet},
      {std::string(kKeys[0].regtest_address), PayNetwork::Regtest, script0, PayNetwork::Regtest},
      {std::string(kKeys[0].regtest_address), PayNetwork::Testnet, std::nullopt,
       PayNetwork::Regtest},
      {"tav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3ngn9ms", PayNetwork::Mainnet, script0,
       PayNetwork::Mainnet},
      // A 32-byte version-0 program and a version-1 program: the network is still told.
      {"ttav1qqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s7lmfgp", PayNetwork::Testnet,
       std::nullopt, PayNetwork::Testnet},
      {"ttav1pqqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0s5gmqsa", PayNetwork::Testnet,
       std::nullopt, PayNetwork::Testnet},
      {"ttav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3y6svg7", PayNetwork::Testnet, std::nullopt,
       std::nullopt},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", PayNetwork::Mainnet, std::nullopt,
       std::nullopt},
      {"", PayNetwork::Testnet, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto script = address_to_p2wpkh_spk(c.address, c.network);
    // Stops on a mismatch, so below this line a present script implies a present expected one and
    // *c.script may be read.
    ASSERT_EQ(script.has_value(), c.script.has_value());
    if (script) {
      EXPECT_EQ(base::to_hex(*script), *c.script);
    }
    EXPECT_EQ(network_from_address(c.address), c.network_of);
  }
}

// address_network judges the text alone; address_for_network also takes the app's network and
// answers with a kind or a message. A retired prefix is reported before the rest is decoded:
// 'tavrinz1broken' contains b and o, which the bech32 alphabet lacks, yet the answer is about the
// prefix. The replacement named follows the expected network, so the old mainnet spelling on
// Testnet suggests 'ttavp'.
TEST(PaymentAddressPrefixes, VerdictsAndRefusals) {
  using namespace payment_address;
  // Upper case is refused here, unlike in address_to_p2wpkh_spk: the prefix is compared as
  // lower-case text, so 'TTAV' belongs to no network.
  const std::string upper = [] {
    std::string s(kKeys[0].testnet_address);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const struct {
    std::string address;
    PayNetwork expected;
    // Holds the kind or the full message. Messages are compared as whole strings, so rewording one
    // means editing its row.
    base::Result<AddressKind, std::string> answer;
  } cases[] = {
      {std::string(kKeys[0].testnet_address), PayNetwork::Testnet, AddressKind::Transparent},
      {std::string(kKeys[0].regtest_address), PayNetwork::Regtest, AddressKind::Transparent},
      {"tav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3ngn9ms", PayNetwork::Mainnet,
       AddressKind::Transparent},
      // bech32m strings of the private and u-family prefixes, from python3-electrum.
      {"tu1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzy2ljjt", PayNetwork::Mainnet, AddressKind::UFamily},
      {"ttu1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpz35msxj", PayNetwork::Testnet, AddressKind::UFamily},
      {"turt1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpz3ym7j7", PayNetwork::Regtest, AddressKind::UFamily},
      {"tavp1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzaj5gds", PayNetwork::Mainnet, AddressKind::Private},
      {"ttavp1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpz0qzpkr", PayNetwork::Testnet,
       AddressKind::Private},
      {"tavrtp1qpzry9x8gf2tvdw0s3jn54khce6mua7lqpzhj6gts", PayNetwork::Regtest,
       AddressKind::Private},
      {upper, PayNetwork::Testnet,
       base::fail(std::string("no network claims this address prefix"))},
      {"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4", PayNetwork::Testnet,
       base::fail(std::string("no network claims this address prefix"))},
      {"qqqqqq", PayNetwork::Testnet,
       base::fail(std::string("no network claims this address prefix"))},
      {std::string(kKeys[0].testnet_address), PayNetwork::Regtest,
       base::fail(std::string("this address is for testnet, and this app is on regtest"))},
      {"ttav1qtp5clz24d2mvkd56nc0rpwu5s2y8ust3y6svg7", PayNetwork::Testnet,
       base::fail(std::string("the address checksum does not hold: invalid checksum"))},
      {"tavrinz1pzrl6c28e", PayNetwork::Mainnet,
       base::fail(std::string(
           "private address prefix 'tavrinz' was retired before 0.3.0 (it was the mainnet "
           "spelling); mainnet uses 'tavp' — ask for a freshly issued 'tavp1…' address"))},
      {"tavrinz1broken", PayNetwork::Testnet,
       base::fail(std::string(
           "private address prefix 'tavrinz' was retired before 0.3.0 (it was the mainnet "
           "spelling); testnet uses 'ttavp' — ask for a freshly issued 'ttavp1…' address"))},
      {"tregtestsapling1x", PayNetwork::Regtest,
       base::fail(std::string(
           "private address prefix 'tregtestsapling' was retired before 0.3.0 (it was the "
           "regtest spelling); regtest uses 'tavrtp' — ask for a freshly issued 'tavrtp1…' "
           "address"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto answer = address_for_network(c.address, c.expected);
    ASSERT_EQ(answer.has_value(), c.answer.has_value());
    if (answer) {
      EXPECT_EQ(*answer, *c.answer);
    } else {
      EXPECT_EQ(answer.error(), c.answer.error());
    }
  }
  // The two retired spellings both start with 'ttestz', so a prefix has to be matched whole, up to
  // the separator '1'. Matching only the first letters could report this Regtest spelling as
  // Testnet.
  EXPECT_EQ(address_network("ttestzregtest1q"),
            PrefixVerdict(Retired{"ttestzregtest", PayNetwork::Regtest}));
  EXPECT_EQ(address_network("ttestz1q"), PrefixVerdict(Retired{"ttestz", PayNetwork::Testnet}));
  // The payload is the 32 bech32 characters in alphabet order. After the version symbol 31 remain,
  // 155 bits, too few for a 20-byte program, and the verdict is still Known: it rests on prefix
  // and checksum, not on the program's length.
  EXPECT_EQ(address_network("tav1qpzry9x8gf2tvdw0s3jn54khce6mua7lc7emtm"),
            PrefixVerdict(Known{PayNetwork::Mainnet, AddressKind::Transparent}));
  // Each family's checksum is its own: a transparent prefix under bech32m, a private prefix
  // under bech32.
  EXPECT_EQ(address_network("tav1qpzry9x8gf2tvdw0s3jn54khce6mua7ldzfhwe"),
            PrefixVerdict(BadChecksum{"invalid checksum"}));
  EXPECT_EQ(address_network("ttavp1qpzry9x8gf2tvdw0s3jn54khce6mua7l0w6gg5"),
            PrefixVerdict(BadChecksum{"invalid checksum"}));
  // All upper case fails at the prefix lookup. In the next check the prefix is lower case and one
  // later letter is not, so the prefix is found and the decoder then refuses the mixture: lookup
  // comes before decoding.
  EXPECT_EQ(address_network("TTAV1QTP5CLZ24D2MVKD56NC0RPWU5S2Y8UST3Y6SVG6"),
            PrefixVerdict(Unclaimed{}));
  EXPECT_EQ(address_network("ttav1Qtp5clz24d2mvkd56nc0rpwu5s2y8ust3y6svg6"),
            PrefixVerdict(BadChecksum{"mixed upper and lower case"}));
}

// A label is trimmed, lower-cased and stripped of a leading 'tavrin-' before it is looked up. The
// bare prefix leaves an empty label, which maps to no network and not to a default.
TEST(PaymentNetworkLabels, NormalFormsAndRows) {
  EXPECT_EQ(network_label::normalise("tavrin-"), "");
  EXPECT_EQ(network_label::normalise("  Tavrin-TestNet \t"), "testnet");
  const struct {
    std::string_view label;
    // Several labels share one network, so the mapping cannot be turned round: devnet and regtest
    // both give Regtest. An unknown label such as signet gives nullopt.
    std::optional<PayNetwork> network;
  } cases[] = {
      {"testnet", PayNetwork::Testnet},
      {"test", PayNetwork::Testnet},
      {"ttav-closed", PayNetwork::Testnet},
      {"ttav-stand1", PayNetwork::Testnet},
      {"mainnet", PayNetwork::Mainnet},
      {"main", PayNetwork::Mainnet},
      {"devnet", PayNetwork::Regtest},
      {"regtest", PayNetwork::Regtest},
      {" TAVRIN-testnet ", PayNetwork::Testnet},
      {"", std::nullopt},
      {"tavrin-", std::nullopt},
      {"signet", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(network_label::pay_network_for_label(c.label), c.network) << c.label;
  // The row found is the one for the label asked about: 'test' stays 'test' and is not replaced by
  // 'testnet'.
  EXPECT_EQ(network_label::synonym_for("test")->label, "test");
}

// display gives a sentence, debug the variant's name with its fields. debug quotes strings and
// escapes inner quotes, while display leaves them bare. A variant without fields prints its name
// alone. OwnerAddressUnfunded takes index, address, amount and output count in that order; 1500
// and 2 differ, so swapping them would show in both texts.
TEST(PayErrors, DisplayAndDebugForms) {
  const struct {
    PayError error;
    std::string display, debug;
  } cases[] = {
      {pay_error::Derivation{"chain must be 0 or 1"},
       "key/address derivation failed: chain must be 0 or 1",
       "Derivation(\"chain must be 0 or 1\")"},
      {pay_error::InsufficientFunds{}, "insufficient funds for the registration fee",
       "InsufficientFunds"},
      {pay_error::OwnerAddressUnfunded{0, "ttav1q", 1500, 2},
       "external receive address #0 (ttav1q) holds no spendable output; a registration must "
       "spend it so it is indexed under that address — the handle peers search by. 1500 sat is "
       "spendable on 2 output(s) at other addresses: send at least the network fee to ttav1q (or "
       "move funds there), then retry",
       "OwnerAddressUnfunded { index: 0, address: \"ttav1q\", spendable_elsewhere_sat: 1500, "
       "other_outputs: 2 }"},
      {pay_error::BadOpReturn{"truncated PUSHDATA1"},
       "invalid OP_RETURN script: truncated PUSHDATA1", "BadOpReturn(\"truncated PUSHDATA1\")"},
      {pay_error::BadRecipient{"x\"y"},
       "recipient is not a valid P2WPKH address for this network: x\"y",
       "BadRecipient(\"x\\\"y\")"},
      {pay_error::MainnetDisabled{}, "mainnet coin type not finalized", "MainnetDisabled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display(c.error), c.display);
    EXPECT_EQ(debug(c.error), c.debug);
  }
}

}  // namespace
}  // namespace messenger_onchain_pay
