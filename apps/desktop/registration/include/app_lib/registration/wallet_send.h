// Paying from the profile's payment account: the payment password first, then the payment made
// by the core's wallet through the primary payment gateway (the coins collected, the transfer
// signed, journalled in the profile, broadcast and settled in the journal by its answer). An
// asynchronous command: it holds the network lease for its whole run and the AppState lock
// for the password check (a key derivation), its local reads and each of the wallet's journal
// steps, never across a gateway request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/codec.h"

namespace app_lib {

class AppState;

struct WalletSendResult {
  static constexpr std::string_view kJsonName = "WalletSendResult";
  std::string txid;  // as the payment gateway reported it
  uint64_t amount_sat = 0;
  uint64_t fee_sat = 0;

  template <class V>
  void fields(V& v) {
    v("txid", txid);
    v("amount_sat", amount_sat);
    v("fee_sat", fee_sat);
  }
  bool operator==(const WalletSendResult&) const = default;
};

// Pays `amount_sat` atoms to `recipient` with the absolute fee `fee_sat`. Earlier payments
// without a clear answer are rechecked first, and the coins of those still open are not spent.
// Refusals, each before anything is broadcast unless said: the lease's, the password check's,
// "locked", the words on a recipient that is no P2WPKH address of the profile's network
// ("адрес получателя «…» — не адрес P2WPKH сети кошелька (адреса …1q…): ничего не
// отправлено"), the seed's, "не настроен шлюз (вкладка Настройки)", the journal's, the coin
// collection's, the payment error's display text (with the count of coins held back, if any),
// the journal's store error; after the broadcast, the client error's debug form, followed for
// an answer that is no refusal by the words saying the payment may have gone out. Only the
// primary gateway is used.
base::Result<WalletSendResult, std::string> wallet_send(AppState& state, std::string_view recipient,
                                                        uint64_t amount_sat, uint64_t fee_sat,
                                                        const std::optional<std::string>& password);

}  // namespace app_lib
