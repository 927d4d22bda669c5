/*
 * Asks several gateways for the chain's roster and turns their answers into a first contact with a
 * mailbox. For each target, fetch_chain_answer gets a roster along with evidence for the block it
 * is anchored in; chain_handshake_from_answers then judges the answers together. Where an anchor
 * is not proven final, a time window measured against a proven chain tip may decide, and that tip
 * is looked up only when needed. chain_handshake_via runs this in a loop, asks once more for
 * missing descriptors and retries disagreements that a moving chain explains. Proofs share the
 * header store in the chain context, and a stop request ends the work as cancelled.
 */
#include "messenger_app/first_contact/chain_handshake.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "base/debug_text.h"
#include "base/stoppable_pause.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/roster_boundary.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/roster.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;
namespace roster = messenger_registration::roster;
using messenger_gateway_client::roster_boundary::BoundaryRefusal;
using messenger_registration::bootstrap::AgreementError;

namespace {

// The display text, a blank, and the debug form in parentheses.
std::string with_debug(const GatewayError& error) {
  return gw::display(error) + " (" + gw::debug(error) + ")";
}

// The client is tied to the expected chain id and genesis before anyone uses it. Failure to build
// one comes back as text, to be listed as that gateway's refusal.
base::Result<GatewayClient, std::string> bound_client(const GatewayTarget& target,
                                                      const ChainContext& chain) {
  auto client = gateway_client_for(target, chain.transport);
  if (!client) return base::fail(gw::debug(client.error()));
  client->with_chain(std::string(chain.chain_id), chain.genesis);
  return std::move(client).value();
}

// The "coinbase_txid" member of a JSON text: empty when it is missing or no string, nothing
// when the text is not JSON.
std::optional<std::string> coinbase_member(base::ByteView body) {
  wire_json::Reader r(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  std::string found;
  const auto read = [&]() -> base::Result<void, wire_json::JsonError> {
    // Valid JSON that is not an object is still read to its end, so it yields an empty name and
    // not the "not JSON" result.
    if (r.peek() != wire_json::Token::Object) {
      TRY(r.skip_value());
      return r.finish();
    }
    TRY(r.begin_object());
    bool seen = false;
    std::string_view key;
    while (TRY(r.next_member(key))) {
      // The first string value wins. A member of that name with another type is skipped without
      // setting the flag, so a later string may still be taken.
      if (!seen && key == "coinbase_txid" && r.peek() == wire_json::Token::String) {
        TRY(r.read_string(found));
        seen = true;
      } else {
        TRY(r.skip_value());
      }
    }
    // Also run after the last member, so text trailing behind the object makes the whole body
    // count as not JSON.
    return r.finish();
  };
  if (!read()) return std::nullopt;
  return found;
}

// The two disagreements that only mean the chain moved on between two answers.
bool transient(const RosterHandshakeError& error, uint64_t tolerance) {
  // Two nested variants are unwrapped: only a refusal, and among refusals only a roster that was
  // not accepted, can be transient. Any other error is final at once.
  const auto* refused = std::get_if<RosterHandshakeError::Refused>(&error.value);
  if (!refused) return false;
  const auto* roster =
      std::get_if<RosterHandshakeError::Refused::RosterNotAccepted>(&refused->value);
  if (!roster) return false;
  const AgreementError& e = roster->error;
  // The values are unsigned and either may be larger, so the smaller is taken from the larger; a
  // plain difference could wrap round to a huge number.
  const uint64_t distance =
      std::max(e.first_value, e.second_value) - std::min(e.first_value, e.second_value);
  switch (e.kind) {
    case AgreementError::Kind::EpochDiffers:
      return distance == 1;
    case AgreementError::Kind::SnapshotHeightDiffers:
      // With a tolerance of 3, heights 100 and 103 count as the chain moving on and 100 and 104 do
      // not. Epochs get no such margin: they must differ by exactly one.
      return distance >= 1 && distance <= tolerance;
    case AgreementError::Kind::TooFewSources:
    // Waiting does not help when roots differ or sources are too few, so these are never retried.
    case AgreementError::Kind::RootDiffers:
      break;
  }
  return false;
}

base::Failure<RosterHandshakeError> cancelled() {
  return base::fail(RosterHandshakeError{RosterHandshakeError::Cancelled{}});
}

}  // namespace

bool anchor_is_final(int64_t confirmations) {
  // No window is passed in, so the result rests on the number of confirmations alone.
  return roster::anchor_admission(confirmations, std::nullopt, 0) == roster::AnchorAdmission::Final;
}

bool answers_need_the_window(std::span<const ChainRosterAnswer> answers) {
  // One answer without a proven, final anchor is enough. With no answers at all the result is
  // false, and no tip is looked up.
  return std::ranges::any_of(answers, [](const ChainRosterAnswer& answer) {
    const auto* proven = std::get_if<AnchorEvidence::Proven>(&answer.evidence.value);
    return !proven || !anchor_is_final(proven->confirmations);
  });
}

UnanchoredWindowAtTip unanchored_window_at_verified_tip(std::string_view genesis_display,
                                                        std::optional<uint64_t> tip,
                                                        const roster::RosterNetworks& networks) {
  using W = UnanchoredWindowAtTip;
  // A genesis text that cannot be converted is treated like a chain without a window: nothing is
  // admitted on its account.
  const auto genesis = genesis_internal_from_display(genesis_display);
  if (!genesis) return {W::NoWindow{}};
  const auto window = roster::resolve_unanchored_window(*genesis, std::nullopt, "", networks);
  // The outer level is a failed lookup and the inner one a chain that has no window; both end the
  // same way.
  if (!window || !*window) return {W::NoWindow{}};
  const int64_t until = **window;
  // The window exists but cannot be judged without a tip. This is kept apart from a closed window
  // so that the caller can tell the two.
  if (!tip) return {W::NoVerifiedTip{until}};
  // A height above the largest signed 64-bit value would turn negative in the cast and look like a
  // very early tip, so it is capped first. The results below carry the height as it was given.
  const auto capped = int64_t(std::min<uint64_t>(*tip, std::numeric_limits<int64_t>::max()));
  if (roster::unanchored_window_admits(until, capped)) return {W::Open{until, *tip}};
  return {W::Closed{until, *tip}};
}

base::Result<std::string, std::string> tip_coinbase_hint(uint16_t status, base::ByteView body) {
  if (status != 200) {
    return base::fail("/block отвечает " + std::to_string(status) +
                      " — имени coinbase вершины нет");
  }
  const auto member = coinbase_member(body);
  // A body that is not JSON and one that merely lacks the name get different messages.
  if (!member) return base::fail(std::string("/block отдал не JSON — имени coinbase вершины нет"));
  // An absent member arrives here as an empty string and fails the check for 64 hex digits like
  // any malformed name.
  std::string id = base::ascii_lower(base::trim(*member));
  // Lower-cased already, so any hex digit is a lower-case one.
  if (!gw::is_hex64(id)) {
    return base::fail("/block не назвал coinbase вершины (coinbase_txid=" + base::debug_quoted(id) +
                      ") — обходить не к чему");
  }
  return id;
}

base::Result<uint64_t, std::string> verified_tip_at(const GatewayClient& client, uint64_t claimed,
                                                    ProvenHeaders& headers, std::stop_token stop) {
  // The claimed height only picks which block to ask about. The block yields a coinbase id, and
  // the height returned at the end comes from the inclusion proof for that id, not from the claim.
  auto block = client.get_route_raw("/block/" + std::to_string(claimed), stop);
  if (!block) return base::fail(gw::debug(block.error()));
  const std::string coinbase = TRY(tip_coinbase_hint(block->first, block->second));
  auto proof = client.verify_inclusion_proving(coinbase, headers, std::move(stop));
  if (!proof) return base::fail(gw::debug(proof.error()));
  return proof->second;
}

// First collects the height each gateway claims, then proves claims from the highest down. The
// height stays empty when none can be proven, and the refusals then tell why. The loops do not
// test the stop themselves; chain_handshake_via checks it after the call and drops the result.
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
    // A target with no address is passed over and does not count as a refusal.
    if (target.url.empty()) continue;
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
    // The bound client is kept with its claim, so the proof is asked from the same gateway that
    // named the height.
    claims.push_back({info->best_height, target.url, std::move(client).value()});
  }
  // Highest first, so usually one proof is enough; equal claims keep the order of the targets.
  std::ranges::stable_sort(claims, std::ranges::greater{}, &Claim::height);
  for (const auto& claim : claims) {
    // Claims no higher than the proven tip cannot raise it. With claims 120, 118 and 115, if 120
    // fails and 118 is proven, 115 is never asked, and the refusal for 120 stays listed.
    if (out.height && *out.height >= claim.height) continue;
    auto tip = verified_tip_at(claim.client, claim.height, chain.headers, stop);
    if (!tip) {
      out.refusals.push_back({claim.base, std::move(tip.error())});
      continue;
    }
    out.height = std::max(out.height.value_or(0), *tip);
  }
  return out;
}

