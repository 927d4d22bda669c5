// A stand-in for the chain's first contact and the bootstrap: each operation records its name in
// `calls`; the bootstrap settles to `settled`, the chain-first walk answers `contact` and the
// handshake after adoption notes `accepted` (or both refuse with `refusal` when it is set), a
// noted outcome is kept as the record it was, the relay list's entry points and the audit's
// status are what the test set, and a save of the proven headers is counted in `kept` (refused
// with `keep_refusal` when it is set). The walk's plan, the checkpoint audit, the asking of a relay
// list's sources, the pin report and a document's gateways are the core's own, which work on the
// process's pin book and the test's store; so are the LAN record, whose reads and writes are not
// recorded in `calls`, and a chain-first walk's settlement. Used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messenger_app/face/core_session.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/face/testing/chain_walks.h"

namespace messenger_app::face::testing {

class FakeFirstContact : public FirstContact {
 public:
  std::vector<std::string> calls;
  BootstrapState settled{BootstrapState::NotInBuild{}};
  std::optional<std::string> bootstrap_line;
  std::vector<std::string> entries;
  first_contact::ChainFirstContact contact;
  first_contact::AcceptedNetwork accepted;
  std::optional<first_contact::RosterHandshakeError> refusal;
  std::optional<std::variant<first_contact::AcceptedNetwork, first_contact::RosterHandshakeError>>
      noted;
  std::optional<std::string> keep_refusal;
  size_t kept = 0;
  std::optional<CheckpointStatus> checkpoint;

  BootstrapState settle_bootstrap_file(Profile&, std::string_view) override {
    calls.push_back("settle_bootstrap_file");
    bootstrap_line = settled.summary();
    return settled;
  }
  std::optional<std::string> stored_bootstrap_state(Profile&) override {
    calls.push_back("stored_bootstrap_state");
    return bootstrap_line;
  }
  std::vector<std::string> bootstrap_gateways(const BootstrapDocument& document) override {
    calls.push_back("bootstrap_gateways");
    return core_session().first_contact().bootstrap_gateways(document);
  }

  GatewayPinReport gateway_pin_report(std::string_view base) override {
    calls.push_back("gateway_pin_report");
    return core_session().first_contact().gateway_pin_report(base);
  }

  std::vector<std::string> entry_points(Profile&, int64_t) override {
    calls.push_back("entry_points");
    return entries;
  }

  ChainFirstAnswer walk_chain_first(const ChainFirstWalk&, std::stop_token) override {
    calls.push_back("walk_chain_first");
    if (refusal) return refused_answer(*refusal);
    return contact_answer(contact);
  }
  ChainFirstWalk plan_chain_first_walk(Profile& profile, const BootstrapDocument& document,
                                       const TransportConfig& transport, int64_t now,
                                       const ChainChecks& checks) override {
    calls.push_back("plan_chain_first_walk");
    return core_session().first_contact().plan_chain_first_walk(profile, document, transport, now,
                                                                checks);
  }
  RelayListAsked ask_relay_list_sources(Profile& profile, const RelayListAsk& ask,
                                        std::stop_token stop) override {
    calls.push_back("ask_relay_list_sources");
    return core_session().first_contact().ask_relay_list_sources(profile, ask, std::move(stop));
  }
  void handshake_after_adoption(Profile&, const RelayListAsk&, std::span<const std::string>,
                                std::stop_token) override {
    calls.push_back("handshake_after_adoption");
    if (refusal) {
      noted = *refusal;
    } else {
      noted = accepted;
    }
  }
  std::optional<std::string> stored_handshake_outcome(Profile&) override {
    calls.push_back("stored_handshake_outcome");
    if (!noted) return std::nullopt;
    if (const auto* error = std::get_if<first_contact::RosterHandshakeError>(&*noted))
      return "refused " + first_contact::display(*error);
    return "accepted";
  }

  SyncOutcome settle_chain_first_walk(Profile& profile, const ChainFirstWalk& walk,
                                      const ChainFirstAnswer& answer) override {
    calls.push_back("settle_chain_first_walk");
    return core_session().first_contact().settle_chain_first_walk(profile, walk, answer);
  }

  base::Result<void, Error> keep_proven_headers_required(Profile&, const ChainFirstWalk&) override {
    calls.push_back("keep_proven_headers_required");
    if (keep_refusal)
      return base::fail(Error{FirstContactError::ProvenHeadersNotKept, *keep_refusal});
    ++kept;
    return {};
  }
  void keep_proven_headers(Profile&, const ChainFirstWalk&) override {
    calls.push_back("keep_proven_headers");
    if (!keep_refusal) ++kept;
  }
  std::optional<CheckpointStatus> checkpoint_status(Profile&) override {
    calls.push_back("checkpoint_status");
    return checkpoint;
  }
  std::function<void(std::stop_token)> checkpoint_audit(const ChainFirstWalk& walk) override {
    calls.push_back("checkpoint_audit");
    return core_session().first_contact().checkpoint_audit(walk);
  }

  base::Result<LanConfig, Error> stored_lan_config(Profile& profile) override {
    return core_session().first_contact().stored_lan_config(profile);
  }
  base::Result<void, Error> keep_lan_config(Profile& profile, const LanConfig& record) override {
    return core_session().first_contact().keep_lan_config(profile, record);
  }
};

}  // namespace messenger_app::face::testing
