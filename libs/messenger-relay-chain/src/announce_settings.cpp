/*
 * Builds the announcer's settings from environment variables and turns them, with the relay's key,
 * into the unsigned descriptor content. Optional values that are missing or do not parse fall back
 * to a default or to "not set" without an error. The validity height may stay 0 after reading, and
 * at_tip later replaces that 0 with a height derived from the chain tip. The file also renders
 * announce errors in two forms, a sentence for operators and a structured debug text.
 */
#include "messenger_relay_server/announce_settings.h"

#include <algorithm>

#include "base/debug_text.h"
#include "base/encoding.h"
#include "messenger_relay_server/env.h"

namespace messenger_relay_server::announce {

namespace {

using Kind = AnnounceError::Kind;

// An unusable value counts as unset, which issuance_from_env turns into 0, the mark for "derive
// from the tip". The UINT32_MAX bound is what the narrowing cast relies on.
std::optional<uint32_t> explicit_valid_until() {
  auto text = env_text("TAVRIN_RELAY_DESCRIPTOR_VALID_UNTIL_HEIGHT");
  if (!text) return std::nullopt;
  auto value = parse_decimal(*text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// Needs exactly 64 hex digits after trimming, that is 32 bytes; a value of another length or with
// other characters is dropped as if unset.
std::optional<messenger_registration::descriptor::Hash32> next_spki_pin() {
  auto text = env_text("TAVRIN_RELAY_TLS_SPKI_NEXT");
  if (!text) return std::nullopt;
  auto digits = trim(*text);
  if (digits.size() != 64) return std::nullopt;
  auto pin = base::from_hex_fixed<32>(digits);
  if (!pin) return std::nullopt;
  return *pin;
}

// Zero is refused like unparsable text, so a configured interval is at least one second.
uint64_t interval_from_env() {
  auto text = env_text("TAVRIN_RELAY_ANNOUNCE_INTERVAL_SECS");
  if (!text) return kDefaultIntervalSecs;
  auto value = parse_decimal(*text);
  if (!value || *value == 0) return kDefaultIntervalSecs;
  return *value;
}

// Only the exact texts "true" and "1" switch this on; "yes", for instance, leaves it off.
bool official_from_env() {
  auto text = env_text("TAVRIN_RELAY_OFFICIAL");
  return text && (*text == "true" || *text == "1");
}

}  // namespace

AnnounceSettings AnnounceSettings::at_tip(std::optional<uint32_t> tip, uint32_t floor) const {
  AnnounceSettings resolved = *this;
  // A height set explicitly is kept as it is, even when it lies below floor.
  if (issuance.valid_until_height != 0) return resolved;
  // Without a known tip the result is the floor itself, which may be 0 when no earlier descriptor
  // exists.
  if (!tip) {
    resolved.issuance.valid_until_height = floor;
    return resolved;
  }
  // Rounds the tip down to its period and adds two periods and the margin. With period P, a tip of
  // 2P+5 gives 4P plus the margin, and so does each other tip from 2P to 3P-1. The height is thus
  // stable within a period, which lets choose in announce_seq reuse a descriptor instead of
  // signing a new one for each block. The 64-bit arithmetic avoids a wrap near the 32-bit limit,
  // and the next line clamps the result.
  uint64_t height = (uint64_t(*tip) / kValidityPeriod + 2) * kValidityPeriod + kValidityMargin;
  auto saturated = static_cast<uint32_t>(std::min<uint64_t>(height, UINT32_MAX));
  // The floor is the validity height of descriptors already issued, so a tip that reads lower than
  // before does not shorten the validity.
  resolved.issuance.valid_until_height = std::max(saturated, floor);
  return resolved;
}

// The texts of Rejected, Transport and State are inserted unquoted, so a registry's answer body
// appears as it came; debug_text quotes them. A Sign error without a detail shows "?".
std::string display(const AnnounceError& error) {
  switch (error.kind) {
    case Kind::Disabled:
      return "announcing is disabled (no registry URL configured)";
    case Kind::Rejected:
      return "registry rejected the announcement: HTTP " + std::to_string(error.status) + " " +
             error.text;
    case Kind::NoReachableAddress:
      return "relay declares neither an https nor an onion base";
    case Kind::Sign:
      return "descriptor self-signing refused: " +
             std::string(error.sign ? messenger_registration::descriptor::variant_name(*error.sign)
                                    : "?");
    case Kind::NoIdentity:
      return "relay has no relay_identity_v1 key";
    case Kind::Transport:
      return "registry unreachable: " + error.text;
    case Kind::State:
      return "descriptor state: " + error.text;
  }
  return "announce error";
}

std::string debug_text(const AnnounceError& error) {
  switch (error.kind) {
    case Kind::Disabled:
      return "Disabled";
    case Kind::Rejected: {
      // The delay is printed in milliseconds, so a Retry-After of 30 seconds reads "30000ms".
      std::string retry =
          error.retry_after ? std::to_string(error.retry_after->count()) + "ms" : "None";
      return "Rejected { status: " + std::to_string(error.status) + ", body: " +
             base::debug_quoted(error.text) + ", retry_after: " + retry + " }";
    }
    case Kind::NoReachableAddress:
      return "NoReachableAddress";
    case Kind::Sign:
      return "Sign(" +
             std::string(error.sign ? messenger_registration::descriptor::variant_name(*error.sign)
                                    : "?") +
             ")";
    case Kind::NoIdentity:
      return "NoIdentity";
    case Kind::Transport:
      return "Transport(" + base::debug_quoted(error.text) + ")";
    case Kind::State:
      return "State(" + base::debug_quoted(error.text) + ")";
  }
  return "AnnounceError";
}

DescriptorIssuance issuance_from_env() {
  DescriptorIssuance issuance;
  issuance.valid_until_height = explicit_valid_until().value_or(0);
  issuance.tls_spki_next = next_spki_pin();
  return issuance;
}

// Leaves tls_spki unset: start_announcer fills it in once it knows the declared or presented
// transport key. An unset label or https base becomes an empty string, while the other texts stay
// absent.
AnnounceSettings settings_from_env(uint64_t max_db_bytes) {
  AnnounceSettings settings;
  settings.label = env_nonempty("TAVRIN_RELAY_LABEL").value_or("");
  settings.public_https = env_nonempty("TAVRIN_RELAY_PUBLIC_HTTPS").value_or("");
  settings.public_onion = env_nonempty("TAVRIN_RELAY_PUBLIC_ONION");
  settings.registry_url = env_nonempty("TAVRIN_RELAY_REGISTRY_URL");
  settings.ca_file = env_nonempty("TAVRIN_TLS_CA_FILE");
  settings.operator_id = env_nonempty("TAVRIN_RELAY_OPERATOR_ID");
  settings.provider_id = env_nonempty("TAVRIN_RELAY_PROVIDER_ID");
  settings.geo = env_nonempty("TAVRIN_RELAY_GEO");
  settings.issuance = issuance_from_env();
  settings.max_db_bytes = max_db_bytes;
  settings.interval_secs = interval_from_env();
  settings.official = official_from_env();
  return settings;
}

// The result must depend on the key and settings alone, because choose compares it for equality
// with earlier descriptors; a value that varied between calls would force a new sequence number
// each time.
AnnounceResult<RelayDescriptor> descriptor_content(const core_crypto::signatures::KeyPair& key,
                                                   const AnnounceSettings& settings) {
  // An onion base that is present but empty counts as none, both for reachability and for the
  // onion capability.
  bool has_onion = settings.public_onion && !settings.public_onion->empty();
  if (settings.public_https.empty() && !has_onion) {
    return base::fail(AnnounceError{Kind::NoReachableAddress});
  }
  const auto& public_key = key.public_key_bytes();
  RelayDescriptor d;
  d.relay_pubkey.assign(public_key.begin(), public_key.end());
  d.endpoint.label = settings.label;
  d.endpoint.https = settings.public_https;
  if (has_onion) d.endpoint.onion = settings.public_onion;
  d.endpoint.official = settings.official;
  d.endpoint.operator_id = settings.operator_id;
  d.endpoint.provider_id = settings.provider_id;
  d.endpoint.geo = settings.geo;
  d.endpoint.relay_pubkey = d.relay_pubkey;
  d.endpoint.tls_spki = settings.tls_spki;
  d.capabilities.message = true;
  // The address capabilities follow from the bases, so a relay with only an onion base announces
  // clearnet false and onion true.
  d.capabilities.clearnet = !settings.public_https.empty();
  d.capabilities.onion = has_onion;
  d.protocol_version = kProtocolVersion;
  d.max_db_bytes = settings.max_db_bytes;
  return d;
}

}  // namespace messenger_relay_server::announce