base::Result<AnchorEvidence, std::string> anchor_evidence(const gw::RosterAnchor& anchor,
                                                          const GatewayClient& client,
                                                          ProvenHeaders& headers,
                                                          std::stop_token stop) {
  // Too few confirmations is a result and not an error: the answer is kept as unproven, and the
  // window decides later whether it may count. Once an anchor is deep enough, any failure below
  // rejects the gateway's answer instead of falling back to unproven.
  if (!anchor_is_final(anchor.confirmations)) {
    return AnchorEvidence{AnchorEvidence::Unproven{
        "якорь на высоте " + std::to_string(anchor.height) + " имеет " +
            std::to_string(anchor.confirmations) + " подтверждений при нужных " +
            std::to_string(roster::kAnchorFinalDepth),
        anchor.confirmations}};
  }
  // The same transaction is asked for twice: this call supplies its raw bytes, and the proving
  // call below ties it to the shared headers and gives its height.
  auto included = client.verify_inclusion_with_tx(anchor.coinbase_txid, stop);
  if (!included) return base::fail(gw::debug(included.error()));
  const auto coinbase = included->raw_tx();
  if (!coinbase) return base::fail(std::string("шлюз не отдал байты coinbase граничного блока"));
  auto proof = client.verify_inclusion_proving(anchor.coinbase_txid, headers, std::move(stop));
  if (!proof) return base::fail(gw::debug(proof.error()));
  const auto& [inclusion, height] = *proof;
  // A coinbase is the first transaction of its block, so the last argument reports any position
  // other than 0.
  auto attestation =
      roster::attestation_from_anchored_coinbase(*coinbase, inclusion.txid, inclusion.index != 0);
  if (!attestation) return base::fail(std::string(attestation.error()));
  // The height recorded is the one from the proof, not the one the gateway named in the anchor.
  return AnchorEvidence{AnchorEvidence::Proven{height, anchor.confirmations, *attestation}};
}

