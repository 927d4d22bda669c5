// The steps of the on-chain registration that the worker's registration, rotation and
// confirmation code calls: proving a broadcast transaction through its door, the revocation
// guard, the live price, preparing, publishing and paying a layer, and sending a rotation's
// records (it also prepares the open layer of a rotation). The program binds the registration
// subsystem behind it; tests script it. Called on the worker thread only, one call at a time;
// every network call takes the running race's stop token.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "messenger_app/registration/rotation_prepare.h"
#include "messenger_app/registration/rotation_send.h"
#include "messenger_app/worker/pending_confirm.h"
#include "messenger_relay_client/transport_config.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::runtime {

namespace confirm_checks {
struct Confirmed {
  uint64_t height = 0;
  bool operator==(const Confirmed&) const = default;
};
struct Unconfirmed {
  std::string text;
  bool retryable = false;  // worth asking again later
  bool operator==(const Unconfirmed&) const = default;
};
}  // namespace confirm_checks
using ConfirmCheck = std::variant<confirm_checks::Confirmed, confirm_checks::Unconfirmed>;

using TextResult = base::Result<std::string, std::string>;

class RegistrationService : public registration::OpenLayerPreparer {
 public:
  using TransportConfig = messenger_relay_client::TransportConfig;

  // The door's check of `txid`: Failover and Transparent prove the registration layer's
  // inclusion against the proven headers; Shielded confirms the shielded payment, its
  // inclusion and its memo, and advances the registration.
  virtual ConfirmCheck confirm_registration(messenger_store::EncryptedDb& db,
                                            const ConfirmDoor& door,
                                            const TransportConfig& transport, bool private_layer,
                                            std::string_view txid, std::stop_token stop) = 0;

  // A refusal text when the rotation number the next rotation would use has been revoked on
  // the chain.
  virtual std::optional<std::string> refuse_a_revoked_number(messenger_store::EncryptedDb& db,
                                                             std::string_view gateway,
                                                             const TransportConfig& transport,
                                                             std::stop_token stop) = 0;

  // The gateway's price for a non-default compartment (none: the default applies), or a
  // refusal text.
  virtual base::Result<std::optional<uint64_t>, std::string> live_reg_price_atoms(
      std::string_view gateway, const TransportConfig& transport, bool not_default_compartment,
      bool ghost_compartment, std::stop_token stop) = 0;

  virtual base::Result<registration::PreparedHandoff, std::string> prepare_layer_with_price(
      messenger_store::EncryptedDb& db, bool private_layer, std::string_view network,
      std::optional<uint64_t> price_atoms) = 0;

  // The hash (hex) of the published open bundle.
  virtual TextResult publish_open_bundle(messenger_store::EncryptedDb& db, std::string_view relay,
                                         const TransportConfig& transport,
                                         std::stop_token stop) = 0;

  // The hash (hex) of the published request card of the private layer.
  virtual TextResult publish_request_card(messenger_store::EncryptedDb& db, std::string_view relay,
                                          const TransportConfig& transport,
                                          std::stop_token stop) = 0;

  // The transaction id of the paid registration: from the payment account, or (v3) as the
  // shielded payment that carries the memo.
  virtual TextResult pay_and_broadcast(messenger_store::EncryptedDb& db, std::string_view gateway,
                                       const TransportConfig& transport, std::string_view network,
                                       const registration::PreparedHandoff& handoff,
                                       std::stop_token stop) = 0;
  virtual TextResult pay_and_broadcast_v3(messenger_store::EncryptedDb& db,
                                          std::string_view gateway,
                                          const TransportConfig& transport,
                                          std::string_view network, std::string_view memo_hex,
                                          std::stop_token stop) = 0;

  // Pays and broadcasts a rotation's record, journalled; a record sent before is checked with
  // the gateway before it is paid again.
  virtual base::Result<registration::RotationSend, std::string> send_rotation_record(
      messenger_store::EncryptedDb& db, std::string_view gateway, const TransportConfig& transport,
      std::string_view network, const registration::RotationRecord& record,
      std::stop_token stop) = 0;
};

}  // namespace messenger_app::runtime
