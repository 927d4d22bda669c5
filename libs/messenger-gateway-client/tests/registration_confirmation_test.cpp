// Confirming a registration from the gateway's inclusion answer: the answer read and refused,
// the eleven checks of a confirmation, the search for the first hit that confirms, and a record
// block made up by the test proven as its record.
#include "messenger_gateway_client/registration_lookup.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
using testing::FakeAnswer;
using testing::FakeGateway;
using testing::inclusion_answer;
using testing::InclusionParts;
using testing::kPlainTxHex;
using testing::kPlainTxid;
using testing::kRecordScriptHex;
using testing::kRecordTxHex;
using testing::kRecordTxid;
using testing::upper_hex;

// The txid goes into the path as the caller gave it, here in upper case, while the served body
// names it as kRecordTxid, so the client has to compare the two without regard to letter case.
// Height 18446744073709551615 is 2^64 - 1 and is accepted, so heights need the whole unsigned
// 64-bit range.
TEST(TxInclusion, AnswersAndReasons) {
  const std::string path = "/tx/inclusion/" + upper_hex(kRecordTxid);
  // An unset error means the answer must be read. For a 404 the reason decides the kind:
  // "not_in_block" gives NotInBlock and "transaction_not_found" gives NotConfirmed, matched by
  // exact letter case. A null, absent or differently written reason leaves the plain status 404,
  // which matters later because first_confirmed stops at a status but passes over those two kinds.
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::optional<GatewayError> error;
  } cases[] = {
      {"echoed in lower case", {.body = testing::inclusion_body({})}, {}},
      {"without raw_tx_hex and inputs",
       {.body = R"({"txid":")" + kRecordTxid +
                R"(","block_hash":"?","height":18446744073709551615,"merkle_proof_hex":"",)"
                R"("outputs":[{"script_hex":"00","value":null}]})"},
       {}},
      {"another transaction",
       {.body = testing::inclusion_body({.txid = kPlainTxid})},
       Kind::TxidMismatch},
      {"no outputs",
       {.body = R"({"txid":")" + kRecordTxid +
                R"(","block_hash":"","height":1,"merkle_proof_hex":""})"},
       Kind::Malformed},
      {"negative height",
       {.body =
            [] {
              // The 12 characters are exactly "height":500 with its quotes. If the made-up body
              // ever carries another height, find returns npos and replace throws, so the case
              // can't quietly test an unchanged body.
              std::string body = testing::inclusion_body({});
              return body.replace(body.find("\"height\":500"), 12, "\"height\":-1");
            }()},
       Kind::Malformed},
      {"empty body", {.body = ""}, Kind::Malformed},
      {"not found",
       {.status = 404, .body = R"({"reason":"transaction_not_found"})"},
       Kind::NotConfirmed},
      {"mempool",
       {.status = 404, .body = R"({"reason":"not_in_block","eta":3})"},
       Kind::NotInBlock},
      {"reason in other case",
       {.status = 404, .body = R"({"reason":"Not_In_Block"})"},
       GatewayError::status(404)},
      {"null reason", {.status = 404, .body = R"({"reason":null})"}, GatewayError::status(404)},
      {"no reason", {.status = 404, .body = ""}, GatewayError::status(404)},
      {"redirect", {.status = 301, .body = "{}"}, GatewayError::status(301)},
  };
  for (const auto& c : cases) {
    FakeGateway gateway;
    gateway.answer(path, c.answer);
    auto answer = gateway.client().tx_inclusion(upper_hex(kRecordTxid));
    // An assertion rather than an expectation, because the lines below read the error and would be
    // wrong on an answer that holds a value.
    ASSERT_EQ(answer.has_value(), !c.error)
        << c.name << ": " << (answer ? "" : debug(answer.error()));
    if (c.error) {
      EXPECT_EQ(answer.error(), *c.error) << c.name;
    }
  }
  FakeGateway gateway;
  GatewayClient client = gateway.client();
  // One digit short, one too many, and the right length with a letter that is no hex digit.
  for (std::string bad : {kRecordTxid.substr(1), kRecordTxid + "0", "g" + kRecordTxid.substr(1)})
    EXPECT_EQ(client.tx_inclusion(bad).error(), GatewayError(Kind::Malformed)) << bad;
  // The txid is checked before anything is sent, so not even the server check reaches the gateway.
  EXPECT_TRUE(gateway.requests().empty());
}

