// Paying for a registration layer from the profile's payment account: the signing gate, the
// spend set after a broadcast whose fate is open, the Russian words of a gateway refusal, the
// short journal of version fallbacks, the payment itself (built as version 3 first, once more as
// version 2 when the node refuses the version, each signed transaction handed to a
// record-before-send hook before it leaves), and the live registration price read before a
// layer is prepared. Blocking functions on the caller's thread (the messaging worker); the
// database handle is the caller's and every gateway request takes the stop token.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/rotation_journal.h"
#include "messenger_onchain_pay/client/client_error.h"
#include "messenger_onchain_pay/transactions.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::registration {

inline constexpr std::string_view kWatchOnlyKey = "reg_watch_only";
inline constexpr std::string_view kTrucJournalKey = "truc_version_journal";
inline constexpr size_t kTrucJournalLimit = 32;
inline constexpr std::string_view kSigningRefused =
    "подпись платежа запрещена: «Vazovo» без кошелька или кошелёк watch-only";

// Refused for an account in the enforced, wallet-less room (in_enforced_room: a kind that cannot
// be read is in it) and for a watch-only account (the one-byte text "1"; a store error reading
// that counts as absent).
base::Result<void, std::string> assert_payment_signing_allowed(messenger_store::EncryptedDb& db);

// Exactly the prior inputs that are still unspent (in collected order), so that at most one of
// the two transactions can be mined: all of them while none is gone, the rest once one is (none,
// when every one is gone); everything collected without prior inputs.
std::vector<messenger_onchain_pay::Utxo> spend_set_after_unknown_prior(
    std::vector<messenger_onchain_pay::Utxo> collected,
    const std::optional<std::vector<PriorInput>>& prior);

// A journalled attempt at the same payment that may still be on its way: its transaction and
// the outputs it spends.
struct EarlierAttempt {
  std::string txid;
  std::vector<PriorInput> inputs;
};

// The Russian words of a payment-gateway error; a node's refusal as it came.
std::string broadcast_refusal_words(const messenger_onchain_pay::client::ClientError& error);

// The notes of version fallbacks of successful broadcasts, oldest first; empty when the entry
// is absent or unreadable.
std::vector<std::string> truc_journal(messenger_store::EncryptedDb& db);
// Appends the notes, keeping the newest 32; a failing write is dropped.
void note_truc_journal(messenger_store::EncryptedDb& db, std::span<const std::string> notes);

// Called with each signed transaction before it is sent: nothing to go ahead, or the text of
// the failure met while recording it (and then that transaction is not sent).
using RecordBeforeSend =
    std::function<std::optional<std::string>(const messenger_onchain_pay::SignedTx&)>;
// Called with each sent transaction and the payment journal's state its broadcast left
// ("sent", "refused" or "unanswered"); a failure to write it is the callee's to drop (the
// payment then stays open, which holds its coins).
using SettleAfterSend =
    std::function<void(const messenger_onchain_pay::SignedTx&, std::string_view state)>;

// Where a payment's transactions are journalled.
struct PaymentJournalling {
  RecordBeforeSend record;
  SettleAfterSend settle;
};

// The coins a payment spends, narrowed in `collected`, or the earlier attempt it need not repeat.
// Without an earlier attempt: every collected coin but those of open payments. With one, the
// gateway's history of the account is asked first whether it knows that attempt's transaction,
// waiting in its mempool or mined: then that transaction is the payment (settled as sent
// through `journal`) and nothing is paid again; a gateway that cannot tell is a refusal.
// Unknown to it, the payment spends exactly the attempt's inputs that are still unspent, so that
// at most one of the two transactions can be mined, never other coins beside them (which could
// pay twice); with none of them left it is refused.
struct SpendChoice {
  std::optional<std::string> paid;  // the earlier attempt's txid, when it went out
  size_t held_back = 0;             // coins left to other open payments
};
base::Result<SpendChoice, std::string> choose_spend(messenger_store::EncryptedDb& db,
                                                    CollectedUtxos& collected,
                                                    const std::optional<EarlierAttempt>& earlier,
                                                    const PaymentJournalling& journal,
                                                    std::stop_token stop = {});

// Pays and broadcasts a transaction carrying `op_return_hex` through the payment gateway at
// `base`; the transaction id the gateway answered, or a text. The coins follow choose_spend with
// `earlier`, the journalled attempt at this same record: an attempt the gateway knows is the
// answer and nothing is paid; one it does not know is paid over with what is left of its inputs
// only.
base::Result<std::string, std::string> pay_and_broadcast_with(
    const std::optional<EarlierAttempt>& earlier, std::string_view base, std::string_view network,
    std::string_view op_return_hex, const PaymentJournalling& journal,
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});
// The journal of a registration layer's payment (the wallet's form, under its own prefix):
// each transaction is written before it is sent to the gateway at `base`, and settled by the
// answer, so that its coins are held back from other payments while it may be on its way.
PaymentJournalling registration_journalling(messenger_store::EncryptedDb& db, std::string_view base,
                                            std::string_view network);
// The refusal of a transaction not sent because it could not be recorded first.
std::string not_recorded_refusal(std::string_view failure);

// The newest registration payment that may still be on its way (signed or unanswered), as an
// earlier attempt: a new registration spends exactly its coins while they are all unspent, so
// that at most one of the two is mined and a registration is never paid twice. Nothing when
// there is none; the journal's read error, or the words for a coin it names that does not read.
base::Result<std::optional<EarlierAttempt>, std::string> open_registration_payment(
    messenger_store::EncryptedDb& db);

// The same with the open registration payment as the earlier attempt, journalled as a
// registration payment.
base::Result<std::string, std::string> pay_and_broadcast(
    std::string_view base, std::string_view network, std::string_view op_return_hex,
    messenger_store::EncryptedDb& db, const messenger_relay_client::TransportConfig& transport,
    std::stop_token stop = {});

// The gateway's registration fee for a private (findability) or shielded (ghost) job within
// the client's ceiling; none when the gateway gives none or cannot be read, or the job is
// neither; a refusal text when the fee is above the ceiling.
base::Result<std::optional<uint64_t>, std::string> live_reg_price_atoms(
    std::string_view base, const messenger_relay_client::TransportConfig& transport,
    bool private_layer, bool shielded, std::stop_token stop = {});

}  // namespace messenger_app::registration
