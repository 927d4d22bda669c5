/*
 * Serves the devnet's state over HTTP: the roster, headers, transaction proofs, registrations,
 * names and network parameters. `chain_gateway_routes` binds each path to a handler that shares
 * one `NetworkState`, reads what it needs from it and returns JSON. Many answers start from the
 * `testing` writers, whose placeholder values are then overwritten with those of the chain, so the
 * order of these assignments matters. The payment routes are added to the same router at the end.
 */
#include "devnet/chain_gateway.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "base/encoding.h"
#include "base/utf8.h"
#include "devnet/json_answer.h"
#include "devnet/pay_gateway.h"
#include "json/codec.h"
#include "messenger_gateway_client/network_records.h"
#include "messenger_gateway_client/registration_lookup.h"
#include "messenger_gateway_client/tavid_ladder.h"
#include "messenger_gateway_client/testing/header_pages.h"
#include "messenger_gateway_client/testing/registration_block.h"
#include "messenger_gateway_client/testing/roster_answers.h"
#include "messenger_gateway_client/testing/tavid_ladder_answer.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_onchain_pay/tavid_name/name_rules.h"
#include "messenger_registration/roster.h"
#include "messenger_registration/testing/chain_fixture.h"

namespace devnet {
namespace {

namespace gwt = messenger_gateway_client::testing;
using http::server::Request;
using http::server::Response;
using messenger_gateway_client::display_hex;

// The message goes into the JSON unescaped, so it must hold no quotes or backslashes; the callers
// here pass fixed words.
Response not_yet(std::string_view message) {
  return Response::with_body(404, "application/json",
                             "{\"message\":\"" + std::string(message) + "\"}");
}

// The stand-in writers name a made-up block at a made-up depth: put the real ones in.
void place(messenger_gateway_client::RawRosterAnchor& anchor, const AttestedRoster& attested) {
  anchor.block_hash = display_hex(attested.block_id);
  anchor.confirmations = attested.confirmations();
  // The boundary route asks for a roster with this same constant, while the anchor and snapshot
  // routes ask with 1 and so can show an anchor that is not final yet.
  anchor.final = attested.confirmations() >= kRosterFinality;
}

// Both heights are set to the tip, so the answer never shows an index that lags behind the chain.
// `place` runs last, over the anchor that `anchor_answer` filled in.
messenger_gateway_client::RawRosterAnchorResponse anchor_of(const AttestedRoster& attested) {
  auto answer = gwt::anchor_answer(attested.roster, attested.confirmations());
  answer.tip_height = answer.indexed_height = attested.tip;
  place(*answer.anchor, attested);
  return answer;
}

// "host" and port of a relay's base "scheme://host:port/…"; nothing when it names no port.
std::optional<std::pair<std::string, uint16_t>> host_and_port(std::string_view base) {
  if (size_t scheme = base.find("://"); scheme != std::string_view::npos)
    base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find('/'));
  const size_t colon = base.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned port = 0;
  const std::string_view digits = base.substr(colon + 1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // `from_chars` stops quietly at the first character that is no digit, so the test of `end` is
  // what refuses "80a". The range is tested before the cast to 16 bits, where 65537 would turn
  // into 1.
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    return std::nullopt;
  return std::pair{std::string(base.substr(0, colon)), uint16_t(port)};
}

// The boundary as a node that keeps its relays' TREP records gives it: each member that
// announced a descriptor with its placement (the leaf the relay list places it by) and its
// descriptor's anchor, so that the relays take one another's descriptors in and place a
// mailbox's swarm as its owner does.
void anchor_members(gwt::BoundaryAnswer& answer, const AttestedRoster& attested,
                    const NetworkState& state) {
  const auto& roster = attested.roster;
  // Pairs the answer's members with the roster's by index, so both lists must be in the same
  // order; the loop ends with the shorter one.
  for (size_t i = 0; i < answer.members.size() && i < roster.members_v1.size(); ++i) {
    auto& member = answer.members[i];
    auto held = state.descriptor_of(base::ascii_lower(member.row.entry.relay_id));
    // A member without a descriptor, or whose endpoint names no port, stays in the answer as the
    // writer left it, with no placement or record added here.
    if (!held) continue;
    auto at = host_and_port(held->descriptor.endpoint.https);
    if (!at) continue;
    member.row.registration_block_hash = display_hex(attested.block_id);
    member.placement_id = display_hex(
        messenger_registration::roster::trst_leaf_v1(roster.members_v1[i], roster.genesis));
    member.trep = messenger_gateway_client::roster_boundary::RawBoundaryTrep{
        .seq = held->seq,
        .valid_until_height = held->valid_until_height,
        .addr_type = "ipv4",
        .addr = at->first,
        .port = at->second,
        .anchor_hash = base::to_hex(held->anchor_hash()),
        .spki_next =
            held->tls_spki_next ? std::optional(base::to_hex(*held->tls_spki_next)) : std::nullopt,
        .height = roster.height,
        .depth = attested.confirmations()};
  }
}

// Counts the headers that follow the anchor. The anchor's own header comes on top, so a page holds
// up to 501.
constexpr size_t kHeadersPerPage = 500;

// The value of `name` in the request's query, if given.
std::optional<std::string> query_value(const Request& request, std::string_view name) {
  // The first match wins, and its value is returned as it stands in the target, with no
  // percent-decoding.
  const size_t mark = request.target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(request.target).substr(mark + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // The test for '=' right after the name keeps a longer name from matching: asking for "to"
    // does not find "to_height=5".
    if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    // The last pair has no '&' behind it, so its size plus one would pass the end of the query,
    // which `remove_prefix` does not allow; hence the minimum.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
  }
  return std::nullopt;
}

// One page of headers from the block named `anchor` (display hex) towards `to_height`.
Response header_page(const NetworkState& state, const Request& request) {
  auto anchor = query_value(request, "anchor");
  auto to = query_value(request, "to_height");
  auto anchor_id = anchor ? messenger_gateway_client::rev32(*anchor) : std::nullopt;
  if (!anchor_id || !to) return json_answer(400, R"({"reason":"anchor and to_height are needed"})");
  // Kept at 64 bits so that a target too large for a block height is seen as above the tip, not
  // wrapped to a low height.
  const uint64_t target = std::strtoull(to->c_str(), nullptr, 10);
  // The page starts with the anchor's own header, as each page after it starts with the last
  // header of the one before.
  Response answer = json_answer(404, R"({"reason":"anchor_not_found"})");
  // The callback replaces the not-found answer when it can. That answer stands if no block has the
  // anchor's id, or if the anchor lies above the target.
  state.read_chain([&](const Chain& chain) {
    if (target > chain.height()) {
      answer = json_answer(409, R"({"reason":"target_above_tip"})");
      return;
    }
    for (uint32_t h = 0; h <= chain.height(); ++h) {
      if (chain.at(h).id != *anchor_id) continue;
      if (h > target) return;
      // With the anchor at 100 and a target of 1000, `last` is 600 and the page holds headers 100
      // to 600. The next request starts at 600 and ends at 1000, with 401 headers.
      const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(target, h + kHeadersPerPage));
      std::vector<BlockHeader> headers;
      for (uint32_t i = h; i <= last; ++i) headers.push_back(chain.at(i).header);
      // The page size is the most that `headers` can hold, so the first page has them all.
      auto pages = gwt::header_pages(headers, 0, last, kHeadersPerPage + 1);
      auto page = pages.front().page;
      // The writer was told that `last` is the target, so the fields that depend on the caller's
      // real target and on the tip are set again here.
      page.target_height = static_cast<int64_t>(target);
      page.reached_target = last == target;
      page.tip_height = chain.height();
      // The cursor is set only when headers remain. The client passes `cursor_anchor` back as the
      // next `anchor`, which is why it is in the same display hex that `rev32` reads.
      if (!page.reached_target) {
        page.cursor_anchor = display_hex(chain.at(last).id);
        page.cursor_height = last;
      }
      answer = json_answer(200, gwt::header_page_body(page));
      return;
    }
  });
  return answer;
}

// Where a mined transaction sits, with its merkleblock proof under its block's header.
Response inclusion(const NetworkState& state, const Request& request) {
  auto txid = messenger_gateway_client::rev32(request.param("txid").value_or(""));
  if (!txid) return json_answer(400, R"({"reason":"not a txid"})");
  auto placed = state.placed(*txid);
  // A waiting transaction is told apart from an unknown one: it is worth asking about again.
  if (!placed && state.is_waiting(*txid)) return json_answer(404, R"({"reason":"not_in_block"})");
  if (!placed) return json_answer(404, R"({"reason":"transaction_not_found"})");
  Response answer = json_answer(404, R"({"reason":"transaction_not_found"})");
  state.read_chain([&](const Chain& chain) {
    const Block& block = chain.at(placed->height);
    namespace fixture = messenger_registration::testing;
    // The proof marks one transaction by its index in the block. `block.txids` must be in block
    // order with the coinbase at 0, since the header's Merkle root was built over that order.
    const auto proof = fixture::encode(fixture::merkleblock_parts(
        block.header, block.txids, {static_cast<uint32_t>(placed->index)}));
    const auto& raw = block.txs[placed->index];
    auto parsed = segwit_tx::parse_transaction(raw);
    if (!parsed) return;
    gwt::InclusionParts parts{.txid = display_hex(*txid),
                              .proof_hex = base::to_hex(proof),
                              .output_scripts = {},
                              .raw_tx_hex = base::to_hex(raw),
                              .height = placed->height,
                              .inputs_json = "["};
    for (const auto& output : parsed->outputs)
      parts.output_scripts.push_back(base::to_hex(output.script_pubkey));
    // A raw transaction names the outputs it spends but not their scripts or values, so these come
    // from the coins recorded with its placement. The array is put together by hand: a comma goes
    // before each entry but the first, and values are written as strings while `vout` is a number.
    for (size_t i = 0; i < placed->spent.size(); ++i) {
      const Coin& coin = placed->spent[i];
      parts.inputs_json += std::string(i ? "," : "") + R"({"txid":")" + display_hex(coin.txid) +
                           R"(","vout":)" + std::to_string(coin.vout) + R"(,"prev_script_hex":")" +
                           base::to_hex(coin.script) + R"(","prev_value_sat":")" +
                           std::to_string(coin.value) + "\"}";
    }
    parts.inputs_json += "]";
    answer = json_answer(200, gwt::inclusion_body(parts));
  });
  return answer;
}

