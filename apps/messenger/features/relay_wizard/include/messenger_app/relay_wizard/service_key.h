// The address of the operator's relay service key: a P2WPKH address of the profile's network
// that the relay server prints and to which the operator sends coins to top the key up. Kept
// trimmed in the profile store and checked against the network on every read. Functions on
// the caller's store handle (its lock guards it); its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "messenger_store/encrypted_db.h"

namespace messenger_app::relay_wizard {

inline constexpr std::string_view kRelayServiceAddressKey = "relay_service_address_v1";

struct ServiceKeyTopUp {
  std::string address;   // trimmed
  std::string key_hash;  // the 20-byte witness program, 40 lower-case hex digits
  bool operator==(const ServiceKeyTopUp&) const = default;
};

// The address with its key hash when it is a P2WPKH address of the labelled network; else the
// unknown-network text or the not-P2WPKH text naming the label.
base::Result<ServiceKeyTopUp, std::string> service_key_top_up(std::string_view address,
                                                              std::string_view network_label);
// service_key_top_up, then the trimmed address stored in place of any earlier one (a store
// failure's debug text).
base::Result<ServiceKeyTopUp, std::string> bind_service_address(messenger_store::EncryptedDb& db,
                                                                std::string_view address,
                                                                std::string_view network_label);
// The stored address when it still is one of the labelled network; every problem reads as none.
std::optional<ServiceKeyTopUp> saved_service_key(messenger_store::EncryptedDb& db,
                                                 std::string_view network_label);

}  // namespace messenger_app::relay_wizard
