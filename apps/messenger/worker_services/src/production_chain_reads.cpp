// The worker's chain reads in the program: relay lists, registrations, balances and histories
// over the pinned gateway and payment clients.
#include <algorithm>
#include <functional>

#include "messenger_app/first_contact/gateway_pins.h"
#include "messenger_app/registration/commitment_resolution.h"
#include "messenger_app/registration/gateway_failover.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/registration/payment_history.h"
#include "messenger_app/worker/production_account_services.h"

namespace messenger_app::runtime {

namespace {

namespace gw = messenger_gateway_client;
using TransportConfig = messenger_relay_client::TransportConfig;

// Nothing is kept between calls: each method works from the gateway, transport and database it is
// handed, and reports failure as text that the caller can show or log.
class GatewayChainReads final : public ChainReadService {
 public:
  ChainRead<registration::CommitmentResolution> resolve_by_commitment(
      std::string_view gateway, const TransportConfig& transport, std::string_view commitment,
      std::stop_token stop) override {
    // The factory borrows `transport` by reference, so it may be used only while this call runs; a
    // copy of it kept longer would dangle.
    auto client_for = [&transport](std::string_view base) {
      return first_contact::gateway_client(base, transport);
    };
    auto resolved = registration::resolve_by_commitment(client_for, gateway, commitment, stop);
    // "cancelled" is the one failure this read reports; whatever else the resolution found out
    // travels inside the returned value, so a caller must look there too.
    if (!resolved) return base::fail(std::string("cancelled"));
    return std::move(*resolved);
  }

  ChainRead<Hits> resolve_by_address(std::string_view gateway, const TransportConfig& transport,
                                     std::string_view address, std::stop_token stop) override {
    auto client = first_contact::gateway_client(gateway, transport);
    // A client that cannot be built ends the read before anything is asked of the gateway, and its
    // text is the error's debug form; a failed lookup below gets the worded refusal instead.
    if (!client) return base::fail(gw::debug(client.error()));
    auto hits = client->resolve_by_address(address, stop);
    if (!hits) return base::fail(registration::gateway_refusal_ru(hits.error()));
    return std::move(hits).value();
  }

  ChainRead<uint64_t> payment_balance_sats(messenger_store::EncryptedDb& db,
                                           std::string_view gateway,
                                           const TransportConfig& transport,
                                           std::string_view network,
                                           std::stop_token stop) override {
    return registration::payment_balance_sats(db, gateway, transport, network, stop);
  }

  ChainRead<Hits> registration_history(messenger_store::EncryptedDb& db, std::string_view gateway,
                                       const TransportConfig& transport, std::string_view network,
                                       std::stop_token stop) override {
    // Without a receive address for this network the method returns here and the gateway is not
    // asked.
    std::string address = TRY(registration::payment_receive_address(db, network));
    Hits hits = TRY(resolve_by_address(gateway, transport, address, stop));
    // Highest block first. The sort is stable, so hits of equal height keep the order the gateway
    // gave: heights 100, 300, 100 become 300, then the two 100s as they came.
    std::ranges::stable_sort(hits, std::greater{}, &gw::RegistrationHit::height);
    return hits;
  }

  ChainRead<messenger_onchain_pay::client::HistoryPage> payment_history(
      messenger_store::EncryptedDb& db, std::string_view gateway, const TransportConfig& transport,
      std::string_view network, uint32_t page_size, std::stop_token stop) override {
    // Only the url is set; the other fields keep the defaults of GatewayConfig.
    registration::GatewayConfig config;
    config.url = std::string(gateway);
    return registration::payment_history(db, network, config, transport, page_size, 0, stop);
  }

  ChainRead<gw::RelayList> network_relays(std::string_view gateway,
                                          const TransportConfig& transport,
                                          std::stop_token stop) override {
    auto read = registration::worker_relay_list_read(gateway, transport, stop);
    // The outcome is a variant: a list is moved out as the value and a Failed gives up its text.
    // Whatever remains falls through to "cancelled", so a new alternative would be reported that
    // way too unless it is tested here.
    if (auto* list = std::get_if<gw::RelayList>(&read)) return std::move(*list);
    if (auto* failed = std::get_if<registration::relay_list_reads::Failed>(&read))
      return base::fail(std::move(failed->text));
    return base::fail(std::string("cancelled"));
  }
};

}  // namespace

std::shared_ptr<ChainReadService> gateway_chain_reads() {
  return std::make_shared<GatewayChainReads>();
}

}  // namespace messenger_app::runtime
