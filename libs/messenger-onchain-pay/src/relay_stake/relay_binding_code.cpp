/*
 * Reads and writes the relay binding code, a single text made of a fixed prefix, the relay's
 * public key, its endpoint and a short hash of that endpoint, parted by '#'. parse checks the
 * fields from left to right and recomputes the hash to catch an endpoint that was changed; to_text
 * writes the same shape back.
 */
#include "messenger_onchain_pay/relay_stake/relay_binding_code.h"

#include <algorithm>
#include <vector>

#include "base/encoding.h"
#include "base/utf8.h"
#include "segwit_tx/hash.h"

namespace messenger_onchain_pay::relay_stake {
namespace {

RelayTxError malformed(std::string detail) {
  return relay_tx_error::BindingCode{std::move(detail)};
}

// An odd digit count fails here as well: 63 digits are reported as "not hex", while 62 pass and
// are then refused for their length by from_hex_fixed.
bool hex_digits(std::string_view text) {
  return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Keeps empty parts, so "a##b" gives "a", "" and "b". The parts are views and must not outlive the
// text.
std::vector<std::string_view> split_at_hash(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t at; (at = text.find('#')) != std::string_view::npos; text.remove_prefix(at + 1))
    parts.push_back(text.substr(0, at));
  parts.push_back(text);
  return parts;
}

}  // namespace

std::array<uint8_t, 8> endpoint_sha256_prefix(base::ByteView endpoint) {
  const auto digest = segwit_tx::sha256(endpoint);
  std::array<uint8_t, 8> prefix{};
  std::copy_n(digest.begin(), prefix.size(), prefix.begin());
  return prefix;
}

base::Result<RelayBindingCode, RelayTxError> RelayBindingCode::parse(std::string_view text) {
  text = base::trim(text);
  if (!text.starts_with(kBindingCodePrefix))
    return base::fail(malformed("missing 'tavrin-relay:' prefix"));
  const auto parts = split_at_hash(text.substr(kBindingCodePrefix.size()));
  // An endpoint that contains '#' gives a fourth part and is refused here.
  if (parts.size() != 3) return base::fail(malformed("expected <pubkey>#<endpoint>#<ephash>"));
  const auto [key_text, endpoint, hash_text] = std::array{parts[0], parts[1], parts[2]};

  if (!hex_digits(key_text)) return base::fail(malformed("relay pubkey is not hex"));
  auto key = base::from_hex_fixed<32>(key_text);
  if (!key) return base::fail(malformed("relay pubkey must be 32 bytes"));
  if (endpoint.empty()) return base::fail(malformed("empty endpoint"));
  if (!hex_digits(hash_text)) return base::fail(malformed("endpoint hash is not hex"));
  auto hash = base::from_hex_fixed<8>(hash_text);
  if (!hash) return base::fail(malformed("endpoint hash must be 8 bytes (16 hex)"));
  if (*hash != endpoint_sha256_prefix(base::as_bytes(endpoint)))
    return base::fail(
        malformed("endpoint hash does not match the endpoint (corrupted or forged code)"));
  // The endpoint is copied because the parts still point into the caller's text.
  return RelayBindingCode{*key, std::string(endpoint), *hash};
}

// Writes the stored hash without recomputing it, so it must already match the endpoint for parse
// to accept the result.
std::string RelayBindingCode::to_text() const {
  return std::string(kBindingCodePrefix) + base::to_hex(relay_pubkey) + "#" + endpoint + "#" +
         base::to_hex(endpoint_hash);
}

}  // namespace messenger_onchain_pay::relay_stake
