/*
 * Checks how a node's answer to a submitted package becomes an outcome, first through
 * parse_submitpackage_result alone and then through the client's submit_package against a fake
 * gateway. The parser tests settle which JSON counts as a verdict, which odd members are dropped
 * and which error is given. The client test adds what surrounds the parsing: the posted body, the
 * HTTP status and the network check.
 */
#include "messenger_onchain_pay/relay_stake/package_outcome.h"

#include <gtest/gtest.h>

#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/testing/fake_pay_gateway.h"

namespace messenger_onchain_pay::relay_stake {
namespace {

// bbbb stands before aaaa, so a parser that kept the order of the text would fail the sorting
// check. Only aaaa carries an error.
constexpr std::string_view kVerdict = R"({
  "package_msg": "transaction failed",
  "tx-results": {
    "bbbb": {"txid": "b-txid", "vsize": 110, "fees": {"base": 0.00000341}},
    "aaaa": {"txid": "a-txid", "vsize": -1, "error": "bad-txns-version"}
  },
  "replaced-transactions": []
})";

// The vsize of -1 does not fit the unsigned field and reads as absent. refusals() pairs the txid,
// not the wtxid key, with the error and leaves out bbbb, which has none.
TEST(PackageVerdicts, ResultsSortedByWtxidWithRefusals) {
  const auto outcome = MUST(parse_submitpackage_result(kVerdict));
  EXPECT_EQ(outcome.package_msg, "transaction failed");
  EXPECT_EQ(outcome.results,
            (std::vector<PackageTxResult>{{"aaaa", "a-txid", std::nullopt, "bad-txns-version"},
                                          {"bbbb", "b-txid", 110, std::nullopt}}));
  EXPECT_EQ(outcome.refusals(),
            (std::vector<std::pair<std::string, std::string>>{{"a-txid", "bad-txns-version"}}));
}

// A member of the wrong shape is dropped without spoiling the verdict. vsize must be written as a
// plain whole number that fits 64 bits: 1e2 is absent although it equals 100, 2^64 is one too
// large, and 0 is kept as a real value. When error is repeated, the last one counts.
TEST(PackageVerdicts, MembersOfOtherShapesReadAsAbsent) {
  const struct {
    std::string member;
    std::optional<uint64_t> vsize;
    std::optional<std::string> error;
  } cases[] = {
      {R"("vsize": 1.5)", std::nullopt, std::nullopt},
      {R"("vsize": 1e2)", std::nullopt, std::nullopt},
      {R"("vsize": 18446744073709551616)", std::nullopt, std::nullopt},
      {R"("vsize": "110")", std::nullopt, std::nullopt},
      {R"("vsize": 0)", 0, std::nullopt},
      {R"("error": {"code": -26})", std::nullopt, std::nullopt},
      {R"("error": null)", std::nullopt, std::nullopt},
      {R"("error": "x", "error": "later")", std::nullopt, "later"},
  };
  for (const auto& c : cases) {
    // member is pasted after a comma inside the result object, so a case must supply complete name
    // and value pairs.
    const std::string json =
        R"({"package_msg":"success","tx-results":{"w":{"txid":"t",)" + c.member + "}}}";
    const auto outcome = MUST(parse_submitpackage_result(json));
    ASSERT_EQ(outcome.results.size(), 1u) << c.member;
    EXPECT_EQ(outcome.results[0].vsize, c.vsize) << c.member;
    EXPECT_EQ(outcome.results[0].error, c.error) << c.member;
  }
}

