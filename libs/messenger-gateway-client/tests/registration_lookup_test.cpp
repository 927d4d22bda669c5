// Looking registrations up through the gateway's index: by commitment and by address, the
// index's answers refused, the lookup resolved and confirmed against a gateway, and the raw
// routes that skip the server check.
#include "messenger_gateway_client/registration_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/byte_fixtures.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"

namespace messenger_gateway_client {
namespace {

using Kind = GatewayError::Kind;
using testing::FakeAnswer;
using testing::FakeGateway;
using testing::kCommitmentHex;
using testing::kRecordTxid;
using testing::upper_hex;

// Builds one registration as the index serves it. The extra text is pasted in right after the
// commitment, so it has to bring its own leading comma, as in ,"vout":3, and nothing is escaped.
std::string hit(std::string_view txid, std::string_view commitment, std::string_view extra = "") {
  return R"({"txid":")" + std::string(txid) + R"(","height":7,"block_hash":"b","kind":"open",)" +
         R"("commitment_hex":")" + std::string(commitment) + "\"" + std::string(extra) + "}";
}

// The client doesn't rely on the index to have filtered: it compares each hit's commitment with
// the one asked for and drops the others, here t2.
TEST(RegistrationLookup, CommitmentFilterAndCompleteness) {
  FakeGateway gateway;
  std::string other(64, '2');
  gateway.answer_json("/registrations/commitment/" + kCommitmentHex,
                      R"({"registrations":[)" + hit("t1", upper_hex(kCommitmentHex)) + "," +
                          hit("t2", other) + "," + hit("t3", kCommitmentHex, R"(,"vout":3)") +
                          R"(],"truncated":true,"completeness":["Unproven/Absence"]})");
  GatewayClient client = gateway.client();
  // Asked in upper case, sent in lower case; either case of the hit's commitment is kept.
  CommitmentLookup lookup = MUST(client.lookup_commitment(upper_hex(kCommitmentHex)));
  // t1 carries the commitment in upper case and t3 in lower case, and both stay in the order
  // served.
  ASSERT_EQ(lookup.hits.size(), 2u);
  EXPECT_EQ(lookup.hits[0].txid, "t1");
  // A hit without a vout counts as output 0.
  EXPECT_EQ(lookup.hits[0].vout, 0u);
  EXPECT_EQ(lookup.hits[1].txid, "t3");
  EXPECT_EQ(lookup.hits[1].vout, 3u);
  EXPECT_TRUE(lookup.truncated);
  // The index serves completeness as a list, and its single string ends up as the answer type.
  EXPECT_EQ(lookup.completeness.answer_type, kUnprovenAbsence);

  // The lookup above has already sent requests, so the refusals are measured against this count
  // and not against zero.
  size_t sent = gateway.requests().size();
  // 63 digits, 65 digits, a leading space and a letter outside hex. The space shows that the
  // commitment isn't trimmed before it is checked.
  for (std::string bad : {kCommitmentHex.substr(1), kCommitmentHex + "1", " " + kCommitmentHex,
                          "g" + kCommitmentHex.substr(1)}) {
    EXPECT_EQ(client.lookup_commitment(bad).error(), GatewayError(Kind::Malformed)) << bad;
  }
  EXPECT_EQ(gateway.requests().size(), sent);
}

// The outer fields may all be absent, but a hit must have its height and block hash, and one bad
// hit refuses the whole answer instead of being skipped. A field given twice is refused as well,
// since either value could be meant.
TEST(RegistrationLookup, IndexAnswers) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::optional<GatewayError> error;
  } cases[] = {
      {"empty object", {.body = "{}"}, {}},
      {"a hit without height",
       {.body = R"({"registrations":[{"txid":"t","block_hash":"b","kind":"k","commitment_hex":")" +
                kCommitmentHex + R"("}]})"},
       Kind::Malformed},
      {"a hit without block_hash",
       {.body = R"({"registrations":[{"txid":"t","height":1,"kind":"k","commitment_hex":")" +
                kCommitmentHex + R"("}]})"},
       Kind::Malformed},
      {"404", {.status = 404, .body = "{}"}, GatewayError::status(404)},
      {"truncated given twice",
       {.body = R"({"truncated":true,"truncated":false})"},
       Kind::Malformed},
  };
  for (const auto& c : cases) {
    FakeGateway gateway;
    gateway.answer("/registrations/commitment/" + kCommitmentHex, c.answer);
    auto lookup = gateway.client().lookup_commitment(kCommitmentHex);
    ASSERT_EQ(lookup.has_value(), !c.error) << c.name;
    if (c.error) {
      EXPECT_EQ(lookup.error(), *c.error) << c.name;
    } else {
      // An empty object reads as the default lookup: no hits, and every other field as a fresh
      // CommitmentLookup has it.
      EXPECT_EQ(*lookup, CommitmentLookup{}) << c.name;
    }
  }
}

