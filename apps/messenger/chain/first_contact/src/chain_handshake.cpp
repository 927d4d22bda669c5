/*
 * Repeats whole rounds of the chain-first handshake until the answers agree, the error is lasting,
 * the retries run out or a stop is requested. A round collects roster answers from the targets,
 * asks the gateways for a proven tip if some answer depends on the unanchored window, and hands
 * everything to chain_handshake_from_answers. Roster answers and refusals are rebuilt for each
 * round, while the descriptors and the one permitted descriptor re-ask carry over. The client
 * binding and the finality test that the other chain requests share are defined here too.
 */
#include "messenger_app/first_contact/chain_handshake.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/stoppable_pause.h"
#include "bound_client.h"
#include "messenger_gateway_client/gateway_error.h"
#include "messenger_gateway_client/wire_hex.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/roster.h"

namespace messenger_app::first_contact {

namespace gw = messenger_gateway_client;
namespace roster = messenger_registration::roster;
using messenger_registration::bootstrap::AgreementError;

namespace {

// The two disagreements that only mean the chain moved on between two answers.
bool transient(const RosterHandshakeError& error, uint64_t tolerance) {
  const auto* refused = std::get_if<RosterHandshakeError::Refused>(&error.value);
  if (!refused) return false;
  const auto* roster =
      std::get_if<RosterHandshakeError::Refused::RosterNotAccepted>(&refused->value);
  if (!roster) return false;
  const AgreementError& e = roster->error;
  // The values are unsigned, so the smaller is taken from the larger; a plain difference would
  // wrap around whenever the second source is ahead.
  const uint64_t distance =
      std::max(e.first_value, e.second_value) - std::min(e.first_value, e.second_value);
  switch (e.kind) {
    case AgreementError::Kind::EpochDiffers:
      // Epochs 41 and 42 may be the two sides of a boundary just crossed, while 41 and 43 are a
      // real disagreement.
      return distance == 1;
    case AgreementError::Kind::SnapshotHeightDiffers:
      // With a tolerance of 3, heights 1000 and 1003 are worth another round and 1000 and 1004 are
      // not. A tolerance of 0 admits no distance at all.
      return distance >= 1 && distance <= tolerance;
    case AgreementError::Kind::TooFewSources:
    case AgreementError::Kind::RootDiffers:
      break;
  }
  return false;
}

base::Failure<RosterHandshakeError> cancelled() {
  return base::fail(RosterHandshakeError{RosterHandshakeError::Cancelled{}});
}

}  // namespace

base::Result<GatewayClient, std::string> bound_client(const GatewayTarget& target,
                                                      const ChainContext& chain) {
  auto client = gateway_client_for(target, chain.transport);
  if (!client) return base::fail(gw::debug(client.error()));
  // The chain id and genesis are attached before the client is handed out, so callers that come
  // through here get one already tied to the chain they expect.
  client->with_chain(std::string(chain.chain_id), chain.genesis);
  return std::move(client).value();
}

bool anchor_is_final(int64_t confirmations) {
  // The last two arguments are fixed, so the verdict rests on the confirmations alone and no
  // window can admit the anchor here.
  return roster::anchor_admission(confirmations, std::nullopt, 0) == roster::AnchorAdmission::Final;
}

// One answer without a proven, final anchor is enough to need the window. With no answers at all
// this is false, so no tip is asked for.
bool answers_need_the_window(std::span<const ChainRosterAnswer> answers) {
  return std::ranges::any_of(answers, [](const ChainRosterAnswer& answer) {
    const auto* proven = std::get_if<AnchorEvidence::Proven>(&answer.evidence.value);
    return !proven || !anchor_is_final(proven->confirmations);
  });
}

base::Result<ChainFirstContact, RosterHandshakeError> chain_handshake_via(
    const ChainHandshakeInputs& inputs, DescriptorReask reask, std::stop_token stop) {
  const ChainContext& chain = inputs.chain;
  DescriptorHarvest harvest = inputs.harvest;
  auto descriptors = descriptors_from_blobs(harvest.found);
  const std::string genesis_text = gw::display_hex(chain.genesis);

  for (uint32_t retried = 0;; ++retried) {
    std::vector<ChainRosterAnswer> answers;
    // Each round starts again from the initial refusals, so those of an earlier round are not
    // reported twice.
    std::vector<SourceRefusal> refusals(inputs.initial_refusals.begin(),
                                        inputs.initial_refusals.end());
    for (const auto& target : inputs.targets) {
      if (target.url.empty()) continue;
      auto answer = fetch_chain_answer(target, chain, stop);
      // The stop is tested before the answer is looked at, so a request cut short by it is not
      // recorded as the gateway's refusal.
      if (stop.stop_requested()) return cancelled();
      if (answer) {
        answers.push_back(std::move(answer).value());
      } else {
        refusals.push_back({target.url, std::move(answer.error())});
      }
    }

    // Passing no tip tells whether a window exists without any request. The costlier tip search
    // below runs only if there is one and an answer needs it.
    auto window = unanchored_window_at_verified_tip(genesis_text, std::nullopt, chain.networks);
    if (!std::holds_alternative<UnanchoredWindowAtTip::NoWindow>(window.value) &&
        answers_need_the_window(answers)) {
      auto tip = verified_tip_over_gateways(inputs.targets, chain, stop);
      if (stop.stop_requested()) return cancelled();
      window = unanchored_window_at_verified_tip(genesis_text, tip.height, chain.networks);
      // Tip refusals are kept only when no gateway proved a height; once one did, the others'
      // failures did not decide the window.
      if (!tip.height) std::ranges::move(tip.refusals, std::back_inserter(refusals));
    }

    auto result = chain_handshake_from_answers(answers, refusals, descriptors, window,
                                               inputs.mailbox, chain.chain_id);
    if (!result &&
        std::holds_alternative<RosterHandshakeError::NoDescriptor>(result.error().value) &&
        !harvest.misses.empty() && reask) {
      // Exchanging the callback for null before the call limits the re-ask to one over all rounds,
      // even if it brings nothing new.
      const DescriptorReask once = std::exchange(reask, nullptr);
      DescriptorHarvest later = once(harvest.missed_anchors(), stop);
      if (stop.stop_requested()) return cancelled();
      // The merged harvest replaces the old one, so later rounds and the final error both see what
      // the re-ask found. The handshake is then repeated on the same roster answers, without
      // asking the gateways again.
      harvest = std::move(harvest).then_asked_again(std::move(later));
      descriptors = descriptors_from_blobs(harvest.found);
      result = chain_handshake_from_answers(answers, refusals, descriptors, window, inputs.mailbox,
                                            chain.chain_id);
    }
    if (result) return result;
    // With retries set to 2 there are at most three rounds, counted 0, 1 and 2. An error that is
    // not transient ends the loop in the round where it appears.
    if (retried >= inputs.retry.retries ||
        !transient(result.error(), inputs.retry.snapshot_height_tolerance)) {
      return base::fail(RosterHandshakeError::told_by(std::move(result.error()), harvest));
    }
    if (!base::pause_unless_stopped(inputs.retry.pause, stop)) return cancelled();
  }
}

}  // namespace messenger_app::first_contact
