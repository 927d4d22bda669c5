// The payments of the account without a clear answer, rechecked before each new payment and on
// each wallet read: the wallet's and the registrations' payments, an identity rotation's
// records, the TavID commits and reveals, and the relay stakes and deregistrations. Each open
// payment's gateway is asked what it knows of the account, what that settles is written to the
// payment's journal, and the coins that open payments of every kind still hold are kept back from
// the next payment. Blocking on the caller's thread; holds the AppState lock only for the journals'
// reads and writes, never across a gateway request.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_app/face/wallet.h"
#include "messenger_relay_client/transport_config.h"

namespace app_lib {

class AppState;

// The coins ("txid:vout", lower case) that payments still open after the recheck spend. A
// gateway that cannot be read leaves its payments open; a journal that cannot be read, or a
// profile locked or switched from `profile_dir`, is an error: nothing then says which coins are
// free. A TavID commit or reveal is only ever released here: one the history shows is settled
// by its own broadcast's answer, when that step is asked for again.
base::Result<std::set<std::string>, std::string> recheck_open_payments(
    AppState& state, const std::filesystem::path& profile_dir,
    const messenger_app::face::PaymentSeed& seed, std::string_view network,
    const messenger_relay_client::TransportConfig& transport);

// What sending a journalled payment's transaction again left: the journal state (sent,
// refused or unanswered), the transaction id when sent, the failure otherwise. A refusal while
// the account's history names the transaction only says the node has it already, so it is
// sent; a refusal whose history cannot be read leaves it unanswered.
struct SentAgain {
  std::string_view state;
  std::string txid;
  std::optional<messenger_onchain_pay::client::ClientError> error;
};
SentAgain send_again(messenger_app::face::Wallet& wallet, std::string_view base,
                     const messenger_app::face::PaymentSeed& seed, std::string_view network,
                     const messenger_relay_client::TransportConfig& transport,
                     std::string_view raw_tx, std::string_view txid);

}  // namespace app_lib