// The registration index's answer: the hits, vouched for as present, or none as unproven absence.
Response registration_list(const std::vector<RegistrationEntry>& entries) {
  messenger_gateway_client::RegistrationList list;
  for (const auto& e : entries) {
    std::string address;
    // A P2WPKH script is a version byte, a push length and a 20-byte key hash, 22 bytes in all, so
    // the hash starts at offset 2. A payer script of another length leaves the address empty, and
    // the registration is still listed.
    if (e.payer_script.size() == 22) {
      std::array<uint8_t, 20> key_hash{};
      std::copy(e.payer_script.begin() + 2, e.payer_script.end(), key_hash.begin());
      address = messenger_onchain_pay::address_from_key_hash(
                    key_hash, messenger_onchain_pay::PayNetwork::Testnet)
                    .value_or("");
    }
    list.registrations.push_back({.txid = display_hex(e.txid),
                                  .vout = e.vout,
                                  .height = e.height,
                                  .block_hash = display_hex(e.block_id),
                                  .kind = e.kind,
                                  .commitment_hex = e.commitment_hex,
                                  .address = std::move(address)});
  }
  list.completeness.answer_type =
      entries.empty() ? std::string(messenger_gateway_client::kUnprovenAbsence) : "Proven/Presence";
  return json_answer(200, wire_json::to_json(list));
}

