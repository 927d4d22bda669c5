// The core's own wallet (the payment account, its balance and history, the journals of its
// payments, the coins they hold): each operation is the core's function of the same name.
#include "families.h"
#include "messenger_app/registration/registration_text.h"

namespace messenger_app::face {
namespace {

namespace client = messenger_onchain_pay::client;
using messenger_relay_client::TransportConfig;
using messenger_store::EncryptedDb;

class CoreWallet final : public Wallet {
 public:
  base::Result<PaymentSeed, std::string> payment_seed(Profile& profile) override {
    return registration::payment_seed(db_of(profile));
  }
  base::Result<std::string, std::string> payment_receive_address(
      Profile& profile, std::string_view network_label) override {
    return registration::payment_receive_address(db_of(profile), network_label);
  }

  base::Result<client::PayClient, client::ClientError> pay_client(
      std::string_view base, const TransportConfig& transport) override {
    return registration::pay_client_door(base, transport);
  }
  base::Result<CollectedUtxos, std::string> collect_utxos(const PaymentSeed& seed,
                                                          std::string_view base,
                                                          const TransportConfig& transport,
                                                          std::string_view network_label,
                                                          std::stop_token stop) override {
    return registration::collect_payment_utxos_with_seed(seed, base, transport, network_label,
                                                         stop);
  }
  base::Result<CollectedUtxos, PayReadError> collect_utxos_typed(const PaymentSeed& seed,
                                                                 std::string_view base,
                                                                 const TransportConfig& transport,
                                                                 std::string_view network_label,
                                                                 std::stop_token stop) override {
    return registration::collect_payment_utxos_typed(seed, base, transport, network_label, stop);
  }
  base::Result<std::pair<uint64_t, std::string>, std::string> balance_with_failover(
      const PaymentSeed& seed, std::span<const std::string> bases, const TransportConfig& transport,
      std::string_view network_label, std::stop_token stop) override {
    return registration::payment_balance_sats_with_seed_failover(seed, bases, transport,
                                                                 network_label, stop);
  }
  base::Result<GatewayView, std::string> gateway_view(std::string_view base,
                                                      const PaymentSeed& seed,
                                                      std::string_view network_label,
                                                      const TransportConfig& transport) override {
    auto network = TRY(registration::pay_network(network_label));
    std::vector<std::string> scripts;
    for (const auto& address : TRY(registration::watched_addresses(seed.view(), network)))
      scripts.push_back(registration::hex(address.script));
    auto door = registration::pay_client_door(base, transport);
    if (!door) return base::fail(client::debug(door.error()));
    auto pay = std::move(door).value().expect_network(std::string(network_label));
    return wallet::read_gateway_view(pay, scripts);
  }

  base::Result<void, std::string> record_signed_send(Profile& profile, const SendRecord& record,
                                                     std::string_view prefix) override {
    return wallet::record_signed_send(db_of(profile), record, prefix);
  }
  base::Result<void, std::string> settle_send(Profile& profile, std::string_view txid,
                                              std::string_view state, std::string_view gateway_txid,
                                              std::string_view outcome,
                                              std::string_view prefix) override {
    return wallet::settle_send(db_of(profile), txid, state, gateway_txid, outcome, prefix);
  }
  base::Result<std::vector<SendRecord>, std::string> journalled_sends(
      Profile& profile, std::string_view prefix) override {
    return wallet::journalled_sends(db_of(profile), prefix);
  }

  base::Result<std::vector<OpenPayment>, std::string> open_payments(Profile& profile) override {
    return wallet::open_payments(db_of(profile));
  }
  base::Result<void, std::string> settle_rechecked(Profile& profile, const OpenPayment& payment,
                                                   std::string_view next) override {
    return wallet::settle_rechecked(db_of(profile), payment, next);
  }
  base::Result<std::set<std::string>, std::string> coins_held(Profile& profile,
                                                              std::string_view own_txid) override {
    return wallet::coins_held_in_profile(db_of(profile), own_txid);
  }

  base::Result<std::vector<TavidTicketRecord>, std::string> tavid_tickets(
      Profile& profile) override {
    return wallet::tavid_tickets(db_of(profile));
  }
  base::Result<void, std::string> put_tavid_ticket(Profile& profile,
                                                   const TavidTicketRecord& ticket) override {
    return wallet::put_tavid_ticket(db_of(profile), ticket);
  }
  base::Result<void, std::string> settle_tavid_ticket(Profile& profile,
                                                      std::string_view commitment_hex,
                                                      TicketPart part, std::string_view state,
                                                      std::string_view outcome) override {
    return wallet::settle_tavid_ticket(db_of(profile), commitment_hex, part, state, outcome);
  }
  base::Result<void, std::string> record_tavid_reveal(Profile& profile,
                                                      std::string_view commitment_hex,
                                                      const TavidRevealPayment& reveal) override {
    return wallet::record_tavid_reveal(db_of(profile), commitment_hex, reveal);
  }

  void payment_balance(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    core_worker(worker).payment_balance(transport, std::move(network), std::move(gateway));
  }
  void payment_history(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                       std::string network, std::string gateway) override {
    core_worker(worker).payment_history(transport, std::move(network), std::move(gateway));
  }
  void relay_stake(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                   std::string network, std::vector<std::string> gateways) override {
    core_worker(worker).relay_stake(transport, std::move(network), std::move(gateways));
  }
  void relay_dereg(Worker& worker, const messenger_relay_client::TransportConfig& transport,
                   std::string network, std::vector<std::string> gateways) override {
    core_worker(worker).relay_dereg(transport, std::move(network), std::move(gateways));
  }
};

}  // namespace

Wallet& core_wallet() {
  static CoreWallet family;
  return family;
}

}  // namespace messenger_app::face
