/*
 * Parses 32-byte hashes from hex text after trimming it, either as written or from display order
 * through rev32, with an empty optional as the failure.
 */
#include "messenger_app/first_contact/chain_hex.h"

#include "base/utf8.h"
#include "messenger_gateway_client/wire_hex.h"

namespace messenger_app::first_contact {

std::optional<Hash32> hex32_internal(std::string_view text) {
  return messenger_gateway_client::fixed_hex<32>(base::trim(text));
}

std::optional<Hash32> genesis_internal_from_display(std::string_view text) {
  return messenger_gateway_client::rev32(base::trim(text));
}

}  // namespace messenger_app::first_contact