// First the default answer is confirmed and each field of the result compared, then each case
// spoils chosen parts of that same answer and names the error it must end in.
TEST(ConfirmRegistration, TheElevenChecks) {
  ConfirmedRegistration confirmed = MUST(confirm_from_response(inclusion_answer({})));
  namespace record = messenger_registration::record;
  // The frozen record is an Open one whose commitment is 32 bytes of 0x11 and whose bundle hash is
  // 32 bytes of 0x22. Its other fields, if it has more, stay at their defaults.
  record::OnchainRecord expected{record::OnchainRecord::Open{}};
  std::get<record::OnchainRecord::Open>(expected.value).commitment.fill(0x11);
  std::get<record::OnchainRecord::Open>(expected.value).bundle_hash.fill(0x22);
  EXPECT_EQ(confirmed.record, expected);
  EXPECT_EQ(confirmed.txid, kRecordTxid);
  EXPECT_EQ(confirmed.height, testing::kBlockHeight);
  EXPECT_EQ(confirmed.inclusion.height, testing::kBlockHeight);
  // Not zero, so an index left at its default would be noticed here.
  EXPECT_EQ(confirmed.inclusion.index, 1u);
  EXPECT_EQ(confirmed.inclusion.txid, *rev32(kRecordTxid));
  EXPECT_EQ(confirmed.raw_tx_hex, kRecordTxHex);
  // This text is no hash at all and still comes through: the confirmation hands on the gateway's
  // block hash without checking it, so callers must not take it as proven.
  EXPECT_EQ(confirmed.block_hash, "not checked here");
  EXPECT_EQ(confirmed.inputs, (std::vector<PrevoutRef>{{std::string(64, 'a'), 1, "", 7}}));

  // Two hex digits make a byte, so position 18 is byte 9 of the script, and the commitment now
  // starts with 0x12 instead of 0x11. The script still reads as a record, just not the one in the
  // raw transaction.
  std::string other_record = kRecordScriptHex;
  other_record.replace(18, 2, "12");  // the commitment's first byte
  // Parts that a case leaves out keep their good values, so the failure comes from the parts it
  // names. To reach the last NoRecord, txid, proof and raw transaction are changed together: they
  // agree with each other, and the listed script still is a record, so what fails is the search in
  // the raw transaction.
  struct Case {
    const char* name;
    InclusionParts parts;
    std::optional<GatewayError> error;
  } cases[] = {
      {"unreadable listed script skipped", {.output_scripts = {"abc", "zz", kRecordScriptHex}}, {}},
      {"no record listed", {.output_scripts = {"0014" + std::string(40, '3')}}, Kind::NoRecord},
      {"txid not hex", {.txid = "zz" + kRecordTxid.substr(2)}, Kind::Malformed},
      {"proof not hex", {.proof_hex = "abc"}, Kind::Malformed},
      {"proof of another transaction",
       {.proof_hex = testing::merkle_proof_hex(kPlainTxid)},
       Kind::BadProof},
      {"proof damaged",
       {.proof_hex = testing::merkle_proof_hex(kRecordTxid).substr(0, 300)},
       Kind::BadProof},
      {"raw not hex", {.raw_tx_hex = "0"}, Kind::Malformed},
      {"raw not a transaction", {.raw_tx_hex = "0200"}, Kind::Malformed},
      {"raw of another transaction", {.raw_tx_hex = kPlainTxHex}, Kind::TxidMismatch},
      {"no record in the raw transaction",
       {.txid = kPlainTxid,
        .proof_hex = testing::merkle_proof_hex(kPlainTxid),
        .raw_tx_hex = kPlainTxHex},
       Kind::NoRecord},
      {"listed record is not the raw one", {.output_scripts = {other_record}}, Kind::BadProof},
  };
  for (const auto& c : cases) {
    auto result = confirm_from_response(inclusion_answer(c.parts));
    ASSERT_EQ(result.has_value(), !c.error) << c.name;
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    }
  }
}

