/*
 * Pins down the behaviour of payment links from finding one in text, through parsing and the
 * amount and memo decoders, to the error sentences. Most tests are tables whose loops print the
 * failing input or compare whole values. Errors are compared with their kind, detail and length
 * together, so a change in what a refusal quotes breaks a test even when its kind stays the same.
 */
#include <gtest/gtest.h>

#include "messenger_app/payment_uri/amount.h"
#include "messenger_app/payment_uri/link_decoding.h"
#include "messenger_app/payment_uri/payment_request.h"
#include "messenger_onchain_pay/payment_keys.h"

namespace messenger_app::payment_uri {
namespace {

using Kind = PaymentUriError::Kind;
using messenger_onchain_pay::PayNetwork;

// Builds an address from a key hash of 20 equal bytes, so the tests can get one for either network
// without keeping literals. MUST unwraps the result, as a failure here would be a broken fixture.
std::string address_of(PayNetwork network, uint8_t fill = 7) {
  std::array<uint8_t, 20> key_hash;
  key_hash.fill(fill);
  return MUST(messenger_onchain_pay::address_from_key_hash(key_hash, network));
}

// The defaults give an empty detail and zero length, so a case spells out only the fields its
// refusal fills.
PaymentUriError error(Kind kind, std::string detail = {}, size_t length = 0) {
  return {.kind = kind, .detail = std::move(detail), .length = length};
}

// The scheme is matched case-sensitively and needs no word boundary before it: `wordtavrin:`
// yields a link, `Tavrin:` does not. White space cuts first and punctuation is stripped
// afterwards, which is why the quote, semicolon, question mark and comma before ` please` all go.
TEST(FindPaymentUri, CutAtWhiteSpaceAndClosingPunctuation) {
  struct Case {
    std::string text;
    std::optional<std::string> found;
  } cases[] = {
      {"pay me: tavrin:ttav1xyz?amount=1.", "tavrin:ttav1xyz?amount=1"},
      {"(tavrin:ttav1abc)", "tavrin:ttav1abc"},
      {"«tavrin:ttav1abc»!", "tavrin:ttav1abc"},
      {"see tavrin:ttav1abc\"';?, please", "tavrin:ttav1abc"},
      {"wordtavrin:ttav1abc next", "tavrin:ttav1abc"},
      {"tavrin:ttav1abc\ttavrin:other", "tavrin:ttav1abc"},
      // U+3000 ideographic space and U+00A0 end a link; U+200B (no white space) does not.
      {"tavrin:a\xE3\x80\x80z", "tavrin:a"},
      {"tavrin:a\xC2\xA0z", "tavrin:a"},
      {"tavrin:a\xE2\x80\x8Bz", "tavrin:a\xE2\x80\x8Bz"},
      {"only the scheme tavrin: here", std::nullopt},
      {"tavrin:).", std::nullopt},
      {"Tavrin:ttav1abc", std::nullopt},
      {"no link at all", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_payment_uri(c.text);
    // The view is copied into a string so that both sides are optionals of the same type, and a
    // missing link compares equal only to nullopt.
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.found) << c.text;
  }
}

TEST(PaymentRequestParse, ReadsWhatTheLinkAsks) {
  const std::string ours = address_of(PayNetwork::Testnet);
  // One link covers several rules at once: 1.5 becomes 150,000,000 atoms, `+` in the message stays
  // a plus instead of becoming a space, `aGk` decodes to the two bytes of `hi`, the unknown
  // `x-other` is skipped, and the trailing `&&` yields only empty pieces.
  auto request = MUST(PaymentRequest::parse(
      "tavrin:" + ours + "?amount=1.5&label=Caf%C3%A9%20Ana&message=a+b&memo=aGk&x-other=1&&",
      PayNetwork::Testnet));
  EXPECT_EQ(request, (PaymentRequest{.address = ours,
                                     .amount = 150'000'000,
                                     .label = "Café Ana",
                                     .message = "a+b",
                                     .memo = base::Bytes{'h', 'i'}}));

  // Nothing but the address; an address written with percent escapes; a later value under the
  // other key replaces the earlier one; an empty memo is an empty memo.
  EXPECT_EQ(MUST(PaymentRequest::parse("tavrin:" + ours, PayNetwork::Testnet)),
            PaymentRequest{.address = ours});
  // `%74` decodes to `t`, so this case relies on testnet addresses starting with that letter.
  std::string escaped = "%" + std::string("74") + ours.substr(1);
  EXPECT_EQ(MUST(PaymentRequest::parse("tavrin:" + escaped, PayNetwork::Testnet)).address, ours);
  auto later = MUST(PaymentRequest::parse("tavrin:" + ours + "?amount=1&req-amount=2&memo=",
                                          PayNetwork::Testnet));
  EXPECT_EQ(later.amount, 200'000'000u);
  // An unset memo would fail this comparison: a present but empty parameter must stay distinct
  // from an absent one.
  EXPECT_EQ(later.memo, base::Bytes{});

  const std::string regtest = address_of(PayNetwork::Regtest);
  EXPECT_EQ(MUST(PaymentRequest::parse("tavrin:" + regtest, PayNetwork::Regtest)).address, regtest);
}

// Undecodable text is refused by place: `%FF` as the address gives BadAddress, while `%C3` in a
// message gives BadPercentEncoding with the value as written. In the memo cases `aGl` differs from
// the valid `aGk` only in its last bit, one of the two bits left over after two whole bytes, and
// those must be zero.
TEST(PaymentRequestParse, Refusals) {
  const std::string ours = "tavrin:" + address_of(PayNetwork::Testnet);
  const std::string memo_512(683, 'A');  // 683 symbols: 4098 bits, 512 bytes and two zero bits
  // 684 symbols carry 4104 bits, exactly 513 bytes: one above the limit, where memo_512 sits right
  // on it.
  const std::string memo_513(684, 'A');
  struct Case {
    std::string link;
    PaymentUriError expected;
  } cases[] = {
      {"bitcoin:" + address_of(PayNetwork::Testnet), error(Kind::NotPaymentLink)},
      {" " + ours, error(Kind::NotPaymentLink)},
      {"tavrin:", error(Kind::NoAddress)},
      {"tavrin:?amount=1", error(Kind::NoAddress)},
      {"tavrin:%zz", error(Kind::BadPercentEncoding, "%zz")},
      {"tavrin:%FF", error(Kind::BadAddress, "адрес не является текстом")},
      {"tavrin:" + address_of(PayNetwork::Regtest),
       error(Kind::BadAddress, "this address is for regtest, and this app is on testnet")},
      {ours + "?amount", error(Kind::BadPercentEncoding, "amount")},
      {ours + "?amount=1&amount=2", error(Kind::DuplicateParameter, "amount")},
      {ours + "?amount.1=1", error(Kind::SeveralRecipients, "amount.1")},
      {ours + "?address=x", error(Kind::DuplicateParameter, "address")},
      {ours + "?req-address=x", error(Kind::DuplicateParameter, "req-address")},
      {ours + "?req-expires=5", error(Kind::UnsupportedRequirement, "expires")},
      {ours + "?amount=1,5", error(Kind::BadAmount, "1,5")},
      {ours + "?label=%4", error(Kind::BadPercentEncoding, "%4")},
      {ours + "?message=%C3", error(Kind::BadPercentEncoding, "%C3")},
      {ours + "?memo=aGk=", error(Kind::BadMemo, "«=» — не символ base64url")},
      {ours + "?memo=a+b", error(Kind::BadMemo, "«+» — не символ base64url")},
      {ours + "?memo=aGl", error(Kind::BadMemo, "хвостовые биты memo не нулевые")},
      {ours + "?memo=" + memo_513, error(Kind::MemoTooLong, "", 513)},
  };
  for (const auto& c : cases) {
    auto parsed = PaymentRequest::parse(c.link, PayNetwork::Testnet);
    // ASSERT rather than EXPECT, because the next line reads error(), which only a failed result
    // holds.
    ASSERT_FALSE(parsed.has_value()) << c.link;
    EXPECT_EQ(parsed.error(), c.expected) << c.link;
  }
  EXPECT_EQ(
      MUST(PaymentRequest::parse(ours + "?memo=" + memo_512, PayNetwork::Testnet)).memo->size(),
      512u);
  // A plain parameter the form does not know is ignored.
  EXPECT_TRUE(PaymentRequest::parse(ours + "?expires=5", PayNetwork::Testnet).has_value());
}

// 11025000000 is the largest accepted amount, and one atom more is AmountAboveSupply.
// 18446744073709551615 still fits in 64 bits and is refused as above supply, but the next integer
// does not fit and counts as BadAmount. A ninth decimal digit that is not zero gives
// AmountBelowAtom.
TEST(Amounts, GrammarAndFormat) {
  struct Case {
    std::string text;
    std::optional<uint64_t> atoms;
    Kind refusal = Kind::BadAmount;
  } cases[] = {
      {"0.00000001", 1},
      {"1", 100'000'000},
      {"0", 0},
      {"007.50", 750'000'000},
      {"11025000000", 1'102'500'000'000'000'000},
      {"11025000000.00000001", std::nullopt, Kind::AmountAboveSupply},
      {"110250000000", std::nullopt, Kind::AmountAboveSupply},
      {"18446744073709551615", std::nullopt, Kind::AmountAboveSupply},
      {"18446744073709551616", std::nullopt, Kind::BadAmount},
      {"99999999999999999999", std::nullopt, Kind::BadAmount},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0.000000001", std::nullopt, Kind::AmountBelowAtom},
  };
  for (const auto& c : cases) {
    auto atoms = parse_amount(c.text);
    if (c.atoms) {
      ASSERT_TRUE(atoms.has_value()) << c.text << ": " << display(atoms.error());
      EXPECT_EQ(*atoms, *c.atoms) << c.text;
      continue;
    }
    ASSERT_FALSE(atoms.has_value()) << c.text;
    // Only BadAmount quotes the input; the two range refusals must leave the detail empty.
    PaymentUriError expected{.kind = c.refusal,
                             .detail = c.refusal == Kind::BadAmount ? c.text : std::string()};
    EXPECT_EQ(atoms.error(), expected) << c.text;
  }

  struct Shown {
    uint64_t atoms;
    const char* text;
  } shown[] = {{0, "0"},
               {100'000'000, "1"},
               {123'456'789, "1.23456789"},
               {150'000'000, "1.5"},
               {1, "0.00000001"},
               {1'102'500'000'000'000'000, "11025000000"}};
  // Formatting drops trailing zeros, and the point with them when nothing follows, yet pads small
  // fractions: 150,000,000 atoms give `1.5` and a single atom gives `0.00000001`.
  for (const auto& s : shown) EXPECT_EQ(format_amount(s.atoms), s.text) << s.atoms;
}

TEST(LinkDecoding, PercentAndBase64url) {
  EXPECT_EQ(MUST(percent_decode("")), base::Bytes{});
  EXPECT_EQ(MUST(percent_decode("a%2fb%2F+")), (base::Bytes{'a', '/', 'b', '/', '+'}));
  // The error quotes the whole input, not just the broken escape: `a%4` comes back complete.
  for (std::string_view broken : {"%", "a%4", "%g0"})
    EXPECT_EQ(percent_decode(broken).error(), error(Kind::BadPercentEncoding, std::string(broken)));

  // Frozen from Python's base64.urlsafe_b64encode(bytes([0xfb, 0xff, 0x00, 0x10])).
  EXPECT_EQ(MUST(base64url_decode("-_8AEA")), (base::Bytes{0xfb, 0xff, 0x00, 0x10}));
  EXPECT_EQ(MUST(base64url_decode("")), base::Bytes{});
  // The refused symbol is quoted as a whole character, both bytes of `é`, so the message stays
  // valid UTF-8.
  EXPECT_EQ(base64url_decode("ab\xC3\xA9").error(),
            error(Kind::BadMemo, "«\xC3\xA9» — не символ base64url"));
}

// Has one row for each kind that display() handles, with the exact sentence. The MemoTooLong row
// passes its number as the length and leaves the detail empty, so it also shows which field the
// sentence reads.
TEST(PaymentUriError, DisplayTexts) {
  struct Case {
    PaymentUriError error;
    const char* text;
  } cases[] = {
      {error(Kind::NotPaymentLink), "это не платёжная ссылка Tavrin (нужно начало `tavrin:`)"},
      {error(Kind::NoAddress), "в этой ссылке не назван адрес"},
      {error(Kind::BadAddress, "r"), "по адресу из ссылки платить нельзя: r"},
      {error(Kind::BadAmount, "1,5"), "«1,5» — не сумма"},
      {error(Kind::AmountAboveSupply), "сумма в ссылке больше всего выпуска"},
      {error(Kind::AmountBelowAtom), "сумма в ссылке просит долю меньше одного атома"},
      {error(Kind::BadMemo, "r"), "memo в ссылке не читается: r"},
      {error(Kind::MemoTooLong, "", 513), "memo в ссылке длиннее 512 байт: 513"},
      {error(Kind::DuplicateParameter, "amount"), "параметр «amount» назван дважды"},
      {error(Kind::UnsupportedRequirement, "expires"),
       "ссылка требует «expires», а это приложение такого не умеет"},
      {error(Kind::SeveralRecipients, "amount.1"),
       "ссылка просит нескольких получателей («amount.1»), форма платит одному"},
      {error(Kind::BadPercentEncoding, "%4"), "в ссылке испорчено процентное кодирование: «%4»"},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.error), c.text);
}

}  // namespace
}  // namespace messenger_app::payment_uri
