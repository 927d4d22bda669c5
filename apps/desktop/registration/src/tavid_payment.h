// What the TavID commit and reveal share about their payments, which the ticket keeps: what
// they read from the profile to pay, the words of a step that could not be built or may have
// gone out, and writing what a broadcast answered. Internal to the registration commands;
// called on the command's thread, taking the AppState lock briefly.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/face/registration.h"
#include "messenger_app/face/wallet.h"
#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/tavid_name/tavid_error.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_relay_client/transport_config.h"

namespace app_lib {

class AppState;
struct Backend;

// What a commit or a reveal reads from the open profile before it pays, with the session's
// wallet it pays through and its registration that prices the name.
struct TicketPaymentInputs {
  messenger_app::face::Wallet* wallet = nullptr;
  messenger_app::face::Registration* registration = nullptr;
  std::filesystem::path profile_dir;
  messenger_app::face::PaymentSeed seed;
  std::string primary;               // the gateway that the payment goes to first
  std::vector<std::string> targets;  // every gateway, for the price
  std::string network;
  messenger_relay_client::TransportConfig transport;
};

// Reads them from `backend`, whose store is open; the payment seed's error when it cannot.
base::Result<TicketPaymentInputs, std::string> ticket_payment_inputs(Backend& backend);

// "build: {}" with the builder's error, and the words on the coins held back from it.
std::string tavid_build_words(const messenger_onchain_pay::tavid_name::TavidError& error,
                              size_t held_back);

// "gateway: {}" with the client's error.
std::string tavid_gateway_words(const messenger_onchain_pay::client::ClientError& error);

// The command's error for a commit or reveal that may have gone out: never worded as a
// refusal, so it is not paid a second time.
std::string tavid_unanswered_words(const messenger_onchain_pay::client::ClientError& error,
                                   messenger_app::face::TicketPart part, std::string_view txid);

// Writes what a broadcast of the ticket's `part` answered, while the profile is still
// `profile_dir`. A ticket that cannot be settled stays open, its coins held, which errs on the
// safe side.
void settle_ticket_payment(AppState& state, const std::filesystem::path& profile_dir,
                           std::string_view commitment_hex, messenger_app::face::TicketPart part,
                           std::string_view next, std::string_view outcome);

// Broadcasts the ticket's `part`, kept in the ticket beforehand, through `client`, and writes
// what the answer settles: the transaction id the gateway answered, or the command's error.
base::Result<std::string, std::string> broadcast_ticket_payment(
    AppState& state, const std::filesystem::path& profile_dir, std::string_view commitment_hex,
    messenger_app::face::TicketPart part, const messenger_onchain_pay::client::PayClient& client,
    const messenger_onchain_pay::SignedTx& tx);

}  // namespace app_lib
