/*
 * Checks how a bootstrap document is read, judged and reported, and how roster claims from several
 * sources are compared. Small builders assemble a valid JSON document, and the cases then replace
 * exact pieces of its text to cause one particular refusal. Parsing covers form and forbidden
 * words, while check, called on a parsed document, covers serial, expiry and the minimum
 * composition. The remaining tests take the time conversion, the agreement of claims and the error
 * texts on their own.
 */
#include "messenger_registration/bootstrap.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "text_edit.h"

namespace {

namespace bs = messenger_registration::bootstrap;
using bs::BootstrapError;
using bs::TavrinBootstrapV1;
using BootstrapKind = BootstrapError::Kind;

// A complete key and value without a trailing comma, placed as the last member of the gateway and
// clearnet objects.
constexpr const char* kPin =
    "\"spki_sha256\":\""
    "aa00000000000000000000000000000000000000000000000000000000000001\"";

// The operator goes into the JSON without escaping, so it must not contain quotes or backslashes.
// The number n keeps addresses and names distinct.
std::string gateway(int n, const std::string& op) {
  return R"({"url":"https://gw)" + std::to_string(n) + R"(.example","operator":")" + op +
         R"(","name":"Gateway )" + std::to_string(n) + R"(",)" + kPin + "}";
}
std::string clearnet(int n, const std::string& op) {
  return R"({"kind":"clearnet","endpoint":"https://a)" + std::to_string(n) +
         R"(.example","operator":")" + op + R"(",)" + kPin + "}";
}
// Differs from a clearnet anchor in two ways: the pin is null, and operator comes before kind, so
// parsing may not depend on the order of members.
std::string onion(int n, const std::string& op) {
  return R"({"operator":")" + op + R"(","kind":"onion","endpoint":"o)" + std::to_string(n) +
         R"(.onion:443","spki_sha256":null})";
}

// A document shaped like the one the build carries: serial 3, three gateways, five clearnet and
// three onion anchors, three operators.
std::string document(int gateways = 3, int clearnets = 5, int onions = 3,
                     const std::vector<std::string>& ops = {"op-a", "op-b", "op-c"}) {
  std::string list;
  // Hands out operators in turn, starting again for gateways, clearnet and onion anchors: five
  // clearnet anchors with three names get a, b, c, a, b. The list must not be empty, since its
  // size is the divisor.
  auto op = [&](int i) { return ops[size_t(i) % ops.size()]; };
  for (int i = 0; i < gateways; ++i) list += (i ? "," : "") + gateway(i, op(i));
  std::string anchors;
  for (int i = 0; i < clearnets; ++i) anchors += (anchors.empty() ? "" : ",") + clearnet(i, op(i));
  // The comma depends on the text so far and not on i, because onion anchors follow the clearnet
  // ones and there may be none of those.
  for (int i = 0; i < onions; ++i) anchors += (anchors.empty() ? "" : ",") + onion(i, op(i));
  // Tests edit this text by exact pieces such as "serial":3, so spacing and spelling matter here.
  // The hash mixes upper and lower case, comment is a key that parsing has to skip, and
  // generated_utc is left out on purpose of the default document.
  return R"({"comment":"ignored","schema":"tavrin-bootstrap/v1","chain_id":"ttav-closed",)"
         R"("genesis_hash":"00000000ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef01",)"
         R"("serial":3,"not_after":"2027-02-05T22:45:33Z","gateways":[)" +
         list + R"(],"anchors":[)" + anchors + "]}";
}

base::Result<TavrinBootstrapV1, BootstrapError> parse(std::string_view text) {
  return TavrinBootstrapV1::parse(base::as_bytes(text));
}

using registration_test::replace;

