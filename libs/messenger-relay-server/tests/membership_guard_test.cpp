/*
 * Drives a router whose middleware consults a live membership state, and changes that state
 * between requests. While the relay is unlisted, three information paths answer 200 and the other
 * paths tried get 503 with a fixed body. After the switch to an active or local state, requests
 * reach the routes again.
 */
#include <gtest/gtest.h>

#include "messenger_relay_server/membership.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server::membership {
namespace {

using http::server::Response;

TEST(MembershipGuard, UnlistedRelayKeepsOnlyTheOpenPaths) {
  auto router = route_table(memory_store());
  LiveMembership live(RelayMembership::Unlisted);
  router->set_middleware(membership_guard(live));
  EXPECT_EQ(call(*router, request("GET", "/health")).status, 200u);
  auto with_query = request("GET", "/v1/relay/info");
  with_query.target = "/v1/relay/info?x=1";
  EXPECT_EQ(call(*router, with_query).status, 200u);
  EXPECT_EQ(call(*router, request("GET", "/v1/relay/attest")).status, 200u);
  // Paths are compared exactly: a trailing slash or a capital V is enough to lose the exemption.
  for (const char* path : {"/v1/mailbox/poll", "/v1/admin/stats", "/health/", "/metrics",
                           "/v1/relay/info/", "/V1/relay/info", "/v1/roster/descriptors"}) {
    Response answer = call(*router, request("POST", path));
    EXPECT_EQ(answer.status, 503u) << path;
    EXPECT_EQ(answer.body, R"({"error":"RelayNotInFinalizedRoster","state":"UNLISTED"})");
  }
  EXPECT_EQ(live.exchange(RelayMembership::RosterActive), RelayMembership::Unlisted);
  // The same path gave 503 before; 404 is the router's own answer, so the guard let the request
  // through.
  EXPECT_EQ(call(*router, request("GET", "/health/")).status, 404u);
  live.exchange(RelayMembership::DevLocal);
  EXPECT_NE(call(*router, request("GET", "/v1/admin/stats")).status, 503u);
}

}  // namespace
}  // namespace messenger_relay_server::membership