base::Result<ChainRosterAnswer, std::string> fetch_chain_answer(const GatewayTarget& target,
                                                                const ChainContext& chain,
                                                                std::stop_token stop) {
  const GatewayClient client = TRY(bound_client(target, chain));
  // Settled before any roster is requested, so a gateway on another chain is dropped early.
  if (auto genesis = client.bound_genesis(); !genesis)
    return base::fail(with_debug(genesis.error()));

  auto boundary = client.roster_boundary(chain.networks, stop);
  if (!boundary) return base::fail(with_debug(boundary.error()));
  // The preferred route: the roster at the boundary and its anchor arrive in one answer, and
  // nothing further is requested except the anchor's proof.
  if (auto* answer = std::get_if<gw::roster_boundary::RosterBoundaryAnswer>(&*boundary)) {
    AnchorEvidence evidence = TRY(anchor_evidence(answer->anchor, client, chain.headers, stop));
    return ChainRosterAnswer{std::move(evidence), target.url, std::move(answer->verified),
                             std::move(answer->roster)};
  }
  const auto& refusal = std::get<BoundaryRefusal>(*boundary);
  // A failed boundary request ends this gateway's turn. Other refusals go on to the separate
  // routes for anchor, members and roster.
  if (refusal.kind == BoundaryRefusal::Kind::Failed) {
    return base::fail(gw::roster_boundary::display(refusal));
  }

  auto named = client.roster_anchor(stop);
  if (!named) return base::fail(gw::debug(named.error()));
  if (refusal.kind == BoundaryRefusal::Kind::RouteUnsupported && named->anchor &&
      anchor_is_final(named->anchor->confirmations)) {
    // A final anchor needs the boundary roster, which this gateway cannot give.
    return base::fail(gw::roster_boundary::display(refusal));
  }

  auto members = client.roster_members(chain.networks, stop);
  if (!members) return base::fail(gw::debug(members.error()));
  auto reading = client.roster_v2(stop);
  if (!reading) return base::fail(gw::debug(reading.error()));

  // No anchor means no confirmations to report, so the count is left empty and the gateway's own
  // state goes into the text. The roster is still returned, for the window to decide on.
  if (!named->anchor) {
    const auto& r = named->response;
    AnchorEvidence unnamed{AnchorEvidence::Unproven{
        "шлюз якоря не назвал: active=" + std::string(r.active ? "true" : "false") +
            ", activation_height=" + std::to_string(r.activation_height) +
            ", indexed_height=" + std::to_string(r.indexed_height),
        std::nullopt}};
    return ChainRosterAnswer{std::move(unnamed), target.url, std::move(members).value(),
                             std::move(reading).value()};
  }
  // Reached with an anchor that is not yet final, which becomes unproven evidence, or with a final
  // one when the boundary was refused for a reason other than an unsupported route.
  AnchorEvidence evidence =
      TRY(anchor_evidence(*named->anchor, client, chain.headers, std::move(stop)));
  return ChainRosterAnswer{std::move(evidence), target.url, std::move(members).value(),
                           std::move(reading).value()};
}

