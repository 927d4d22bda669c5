// The payment layer's reading of network labels: the one label table of the registration
// layer, its rows mapped to the payment network. Pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "messenger_onchain_pay/pay_network.h"
#include "messenger_registration/network_label.h"

namespace messenger_onchain_pay::network_label {

using NetworkLabel = messenger_registration::network_label::NetworkSynonym;
using messenger_registration::network_label::normalise;
using messenger_registration::network_label::synonym_for;

PayNetwork pay_network(const NetworkLabel& row);
// The network a label names after normalising; nullopt for a label outside the table.
std::optional<PayNetwork> pay_network_for_label(std::string_view label);

}  // namespace messenger_onchain_pay::network_label
