// A stand-in for the wallet (the payment account, its balance and history, its payments): each
// operation records its name in `calls`; a store read named in `refusals` refuses with the text
// given there, the others answer what the test set, and the gateway's reads and the payments are
// unavailable; the jobs posted to a worker record their name alone. Used by one thread at a time.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "messenger_app/face/wallet.h"
#include "messenger_onchain_pay/client/client_error.h"

namespace messenger_app::face::testing {

class FakeWallet : public Wallet {
 public:
  std::vector<std::string> calls;
  // The store operations that refuse, by name, with what they refuse with.
  std::map<std::string, std::string> refusals;
  PaymentSeed seed;
  std::string receive_address;
  std::set<std::string> held;
  // The payment link and the overview's sides answered, when set; refused otherwise.
  std::optional<PaymentLinkRead> link;
  std::optional<WalletSides> overview_sides;

  base::Result<PaymentSeed, Error> payment_seed(Profile&) override {
    TRY(refusal("payment_seed", WalletError::NoPaymentSeed));
    return seed.clone();
  }
  base::Result<std::string, Error> payment_receive_address(Profile&,
                                                           std::string_view) override {
    TRY(refusal("payment_receive_address", WalletError::NoPaymentSeed));
    return receive_address;
  }

  base::Result<PaymentLinkRead, Error> read_payment_link(std::string_view,
                                                         std::string_view) override {
    calls.push_back("read_payment_link");
    if (!link) return base::fail(Error{.kind = WalletError::NoPaymentLink});
    return *link;
  }
  base::Result<WalletSides, Error> wallet_sides(const PaymentSeed&, std::string_view,
                                                std::optional<uint64_t>,
                                                std::string_view) override {
    calls.push_back("wallet_sides");
    if (!overview_sides) return base::fail(Error{.kind = WalletError::UnknownNetwork});
    return *overview_sides;
  }

  base::Result<PaymentHistoryAudit, Error> audit_payment_history(const PaymentSeed&,
                                                                 std::string_view, std::string_view,
                                                                 const TransportConfig&,
                                                                 std::optional<uint32_t>,
                                                                 std::stop_token) override {
    calls.push_back("audit_payment_history");
    return base::fail(gateway_unavailable());
  }
  base::Result<WalletIncomeRead, Error> wallet_income(std::span<const std::string>,
                                                      const TransportConfig&, std::string_view,
                                                      std::optional<uint32_t>,
                                                      std::stop_token) override {
    calls.push_back("wallet_income");
    return base::fail(gateway_unavailable());
  }
  base::Result<std::pair<uint64_t, std::string>, Error> balance_with_failover(
      const PaymentSeed&, std::span<const std::string>, const TransportConfig&, std::string_view,
      std::stop_token) override {
    calls.push_back("balance_with_failover");
    return base::fail(gateway_unavailable());
  }

  // The recheck settles nothing and answers the held coins; a payment is refused as the
  // gateway's unavailable coins.
  base::Result<std::set<std::string>, Error> recheck_open_payments(
      PaymentProfile&, const PaymentSeed&, std::string_view, const TransportConfig&) override {
    calls.push_back("recheck_open_payments");
    return held;
  }
  base::Result<std::string, Error> pay(PaymentProfile&, const PaymentOrder&, std::string_view,
                                       const TransportConfig&) override {
    calls.push_back("pay");
    return base::fail(gateway_unavailable());
  }

  // A TavID claim's payments are refused as the gateway's unavailable coins.
  base::Result<TavidCommitSent, Error> commit_tavid_name(PaymentProfile&, std::string_view,
                                                         std::string_view,
                                                         const TransportConfig&) override {
    calls.push_back("commit_tavid_name");
    return base::fail(gateway_unavailable());
  }
  base::Result<TavidRevealStart, Error> begin_tavid_reveal(PaymentProfile&, std::string_view,
                                                           std::string_view,
                                                           const TransportConfig&) override {
    calls.push_back("begin_tavid_reveal");
    return base::fail(gateway_unavailable());
  }
  base::Result<TavidRevealSent, Error> reveal_tavid_name(PaymentProfile&, std::string_view,
                                                         const TavidRevealPrice&, std::string_view,
                                                         const TransportConfig&) override {
    calls.push_back("reveal_tavid_name");
    return base::fail(gateway_unavailable());
  }

  void payment_balance(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                       std::string) override {
    calls.push_back("payment_balance");
  }
  void payment_history(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                       std::string) override {
    calls.push_back("payment_history");
  }
  void relay_stake(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                   std::vector<std::string>) override {
    calls.push_back("relay_stake");
  }
  void relay_dereg(Profile&, Worker&, const std::optional<OnionProxy>&, std::string,
                   std::vector<std::string>) override {
    calls.push_back("relay_dereg");
  }

 private:
  static Error gateway_unavailable() {
    return {.kind = WalletError::GatewayRead,
            .detail = messenger_onchain_pay::client::debug(
                messenger_onchain_pay::client::ClientError::Kind::Unavailable)};
  }
  base::Result<void, std::string> answer(std::string name) {
    calls.push_back(name);
    if (auto refused = refusals.find(name); refused != refusals.end())
      return base::fail(refused->second);
    return base::ok();
  }
  // The same, refusing as `kind` with the text given.
  base::Result<void, Error> refusal(std::string name, WalletError kind) {
    auto answered = answer(std::move(name));
    if (!answered) return base::fail(Error{.kind = kind, .detail = std::move(answered).error()});
    return base::ok();
  }
};

}  // namespace messenger_app::face::testing
