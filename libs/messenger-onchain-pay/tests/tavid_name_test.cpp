/*
 * Checks the tavid name rules, the commit and reveal records, and the two transactions that carry
 * them. Names go through the validators and comparison forms first, then into record bodies
 * compared byte for byte, and then into signed transactions compared with fixed raw hex. A reveal
 * is built from the TavidCommit that the commit builder returns, and its confirmation height has
 * to be filled in between the two steps. Seed, keys and scripts come from the shared account
 * fixture, and the fixed nonce keeps the expected bytes stable.
 */
#include <gtest/gtest.h>

#include "account_fixture.h"
#include "base/encoding.h"
#include "messenger_onchain_pay/tavid_name/name_rules.h"
#include "messenger_onchain_pay/tavid_name/tavid_records.h"
#include "messenger_onchain_pay/tavid_name/tavid_transactions.h"
#include "segwit_tx/transaction.h"

namespace messenger_onchain_pay::tavid_name {
namespace {

using messenger_onchain_pay::testing::kKeys;
using messenger_onchain_pay::testing::script_of;
using messenger_onchain_pay::testing::test_seed;

// Both validators run on the same names, and the rows differ only where registration adds
// ProjectReserved. Length is judged before characters, and a one-character name gets its own error
// instead of LengthOutOfRange. The neighbours "tavx" and "tavri" pass, so the project rule is not
// a plain "tav" prefix test.
TEST(TavidNames, ValidationOrder) {
  const struct {
    std::string name;
    std::optional<TavidError> plain, registration;
  } cases[] = {
      {"", tavid_error::LengthOutOfRange{0}, tavid_error::LengthOutOfRange{0}},
      {std::string(33, 'a'), tavid_error::LengthOutOfRange{33}, tavid_error::LengthOutOfRange{33}},
      {std::string(32, 'q'), std::nullopt, std::nullopt},
      {"a", tavid_error::LengthOneReserved{}, tavid_error::LengthOneReserved{}},
      {"Alice", tavid_error::InvalidCharacters{}, tavid_error::InvalidCharacters{}},
      {"al.ice", tavid_error::InvalidCharacters{}, tavid_error::InvalidCharacters{}},
      {"alice_42-x", std::nullopt, std::nullopt},
      {"tav", std::nullopt, tavid_error::ProjectReserved{"tav"}},
      {"xtavir", std::nullopt, tavid_error::ProjectReserved{"xtavir"}},
      {"tavrin7", std::nullopt, tavid_error::ProjectReserved{"tavrin7"}},
      {"tavrin-support", std::nullopt, tavid_error::ProjectReserved{"tavrin-support"}},
      {"tavx", std::nullopt, std::nullopt},
      {"tavri", std::nullopt, std::nullopt},
      {"admin", tavid_error::Reserved{"admin"}, tavid_error::Reserved{"admin"}},
      {"adm1n", tavid_error::Reserved{"adm1n"}, tavid_error::Reserved{"adm1n"}},
  };
  for (const auto& c : cases) {
    auto plain = validate_name(c.name);
    auto registration = validate_name_for_registration(c.name);
    // A successful result becomes nullopt, so accepted and refused names are compared through the
    // same optional.
    EXPECT_EQ(plain ? std::nullopt : std::optional(plain.error()), c.plain) << c.name;
    EXPECT_EQ(registration ? std::nullopt : std::optional(registration.error()), c.registration)
        << c.name;
  }
}

// Look-alike digits, trailing digits and separators do not hide a reserved word: "4dmin",
// "admin2024" and "my-admin" are caught. Containing one is not enough, as "botany" stays free
// although it starts with "bot". Names with empty parts, such as "-" and "my--friend", must come
// out as not reserved.
TEST(TavidNames, ReservedNamesAndTheirLookAlikes) {
  const struct {
    std::string name;
    bool reserved;
  } cases[] = {
      {"adm1n", true},     {"4dmin", true},     {"admin2024", true}, {"c0re-team", true},
      {"my-admin", true},  {"super_bot", true}, {"our-tavrin", true}, {"s3cur1ty", true},
      {"n0_r3ply", true},  {"bitcoin", true},   {"2024", false},      {"alice", false},
      {"botany", false},   {"my--friend", false}, {"-", false},      {"admins", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tavid_forbidden_name(c.name), c.reserved) << c.name;
}

TEST(TavidNames, ComparisonForms) {
  using Forms = std::vector<std::string>;
  // Digits map to letters, 0 to o and 4 to a. An all-digit name keeps its trailing digits, since
  // stripping them would leave nothing to compare.
  EXPECT_EQ(tavid_comparison_forms("2024"), Forms{"2o2a"});
  // Trailing digits are dropped before the mapping, so the run of ones adds no i or l variants.
  EXPECT_EQ(tavid_comparison_forms("a11111"), Forms{"a"});
  EXPECT_EQ(tavid_comparison_forms("c0re-team"), Forms{"coreteam"});
  // The last 1 is stripped as a trailing digit; the first can stand for i or l, which gives two
  // forms.
  EXPECT_EQ(tavid_comparison_forms("1x1"), (Forms{"ix", "lx"}));
  // Trailing digits go before separators do: "9_6" becomes "9_" and then "9". In the other order
  // "96" would count as all digits and keep both.
  EXPECT_EQ(tavid_comparison_forms("9_6"), Forms{"9"});
  EXPECT_EQ(tavid_comparison_forms(""), Forms{""});
  // The name has five ones, but only the first four branch, so there are 2^4 = 16 forms instead of
  // 32. The fifth, at position 8, is fixed to l, which bounds the growth for names full of ones.
  const auto sixteen = tavid_comparison_forms("1a1a1a1a1a");
  ASSERT_EQ(sixteen.size(), 16u);
  EXPECT_EQ(sixteen.front(), "iaiaiaiala");
  EXPECT_EQ(sixteen.back(), "lalalalala");
  for (const auto& form : sixteen) EXPECT_EQ(form[8], 'l') << form;
  // An invalid UTF-8 byte turns into U+FFFD. The literals are split because a hex escape would
  // otherwise take the following "a" as another digit.
  EXPECT_EQ(tavid_comparison_forms("\xff" "a"), Forms{"\xEF\xBF\xBD" "a"});
}

// The texts are compared exactly, so a change of wording has to be made here too. A Pay error is
// shown as the wrapped payment error behind the "payment layer: " prefix.
TEST(TavidNames, ErrorTexts) {
  const struct {
    TavidError error;
    std::string text;
  } cases[] = {
      {tavid_error::LengthOutOfRange{33}, "name length 33 out of range (2..32)"},
      {tavid_error::LengthOneReserved{},
       "name length 1 is reserved (§22.5) and cannot be registered"},
      {tavid_error::Reserved{"admin"}, "name 'admin' is reserved"},
      {tavid_error::ProjectReserved{"tav"},
       "имя зарезервировано за проектом: «tav» регистрирует только ключ проекта"},
      {tavid_error::CommitImmature{5, 6}, "commit immature: 5 blocks old, need 6"},
      {tavid_error::Pay{pay_error::InsufficientFunds{}},
       "payment layer: insufficient funds for the registration fee"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.error), c.text);
}

Nonce test_nonce() {
  Nonce nonce{};
  // Gives the bytes a0 to bf, all different, so a shifted or reversed nonce shows up in the
  // expected hex.
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = uint8_t(0xa0 + i);
  return nonce;
}

KeyHash key_hash_of(size_t key) { return MUST(base::from_hex_fixed<20>(kKeys[key].key_hash)); }

TEST(TavidRecords, CommitmentAndRecordsByteForByte) {
  // Commitments from Python hashlib.
  EXPECT_EQ(base::to_hex(compute_name_commitment("alice", key_hash_of(1), test_nonce())),
            "e42789bfaabccdb77ec5a060a7eee4c232c9a2cfe294fc6b5608dfe005260a20");
  // A name of the full 32 characters with an all-zero nonce covers the upper length limit.
  EXPECT_EQ(base::to_hex(compute_name_commitment("abcdefghijklmnopqrstuvwxyz012345",
                                                 key_hash_of(0), Nonce{})),
            "60e7c6b254b61998d46cc65e00ab5e3a417581356a8419173a657659dbd7c50b");
  // Fixture entry 3 holds the key of receive index 7; the position in kKeys is not the derivation
  // index.
  EXPECT_EQ(MUST(owner_key_hash(test_seed(), PayNetwork::Regtest, 7)), key_hash_of(3));

  const auto commit = build_commit_op_return_body(
      compute_name_commitment("alice", key_hash_of(1), test_nonce()));
  // The body is 5 leading bytes and the 32-byte commitment, 37 in total.
  EXPECT_EQ(base::to_hex(commit),
            "544e434d01e42789bfaabccdb77ec5a060a7eee4c232c9a2cfe294fc6b5608dfe005260a20");
  const auto reveal = build_reveal_op_return_body("alice", key_hash_of(1), test_nonce());
  // Layout: 5-byte tag, version, action, name length, name, 20-byte key hash, 32-byte nonce. For
  // "alice" that is 8 + 5 + 20 + 32 = 65 bytes.
  EXPECT_EQ(base::to_hex(reveal),
            "5441564944020105616c696365df7c43fc5b876b979c87af37de5d4e9fc7d27f30a0a1a2a3a4a5a6a7a8"
            "a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
  // Everything but the name takes 60 bytes, so 15 characters give 75, the longest direct push, and
  // 16 give 76, the first size that needs PUSHDATA1.
  EXPECT_EQ(build_reveal_op_return_body(std::string(15, 'n'), {}, {}).size(), 75u);
  EXPECT_EQ(build_reveal_op_return_body(std::string(16, 'n'), {}, {}).size(), 76u);
}

// Wraps a record in OP_RETURN and one push, with PUSHDATA1 above 75 bytes. The length is a single
// byte, so a record may have at most 255.
base::Bytes script_of_record(base::ByteView record) {
  base::Bytes script{0x6a};
  if (record.size() > 75) script.push_back(0x4c);
  script.push_back(uint8_t(record.size()));
  base::append(script, record);
  return script;
}

TEST(TavidRecords, ReadingRevealScripts) {
  const auto v2 = build_reveal_op_return_body("alice", key_hash_of(1), test_nonce());
  EXPECT_EQ(MUST(parse_reveal_op_return(script_of_record(v2))),
            (RevealRecord{"alice", key_hash_of(1), test_nonce()}));
  // Bytes after the push are not looked at.
  auto followed = script_of_record(v2);
  followed.push_back(0x51);
  EXPECT_TRUE(parse_reveal_op_return(followed));
  // Version 1: no nonce, 28 + n bytes.
  base::Bytes v1(v2.begin(), v2.end() - 32);
  // Offset 5 is the version. With the nonce cut off, 28 + 5 = 33 bytes remain, and the reader
  // fills in a zero nonce.
  v1[5] = 1;
  EXPECT_EQ(MUST(parse_reveal_op_return(script_of_record(v1))),
            (RevealRecord{"alice", key_hash_of(1), Nonce{}}));
  // A name of 16 bytes travels behind PUSHDATA1.
  const auto long_name = build_reveal_op_return_body(std::string(16, 'n'), key_hash_of(0), {});
  EXPECT_EQ(MUST(parse_reveal_op_return(script_of_record(long_name))).name, std::string(16, 'n'));
  // A name that is not UTF-8 is read, not refused.
  auto odd = v2;
  // Offset 8 is the first byte of the name. It is read as U+FFFD, so the parsed name is longer in
  // bytes than the length in the record.
  odd[8] = 0xff;
  EXPECT_EQ(MUST(parse_reveal_op_return(script_of_record(odd))).name, "\xEF\xBF\xBDlice");

  // Changes one byte in a copy of the valid record, leaving v2 intact for the other rows. Offsets
  // 5, 6 and 7 are version, action and name length.
  auto with = [&](size_t at, uint8_t value) {
    auto changed = v2;
    changed[at] = value;
    return script_of_record(changed);
  };
  auto extra = v2;
  // This extra byte sits inside the push and is refused, unlike the opcode appended after the push
  // above.
  extra.push_back(0);
  // PUSHDATA2 carries a two-byte little-endian length. The record behind it is valid, so the
  // refusal is due to the push form alone.
  base::Bytes pushdata2{0x6a, 0x4d, uint8_t(v2.size()), 0x00};
  base::append(pushdata2, v2);
  base::Bytes short_tail{0x6a, 0x4c};
  const struct {
    std::string name;
    base::Bytes script;
    RevealParseError error;
  } cases[] = {
      {"empty", {}, RevealParseError::NotIdentity},
      {"OP_RETURN alone", {0x6a}, RevealParseError::NotIdentity},
      {"not OP_RETURN", {0x51, 0x05, 'T', 'A', 'V', 'I', 'D'}, RevealParseError::NotIdentity},
      {"PUSHDATA2", pushdata2, RevealParseError::NotIdentity},
      {"PUSHDATA1 without length", short_tail, RevealParseError::NotIdentity},
      {"push past the end", {0x6a, 0x06, 'T', 'A', 'V', 'I', 'D'}, RevealParseError::NotIdentity},
      {"four bytes", {0x6a, 0x04, 'T', 'A', 'V', 'I'}, RevealParseError::NotIdentity},
      {"other tag", script_of_record(base::Bytes(40, 'T')), RevealParseError::NotIdentity},
      {"too short", script_of_record(base::as_bytes("TAVID\x02\x01\x01" "a")),
       RevealParseError::MalformedSize},
      {"version 3", with(5, 3), RevealParseError::WrongVersion},
      {"action 2", with(6, 2), RevealParseError::WrongAction},
      {"name length 0", with(7, 0), RevealParseError::NameLength},
      {"name length 33", with(7, 33), RevealParseError::NameLength},
      {"one byte too many", script_of_record(extra), RevealParseError::TrailingGarbage},
      {"name length off by one", with(7, 6), RevealParseError::TrailingGarbage},
  };
  // NotIdentity covers scripts that are no single tagged push; the other errors need the tag
  // first. TrailingGarbage means any size mismatch: a name length of 6 makes the 65-byte record
  // one byte too short, and it is still reported that way.
  for (const auto& c : cases) {
    auto parsed = parse_reveal_op_return(c.script);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed.error(), c.error) << c.name << ": " << name(parsed.error());
  }
  EXPECT_EQ(name(RevealParseError::TrailingGarbage), "TrailingGarbage");
}

// The txid is one hex digit repeated 64 times, so it reads the same in either byte order. The
// script is derived from the same chain and index, which the signer needs to find the key.
Utxo account_utxo(char txid_digit, uint32_t vout, uint64_t value, uint32_t chain, uint32_t index) {
  return Utxo{std::string(64, txid_digit), vout, value, script_of(chain, index), chain, index};
}

// Signed by python3-electrum (R grinding off) with the same keys, inputs and outputs.
constexpr std::string_view kCommitRaw =
    "02000000000101cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc0100000000ffff"
    "ffff020000000000000000276a25544e434d01e42789bfaabccdb77ec5a060a7eee4c232c9a2cfe294fc6b5608df"
    "e005260a204c12000000000000160014df7c43fc5b876b979c87af37de5d4e9fc7d27f3002483045022100be4b66"
    "f0b5322d60bc518a02714a47e4b0f018f3b870220d1e789fad6ba375ab022049cca747734abf0c906b0b6c56d42e"
    "442e7da5eeee78ec424227cb706881763701210259d9d3f231d745f8351af0f24e93f5fc41a2fe9912c72e1b2456"
    "bb11504e655c00000000";
constexpr std::string_view kCommitTxid =
    "b9c4b587c47c77f9fc55e531207fc7ab86c11fe31f1e25a4e36e47670e7ca126";
constexpr std::string_view kRevealRaw =
    "03000000000101dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd0400000000ffff"
    "ffff020000000000000000436a415441564944020105616c696365df7c43fc5b876b979c87af37de5d4e9fc7d27f"
    "30a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfd0070000000000001600145869"
    "8f89556ab6cb369a9e1e30bb9482887e4171024730440220582ea28089a0ee66ddd0435028ace69e71c1f4a678d5"
    "bd9733ceede892d1af91022066ebe6de2b8fa68c40401d3b34addf33b1f1ca468a84e880d723098bf0a84dcd0121"
    "030dacad0cf82d5cf69550095d4fd1f07b1159156723b0a54544118c08c090b8ec00000000";
constexpr std::string_view kRevealTxid =
    "8fd8122cc4daa13cc1d4d5ce42cb8bfc011b99a5a22d0b82994402745a6b5829";

// The owner is index 1, yet the money comes from index 0: a commit does not need a funded owner
// address. The last two arguments are fee rate 2 and change index 1.
TavidCommit alice_commit() {
  return MUST(build_tavid_commit_tx(test_seed(), PayNetwork::Testnet,
                                    std::vector{account_utxo('c', 1, 5000, 0, 0)}, "alice", 1,
                                    test_nonce(), 2, 1));
}

TEST(TavidTransactions, CommitAndRevealEqualTheOracle) {
  auto commit = alice_commit();
  EXPECT_EQ(commit.tx.raw_hex, kCommitRaw);
  EXPECT_EQ(commit.tx.txid, kCommitTxid);
  EXPECT_EQ(commit.tx.fee, 316u);  // 2 × (39 + 68 + 51)
  EXPECT_EQ(commit.tx.change_index, 1u);
  // The script is the 37-byte body behind OP_RETURN and a length byte, and hex doubles it.
  EXPECT_EQ(commit.script_hex.size(), 2 * 39u);
  // The builder leaves the height empty; the caller sets it once the commit is in a block, and a
  // reveal is refused until then.
  EXPECT_FALSE(commit.confirmation_height);
  EXPECT_EQ(commit.name, "alice");
  EXPECT_EQ(commit.owner_index, 1u);

  commit.confirmation_height = 100;
  // The reveal spends the owner's (#1) output before the larger one, and the price is its fee.
  const auto reveal = MUST(build_tavid_reveal_tx_with_version(
      test_seed(), PayNetwork::Testnet,
      std::vector{account_utxo('e', 0, 90000, 0, 0), account_utxo('d', 4, 3000, 0, 1)}, commit,
      1000, 106, 1, 0, true));
  EXPECT_EQ(reveal.tx.raw_hex, kRevealRaw);
  EXPECT_EQ(reveal.tx.txid, kRevealTxid);
  EXPECT_EQ(reveal.tx.fee, 1000u);
  EXPECT_EQ(reveal.price, 1000u);
  EXPECT_EQ(reveal.commitment, commit.commitment);
  EXPECT_EQ(reveal.owner_key_hash, key_hash_of(1));
  // Reads the record back from the built script, so builder and parser are held to the same
  // layout.
  EXPECT_EQ(MUST(parse_reveal_op_return(MUST(base::from_hex(reveal.script_hex)))),
            (RevealRecord{"alice", key_hash_of(1), test_nonce()}));
}

TEST(TavidTransactions, RevealRefusals) {
  auto commit = alice_commit();
  const std::vector<Utxo> owner_funded{account_utxo('d', 4, 3000, 0, 1)};
  auto reveal = [&](const TavidCommit& c, uint64_t price, uint64_t height,
                    std::vector<Utxo> utxos) {
    return build_tavid_reveal_tx(test_seed(), PayNetwork::Testnet, utxos, c, price, height, 1, 0);
  };
  EXPECT_EQ(reveal(commit, 1000, 200, owner_funded).error(),
            TavidError(tavid_error::CommitNotConfirmed{}));
  // Not confirmed is said before the name is looked at.
  auto renamed = commit;
  renamed.name = "admin";
  EXPECT_EQ(reveal(renamed, 1000, 200, owner_funded).error(),
            TavidError(tavid_error::CommitNotConfirmed{}));

  commit.confirmation_height = 100;
  renamed.confirmation_height = 100;
  // Age is current height minus confirmation height: 105 - 100 = 5 is one block short, and 106 is
  // the first height that passes.
  EXPECT_EQ(reveal(commit, 1000, 105, owner_funded).error(),
            TavidError(tavid_error::CommitImmature{5, 6}));
  // A current height below the confirmation height gives a negative age of -10. The subtraction
  // has to be signed, or it would wrap to a huge age and pass.
  EXPECT_EQ(reveal(commit, 1000, 90, owner_funded).error(),
            TavidError(tavid_error::CommitImmature{-10, 6}));
  EXPECT_TRUE(reveal(commit, 1000, 106, owner_funded));
  EXPECT_EQ(reveal(renamed, 1000, 106, owner_funded).error(),
            TavidError(tavid_error::Reserved{"admin"}));
  EXPECT_EQ(reveal(commit, 0, 106, owner_funded).error(), TavidError(tavid_error::NoPrice{}));
  // 90000 sat elsewhere do not help, because the reveal must spend an output of owner index 1. The
  // error carries that index, its address, and the sum and number of the outputs offered.
  EXPECT_EQ(reveal(commit, 1000, 106, {account_utxo('e', 0, 90000, 0, 0)}).error(),
            TavidError(tavid_error::Pay{pay_error::OwnerAddressUnfunded{
                1, std::string(kKeys[1].testnet_address), 90000, 1}}));
  EXPECT_EQ(reveal(commit, 5000, 106, owner_funded).error(),
            TavidError(tavid_error::Pay{pay_error::InsufficientFunds{}}));
  // A price below the size-based fee leaves the size-based fee.
  const auto cheap = MUST(reveal(commit, 1, 106, owner_funded));
  // The record script is 65 + 2 = 67 bytes, so at rate 1 the fee is 186, well above the price of
  // 1.
  EXPECT_EQ(cheap.tx.fee, 67u + 68 + 51);
}

TEST(TavidTransactions, CommitRefusals) {
  const auto seed = test_seed();
  const std::vector<Utxo> funded{account_utxo('c', 1, 5000, 1, 0)};
  // Funding comes from the change chain and the owner is index 0, so these rows also show that a
  // commit takes outputs from either chain.
  auto commit = [&](std::string_view name, PayNetwork network, std::vector<Utxo> utxos) {
    return build_tavid_commit_tx_with_version(seed, network, utxos, name, 0, test_nonce(), 1, 0,
                                              false);
  };
  EXPECT_TRUE(commit("alice", PayNetwork::Regtest, funded));
  // The commit applies the registration rule: "tav" passes plain validation but is refused here.
  EXPECT_EQ(commit("tav", PayNetwork::Testnet, funded).error(),
            TavidError(tavid_error::ProjectReserved{"tav"}));
  EXPECT_EQ(commit("x", PayNetwork::Testnet, funded).error(),
            TavidError(tavid_error::LengthOneReserved{}));
  EXPECT_EQ(commit("alice", PayNetwork::Mainnet, funded).error(),
            TavidError(tavid_error::Pay{pay_error::MainnetDisabled{}}));
  // With no outputs the error is InsufficientFunds and not OwnerAddressUnfunded, since a commit
  // makes no demand on the owner's address.
  EXPECT_EQ(commit("alice", PayNetwork::Testnet, {}).error(),
            TavidError(tavid_error::Pay{pay_error::InsufficientFunds{}}));
  // Version 3 on request.
  const auto v3 = MUST(build_tavid_commit_tx_with_version(seed, PayNetwork::Testnet, funded,
                                                          "alice", 0, test_nonce(), 1, 0, true));
  // The version is read from the serialized bytes, which shows that the flag reached the signed
  // transaction.
  EXPECT_EQ(MUST(segwit_tx::parse_transaction(MUST(base::from_hex(v3.tx.raw_hex)))).version, 3u);
}

}  // namespace
}  // namespace messenger_onchain_pay::tavid_name