// The handle-price ladder at era base 1,000 atoms and no demand, priced for the block after
// `height`: the same at every height, so that a name's price is the same for its reveal.
gwt::Ladder ladder_after(uint32_t height) {
  gwt::Ladder ladder;
  ladder.current_height = std::to_string(height);
  ladder.price_height = std::to_string(height + 1);
  return ladder;
}

// The price the ladder names for a name of `length` bytes; none for a length it does not price.
std::optional<uint64_t> name_price(uint32_t height, size_t length) {
  // The ladder is written out as JSON and read back through the client's own parser, so this price
  // is the one a client works out from the ladder route's answer.
  const std::string body = ladder_after(height).json();
  auto ladder =
      messenger_gateway_client::tavid_ladder::TavidLadder::from_wire(base::as_bytes(body));
  if (!ladder) return std::nullopt;
  auto price = ladder->price_for_name_len(static_cast<int64_t>(length));
  if (!price) return std::nullopt;
  return price->price_sat;
}

// The name index's answer: the first claim that paid the name's price is the name's reveal,
// the later ones are counted.
Response tavid_name(const NetworkState& state, const Request& request) {
  const std::string name(request.param("name").value_or(""));
  // The name is put into the JSON below without escaping, so this check has to come before it is
  // used there.
  if (!messenger_onchain_pay::tavid_name::validate_name(name))
    return json_answer(400, R"({"reason":"not a TavID name"})");
  // The claims and the tip come from one call, so `indexed_height` belongs to the same state as
  // the claims.
  auto [claims, tip] = state.tavid_claims(name);
  std::erase_if(claims, [&](const TavidClaim& claim) {
    // A ladder after height h prices block h + 1, so a claim is judged by the ladder after the
    // block before its own: one at height 50 uses height 49, whose price height is 50. The claim's
    // height must be at least 1, or the subtraction wraps in the 32-bit parameter. A length with
    // no price drops the claim.
    auto price = name_price(claim.height - 1, name.size());
    return !price || claim.fee < *price;
  });
  std::string reveal = "null";
  if (!claims.empty()) {
    // `erase_if` keeps the order, so this is the earliest paid claim as long as `tavid_claims`
    // lists them in chain order. With three paid claims left, `later_claims` is 2.
    const TavidClaim& first = claims.front();
    reveal = R"({"name":")" + name + R"(","txid":")" + display_hex(first.txid) + R"(","vout":)" +
             std::to_string(first.vout) + R"(,"height":)" + std::to_string(first.height) +
             R"(,"block_hash":")" + display_hex(first.block_id) + R"(","reveal_script_hex":")" +
             base::to_hex(first.reveal_script) + R"(","later_claims":)" +
             std::to_string(claims.size() - 1) + "}";
  }
  // `reveal` goes in without quotes, because it is already JSON: either an object or the bare word
  // null.
  return json_answer(200, R"({"name":")" + name + R"(","found":)" +
                              (claims.empty() ? "false" : "true") + R"(,"reveal":)" + reveal +
                              R"(,"indexed_height":)" + std::to_string(tip) + "}");
}

}  // namespace

