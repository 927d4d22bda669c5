/*
 * Validates the relay's service key address, stores it in the profile and reads it back. Binding
 * and reading both go through service_key_top_up, so a saved address is parsed again for the
 * network label given at each read. The key hash is derived each time and only the address text is
 * stored.
 */
#include "messenger_app/relay_wizard/service_key.h"

#include "base/encoding.h"
#include "base/utf8.h"
#include "messenger_app/registration/payment_account.h"
#include "messenger_app/relay_wizard/relay_wizard_error.h"
#include "messenger_onchain_pay/payment_keys.h"
#include "messenger_store/kv.h"

namespace messenger_app::relay_wizard {

base::Result<ServiceKeyTopUp, std::string> service_key_top_up(std::string_view address,
                                                              std::string_view network_label) {
  auto network = registration::parse_pay_network(network_label);
  if (!network) return base::fail(RelayWizardError::bad_network(network_label).text);
  const std::string_view trimmed = base::trim(address);
  auto script = messenger_onchain_pay::address_to_p2wpkh_spk(trimmed, *network);
  if (!script) {
    return base::fail("not a P2WPKH address of network " + std::string(network_label) +
                      ": the relay service key address is the one the relay server prints for "
                      "its service key (register --service-address)");
  }
  // A P2WPKH script is a version byte, a push length byte and the 20-byte key hash. Dropping the
  // first two of its 22 bytes leaves the hash, shown as 40 hex digits.
  const base::ByteView program = base::ByteView(*script).subspan(2);
  return ServiceKeyTopUp{std::string(trimmed), base::to_hex(program)};
}

base::Result<ServiceKeyTopUp, std::string> bind_service_address(messenger_store::EncryptedDb& db,
                                                                std::string_view address,
                                                                std::string_view network_label) {
  // Parsing comes first, so a bad address returns here and the one saved earlier stays in place.
  ServiceKeyTopUp top_up = TRY(service_key_top_up(address, network_label));
  auto stored =
      messenger_store::put_blob(db, kRelayServiceAddressKey, base::as_bytes(top_up.address));
  if (!stored) return base::fail(messenger_store::debug(stored.error()));
  return top_up;
}

std::optional<ServiceKeyTopUp> saved_service_key(messenger_store::EncryptedDb& db,
                                                 std::string_view network_label) {
  auto stored = messenger_store::get_blob(db, kRelayServiceAddressKey);
  // The blob is checked as UTF-8 before it is treated as text. Failures in this function all read
  // as "nothing saved", including an address that does not fit the current network label.
  if (!stored || !base::valid_utf8(base::as_text(*stored))) return std::nullopt;
  auto top_up = service_key_top_up(base::as_text(*stored), network_label);
  if (!top_up) return std::nullopt;
  return std::move(top_up).value();
}

}  // namespace messenger_app::relay_wizard
