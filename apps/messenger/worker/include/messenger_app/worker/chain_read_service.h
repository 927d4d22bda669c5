// The chain and payment-gateway reads of the worker's registration and account jobs: resolving
// a registration by commitment or by address, the payment account's balance and histories, and
// the chain's relay list from one gateway. Implemented over the gateway and payment clients in
// the program (gateway_chain_reads.h) and scripted in tests. Called on the worker thread only;
// every read takes the running race's stop token.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messenger_relay_client/transport_config.h"

// The values the reads answer are only named here; a caller or an implementation includes
// messenger_app/registration/commitment_hits.h, messenger_gateway_client/registration_lookup.h,
// messenger_gateway_client/network_records.h and messenger_onchain_pay/client/history_check.h
// for the ones it uses.
namespace messenger_store {
class EncryptedDb;
}
namespace messenger_gateway_client {
struct RegistrationHit;
struct RelayList;
}  // namespace messenger_gateway_client
namespace messenger_onchain_pay::client {
struct HistoryPage;
}
namespace messenger_app::registration {
struct CommitmentResolution;
}

namespace messenger_app::runtime {

template <class T>
using ChainRead = base::Result<T, std::string>;

class ChainReadService {
 public:
  using TransportConfig = messenger_relay_client::TransportConfig;
  using Hits = std::vector<messenger_gateway_client::RegistrationHit>;

  virtual ~ChainReadService() = default;

  // The commitment's hits and the first of them proven on the chain.
  virtual ChainRead<registration::CommitmentResolution> resolve_by_commitment(
      std::string_view gateway, const TransportConfig& transport, std::string_view commitment,
      std::stop_token stop) = 0;
  // The registrations made from a payment address, as the gateway lists them.
  virtual ChainRead<Hits> resolve_by_address(std::string_view gateway,
                                             const TransportConfig& transport,
                                             std::string_view address, std::stop_token stop) = 0;

  // The payment account's spendable atoms; an account without outputs has 0.
  virtual ChainRead<uint64_t> payment_balance_sats(messenger_store::EncryptedDb& db,
                                                   std::string_view gateway,
                                                   const TransportConfig& transport,
                                                   std::string_view network,
                                                   std::stop_token stop) = 0;
  // The registrations of the payment account's receive address, highest block first.
  virtual ChainRead<Hits> registration_history(messenger_store::EncryptedDb& db,
                                               std::string_view gateway,
                                               const TransportConfig& transport,
                                               std::string_view network, std::stop_token stop) = 0;
  // The first page of the payment account's history, checked row by row.
  virtual ChainRead<messenger_onchain_pay::client::HistoryPage> payment_history(
      messenger_store::EncryptedDb& db, std::string_view gateway, const TransportConfig& transport,
      std::string_view network, uint32_t page_size, std::stop_token stop) = 0;
  // The chain's relay list as this one gateway serves it.
  virtual ChainRead<messenger_gateway_client::RelayList> network_relays(
      std::string_view gateway, const TransportConfig& transport, std::stop_token stop) = 0;
};

}  // namespace messenger_app::runtime