TEST(Bootstrap, ReadsTheDocumentAndAcceptsItUntilItExpires) {
  auto doc = parse(document()).value();
  EXPECT_EQ(doc.chain_id, "ttav-closed");
  EXPECT_EQ(doc.serial, 3u);
  // A missing generated_utc reads as an empty string and is no parse error.
  EXPECT_EQ(doc.generated_utc, "");
  ASSERT_EQ(doc.gateways.size(), 3u);
  EXPECT_EQ(doc.gateways[1].operator_name, "op-b");
  // Index 5 is the first onion anchor, after the clearnet anchors at 0 to 4.
  EXPECT_EQ(doc.anchors[5].kind, bs::AnchorKind::Onion);
  EXPECT_EQ(doc.anchors[5].spki_sha256, std::nullopt);
  auto quorum = doc.quorum_capable_anchors();
  ASSERT_EQ(quorum.size(), 5u);
  // Compares addresses, not contents: the result points into doc.anchors, so the pointers are good
  // only as long as doc lives and its anchors stay in place.
  for (size_t i = 0; i < quorum.size(); ++i) EXPECT_EQ(quorum[i], &doc.anchors[i]);

  EXPECT_TRUE(doc.check("2026-12-15T00:00:00Z", 0).has_value());
  // The moment of not_after itself still passes; one second later, at 22:45:34, the document is
  // expired.
  EXPECT_TRUE(doc.check("2027-02-05T22:45:33Z", 0).has_value());
  auto expired = doc.check("2027-02-05T22:45:34Z", 0);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(bs::display(expired.error()),
            "файл начальной загрузки истёк 2027-02-05T22:45:33Z (сейчас 2027-02-05T22:45:34Z) — "
            "нужна свежая сборка приложения; работать по просроченным якорям приложение не будет");
}

TEST(Bootstrap, ParseRefusals) {
  struct Case {
    const char* name;
    std::string text;
    BootstrapKind kind;
    std::string payload;
  };
  std::string doc = document();
  // The search for forbidden words runs over the raw bytes before JSON is read, so it wins even
  // over broken JSON and invalid UTF-8. With trst_leaf earlier in the text than placement_id,
  // placement_id is still the one reported. The hash cases drop, add or change one digit, and the
  // payload repeats the hash as written.
  const Case cases[] = {
      {"relay_id in an operator's name, before the broken JSON",
       replace(doc, "op-b", "relay_id-ops") + "}{", BootstrapKind::NamesRelay, "поле relay_id"},
      {"placement_id as a key", replace(doc, "\"comment\"", "\"placement_id\""), BootstrapKind::NamesRelay,
       "поле placement_id"},
      {"words searched in their order, not by position",
       replace(replace(doc, "op-a", "trst_leaf"), "op-c", "placement_id"), BootstrapKind::NamesRelay,
       "поле placement_id"},
      {"a word behind invalid UTF-8", "\xff\xfe" + replace(doc, "op-a", "trst_leaf"),
       BootstrapKind::NamesRelay, "поле trst_leaf"},
      {"other schema", replace(doc, "bootstrap/v1", "bootstrap/v2"), BootstrapKind::Schema,
       "tavrin-bootstrap/v2"},
      {"63 hex digits", replace(doc, "00000000ABCD", "0000000ABCD"), BootstrapKind::GenesisHash,
       "0000000ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef01"},
      {"65 hex digits", replace(doc, "00000000ABCD", "000000000ABCD"), BootstrapKind::GenesisHash,
       "000000000ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef01"},
      {"a non-hex digit", replace(doc, "00000000ABCD", "0000000gABCD"), BootstrapKind::GenesisHash,
       "0000000gABCDEF0123456789abcdef0123456789abcdef0123456789abcdef01"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name;
    EXPECT_EQ(result.error().text, c.payload) << c.name;
  }

  // The order matters, as the checks after the loop pick entries 4 (repeated serial) and 5
  // (unknown kind) by index. The first three show that serial must be a whole number, unquoted and
  // not negative.
  const std::string json_faults[] = {
      replace(doc, "\"serial\":3", "\"serial\":3.5"),
      replace(doc, "\"serial\":3", "\"serial\":\"3\""),
      replace(doc, "\"serial\":3", "\"serial\":-3"),
      replace(doc, "\"serial\":3,", ""),
      replace(doc, "\"serial\":3", "\"serial\":3,\"serial\":4"),
      replace(doc, "\"kind\":\"onion\"", "\"kind\":\"tor\""),
      replace(doc, "\"url\":\"https://gw0.example\",", ""),
      doc.substr(0, doc.size() - 1),
  };
  for (const auto& text : json_faults) {
    auto result = parse(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().kind, BootstrapKind::Parse) << text;
    // Only the start of the message is fixed here, because the rest depends on the particular JSON
    // fault.
    EXPECT_TRUE(bs::display(result.error()).starts_with("файл загрузки не разбирается: "));
  }
  EXPECT_NE(parse(json_faults[5]).error().text.find("unknown variant"), std::string::npos);
  EXPECT_NE(parse(json_faults[4]).error().text.find("duplicate field `serial`"), std::string::npos);

  // The replacement ends the hash in upper case and slips in a generated_utc member after it. Both
  // are accepted, and "any text" shows that this field is not checked for the form of a time.
  auto upper = parse(replace(doc, "abcdef01\"", "ABCDEF01\",\"generated_utc\":\"any text\""));
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->generated_utc, "any text");
}

