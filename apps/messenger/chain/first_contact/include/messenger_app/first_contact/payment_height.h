// The payment server's height proven before a shielded payment is anchored at it: the server's
// claim is walked through a chain gateway into the profile's proven headers from the accepted
// genesis, the headers proven on the way are saved, and only then is the claim compared with
// the proven tip and the profile's verified floor. Blocks its thread (the database handle's);
// the stop token reaches the gateway requests and the header walk, and a stopped walk saves
// nothing.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/first_contact/proven_header_store.h"
#include "messenger_gateway_client/chain_profiles.h"
#include "messenger_onchain_pay/client/pay_answers.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::first_contact {

// Which chain the height is proven on, and how headers are checked: the program's installed
// profile table and KawPoW unless a test gives its own.
struct PaymentHeightChain {
  const messenger_gateway_client::ChainProfiles& profiles =
      messenger_gateway_client::chain_profiles();
  FreshProvenHeaders fresh_headers;  // empty: ProvenHeaders::create
};

// The height as a 32-bit block height, or a text the registration flow shows as it is.
base::Result<uint32_t, std::string> verified_payment_height(
    std::string_view gateway_base, std::string_view network, messenger_store::EncryptedDb& db,
    const TransportConfig& transport, const messenger_onchain_pay::client::PayServerInfo& info,
    std::stop_token stop = {}, const PaymentHeightChain& chain = {});

}  // namespace messenger_app::first_contact
