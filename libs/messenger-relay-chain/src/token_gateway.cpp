/*
 * Opens a gateway client for a given address and wraps it as the relay's TokenGateway. The
 * connector fetches the pin first, then builds the client, and reports which of the two steps
 * failed. Once open, the wrapper forwards each question to the client and narrows its records and
 * errors to the relay's own small types.
 */
#include "messenger_relay_server/token_gateway.h"

#include "base/overloaded.h"
#include "messenger_gateway_client/gateway_client.h"
#include "messenger_relay_server/chain_roster.h"
#include "messenger_relay_server/env.h"

namespace messenger_relay_server {

namespace {

using messenger_gateway_client::GatewayClient;
using messenger_gateway_client::GatewayError;

// The fault a failed proof answers with: the requester's registration is refused only when the
// gateway's answer itself says so.
ProofFault proof_fault(const GatewayError& error) {
  switch (error.kind()) {
    case GatewayError::Kind::Malformed:
    case GatewayError::Kind::NotConfirmed:
    case GatewayError::Kind::NoRecord:
    case GatewayError::Kind::BadProof:
    case GatewayError::Kind::TxidMismatch:
      return ProofFault::NotConfirmed;
    case GatewayError::Kind::NotInBlock:
      return ProofFault::NotInBlock;
    // Kinds not listed above end as Unavailable, so an error kind added later does not count
    // against the requester until it is listed.
    default:
      return ProofFault::Unavailable;
  }
}

// Kind 1 is open, 2 is private, and both tombstone forms share 3. The second field is the
// commitment for 1 and 2 but the target for 3, so read the kind first. std::visit needs a handler
// for every alternative, so a new record form fails to compile until it is mapped here.
OnchainRegistration registration_of(const messenger_registration::record::OnchainRecord& record) {
  using Record = messenger_registration::record::OnchainRecord;
  return std::visit(base::Overloaded{
                        [](const Record::Open& open) { return OnchainRegistration{1, open.commitment}; },
                        [](const Record::Private& hidden) {
                          return OnchainRegistration{2, hidden.commitment};
                        },
                        [](const Record::Tombstone& tomb) { return OnchainRegistration{3, tomb.target}; },
                        [](const Record::SignedTombstone& tomb) {
                          return OnchainRegistration{3, tomb.target};
                        },
                    },
                    record.value);
}

class ChainTokenGateway final : public TokenGateway {
 public:
  explicit ChainTokenGateway(GatewayClient client) : client_(std::move(client)) {}

  base::Result<OnchainRegistration, ProofFault> prove_registration(
      std::string_view txid) const override {
    auto confirmed = client_.confirm_registration(txid);
    if (!confirmed) return base::fail(proof_fault(confirmed.error()));
    return registration_of(confirmed->record);
  }

  // An empty optional means the lookup failed, while an empty vector means the gateway answered
  // with no hits. Callers should keep the two apart.
  std::optional<std::vector<RegistrationHit>> lookup_commitment(
      std::string_view commitment_hex) const override {
    auto lookup = client_.lookup_commitment(commitment_hex);
    if (!lookup) return std::nullopt;
    std::vector<RegistrationHit> hits;
    for (const auto& hit : lookup->hits) hits.push_back({hit.txid, hit.kind});
    return hits;
  }

 private:
  GatewayClient client_;
};

}  // namespace

GatewayConnector chain_gateway_connector() {
  return [](std::string_view url)
             -> base::Result<std::unique_ptr<TokenGateway>, GatewayOpenFault> {
    // Fetched on each connect, not when the connector is made. An unparsable pin ends the attempt
    // before a client is built.
    auto pin = chain_roster::gateway_pin_from_env();
    if (!pin) return base::fail(GatewayOpenFault::PinUnparsable);
    // The same trimmed address as the start check and the chain source.
    auto client = chain_roster::gateway_client(trim(url), *pin);
    if (!client) {
      // A missing pin gets its own fault, so it can be told from a client that could not be opened
      // for another reason.
      return base::fail(client.error().kind() == GatewayError::Kind::SpkiPinMissing
                            ? GatewayOpenFault::NotPinned
                            : GatewayOpenFault::Unavailable);
    }
    return std::unique_ptr<TokenGateway>(std::make_unique<ChainTokenGateway>(std::move(*client)));
  };
}

}  // namespace messenger_relay_server