// Text that is not exactly one JSON object, even a good object with words after it, gives
// NoPackageMsg, the same as a missing or non-string package_msg. One entry that is no object or
// lacks a txid refuses the whole answer, and the error names its key: w1 is fine here, so w0 is
// reported.
TEST(PackageVerdicts, AnswersThatAreNoVerdict) {
  using namespace package_parse_error;
  const struct {
    std::string json;
    PackageParseError error;
  } cases[] = {
      {"", NoPackageMsg{}},
      {"not json", NoPackageMsg{}},
      {R"(["package_msg"])", NoPackageMsg{}},
      {R"({"tx-results":{}})", NoPackageMsg{}},
      {R"({"package_msg":7,"tx-results":{}})", NoPackageMsg{}},
      {R"({"package_msg":"success","tx-results":{}} trailing)", NoPackageMsg{}},
      {R"({"package_msg":"success"})", NoTxResults{}},
      {R"({"package_msg":"success","tx-results":[]})", NoTxResults{}},
      {R"({"package_msg":"success","tx-results":{"w1":{"txid":"t"},"w0":{"vsize":1}}})",
       ResultWithoutTxid{"w0"}},
      {R"({"package_msg":"success","tx-results":{"w":"t"}})", ResultWithoutTxid{"w"}},
  };
  for (const auto& c : cases) {
    auto outcome = parse_submitpackage_result(c.json);
    ASSERT_FALSE(outcome.has_value()) << c.json;
    EXPECT_EQ(outcome.error(), c.error) << c.json;
  }
  EXPECT_EQ(display(PackageParseError(ResultWithoutTxid{"w0"})),
            "запись tx-results под wtxid w0 не назвала txid");
  EXPECT_EQ(display(PackageParseError(NoTxResults{})),
            "tx-results отсутствует или не объект — перечень транзакций прочитать нечем");
  // An empty tx-results object is still a verdict, with no results; only a missing one or another
  // type is NoTxResults.
  EXPECT_EQ(parse_submitpackage_result(R"({"package_msg":"success","tx-results":{}})")->results,
            std::vector<PackageTxResult>{});
}

// Bodies sent with 200 and 422 are read as verdicts, while 404 and 500 come back as bare statuses,
// even when the body is a good verdict. The network is compared before the verdict is parsed:
// {"network":"main"} has no package_msg either, yet the error is ChainMismatch.
TEST(PackageSubmission, PostsTheRawTransactionsAndReadsTheVerdict) {
  using client::ClientError;
  testing::FakePayGateway gateway;
  const std::vector<std::string> package{"0300aa", "0300bb"};

  gateway.answer_json("/tx/sendpackage", std::string(kVerdict));
  const auto outcome = MUST(gateway.client().expect_network("testnet").submit_package(package));
  EXPECT_EQ(outcome.refusals().size(), 1u);
  // Taken before the loop below, which posts to the same path and would raise the count.
  const auto sent = gateway.requests_to("/tx/sendpackage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The body is a bare JSON array of the raw transactions in the caller's order, with no object
  // around it.
  EXPECT_EQ(sent[0].body, R"(["0300aa","0300bb"])");

  const struct {
    std::string name;
    int status;
    std::string body;
    ClientError error;
  } cases[] = {
      {"no package route", 404, "not found", ClientError::status(404)},
      {"a status that carries no verdict", 500, std::string(kVerdict), ClientError::status(500)},
      {"a malformed verdict", 200, R"({"package_msg":"x","tx-results":{"w":{}}})",
       ClientError::package_not_a_verdict("запись tx-results под wtxid w не назвала txid")},
      {"a refusal that is no verdict", 422, "TRUC-violation",
       ClientError::package_not_a_verdict(
           "ответ узла не назвал package_msg — судить об исходе пакета нечем")},
      {"a verdict of another network", 200,
       R"({"network":"regtest","package_msg":"success","tx-results":{}})",
       ClientError(ClientError::Kind::ChainMismatch)},
      {"another network before a malformed verdict", 422, R"({"network":"main"})",
       ClientError(ClientError::Kind::ChainMismatch)},
  };
  for (const auto& c : cases) {
    gateway.answer("/tx/sendpackage", {.status = c.status, .body = c.body});
    // A new client for each case carries no state over from the one before.
    auto answer = gateway.client().expect_network("testnet").submit_package(package);
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
  }
  // A refused package is a verdict: its refusals are the caller's to read.
  gateway.answer("/tx/sendpackage", {.status = 422, .body = std::string(kVerdict)});
  // kVerdict names no network, and it is accepted under "test" just as it was under "testnet".
  const auto refused = MUST(gateway.client().expect_network("test").submit_package(package));
  EXPECT_EQ(refused.package_msg, "transaction failed");
  EXPECT_EQ(refused.refusals()[0].second, "bad-txns-version");
}

}  // namespace
}  // namespace messenger_onchain_pay::relay_stake
