/*
 * Builds the face's bootstrap, chain-check and answer types from their core values, and opens
 * walks and answers to show what they hold. The walk accessors hand out references into the walk's
 * plan, so changes made through them reach the walk itself. Answers are built from one alternative
 * of a finding and read back by asking for that alternative.
 */
#include "messenger_app/face/testing/chain_walks.h"

#include <utility>

#include "messenger_app/core/bootstrap_settling.h"
#include "messenger_app/core/chain_walk_inside.h"

namespace messenger_app::face::testing {

BootstrapDocument bootstrap_document(
    messenger_registration::bootstrap::TavrinBootstrapV1 document) {
  return face_document(std::move(document));
}
BootstrapState accepted_bootstrap(messenger_registration::bootstrap::TavrinBootstrapV1 document,
                                  bool embedded) {
  using Settled = relay_bootstrap::BootstrapState;
  // The inner braces choose the Accepted alternative; the outer ones wrap it in the core state
  // that the conversion takes.
  return to_face_bootstrap(Settled{Settled::Accepted{std::move(document), embedded}});
}

ChainChecks chain_checks(first_contact::FreshProvenHeaders fresh,
                         const messenger_registration::roster::RosterNetworks* networks) {
  // The headers move into the checks, but networks goes in as a bare pointer, so the caller keeps
  // the roster alive for as long as the checks are used.
  return ChainChecks(std::make_shared<const ChainChecksInside>(
      ChainChecksInside{.fresh = std::move(fresh), .networks = networks}));
}

const messenger_registration::bootstrap::TavrinBootstrapV1& walk_document(
    const ChainFirstWalk& walk) {
  return walk.plan()->document;
}
const std::optional<std::string>& walk_mailbox(const ChainFirstWalk& walk) {
  return walk.plan()->mailbox;
}
// A const walk still gives a mutable retry, because the plan sits behind a pointer.
first_contact::HandshakeRetry& walk_handshake(const ChainFirstWalk& walk) {
  return walk.plan()->handshake;
}
first_contact::DescriptorRetry& walk_descriptors(const ChainFirstWalk& walk) {
  return walk.plan()->descriptors;
}
void replace_walk_memory(
    ChainFirstWalk& walk,
    std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> memory) {
  // The plan and the walk's public view must share one memory. The plan copies the pointer first,
  // since the next line moves it away.
  walk.plan()->headers = memory;
  walk.headers = headers_view(std::move(memory));
}

ChainFirstAnswer contact_answer(first_contact::ChainFirstContact contact) {
  return answer_of({std::move(contact)});
}
ChainFirstAnswer refused_answer(first_contact::RosterHandshakeError error) {
  return answer_of({std::move(error)});
}
std::optional<first_contact::RosterHandshakeError> answer_refusal(const ChainFirstAnswer& answer) {
  // get_if gives null for another alternative, so an answer holding a contact yields nullopt here.
  const auto* error = std::get_if<first_contact::RosterHandshakeError>(&answer.finding().value);
  if (!error) return std::nullopt;
  return *error;
}
std::optional<std::string> answer_transport_refusal(const ChainFirstAnswer& answer) {
  const auto* refused = std::get_if<ChainFirstFinding::TransportRefused>(&answer.finding().value);
  if (!refused) return std::nullopt;
  return refused->text;
}

std::shared_ptr<ProvenHeaders> headers_view(
    std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> memory) {
  return std::make_shared<ProvenHeadersView>(std::move(memory));
}

}  // namespace messenger_app::face::testing
