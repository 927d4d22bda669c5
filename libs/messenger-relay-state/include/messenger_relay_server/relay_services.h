// What the routes need beyond the store, handed in by start-up: the blind-token issuer, the
// bound listen address, the relay's keys, and the seams of the subsystems that check device
// lists, ask the chain gateway, build descriptors and mirror the relay list. Set once before
// serving and read-only afterwards; any thread. An absent seam makes its routes refuse.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "messenger_relay_server/replica_roster.h"
#include "messenger_relay_store/relay_store.h"
#include "messenger_tokens/issuer.h"

namespace messenger_relay_server {

// The relay's keys in the store; each call runs under the store lock its caller holds and gives
// nothing while the store cannot give or keep the key.
struct RelayKeySource {
  std::function<std::optional<core_crypto::signatures::KeyPair>(messenger_relay_store::RelayStore&)>
      identity;
  std::function<std::optional<std::array<uint8_t, 32>>(messenger_relay_store::RelayStore&)>
      onion_public;
};

// What an uploaded device list says of itself, once read.
struct DeviceListHead {
  base::Bytes account_pubkey;
  uint64_t version = 0;
  bool verified = false;  // the account's signature and the device rules hold
};

// Reads and checks an uploaded device list; nothing when the body is not a device list.
using DeviceListReader = std::function<std::optional<DeviceListHead>(std::string_view body)>;

// The on-chain registration record a transaction carries.
struct OnchainRegistration {
  uint8_t kind = 0;                      // 1 and 2 register, 3 is a tombstone
  std::array<uint8_t, 32> commitment{};  // of a registration record
};

// Why a registration could not be proved: the gateway could not be asked (502), the
// transaction is no registration on chain (401), it waits in the mempool (503).
enum class ProofFault { Unavailable, NotConfirmed, NotInBlock };

struct RegistrationHit {
  std::string txid;
  std::string kind;
};

// One chain gateway, asked over the network; calls block and run on the token route's pool.
class TokenGateway {
 public:
  virtual ~TokenGateway() = default;
  // The inclusion proof of `txid` and the registration record it carries.
  virtual base::Result<OnchainRegistration, ProofFault> prove_registration(
      std::string_view txid) const = 0;
  // The gateway's index entries for the commitment (lower-case hex); nothing on any failure.
  virtual std::optional<std::vector<RegistrationHit>> lookup_commitment(
      std::string_view commitment_hex) const = 0;
};

// Why no gateway client could be built for the configured URL.
enum class GatewayOpenFault { PinUnparsable, NotPinned, Unavailable };

// Builds the gateway client for a URL with the pins of the environment.
using GatewayConnector =
    std::function<base::Result<std::unique_ptr<TokenGateway>, GatewayOpenFault>(
        std::string_view url)>;

// The relay's signed descriptors as JSON texts, built under the store lock.
class DescriptorSource {
 public:
  virtual ~DescriptorSource() = default;
  // The relay's own descriptor anchored on chain, nothing when none is held.
  virtual std::optional<std::string> anchored(
      messenger_relay_store::RelayStore& store,
      const core_crypto::signatures::KeyPair& key) const = 0;
  // The relay's latest signed descriptor, or the text of why none could be made.
  virtual base::Result<std::string, std::string> latest(
      messenger_relay_store::RelayStore& store,
      const core_crypto::signatures::KeyPair& key) const = 0;
  // The descriptors this relay publishes: `own` first when given, then admitted peers'.
  virtual std::vector<std::string> published(std::optional<std::string> own,
                                             messenger_relay_store::RelayStore& store,
                                             std::optional<uint32_t> tip) const = 0;
};

// The mirror's verdict on the held relay list.
struct RelayListDecision {
  enum class Refusal { WindowClosed, NoList, Expired, NotYetValid, Unreadable, NoEndpoints };
  std::optional<std::string> list;   // the signed list bytes as received, when servable
  std::optional<std::string> state;  // "x-tavrin-relay-list-state" of a served list
  Refusal refusal = Refusal::NoList;
  std::string reason;  // the refusal's text
};

// Decides, under the store lock, whether the held relay list may be served at `now` with the
// chain's list window end and tip height.
using RelayListSource = std::function<RelayListDecision(
    messenger_relay_store::RelayStore& store, uint64_t now, std::optional<int64_t> window_until,
    std::optional<uint64_t> tip)>;

struct RelayServices {
  std::shared_ptr<const messenger_tokens::Issuer> issuer;  // none: not configured
  // The address the main listener is bound to; empty until known.
  std::string listen_addr;
  RelayKeySource keys;
  DeviceListReader device_lists;
  GatewayConnector gateway;
  std::shared_ptr<const DescriptorSource> descriptors;
  RelayListSource relay_list;
  ReplicaRoster replicas;  // whom copies go to and come from
};

}  // namespace messenger_relay_server
