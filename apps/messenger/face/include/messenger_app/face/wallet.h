// Wallet: the operations of the wallet (the payment account, its balance and history, its
// payments, the journals of its payments and the coins they hold back, payment links) that the
// desktop asks of the core, on the open profile's store or of a payment gateway, and the payment
// reads and the relay operator's stake payments posted to the profile's running worker.
// Implemented by the core's own session (core_session.h) and by the test fake
// (testing/fake_session.h). Called on the thread of the desktop's command: the store's operations
// under the lock that guards the borrowed database handle, the gateway's reads without it (they
// block, and take a stop token); a payment and the recheck of open payments borrow the profile
// for each of their store steps (PaymentProfile), never across a gateway request.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/secret.h"
#include "messenger_app/face/errors.h"
#include "messenger_app/face/profile.h"
#include "messenger_app/face/transport.h"
#include "messenger_app/face/worker.h"

namespace messenger_app::face {

// The payment account's seed, which the desktop reads the account's sides and history with.
using PaymentSeed = base::Secret<32>;

// What a payment link asks to be paid: the amount also as a decimal coin text, the memo as text
// (when it is UTF-8) and as lower-case hex. The page reads it as its fields name them.
struct PaymentLinkRead {
  static constexpr std::string_view kJsonName = "PaymentLink";
  std::string address;
  std::optional<uint64_t> amount_atoms;
  std::optional<std::string> amount_tav;
  std::optional<std::string> memo_text;
  std::optional<std::string> memo_hex;
  std::optional<std::string> label;
  std::optional<std::string> message;

  template <class V>
  void fields(V& v) {
    v("address", address);
    v("amount_atoms", amount_atoms);
    v("amount_tav", amount_tav);
    v("memo_text", memo_text);
    v("memo_hex", memo_hex);
    v("label", label);
    v("message", message);
  }
  bool operator==(const PaymentLinkRead&) const = default;
};

// The two sides of the wallet as the overview shows them: the transparent side (the address of
// the payment account's receive index 0 and its balance, or why the balance is missing) and the
// shielded side, whose balance this build never scans (absent, with its reason).
struct WalletSides {
  std::optional<uint64_t> transparent_balance;  // atoms
  std::optional<uint64_t> shielded_balance;
  std::string transparent_address;
  std::string transparent_error;  // empty when the balance is present
  std::string shielded_reason;
  bool operator==(const WalletSides&) const = default;
};

// One kind of refusal among a history page's rows, with how many rows it refused.
struct HistoryRefusalCount {
  static constexpr std::string_view kJsonName = "HistoryRefusalTally";
  std::string reason;  // the refusal's name
  uint64_t count = 0;

  template <class V>
  void fields(V& v) {
    v("reason", reason);
    v("count", count);
  }
  bool operator==(const HistoryRefusalCount&) const = default;
};

// What one checked page of the payment account's history holds: the rows accepted and refused,
// the refusals by kind (in byte order of their names) and the accepted rows whose block the light
// client could not yet check. Unmeasured, with the reason, for an account with nothing to spend.
// The page reads it as its fields name them.
struct PaymentHistoryAudit {
  static constexpr std::string_view kJsonName = "PaymentHistoryAudit";
  bool measured = false;
  std::string unmeasured_reason;  // empty when measured
  uint64_t returned = 0;          // accepted plus refused rows
  uint64_t accepted = 0;
  uint64_t refused_count = 0;
  std::vector<HistoryRefusalCount> refusals;
  uint64_t unverified = 0;

  template <class V>
  void fields(V& v) {
    v("measured", measured);
    v("unmeasured_reason", unmeasured_reason);
    v("returned", returned);
    v("accepted", accepted);
    v("refused_count", refused_count);
    v("refusals", refusals);
    v("unverified", unverified);
  }
  bool operator==(const PaymentHistoryAudit&) const = default;
};

// The relay income of the account's payout address as the wallet shows it: what was paid in all,
// the newest payouts (at most eight), the account's share of each relay epoch read, newest first,
// and the median share over the last completed epochs (none with fewer than two), with the
// words that say how it is estimated. The page reads them as their fields name them.
struct RelayPayout {
  static constexpr std::string_view kJsonName = "PayoutItem";
  uint64_t height = 0;
  uint64_t amount_sat = 0;
  uint64_t epoch_index = 0;

  template <class V>
  void fields(V& v) {
    v("height", height);
    v("amount_sat", amount_sat);
    v("epoch_index", epoch_index);
  }
  bool operator==(const RelayPayout&) const = default;
};
struct EpochIncome {
  static constexpr std::string_view kJsonName = "EpochIncome";
  uint64_t epoch_index = 0;
  uint64_t my_sat = 0;
  uint64_t total_sat = 0;
  uint64_t relay_count = 0;

