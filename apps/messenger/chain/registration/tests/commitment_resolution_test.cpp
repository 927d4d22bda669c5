/*
 * Tests the lookup of a registration by its commitment against a fake gateway. Each table case
 * scripts the index answer and, where needed, the inclusion answer, then checks the hits, the
 * confirmation or the error text. Results are nested: the outer optional is empty when the lookup
 * was stopped, and the inner result holds either a resolution or a refusal. A separate test stops
 * a lookup midway and checks that its connection is released.
 */
#include "messenger_app/registration/commitment_resolution.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "messenger_gateway_client/testing/fake_gateway.h"
#include "messenger_gateway_client/testing/registration_block.h"

namespace messenger_app::registration {
namespace {

using Kind = gw::GatewayError::Kind;
using gw::GatewayError;
using gw::testing::FakeGateway;
using gw::testing::kCommitmentHex;
using gw::testing::kRecordTxid;

std::string index_path() { return "/registrations/commitment/" + kCommitmentHex; }

GatewayClientFor loopback_builder() {
  return [](std::string_view base) -> base::Result<gw::GatewayClient, GatewayError> {
    // The one-second limit keeps a request that is never answered from hanging the test; the last
    // check of the stop test relies on it.
    auto client = TRY(gw::GatewayClient::for_gateway(base, {.timeout_secs = 1}, {}));
    client.with_profiles(gw::testing::desktop_profiles());
    return client;
  };
}

// An empty txid gives an index answer without hits. The answer type then decides whether that
// emptiness may be believed.
std::string index_body(std::string_view txid, std::string_view answer_type = "") {
  std::string hits;
  if (!txid.empty()) {
    hits = R"({"txid":")" + std::string(txid) + R"(","height":500,"block_hash":"b",)" +
           R"("kind":"open","commitment_hex":")" + kCommitmentHex + "\"}";
  }
  return R"({"registrations":[)" + hits + R"(],"completeness":{"answer_type":")" +
         std::string(answer_type) + "\"}}";
}

TEST(ResolveByCommitment, VouchedHitsAndTheConfirmation) {
  const std::string unvouched =
      "шлюз не ручается за пустой ответ ({}): регистрация не проверена — это не «не найдено», "
      "повторите";
  auto unvouched_for = [&](std::string_view type) {
    // Works on a copy, so the template keeps its placeholder for the next case.
    std::string text = unvouched;
    return text.replace(text.find("{}"), 2, type);
  };
  // The two 404 cases differ only in the body: with the reason not_in_block the hit stands
  // unconfirmed, without it the whole lookup is refused. An outage is an error as well, never an
  // absence.
  struct Case {
    const char* name;
    std::string index;
    std::optional<gw::testing::FakeAnswer> inclusion;
    std::optional<std::string> text;  // nothing: resolved
    size_t hits = 0;
    bool confirmed = false;
  } cases[] = {
      {"vouched absence", index_body("", "Unproven/Absence"), {}, {}},
      {"unvouched empty answer", index_body("", "Partial"), {}, unvouched_for("Partial")},
      {"no answer type", index_body(""), {}, unvouched_for("")},
      {"confirmed",
       index_body(kRecordTxid),
       gw::testing::FakeAnswer{.body = gw::testing::inclusion_body({})},
       {},
       1,
       true},
      {"in the mempool",
       index_body(kRecordTxid),
       gw::testing::FakeAnswer{.status = 404, .body = R"({"reason":"not_in_block"})"},
       {},
       1,
       false},
      {"inclusion outage", index_body(kRecordTxid), gw::testing::FakeAnswer{.status = 503},
       "шлюз недоступен (Status(503)): регистрация не проверена — это не «не найдено», повторите"},
      {"inclusion 404 without a reason", index_body(kRecordTxid),
       gw::testing::FakeAnswer{.status = 404}, gateway_refusal_ru(GatewayError::status(404))},
  };
  for (const auto& c : cases) {
    // A new gateway for each case, so no answer scripted for one case can serve another.
    FakeGateway gateway;
    gateway.answer_json(index_path(), c.index);
    if (c.inclusion) gateway.answer("/tx/inclusion/" + kRecordTxid, *c.inclusion);
    auto outcome = resolve_by_commitment(loopback_builder(), gateway.base(), kCommitmentHex, {});
    // No stop is requested here, so the outer optional must hold a value before the inner result
    // is looked at.
    ASSERT_TRUE(outcome.has_value()) << c.name;
    ASSERT_EQ(outcome->has_value(), !c.text)
        << c.name << ": " << (outcome->has_value() ? "" : outcome->error());
    if (c.text) {
      EXPECT_EQ(outcome->error(), *c.text) << c.name;
      continue;
    }
    EXPECT_EQ((*outcome)->hits.size(), c.hits) << c.name;
    EXPECT_EQ((*outcome)->confirmed.has_value(), c.confirmed) << c.name;
  }

  // This builder sets no profiles and no pins, so an https gateway is refused while the client is
  // being built and its error name becomes the text.
  auto refused = resolve_by_commitment(
      [](std::string_view base) { return gw::GatewayClient::for_gateway(base, {}, {}); },
      "https://gateway.example", kCommitmentHex, {});
  EXPECT_EQ(refused->error(), "SpkiPinMissing");
  FakeGateway gateway;
  // No answers are scripted on this gateway: a commitment that is too short is reported as
  // malformed, not as a gateway failure.
  EXPECT_EQ(resolve_by_commitment(loopback_builder(), gateway.base(), "short", {})->error(),
            "Malformed");
}

TEST(ResolveByCommitment, AStopDuringTheSecondIndexRequestEndsIt) {
  FakeGateway gateway;
  gateway.answer_json(index_path(), index_body(kRecordTxid));
  // The index answers with a hit, which is what takes the lookup on to the confirmation search and
  // so to a third request.
  std::stop_source stop;
  // Server information, the vouched lookup, then the lookup of the confirmation search.
  gateway.stop_at_request(3, [&] { stop.request_stop(); });
  auto outcome =
      resolve_by_commitment(loopback_builder(), gateway.base(), kCommitmentHex, stop.get_token());
  // A stopped lookup gives no value at all, so callers can tell it from a refusal, which would
  // fill the inner result.
  EXPECT_FALSE(outcome.has_value());
  // The path list proves that the stop came during the second index request and that no inclusion
  // request followed.
  EXPECT_EQ(gateway.paths(),
            (std::vector<std::string>{"/server/info", index_path(), index_path()}));
  // The fake serves one connection at a time and holds the stopped one until the client hangs
  // up; a request with a one-second limit is answered only if that connection was closed.
  auto after = loopback_builder()(gateway.base());
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->server_info().has_value());
}

}  // namespace
}  // namespace messenger_app::registration
