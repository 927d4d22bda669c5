// The two roster reads against a loopback gateway: the snapshot joined with the registry it is
// rebuilt from, and the epoch-boundary roster or the gateway's refusal of it.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/text_patterns.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/roster_gateway.h"

namespace messenger_gateway_client {
namespace {

namespace gwt = messenger_gateway_client::testing;
namespace fixture = messenger_registration::testing;
namespace rb = roster_boundary;
using Kind = GatewayError::Kind;

// A new fixture, gateway and chain included, is built for each test, so answers replaced by one
// test do not reach another.
class RosterRequests : public ::testing::Test {
 protected:
  // The members tests need the snapshot and registry routes as well, and they rely on this call
  // for them.
  void SetUp() override { gwt::serve_boundary(gateway_, chain_); }
  // Builds a new client on every call and binds it to the chain; both roster reads fail with
  // ChainUnbound on a client without that binding. The gateway is shared, so an answer replaced
  // between calls takes effect in the next one.
  GatewayClient client(TransportConfig transport = {}) const {
    GatewayClient c = gateway_.client(transport);
    c.with_chain("testnet", fixture::test_genesis());
    return c;
  }
  base::Result<VerifiedRosterMembers, GatewayError> members() const {
    return client().roster_members(fixture::test_networks());
  }
  base::Result<rb::BoundaryReply, GatewayError> boundary(TransportConfig transport = {}) const {
    return client(transport).roster_boundary(fixture::test_networks());
  }

  const fixture::RosterChain chain_ = fixture::roster_chain(gwt::kV1);
  gwt::FakeGateway gateway_;
};

TEST_F(RosterRequests, MembersAreTheSnapshotRebuiltFromTheRegistry) {
  auto got = members();
  ASSERT_TRUE(got) << debug(got.error());
  EXPECT_EQ(got->members_v1(), chain_.members_v1);
  EXPECT_EQ(got->rebuilt_root(), chain_.attestation.root);
  EXPECT_EQ(got->genesis(), fixture::test_genesis());
  // The exact list fixes the order and the number of requests: server info, then the snapshot,
  // then the registry. It has to be compared before the second read below, which adds requests of
  // its own.
  EXPECT_EQ(gateway_.paths(), (std::vector<std::string>{"/server/info", "/network/roster/snapshot",
                                                        "/network/relays"}));
  // Any 2xx status is an answer.
  gateway_.answer("/network/relays",
                  {.status = 203, .body = gwt::to_json(gwt::registry_answer(chain_))});
  EXPECT_TRUE(members());
}

TEST_F(RosterRequests, MembersFailAtTheFirstStepThatFails) {
  const std::string registry = gwt::to_json(gwt::registry_answer(chain_));
  // Puts a minus before the first amount in the registry text; $1 stands for the digits the
  // pattern captured.
  const std::string signed_amount =
      base::testing::replace_first(registry, "\"amount_sat\":([0-9]+)", "\"amount_sat\":-$1");
  // Without this check, a pattern that no longer matches would leave the registry valid and the
  // negative case without its fault.
  ASSERT_NE(signed_amount, registry);
  struct Case {
    const char* what;
    std::string path;
    gwt::FakeAnswer answer;
    GatewayError error;
    // Whether the read got as far as the registry: a bad snapshot must end it before that request.
    bool registry_asked;
  };
  const Case cases[] = {
      {"a snapshot answered 500",
       "/network/roster/snapshot",
       {.status = 500},
       GatewayError::status(500),
       false},
      {"a snapshot that is not one",
       "/network/roster/snapshot",
       {.body = "{}"},
       Kind::Malformed,
       false},
      {"a registry answered 404",
       "/network/relays",
       {.status = 404},
       GatewayError::status(404),
       true},
      {"bytes after the registry",
       "/network/relays",
       {.body = registry + " x"},
       Kind::Malformed,
       true},
      {"a negative amount", "/network/relays", {.body = signed_amount}, Kind::Malformed, true},
      {"a registry without a member's row",
       "/network/relays",
       {.body = R"({"relays":[]})"},
       GatewayError::roster_mismatch("a roster member is absent from the relay registry"),
       true},
  };
  for (const auto& c : cases) {
    // A gateway for each case starts with an empty request log, so the count below belongs to this
    // read alone. The working answers are installed first and one route is then overridden.
    gwt::FakeGateway gateway;
    gwt::serve_projection(gateway, chain_);
    gateway.answer(c.path, c.answer);
    GatewayClient bound = gateway.client();
    bound.with_chain("testnet", fixture::test_genesis());
    auto got = bound.roster_members(fixture::test_networks());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.error) << c.what << ": " << debug(got.error());
    const auto paths = gateway.paths();
    // Exactly one request also rules out a retry after a failed registry answer.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/network/relays"), c.registry_asked ? 1 : 0)
        << c.what;
  }
}

TEST_F(RosterRequests, AClientBoundToNoChainAsksNothing) {
  GatewayClient unbound = gateway_.client();
  EXPECT_EQ(unbound.roster_members(fixture::test_networks()).error(), Kind::ChainUnbound);
  EXPECT_EQ(unbound.roster_boundary(fixture::test_networks()).error(), Kind::ChainUnbound);
  // The binding is checked before any traffic: not even /server/info was asked.
  EXPECT_TRUE(gateway_.paths().empty());
}

TEST_F(RosterRequests, TheBoundaryAnswerOrTheGatewaysRefusal) {
  auto got = boundary();
  // There are two layers: the result fails for errors of the read itself, and its value is either
  // the boundary or the gateway's refusal. A refusal is therefore a success at this level.
  ASSERT_TRUE(got) << debug(got.error());
  const auto* answer = std::get_if<rb::RosterBoundaryAnswer>(&*got);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->boundary_height, int64_t(chain_.height));
  EXPECT_EQ(answer->verified.members_v1(), chain_.members_v1);

  struct Case {
    const char* what;
    gwt::FakeAnswer answer;
    rb::BoundaryRefusal refusal;
  };
  const Case cases[] = {
      {"not yet",
       {.status = 404, .body = R"({"message":"RosterBoundaryNotYet"})"},
       {rb::BoundaryRefusal::Kind::NotYet, "RosterBoundaryNotYet"}},
      {"an old gateway",
       {.status = 405},
       {rb::BoundaryRefusal::Kind::RouteUnsupported, "статус 405"}},
      // Only 200 carries a boundary; another 2xx is not read as one.
      {"no content", {.status = 204}, {rb::BoundaryRefusal::Kind::Failed, "статус 204"}},
  };
  for (const auto& c : cases) {
    gateway_.answer("/network/roster/boundary", c.answer);
    auto refused = boundary();
    ASSERT_TRUE(refused) << c.what;
    // std::get throws if the value holds a boundary answer instead, so the test cannot pass on the
    // wrong alternative.
    EXPECT_EQ(std::get<rb::BoundaryRefusal>(*refused), c.refusal) << c.what;
  }
}

TEST_F(RosterRequests, ABoundaryBodyOverTheCapIsAnErrorWhateverItsStatus) {
  TransportConfig small;
  small.max_body_bytes = 64;
  for (int status : {200, 404}) {
    // 100 blanks against a cap of 64. A 404 within the cap would be read as a refusal, so the size
    // limit must act before the status is interpreted.
    gateway_.answer("/network/roster/boundary", {.status = status, .body = std::string(100, ' ')});
    auto got = boundary(small);
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error(), Kind::Malformed) << status;
  }
}

}  // namespace
}  // namespace messenger_gateway_client