std::shared_ptr<const http::server::Router> chain_gateway_routes(NetworkState& state) {
  auto router = std::make_shared<http::server::Router>();
  // The handlers copy this pointer and run long after this function has returned, so `state` must
  // outlive the router. It points to const, which leaves these handlers able to read the state but
  // not to change it.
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
                  anchor_members(answer, *attested, *s);
                  // Replaces the writer's whole anchor. The boundary hash is copied from it on the
                  // next line, so swapping the two would publish the hash of a made-up block.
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
                  // As with the boundary, the writer's anchor gives way to the chain's, so the
                  // snapshot and the anchor route describe a roster's block in the same way.
                  answer.anchor = anchor_of(*attested).anchor;
                  return json_answer(200, gwt::to_json(answer));
                }));
  router->route("GET", "/network/roster/descriptors", http::server::immediate([s](const Request&) {
                  return json_answer(200, gwt::descriptors_answer(s->descriptors()));
                }));
  router->route("GET", "/network/relays", http::server::immediate([s](const Request&) {
                  auto attested = s->roster(1);
                  // Having no roster yet is an empty list with status 200 here, unlike the roster
                  // routes, which answer 404.
                  if (!attested) return json_answer(200, "{\"relays\":[]}");
                  return json_answer(200, gwt::to_json(gwt::registry_answer(attested->roster)));
                }));
  router->route("GET", "/headers/chain", http::server::immediate([s](const Request& request) {
                  return header_page(*s, request);
                }));
  router->route("GET", "/tx/inclusion/{txid}", http::server::immediate([s](const Request& request) {
                  return inclusion(*s, request);
                }));
  router->route("GET", "/registrations/commitment/{commitment}",
                http::server::immediate([s](const Request& request) {
                  std::string asked(request.param("commitment").value_or(""));
                  // Entries are compared by exact text, so the asked commitment is put in lower
                  // case to match theirs. The lambda takes an unsigned char because `tolower` is
                  // undefined for negative values. Text that is no hex is not refused; it just
                  // matches nothing.
                  std::transform(asked.begin(), asked.end(), asked.begin(),
                                 [](unsigned char c) { return char(std::tolower(c)); });
                  return registration_list(s->registrations(
                      [&](const RegistrationEntry& e) { return e.commitment_hex == asked; }));
                }));
  router->route(
      "GET", "/registrations/address/{address}",
      http::server::immediate([s](const Request& request) {
        auto asked = messenger_onchain_pay::address_to_p2wpkh_spk(
            request.param("address").value_or(""), messenger_onchain_pay::PayNetwork::Testnet);
        // An address that cannot be turned into a script gets the same answer as one without
        // registrations: an empty list marked as unproven absence.
        if (!asked) return registration_list({});
        // Converted once, outside the predicate, to the type that `payer_script` is compared with.
        const base::Bytes script(asked->begin(), asked->end());
        return registration_list(
            s->registrations([&](const RegistrationEntry& e) { return e.payer_script == script; }));
      }));
  // The network's parameters: registrations at no price of the network's (the program's own
  // fees stand), no relay stakes (the devnet's relays are members by their announcements), and
  // the handles' commit and reveal in force.
  router->route("GET", "/network/params", http::server::immediate([s](const Request&) {
                  // The neighbouring literals join into one string, so each piece must bring its
                  // own commas and spaces. The tip height is the one value taken from the state;
                  // the rest is fixed.
                  return json_answer(
                      200, R"({"network":"testnet","activation_height":0,"tip_height":)" +
                               std::to_string(s->height()) +
                               R"(,"active":false,"min_fee_find_sat":"0","min_fee_ghost_sat":"0",)"
                               R"("splits":[],"relay_min_stake_effective_sat":null,)"
                               R"("relay_min_stake_note":"the devnet's relays are roster members )"
                               R"(without a stake","tavid_demand_bp":[],"tavid_price_epoch":0,)"
                               R"("commit_reveal_active":true})");
                }));
  // No relay is paid on the devnet: no epoch has paid out and no address has been paid.
  router->route("GET", "/network/relay-epochs",
                http::server::immediate([](const Request&) { return json_answer(200, "[]"); }));
  router->route("GET", "/network/relay-payouts",
                http::server::immediate([](const Request& request) {
                  messenger_gateway_client::RelayPayouts none;
                  // Echoes the address as the query gave it, or an empty one if it gave none; the
                  // other fields keep their defaults.
                  none.address = query_value(request, "address").value_or("");
                  return json_answer(200, wire_json::to_json(none));
                }));
  router->route("GET", "/tavid/ladder", http::server::immediate([s](const Request&) {
                  return json_answer(200, ladder_after(s->height()).json());
                }));
  router->route("GET", "/tavid/name/{name}", http::server::immediate([s](const Request& request) {
                  return tavid_name(*s, request);
                }));
  // Takes the state itself rather than the const pointer used above.
  add_payment_routes(*router, state);
  return router;
}

}  // namespace devnet