// A hit naming another address is dropped, and letter case counts here, unlike with commitments:
// tav1qxyz is not tav1Qxyz. A hit that names no address can't be compared and is kept with an
// empty one, so callers must be ready for that. The commitment "c" is no hex, and this lookup
// doesn't mind.
TEST(RegistrationLookup, AddressFilter) {
  FakeGateway gateway;
  gateway.answer_json("/registrations/address/tav1Qxyz",
                      R"({"registrations":[)" + hit("same", "c", R"(,"address":"tav1Qxyz")") + "," +
                          hit("other case", "c", R"(,"address":"tav1qxyz")") + "," +
                          hit("no address", "c") + "]}");
  GatewayClient client = gateway.client();
  auto hits = MUST(client.resolve_by_address("tav1Qxyz"));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].txid, "same");
  EXPECT_EQ(hits[1].txid, "no address");
  EXPECT_EQ(hits[1].address, "");

  size_t sent = gateway.requests().size();
  // The address becomes part of the request path, so a hyphen, a space, a slash with dots, bytes
  // outside ASCII and an empty text are refused before anything is sent.
  for (const char* bad : {"tav1-xyz", "tav1 xyz", "", "tav1/..", "ta\xc3\xa9"})
    EXPECT_EQ(client.resolve_by_address(bad).error(), GatewayError(Kind::Malformed)) << bad;
  EXPECT_EQ(gateway.requests().size(), sent);
  // A well-formed address that the gateway answers with 404 is an error for the caller, not an
  // empty list of hits.
  EXPECT_EQ(client.resolve_by_address("nothere").error(), GatewayError::status(404));
}

// Three candidates against a gateway: in the mempool, an answer cut off mid-body, and one that
// would confirm.
TEST(ConfirmRegistration, ResolveAndConfirmAgainstTheGateway) {
  // The header promises 900 bytes, but the connection closes after 4 of them, so the client sees a
  // broken transfer and not a malformed answer.
  std::string cut_off = "HTTP/1.1 200 OK\r\nContent-Length: 900\r\nConnection: close\r\n\r\n{\"tx";
  // The two rounds differ only in how t2 answers: cut off, or complete but without a record.
  for (bool outage : {true, false}) {
    FakeGateway gateway;
    std::string t1(64, 'c'), t2(64, 'd');
    gateway.answer_json("/registrations/commitment/" + kCommitmentHex,
                        R"({"registrations":[)" + hit(t1, kCommitmentHex) + "," +
                            hit(t2, kCommitmentHex) + "," + hit(kRecordTxid, kCommitmentHex) +
                            "]}");
    gateway.answer("/tx/inclusion/" + t1, {.status = 404, .body = R"({"reason":"not_in_block"})"});
    if (outage) {
      gateway.answer("/tx/inclusion/" + t2, {.raw = cut_off});
    } else {
      // The only listed script is no record, which is a failure of this hit alone, so the search
      // goes on to the third candidate.
      gateway.answer_json("/tx/inclusion/" + t2,
                          testing::inclusion_body({.txid = t2, .output_scripts = {"6a00"}}));
    }
    gateway.answer_json("/tx/inclusion/" + kRecordTxid, testing::inclusion_body({}));
    auto result = gateway.client().resolve_and_confirm_by_commitment(kCommitmentHex);
    auto paths = gateway.paths();
    bool third_asked =
        std::find(paths.begin(), paths.end(), "/tx/inclusion/" + kRecordTxid) != paths.end();
    // Nothing is known about t2 after the cut-off answer, so the search must stop there. Going on
    // would confirm the third candidate while t2 might have been the right one.
    if (outage) {
      EXPECT_EQ(result.error(), GatewayError(Kind::Unavailable));
      EXPECT_FALSE(third_asked);
    } else {
      ASSERT_TRUE(result.has_value()) << debug(result.error());
      // Two layers: the result says whether the search ran through without an error, the optional
      // inside it whether a hit was confirmed.
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->txid, kRecordTxid);
      EXPECT_TRUE(third_asked);
    }
  }
  FakeGateway empty;
  empty.answer_json("/registrations/commitment/" + kCommitmentHex, "{}");
  EXPECT_EQ(MUST(empty.client().resolve_and_confirm_by_commitment(kCommitmentHex)), std::nullopt);
  // The server check comes first, then the index, and with no hits there is no inclusion request.
  EXPECT_EQ(empty.paths(), (std::vector<std::string>{
                               "/server/info", "/registrations/commitment/" + kCommitmentHex}));
}

using base::testing::bytes;

// A raw route hands back status and body whatever the status is, so 404 and 301 are values here
// and not errors, and redirects are not followed.
TEST(GetRouteRaw, AnyStatusNoServerCheck) {
  FakeGateway gateway;
  gateway.answer("/", {.status = 404, .body = "root"});
  gateway.answer("/block/5", {.status = 301, .body = "moved"});
  GatewayClient client = gateway.client();
  using Answer = std::pair<uint16_t, base::Bytes>;
  EXPECT_EQ(MUST(client.get_route_raw("")), Answer(404, bytes("root")));
  EXPECT_EQ(MUST(client.get_route_raw("///")).first, 404);
  // Leading slashes, none or several, come down to exactly one, as the recorded paths below
  // confirm. An empty route becomes "/".
  for (const char* route : {"block/5", "/block/5", "///block/5"})
    EXPECT_EQ(MUST(client.get_route_raw(route)), Answer(301, bytes("moved")));
  EXPECT_EQ(gateway.paths(),
            (std::vector<std::string>{"/", "/", "/block/5", "/block/5", "/block/5"}));
  // Raw routes leave the client unchecked, so a later ordinary call can't take the server as
  // already verified because of them.
  EXPECT_FALSE(client.server_checked());
  // The body "moved" has 5 bytes against a limit of 3. It is refused as a whole instead of being
  // handed over cut short.
  GatewayClient small = gateway.client({.max_body_bytes = 3});
  EXPECT_EQ(small.get_route_raw("block/5").error(), GatewayError(Kind::Malformed));
}

}  // namespace
}  // namespace messenger_gateway_client