base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake_via(
    const ChainHandshakeInputs& inputs, DescriptorReask reask, std::stop_token stop) {
  const ChainContext& chain = inputs.chain;
  DescriptorHarvest harvest = inputs.harvest;
  auto descriptors = descriptors_from_blobs(harvest.found);
  const std::string genesis_text = gw::display_hex(chain.genesis);

  // The counter allows one attempt more than the number of retries: with 2 retries, attempts run
  // at 0, 1 and 2, and the failure of the third is returned.
  for (uint32_t retried = 0;; ++retried) {
    // Answers and refusals start afresh on each attempt, so rosters from two moments are never
    // compared; only the refusals handed in by the caller are repeated.
    std::vector<ChainRosterAnswer> answers;
    std::vector<SourceRefusal> refusals(inputs.initial_refusals.begin(),
                                        inputs.initial_refusals.end());
    for (const auto& target : inputs.targets) {
      if (target.url.empty()) continue;
      auto answer = fetch_chain_answer(target, chain, stop);
      // Checked before the answer is looked at, so a request broken off by the stop is not
      // recorded as the gateway's refusal.
      if (stop.stop_requested()) return cancelled();
      if (answer) {
        answers.push_back(std::move(answer).value());
      } else {
        refusals.push_back({target.url, std::move(answer.error())});
      }
    }

    // The first look passes no tip and asks no gateway; it only finds out whether this chain has a
    // window. The costly tip lookup follows only if it has one and some answer depends on it.
    auto window = unanchored_window_at_verified_tip(genesis_text, std::nullopt, chain.networks);
    if (!std::holds_alternative<UnanchoredWindowAtTip::NoWindow>(window.value) &&
        answers_need_the_window(answers)) {
      auto tip = verified_tip_over_gateways(inputs.targets, chain, stop);
      if (stop.stop_requested()) return cancelled();
      window = unanchored_window_at_verified_tip(genesis_text, tip.height, chain.networks);
      // Refusals from the tip lookup matter only when no tip was proven; otherwise they would add
      // noise about gateways that were not needed.
      if (!tip.height) std::ranges::move(tip.refusals, std::back_inserter(refusals));
    }

    auto result = chain_handshake_from_answers(answers, refusals, descriptors, window,
                                               inputs.mailbox, chain.chain_id);
    // Asks again only when no descriptor was found, some anchors were missed earlier and the
    // callback has not been used yet.
    if (!result &&
        std::holds_alternative<RosterHandshakeError::NoDescriptor>(result.error().value) &&
        !harvest.misses.empty() && reask) {
      // The callback is cleared as it is taken, so it runs at most once in the whole handshake and
      // not once per retry.
      const DescriptorReask once = std::exchange(reask, nullptr);
      DescriptorHarvest later = once(harvest.missed_anchors(), stop);
      if (stop.stop_requested()) return cancelled();
      // The merged harvest replaces the old one and serves later attempts too. The descriptors are
      // rebuilt from it, and the answers already fetched are judged again without asking the
      // gateways.
      harvest = std::move(harvest).then_asked_again(std::move(later));
      descriptors = descriptors_from_blobs(harvest.found);
      result = chain_handshake_from_answers(answers, refusals, descriptors, window, inputs.mailbox,
                                            chain.chain_id);
    }
    if (result) return result;
    // Stops when the retries are used up or when waiting could not change the outcome. The harvest
    // goes into the error, so the message can take account of what was missed.
    if (retried >= inputs.retry.retries ||
        !transient(result.error(), inputs.retry.snapshot_height_tolerance)) {
      return base::fail(RosterHandshakeError::told_by(std::move(result.error()), harvest));
    }
    // The wait lets lagging gateways catch up before they are all asked again; a stop during it
    // ends the handshake as cancelled.
    if (!base::pause_unless_stopped(inputs.retry.pause, stop)) return cancelled();
  }
}

}  // namespace messenger_app::first_contact