  template <class V>
  void fields(V& v) {
    v("epoch_index", epoch_index);
    v("my_sat", my_sat);
    v("total_sat", total_sat);
    v("relay_count", relay_count);
  }
  bool operator==(const EpochIncome&) const = default;
};
struct WalletIncome {
  static constexpr std::string_view kJsonName = "WalletIncome";
  std::string address;
  uint64_t total_paid_sat = 0;
  std::vector<RelayPayout> recent_payouts;
  std::vector<EpochIncome> epochs_summary;
  std::optional<uint64_t> estimate;
  std::string estimate_method;

  template <class V>
  void fields(V& v) {
    v("address", address);
    v("total_paid_sat", total_paid_sat);
    v("recent_payouts", recent_payouts);
    v("epochs_summary", epochs_summary);
    v("estimate", estimate);
    v("estimate_method", estimate_method);
  }
  bool operator==(const WalletIncome&) const = default;
};
// The income with the gateway that answered for it.
struct WalletIncomeRead {
  WalletIncome income;
  std::string gateway;
};

// A payment from the account: `amount_sat` atoms to `recipient`, with the absolute fee `fee_sat`.
struct PaymentOrder {
  std::string recipient;
  uint64_t amount_sat = 0;
  uint64_t fee_sat = 0;
};

// A TavID commit as it went out: its transaction, the commitment it publishes (lower-case hex),
// the name and the index of the account's key that owns it.
struct TavidCommitSent {
  std::string txid;
  std::string commitment_hex;
  std::string name;
  uint32_t owner_index = 0;
};

// What a reveal pays for its name: the price named at `price_height`, the chain's height then.
struct TavidRevealPrice {
  uint64_t price_atoms = 0;
  int64_t price_height = 0;
  int64_t current_height = 0;
};

// A reveal as it went out, with the price it paid for the name.
struct TavidRevealSent {
  std::string txid;
  uint64_t price_atoms = 0;
  int64_t price_height = 0;
  std::string name;
};

// A reveal begun: the ticket's name, and the reveal signed earlier when it was sent again.
struct TavidRevealStart {
  std::string name;
  std::optional<TavidRevealSent> resent;
};

// The open profile a payment started on, lent to the wallet for each of its reads and writes:
// runs `step` with the profile under its owner's lock and answers true, or answers false with
// `step` not run when the profile was locked or switched meanwhile. The wallet never asks for it
// across a gateway request. Implemented by the desktop over its state; any thread.
class PaymentProfile {
 public:
  virtual ~PaymentProfile() = default;
  virtual bool with_profile(const std::function<void(Profile&)>& step) = 0;
};

class Wallet {
 public:
  virtual ~Wallet() = default;

  // The payment account on the profile's store: its seed (derived and stored on first use;
  // NoPaymentSeed in the wallet-less room, without an identity seed to derive it from, or when
  // the store fails) and the address of receive index 0 for the network label (NoPaymentSeed,
  // UnknownNetwork or KeyDerivation).
  virtual base::Result<PaymentSeed, Error> payment_seed(Profile& profile) = 0;
  virtual base::Result<std::string, Error> payment_receive_address(
      Profile& profile, std::string_view network_label) = 0;

  // The first payment link in `text`, read for the network of the profile's label ("mainnet" the
  // main network, "devnet" and "regtest" the regression-test network, any other label in any
  // letter case the test network): NoPaymentLink when there is none, PaymentLinkUnreadable with
  // the link's refusal when it does not read.
  virtual base::Result<PaymentLinkRead, Error> read_payment_link(
      std::string_view text, std::string_view network_label) = 0;
  // The overview's two sides of the account of `seed` on the labelled network (mainnet, testnet,
  // devnet or regtest in any letter case, else UnknownNetwork; KeyDerivation when the address
  // cannot be derived), with the balance read or, when it was not, `balance_error`.
  virtual base::Result<WalletSides, Error> wallet_sides(const PaymentSeed& seed,
                                                        std::string_view network_label,
                                                        std::optional<uint64_t> balance,
                                                        std::string_view balance_error) = 0;

  // The account's balance with the gateway that gave it, asking `bases` in order while they are
  // unavailable (GatewayRead when none answers).
  virtual base::Result<std::pair<uint64_t, std::string>, Error> balance_with_failover(
      const PaymentSeed& seed, std::span<const std::string> bases, const TransportConfig& transport,
      std::string_view network_label, std::stop_token stop = {}) = 0;

  // One page (`limit` rows, 200 when not given, held within 1 to 200) of the history of the
  // scripts the account's coins at the primary gateway `primary_gateway` are paid to, checked and
  // counted. NoGateway for a blank gateway; an account whose coins say nothing to spend is
  // answered unmeasured with the read's words; PaymentRead when the coins cannot be read,
  // GatewayRead when the page cannot (both in the core's words).
  virtual base::Result<PaymentHistoryAudit, Error> audit_payment_history(
      const PaymentSeed& seed, std::string_view primary_gateway, std::string_view network_label,
      const TransportConfig& transport, std::optional<uint32_t> limit,
      std::stop_token stop = {}) = 0;

