// The chain-first walk's face handles opened up for the desktop's tests: an accepted bootstrap
// document of a test's own (and the settle state that accepted it), chain checks of a generated
// chain, a walk plan's document, mailbox, retries and memory (the retries and the memory for a test
// to set before its walk), answers made of a handshake's own records and read back as them, and the
// face's view of a memory a test made. On the test's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messenger_app/face/chain_walk.h"
#include "messenger_app/face/first_contact.h"
#include "messenger_app/first_contact/chain_handshake.h"
#include "messenger_app/first_contact/descriptor_asks.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_app/first_contact/roster_handshake.h"
#include "messenger_gateway_client/proven_headers.h"
#include "messenger_registration/bootstrap.h"
#include "messenger_registration/roster_networks.h"

namespace messenger_app::face::testing {

BootstrapDocument bootstrap_document(messenger_registration::bootstrap::TavrinBootstrapV1 document);
BootstrapState accepted_bootstrap(messenger_registration::bootstrap::TavrinBootstrapV1 document,
                                  bool embedded);

ChainChecks chain_checks(first_contact::FreshProvenHeaders fresh,
                         const messenger_registration::roster::RosterNetworks* networks);

// The plan's parts; the walk must not be empty.
const messenger_registration::bootstrap::TavrinBootstrapV1& walk_document(
    const ChainFirstWalk& walk);
const std::optional<std::string>& walk_mailbox(const ChainFirstWalk& walk);
first_contact::HandshakeRetry& walk_handshake(const ChainFirstWalk& walk);
first_contact::DescriptorRetry& walk_descriptors(const ChainFirstWalk& walk);
// The walk's memory replaced by `memory` (what the core saves and progress readers see).
void replace_walk_memory(
    ChainFirstWalk& walk,
    std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> memory);

ChainFirstAnswer contact_answer(first_contact::ChainFirstContact contact);
ChainFirstAnswer refused_answer(first_contact::RosterHandshakeError error);
// The refusal or the transport's refusal text the answer holds; none for the others.
std::optional<first_contact::RosterHandshakeError> answer_refusal(const ChainFirstAnswer& answer);
std::optional<std::string> answer_transport_refusal(const ChainFirstAnswer& answer);

std::shared_ptr<ProvenHeaders> headers_view(
    std::shared_ptr<messenger_gateway_client::proven_headers::ProvenHeaders> memory);

}  // namespace messenger_app::face::testing