TEST(Bootstrap, CheckRefusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* now;
    uint64_t known;
    const char* display;
  };
  std::string doc = document();
  // These documents parse and are refused only by check. A serial must be greater than the known
  // one, so 0 against 0 fails just as 3 against 3 does. Shortfalls in composition are gathered
  // into one message: at least 3 gateways, 3 clearnet anchors, 3 onion anchors and 2 operators.
  // The names "", "op", "" count as one operator, since an empty name is not counted.
  const Case cases[] = {
      {"serial 0 against no known serial", replace(doc, "\"serial\":3", "\"serial\":0"),
       "2026-01-01T00:00:00Z", 0,
       "serial 0 не больше известного 0 — старый файл нельзя отличить от нового"},
      {"serial equal to the known one", doc, "2026-01-01T00:00:00Z", 3,
       "serial 3 не больше известного 3 — старый файл нельзя отличить от нового"},
      {"a blank for the T", replace(doc, "05T22", "05 22"), "2026-01-01T00:00:00Z", 0,
       "срок \"2027-02-05 22:45:33Z\" не в форме YYYY-MM-DDTHH:MM:SSZ"},
      {"an offset for the Z", replace(doc, "33Z", "33+01:00"), "2026-01-01T00:00:00Z", 0,
       "срок \"2027-02-05T22:45:33+01:00\" не в форме YYYY-MM-DDTHH:MM:SSZ"},
      {"now without Z", doc, "2026-01-01T00:00:00", 0,
       "срок \"2026-01-01T00:00:00\" не в форме YYYY-MM-DDTHH:MM:SSZ"},
      {"two gateways, two onion anchors, one operator", document(2, 5, 2, {"op"}),
       "2026-01-01T00:00:00Z", 0,
       "состав ниже порога канона: шлюзов 2 < 3; onion-якорей 2 < 3; операторов 1 < 2"},
      {"no anchors, an empty operator", document(3, 0, 0, {"", "op"}), "2026-01-01T00:00:00Z", 0,
       "состав ниже порога канона: clearnet-якорей 0 < 3; onion-якорей 0 < 3; операторов 1 < 2"},
  };
  for (const auto& c : cases) {
    auto doc_read = parse(c.text);
    // Separates the two stages: a case that already failed in parsing would say nothing about
    // check.
    ASSERT_TRUE(doc_read.has_value()) << c.name;
    auto result = doc_read->check(c.now, c.known);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(bs::display(result.error()), c.display) << c.name;
  }
  // Operators differing only in case are two.
  EXPECT_TRUE(parse(document(3, 3, 3, {"Op", "op"})).value().check("2026-01-01T00:00:00Z", 0));
}

