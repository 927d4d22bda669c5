// What the wizard's tests share: a stand-in gateway on 127.0.0.1 that serves both the chain
// routes (chain check, network parameters, relay list) and the payment routes (unspent outputs,
// broadcast, package submission) at one base, as the wizard expects of a profile's gateway; the
// answers of a route may be a sequence (one per request, the last repeated). It speaks HTTP for
// real, so the wizard runs its real clients. Also the texts of the gateway answers. The route
// table is guarded by its own mutex; answers are written on the server's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messenger_relay_client/testing/fake_relay.h"
#include "messenger_relay_client/transport_config.h"

namespace messenger_app::relay_wizard::testing {

using messenger_relay_client::testing::FakeAnswer;
using messenger_relay_client::testing::SeenRequest;

inline const messenger_relay_client::TransportConfig kGatewayTransport{.timeout_secs = 3};
inline const std::string kNoGatewayHere = "http://127.0.0.1:1";

class OperatorGateway {
 public:
  // A gateway of the test process's accepted chain.
  OperatorGateway();

  void answer(const std::string& path, FakeAnswer answer);
  void answer_json(const std::string& path, std::string body);
  void answers(const std::string& path, std::vector<FakeAnswer> sequence);

  std::string base() const { return relay_.base(); }
  std::vector<SeenRequest> requests_to(const std::string& path) const;
  size_t request_count() const;
  std::vector<std::string> paths() const;
  void stop_at_request(size_t n, std::function<void()> raise_stop);

 private:
  FakeAnswer route(const SeenRequest& request);

  std::mutex mutex_;
  std::map<std::string, std::vector<FakeAnswer>> routes_;  // guarded by mutex_
  std::map<std::string, size_t> served_;                   // guarded by mutex_
  messenger_relay_client::testing::FakeRelay relay_;
};

// "/network/params" of a gateway at `tip`, with the stake and epoch length when given.
std::string params_body(int64_t tip, std::optional<int64_t> epoch, std::optional<uint64_t> stake,
                        std::optional<uint64_t> unlock_delay = 1440);

// The relay id that the operator profile's binding code names.
inline const std::string kBoundRelayId = std::string(62, 'a') + "0b";

struct ListedRelay {
  std::string payout_address;
  std::string relay_id = kBoundRelayId;
  std::string status = "active";
  std::optional<std::string> stake_txid;
  uint32_t stake_vout = 0;
  uint64_t stake_sat = 0;
};

std::string relays_body(const std::vector<ListedRelay>& relays);

struct ListedUtxo {
  std::string txid;
  uint32_t vout = 0;
  std::string script_hex;
  uint64_t value = 0;
  int64_t confirmations = 6;
  bool coinbase = false;
};

std::string utxos_body(const std::vector<ListedUtxo>& utxos);

}  // namespace messenger_app::relay_wizard::testing
