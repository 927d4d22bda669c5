// What the TavID commit and reveal share about their payments, which the ticket keeps: the
// words of a step that may have gone out, and writing what a broadcast answered. Internal to
// the registration commands; called on the command's thread, taking the AppState lock briefly.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/wallet/tavid_ticket.h"
#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/transactions.h"

namespace app_lib {

class AppState;

// "gateway: {}" with the client's error.
std::string tavid_gateway_words(const messenger_onchain_pay::client::ClientError& error);

// The command's error for a commit or reveal that may have gone out: never worded as a
// refusal, so it is not paid a second time.
std::string tavid_unanswered_words(const messenger_onchain_pay::client::ClientError& error,
                                   messenger_app::wallet::TicketPart part, std::string_view txid);

// Writes what a broadcast of the ticket's `part` answered, while the profile is still
// `profile_dir`. A ticket that cannot be settled stays open, its coins held, which errs on the
// safe side.
void settle_ticket_payment(AppState& state, const std::filesystem::path& profile_dir,
                           std::string_view commitment_hex, messenger_app::wallet::TicketPart part,
                           std::string_view next, std::string_view outcome);

// Broadcasts the ticket's `part`, kept in the ticket beforehand, through `client`, and writes
// what the answer settles: the transaction id the gateway answered, or the command's error.
base::Result<std::string, std::string> broadcast_ticket_payment(
    AppState& state, const std::filesystem::path& profile_dir, std::string_view commitment_hex,
    messenger_app::wallet::TicketPart part, const messenger_onchain_pay::client::PayClient& client,
    const messenger_onchain_pay::SignedTx& tx);

}  // namespace app_lib