TEST(Bootstrap, UtcSecondsOfEveryShape) {
  // An empty optional stands for a refused text. A number could not serve for that, because -1 is
  // a proper result, one second before 1970.
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  // Expected values from Python's calendar.timegm.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-01-01T00:00:00Z", 946684800},
      {"2027-02-05T22:45:33Z", 1801867533},
      {"2023-02-31T00:00:00Z", 1677801600},  // rolls into March 3
      {"2023-03-03T00:00:00Z", 1677801600},
      {"2024-02-29T23:59:60Z", 1709251200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-01-01T-1:00:00Z", std::nullopt},  // signs are not digits
      {"+024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01t00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00z", std::nullopt},
      {"2024-01-01T00:00:00.0Z", std::nullopt},
      {"", std::nullopt},
  };
  // The day is checked against 1 to 31 but not against the month: February 31 of 2023 is three
  // days past the 28th and gives March 3. Second 60 is accepted and 61 is not, so 23:59:60 on
  // February 29 of 2024 equals midnight of March 1.
  for (const auto& c : cases) EXPECT_EQ(bs::utc_seconds(c.text), c.seconds) << c.text;
}

TEST(Bootstrap, AgreementNeedsTwoEqualClaims) {
  using A = bs::AgreementError;
  std::array<uint8_t, 32> root{};
  root[0] = 7;
  auto other_root = root;
  // Only the last byte differs, so a comparison that stopped short of the full 32 bytes would take
  // the two roots as equal.
  other_root[31] = 1;
  bs::RosterClaim gateway{"шлюз", 5, root, 100};
  bs::RosterClaim anchor{"якорь", 5, root, 100};
  struct Case {
    std::vector<bs::RosterClaim> claims;
    std::optional<A> error;
    const char* display;
  };
  // The second case differs in epoch, root and height at once and must report the epoch. The third
  // agrees in its first two claims, so the refusal shows that later claims are compared too. In a
  // root refusal the number is the shared epoch, 5, while for too few sources it is how many were
  // given.
  const Case cases[] = {
      {{gateway},
       A{A::Kind::TooFewSources, {}, 1},
       "источников 1 — ростер берётся у ДВУХ независимых (шлюз и реле-якорь), иначе расхождение "
       "некому обнаружить"},
      {{gateway, {"якорь", 6, other_root, 90}},
       A{A::Kind::EpochDiffers, "шлюз", 5, "якорь", 6},
       "шлюз называет эпоху 5, якорь — 6: один из них отстал или лжёт, и решить это угадыванием "
       "нельзя"},
      {{gateway, anchor, {"третий", 5, other_root, 100}},
       A{A::Kind::RootDiffers, "шлюз", 5, "третий"},
       "шлюз и третий назвали РАЗНЫЙ корень ростера эпохи 5 — это расхождение о составе роя, и "
       "работать по одному из них значит выбрать наугад"},
      {{gateway, {"якорь", 5, root, 101}},
       A{A::Kind::SnapshotHeightDiffers, "шлюз", 100, "якорь", 101},
       "шлюз называет высоту снимка 100, якорь — 101"},
      {{gateway, anchor, anchor}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto result = bs::agree_or_refuse(c.claims);
    if (!c.error) {
      ASSERT_TRUE(result.has_value());
      // On agreement the first claim is the one returned, and repeating an equal claim does no
      // harm.
      EXPECT_EQ(result->source, "шлюз");
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.display;
    EXPECT_EQ(result.error(), *c.error);
    EXPECT_EQ(bs::display(result.error()), c.display);
  }
  // An empty list is refused as well, with a count of 0.
  EXPECT_EQ(bs::agree_or_refuse({}).error().first_value, 0u);
}

TEST(Bootstrap, ErrorTextsQuoteTheValues) {
  // A quote inside the value comes out with a backslash before it, so the end of the quoted value
  // stays recognisable in the message.
  EXPECT_EQ(bs::display({BootstrapKind::Schema, "x\"y"}),
            "схема \"x\\\"y\", ожидалась \"tavrin-bootstrap/v1\"");
  EXPECT_EQ(bs::display({BootstrapKind::GenesisHash, "00"}),
            "genesis_hash \"00\" — нужны 64 шестнадцатеричных знака");
  EXPECT_EQ(bs::display({BootstrapKind::NamesRelay, "поле relay_id"}),
            "поле relay_id называет РЕЛЕ — якорь говорит, к кому обратиться, и никогда кто реле "
            "(D-165)");
}

}  // namespace
