// The chain's tip as the bootstrap gateways prove it, and the unanchored window at that tip: the
// part of the chain-first handshake asked only when some roster answer needs the window.
#include <algorithm>
#include <limits>
#include <utility>

#include "base/debug_text.h"
#include "base/utf8.h"
#include "bound_client.h"
#include "json/reader.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;
namespace roster = messenger_registration::roster;

namespace {

// The "coinbase_txid" member of a JSON text: empty when it is missing or no string, nothing
// when the text is not JSON.
std::optional<std::string> coinbase_member(base::ByteView body) {
  // The reader views the body in place, so the bytes must outlive this call; the name found is
  // copied into its own string.
  wire_json::Reader r(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  std::string found;
  const auto read = [&]() -> base::Result<void, wire_json::JsonError> {
    // Valid JSON that is not an object, such as a list, is read to its end and gives an empty
    // name, which the caller reports differently from text that is not JSON.
    if (r.peek() != wire_json::Token::Object) {
      TRY(r.skip_value());
      return r.finish();
    }
    TRY(r.begin_object());
    bool seen = false;
    std::string_view key;
    while (TRY(r.next_member(key))) {
      // The first string value wins. A null or a number under the same key is skipped without
      // setting the flag, so a later string could still be taken.
      if (!seen && key == "coinbase_txid" && r.peek() == wire_json::Token::String) {
        TRY(r.read_string(found));
        seen = true;
      } else {
        TRY(r.skip_value());
      }
    }
    // The finishing check has the last word: an error it reports discards a name already found.
    return r.finish();
  };
  if (!read()) return std::nullopt;
  return found;
}

}  // namespace

// The outcome is decided in order: no window for this genesis, a window but no proven tip, then
// open or closed at that tip. Calling it without a tip is therefore a cheap test for whether a
// window exists.
UnanchoredWindowAtTip unanchored_window_at_verified_tip(std::string_view genesis_display,
                                                        std::optional<uint64_t> tip,
                                                        const roster::RosterNetworks& networks) {
  using W = UnanchoredWindowAtTip;
  const auto genesis = genesis_internal_from_display(genesis_display);
  if (!genesis) return {W::NoWindow{}};
  const auto window = roster::resolve_unanchored_window(*genesis, std::nullopt, "", networks);
  // The result is nested, and both an outer failure and an empty inner value count as no window.
  if (!window || !*window) return {W::NoWindow{}};
  const int64_t until = **window;
  if (!tip) return {W::NoVerifiedTip{until}};
  // The tip is unsigned and the window test takes a signed height, so a tip above the int64
  // maximum is held at that maximum, not turned negative by the cast. The outcome still reports
  // the tip uncapped.
  const auto capped = int64_t(std::min<uint64_t>(*tip, std::numeric_limits<int64_t>::max()));
  if (roster::unanchored_window_admits(until, capped)) return {W::Open{until, *tip}};
  return {W::Closed{until, *tip}};
}

// The name returned is only a hint about which transaction to have proven. It shows nothing about
// the height until verified_tip_at has its inclusion proof.
base::Result<std::string, std::string> tip_coinbase_hint(uint16_t status, base::ByteView body) {
  if (status != 200) {
    return base::fail("/block отвечает " + std::to_string(status) +
                      " — имени coinbase вершины нет");
  }
  const auto member = coinbase_member(body);
  if (!member) return base::fail(std::string("/block отдал не JSON — имени coinbase вершины нет"));
  // Trimming and lower-casing come before the check, so a name in capitals is accepted and passed
  // on in lower case. A missing member arrives as an empty string and fails the same check.
  std::string id = base::ascii_lower(base::trim(*member));
  // Lower-cased already, so any hex digit is a lower-case one.
  if (!gw::is_hex64(id)) {
    return base::fail("/block не назвал coinbase вершины (coinbase_txid=" + base::debug_quoted(id) +
                      ") — обходить не к чему");
  }
  return id;
}

// The claimed height only selects the block to ask about. The height returned is the one the proof
// of its coinbase gives, which may differ from the claim.
base::Result<uint64_t, std::string> verified_tip_at(const GatewayClient& client, uint64_t claimed,
                                                    ProvenHeaders& headers, std::stop_token stop) {
  auto block = client.get_route_raw("/block/" + std::to_string(claimed), stop);
  if (!block) return base::fail(gw::debug(block.error()));
  const std::string coinbase = TRY(tip_coinbase_hint(block->first, block->second));
  auto proof = client.verify_inclusion_proving(coinbase, headers, std::move(stop));
  if (!proof) return base::fail(gw::debug(proof.error()));
  return proof->second;
}

// Claims are gathered from every reachable gateway first and proven afterwards, so the proofs can
// start with the highest. An empty height in the result means that none was proven.
VerifiedTip verified_tip_over_gateways(std::span<const GatewayTarget> targets,
                                       const ChainContext& chain, std::stop_token stop) {
  struct Claim {
    uint64_t height;
    std::string base;
    GatewayClient client;
  };
  VerifiedTip out;
  std::vector<Claim> claims;
  for (const auto& target : targets) {
    if (target.url.empty()) continue;
    // A gateway that fails at the client or at its server info is noted and passed over, so one
    // bad target does not end the search.
    auto client = bound_client(target, chain);
    if (!client) {
      out.refusals.push_back({target.url, std::move(client.error())});
      continue;
    }
    auto info = client->server_info(stop);
    if (!info) {
      out.refusals.push_back({target.url, gw::debug(info.error())});
      continue;
    }
    claims.push_back({info->best_height, target.url, std::move(client).value()});
  }
  // Highest claims go first so that one good proof can make the rest needless. The sort is stable,
  // so equal claims keep the order of the targets.
  std::ranges::stable_sort(claims, std::ranges::greater{}, &Claim::height);
  for (const auto& claim : claims) {
    // A claim no higher than the proven height could add nothing. With claims of 900, 880 and 870,
    // a first proof giving 885 skips the other two, while one giving 875 still asks about 880.
    if (out.height && *out.height >= claim.height) continue;
    auto tip = verified_tip_at(claim.client, claim.height, chain.headers, stop);
    if (!tip) {
      out.refusals.push_back({claim.base, std::move(tip.error())});
      continue;
    }
    // A proof may land below its gateway's claim, so the maximum keeps a later, lower proof from
    // pulling the height down.
    out.height = std::max(out.height.value_or(0), *tip);
  }
  return out;
}

}  // namespace messenger_app::first_contact