  // The relay income of the payout `address` from the first of `gateways` that answers
  // (`limit` payouts, 50 when not given, held within 1 to 200). NoGateway without gateways,
  // NoReceiveAddress for a blank address, GatewayRead with the failover's words.
  virtual base::Result<WalletIncomeRead, Error> wallet_income(std::span<const std::string> gateways,
                                                              const TransportConfig& transport,
                                                              std::string_view address,
                                                              std::optional<uint32_t> limit,
                                                              std::stop_token stop = {}) = 0;

  // The payments of every journal that may still be without a clear answer (the wallet's, the
  // registrations', the TavID tickets', the relay stakes' and the identity rotation's) rechecked
  // with their gateways for `network_label`, what that settles written to their journals, and the
  // coins ("txid:vout", lower case) that those still open spend. A gateway that cannot be read
  // leaves its payments open; Locked when the profile went meanwhile, Store when a journal does
  // not read or a settlement cannot be written: nothing then says which coins are free.
  virtual base::Result<std::set<std::string>, Error> recheck_open_payments(
      PaymentProfile& profile, const PaymentSeed& seed, std::string_view network_label,
      const TransportConfig& transport) = 0;
  // Pays `order` from the account through the profile's primary gateway: the open payments
  // rechecked first and the coins of those still open left unspent, the transfer signed and
  // journalled before it is broadcast, then settled in the journal by the gateway's answer (a
  // settlement that cannot be written leaves it "signed", the answer reported all the same). The
  // gateway's transaction id when sent. Before anything is read: BadRecipient, for a recipient
  // that is no P2WPKH address of `network_label`'s network. Before anything is broadcast: Locked,
  // NoPaymentSeed, NoGateway, Store, GatewayRead (the coins), Unbuildable (the transfer, with the
  // count of coins held back); after: BroadcastRefused, or Unanswered for an answer that says
  // nothing of whether the payment went out (never worded as a refusal, so it is not paid a second
  // time).
  virtual base::Result<std::string, Error> pay(PaymentProfile& profile, const PaymentOrder& order,
                                               std::string_view network_label,
                                               const TransportConfig& transport) = 0;

  // A TavID name's claim, paid as `pay` pays: the commit publishes only a commitment to the
  // name, the owner key (the account's key 0) and a secret nonce, kept in the name's commit
  // ticket before it is broadcast (the nonce's only copy). A commit of the name signed earlier
  // and never answered sent or refused is sent again as it was signed, never signed anew; one
  // refused is signed anew. Locked, NoPaymentSeed, NoGateway, Store, GatewayRead, Unbuildable
  // and TicketNotKept before anything is broadcast; BroadcastRefused or Unanswered after.
  virtual base::Result<TavidCommitSent, Error> commit_tavid_name(
      PaymentProfile& profile, std::string_view name, std::string_view network_label,
      const TransportConfig& transport) = 0;
  // The reveal of the ticket kept for `commitment_hex` exactly as given, in two steps around the
  // price, which the caller asks of the gateways: first the ticket read (NoTicket,
  // GarbledTicket, then NoPaymentSeed, NoGateway, GarbledNonce) and a reveal signed earlier for
  // the network and still without a clear answer sent again, at the price it was signed for (a
  // refused one leaves nothing resent; Unanswered while it stays so); then, priced, the reveal
  // paid: the open payments rechecked, the commit proven mined by the account's history
  // (CommitUnmined), the reveal built (Unbuildable) and checked to prove the ticket's own
  // commitment (RevealMismatch), kept in the ticket (TicketNotKept) and broadcast.
  virtual base::Result<TavidRevealStart, Error> begin_tavid_reveal(
      PaymentProfile& profile, std::string_view commitment_hex, std::string_view network_label,
      const TransportConfig& transport) = 0;
  virtual base::Result<TavidRevealSent, Error> reveal_tavid_name(
      PaymentProfile& profile, std::string_view commitment_hex, const TavidRevealPrice& price,
      std::string_view network_label, const TransportConfig& transport) = 0;

  // Posted to the profile's running worker, each through the way the profile's requests go
  // under `onion_proxy` (Relays::request_transport): the payment account's balance and one page
  // of its history read from the payment gateway `gateway` for the `network` label, and the
  // relay operator's stake and deregistration payments tried on the gateways in order. The
  // outcomes arrive as events; a worker that has gone drops them.
  virtual void payment_balance(Profile& profile, Worker& worker,
                               const std::optional<OnionProxy>& onion_proxy, std::string network,
                               std::string gateway) = 0;
  virtual void payment_history(Profile& profile, Worker& worker,
                               const std::optional<OnionProxy>& onion_proxy, std::string network,
                               std::string gateway) = 0;
  virtual void relay_stake(Profile& profile, Worker& worker,
                           const std::optional<OnionProxy>& onion_proxy, std::string network,
                           std::vector<std::string> gateways) = 0;
  virtual void relay_dereg(Profile& profile, Worker& worker,
                           const std::optional<OnionProxy>& onion_proxy, std::string network,
                           std::vector<std::string> gateways) = 0;
};

}  // namespace messenger_app::face
