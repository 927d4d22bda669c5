// What the TavID commit and reveal read from the open profile before the core's wallet pays
// them: the session's wallet and registration, the profile's gateways, network and transport.
// Internal to the registration commands; called on the command's thread under the AppState
// lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "messenger_app/face/registration.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/wallet.h"

namespace app_lib {

struct Backend;

struct TicketPaymentInputs {
  messenger_app::face::Wallet* wallet = nullptr;
  messenger_app::face::Registration* registration = nullptr;
  std::filesystem::path profile_dir;
  std::string primary;               // the gateway that the payment goes to first
  std::vector<std::string> targets;  // every gateway, for the price
  std::string network;
  messenger_app::face::TransportConfig transport;
};

// Reads them from `backend`, whose store is open.
TicketPaymentInputs ticket_payment_inputs(Backend& backend);

}  // namespace app_lib
