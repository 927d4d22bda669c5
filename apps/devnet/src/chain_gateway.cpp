#include "devnet/chain_gateway.h"

#include <string>

#include "devnet/json_answer.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/wire_hex.h"

namespace devnet {
namespace {

namespace gwt = messenger_gateway_client::testing;
using http::server::Request;
using http::server::Response;
using messenger_gateway_client::display_hex;

Response not_yet(std::string_view message) {
  return Response::with_body(404, "application/json",
                             "{\"message\":\"" + std::string(message) + "\"}");
}

// The stand-in writers name a made-up block at a made-up depth: put the real ones in.
void place(messenger_gateway_client::RawRosterAnchor& anchor, const AttestedRoster& attested) {
  anchor.block_hash = display_hex(attested.block_id);
  anchor.confirmations = attested.confirmations();
  anchor.final = attested.confirmations() >= kRosterFinality;
}

messenger_gateway_client::RawRosterAnchorResponse anchor_of(const AttestedRoster& attested) {
  auto answer = gwt::anchor_answer(attested.roster, attested.confirmations());
  answer.tip_height = answer.indexed_height = attested.tip;
  place(*answer.anchor, attested);
  return answer;
}

}  // namespace

std::shared_ptr<const http::server::Router> chain_gateway_routes(const NetworkState& state) {
  auto router = std::make_shared<http::server::Router>();
  const NetworkState* s = &state;
  router->route("GET", "/server/info", http::server::immediate([s](const Request&) {
                  return json_answer(200, "{\"network\":\"testnet\",\"genesis_hash\":\"" +
                                              display_hex(s->genesis()) + "\",\"best_height\":" +
                                              std::to_string(s->height()) + "}");
                }));
  router->route("GET", "/network/roster/boundary", http::server::immediate([s](const Request&) {
                  auto attested = s->roster(kRosterFinality);
                  if (!attested) return not_yet("RosterBoundaryNotYet");
                  auto answer = gwt::boundary_answer(attested->roster);
                  answer.anchor = *anchor_of(*attested).anchor;
                  answer.boundary_hash = answer.anchor.block_hash;
                  answer.tip_height = attested->tip;
                  answer.confirmations = attested->confirmations();
                  return json_answer(200, gwt::to_json(answer));
                }));
  router->route("GET", "/network/roster/anchor", http::server::immediate([s](const Request&) {
                  auto attested = s->roster(1);
                  if (!attested) return not_yet("RosterAnchorNotYet");
                  return json_answer(200, gwt::to_json(anchor_of(*attested)));
                }));
  router->route("GET", "/network/roster/snapshot", http::server::immediate([s](const Request&) {
                  auto attested = s->roster(1);
                  if (!attested) return not_yet("RosterSnapshotNotYet");
                  auto answer = gwt::snapshot_answer(attested->roster);
                  answer.anchor = anchor_of(*attested).anchor;
                  return json_answer(200, gwt::to_json(answer));
                }));
  router->route("GET", "/network/relays", http::server::immediate([s](const Request&) {
                  auto attested = s->roster(1);
                  if (!attested) return json_answer(200, "{\"relays\":[]}");
                  return json_answer(200, gwt::to_json(gwt::registry_answer(attested->roster)));
                }));
  return router;
}

}  // namespace devnet
