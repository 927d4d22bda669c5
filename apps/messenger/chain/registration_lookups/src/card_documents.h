// The card of a registration record read from the documents the record names on the relay.
// Internal to the registration card's sources; blocking calls, any thread.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/registration/registration_card.h"
#include "messenger_registration/record.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::registration {

// The card of an open registration: its bundle fetched from the first of `relays` that holds
// one which verifies against and binds to the record.
base::Result<RegistrationCard, std::string> open_card(
    const messenger_registration::record::OnchainRecord& onchain,
    const messenger_registration::record::OnchainRecord::Open& open, const DocumentRelays& relays,
    const messenger_relay_client::TransportConfig& transport, std::stop_token stop);

// The card of a private registration: its request card, when the record names one, fetched,
// verified and bound the same way.
base::Result<RegistrationCard, std::string> request_card(
    const messenger_registration::record::OnchainRecord& onchain,
    const messenger_registration::record::OnchainRecord::Private& closed,
    const DocumentRelays& relays, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop);

}  // namespace messenger_app::registration
