// The code a relay hands to its operator to bind a stake to it: the relay's public key, its
// endpoint and a short hash of the endpoint that catches a mistyped or altered code. Text form
// "tavrin-relay:<64 hex>#<endpoint>#<16 hex>". Plain value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "messenger_onchain_pay/relay_stake/relay_tx_error.h"

namespace messenger_onchain_pay::relay_stake {

inline constexpr std::string_view kBindingCodePrefix = "tavrin-relay:";

// The first 8 bytes of SHA-256 over the endpoint's bytes.
std::array<uint8_t, 8> endpoint_sha256_prefix(base::ByteView endpoint);

struct RelayBindingCode {
  std::array<uint8_t, 32> relay_pubkey{};
  std::string endpoint;  // exactly as written in the code: not empty, no "#"
  std::array<uint8_t, 8> endpoint_hash{};

  // Surrounding white space is ignored; hex digits in either case. Every fault is BindingCode
  // with a detail that names it.
  static base::Result<RelayBindingCode, RelayTxError> parse(std::string_view text);
  // The text form, hex in lower case.
  std::string to_text() const;

  bool operator==(const RelayBindingCode&) const = default;
};

}  // namespace messenger_onchain_pay::relay_stake
