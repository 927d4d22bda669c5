// The recheck of journalled payments whose broadcast had no clear answer: while such a payment
// is open its coins are held back from new payments; the gateway's history and unspent outputs
// for the account then decide whether it went out (sent) or never reached the gateway's node
// (released, its coins free again). Pure decisions plus one blocking gateway read on the
// caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/wallet/send_journal.h"
#include "messenger_onchain_pay/client/pay_client.h"
#include "messenger_onchain_pay/transactions.h"

namespace messenger_app::wallet {

// A record still "signed" is left alone this long after signing: its own send may still be
// waiting for the gateway's answer.
inline constexpr uint64_t kSignedGraceSecs = 600;
// History rows read per recheck: pages of 200, the newest first, at most five.
inline constexpr uint32_t kRecheckPageRows = 200;
inline constexpr uint32_t kRecheckPages = 5;

inline constexpr std::string_view kReleasedOutcome =
    "not known to the gateway when checked again; its coins are free";

// What the gateway knows of the account: the transactions its history names (confirmed or
// waiting, lower-case hex) and the coins it lists unspent ("txid:vout").
struct GatewayView {
  std::set<std::string> known_txids;
  std::set<std::string> unspent;
};

// The key of a coin as the journal and the view hold it: the transaction id in lower case,
// ":", the output index.
std::string coin_key(std::string_view txid, uint32_t vout);
// The keys of the coins a signed transaction spends.
std::vector<std::string> coin_keys(const messenger_onchain_pay::SignedTx& tx);

// "signed" (no settlement written) or "unanswered": the payment may be on its way.
bool is_open(const SendRecord& record);

// The coins ("txid:vout") spent by the open payments among `records`.
std::set<std::string> held_coins(std::span<const SendRecord> records);

// The journal state a broadcast's outcome leaves: only the gateway's refusal in a 4xx answer
// means the coins were not spent; a server failure, a cut connection or an answer that does
// not read may have come after the node took the transaction.
std::string_view state_after_broadcast(
    const base::Result<std::string, messenger_onchain_pay::client::ClientError>& sent);

// The state an open payment moves to: "sent" when the gateway's history names its
// transaction; "released" when it does not, every coin it spends is still unspent, and (for a
// record still "signed") the grace time has passed; nothing while it stays open.
std::optional<std::string_view> rechecked_state(const SendRecord& record, const GatewayView& view,
                                                uint64_t now_secs);

// Reads the unspent outputs (confirmed or not) and the history pages of `scripts` through
// `client`; the client error's debug form when a read fails.
base::Result<GatewayView, std::string> read_gateway_view(
    const messenger_onchain_pay::client::PayClient& client, std::span<const std::string> scripts,
    std::stop_token stop = {});

}  // namespace messenger_app::wallet