// A failure that concerns one hit lets the search go on to the next, while an outage, a bare
// status or a chain refusal ends it with that error. Skipping a hit on an outage could return a
// later registration although an earlier one is good.
TEST(ConfirmRegistration, FirstConfirmedMovesOnOnlyForTheHitsOwnFailures) {
  ConfirmedRegistration good = MUST(confirm_from_response(inclusion_answer({})));
  auto hits_of = [](std::vector<std::string> txids) {
    std::vector<RegistrationHit> hits;
    for (auto& txid : txids) hits.push_back({.txid = txid});
    return hits;
  };
  struct Case {
    const char* name;
    std::vector<GatewayError> failures;  // of the first hits; the next one confirms
    std::optional<GatewayError> error;
    // Counts the call that ended the search too. With failures NotInBlock and Unavailable, t0 is
    // passed over, t1 ends the search, and t2 is never asked, which makes 2.
    size_t asked;
  } cases[] = {
      {"mempool, outage, good", {Kind::NotInBlock, Kind::Unavailable}, Kind::Unavailable, 2},
      {"mempool, bad proof, good", {Kind::NotInBlock, Kind::BadProof}, {}, 3},
      {"every per-hit kind",
       {Kind::Malformed, Kind::NotConfirmed, Kind::NotInBlock, Kind::NoRecord, Kind::BadProof,
        Kind::TxidMismatch},
       {},
       7},
      {"a 404 ends the search", {GatewayError::status(404)}, GatewayError::status(404), 1},
      {"a chain refusal ends the search", {Kind::GenesisMismatch}, Kind::GenesisMismatch, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> txids;
    // The bound is inclusive, giving one hit more than there are failures: two failures make t0,
    // t1 and t2, and t2 is the one that confirms.
    for (size_t i = 0; i <= c.failures.size(); ++i) txids.push_back("t" + std::to_string(i));
    size_t asked = 0;
    auto result = first_confirmed(
        hits_of(txids),
        [&](const std::string& txid) -> base::Result<ConfirmedRegistration, GatewayError> {
          ++asked;
          // The number behind the "t" is the hit's place in the list, so the answer depends on
          // which hit is asked about and not on how often the callback ran.
          size_t i = size_t(std::stoi(txid.substr(1)));
          if (i < c.failures.size()) return base::fail(c.failures[i]);
          return good;
        });
    EXPECT_EQ(asked, c.asked) << c.name;
    ASSERT_EQ(result.has_value(), !c.error) << c.name;
    if (c.error) {
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      EXPECT_EQ(*result, good) << c.name;
    }
  }
  // With no hits the result is a success holding nothing. The callback would fail with
  // Unavailable, so calling it even once would turn the result into an error.
  EXPECT_EQ(MUST(first_confirmed(
                {},
                [](const std::string&) -> base::Result<ConfirmedRegistration, GatewayError> {
                  return base::fail(GatewayError(Kind::Unavailable));
                })),
            std::nullopt);
}

// The made-up block around the frozen record is the frozen transaction again, and one around
// another record is proven as that record.
TEST(ConfirmRegistration, ARecordBlockOfTheTestsOwnIsProven) {
  EXPECT_EQ(testing::record_block(kRecordScriptHex).txid, kRecordTxid);
  // 18 digits of script start, then 64 digits of commitment and 64 of bundle hash. The two hashes
  // differ, so reading one in place of the other would show in the last check.
  const std::string other_script =
      "6a4754524547010001" + std::string(64, '4') + std::string(64, '5');
  auto block = testing::record_block(other_script);
  FakeGateway gateway;
  gateway.answer_json("/tx/inclusion/" + block.txid, block.inclusion_body);
  auto confirmed = gateway.client().confirm_registration(block.txid);
  ASSERT_TRUE(confirmed.has_value()) << debug(confirmed.error());
  // Yields null if the record holds another alternative, which the assertion below turns into a
  // failure before the pointer is used.
  const auto* open =
      std::get_if<messenger_registration::record::OnchainRecord::Open>(&confirmed->record.value);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(base::to_hex(open->commitment), std::string(64, '4'));
}

}  // namespace
}  // namespace messenger_gateway_client
