// What the relay claims about itself in its signed descriptor and how it announces it: the
// settings read from the environment (never failing: a malformed value takes its default), the
// validity height derived from the chain tip, the descriptor content built from the settings
// and the identity key, and the error of every announce operation. Plain values and pure
// functions that read the environment on every call; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "core_crypto/signatures.h"
#include "messenger_registration/descriptor.h"

namespace messenger_relay_server::announce {

using messenger_registration::descriptor::DescriptorIssuance;
using messenger_registration::descriptor::RelayDescriptor;

inline constexpr uint64_t kDefaultIntervalSecs = 600;
// A descriptor stays valid to the end of the roster period after the current one, plus this.
inline constexpr uint32_t kValidityPeriod = 10080;
inline constexpr uint32_t kValidityMargin = 60;
inline constexpr uint32_t kProtocolVersion = 3;

struct AnnounceSettings {
  std::string label;                        // TAVRIN_RELAY_LABEL
  std::string public_https;                 // TAVRIN_RELAY_PUBLIC_HTTPS
  std::optional<std::string> public_onion;  // TAVRIN_RELAY_PUBLIC_ONION
  std::optional<std::string> registry_url;  // TAVRIN_RELAY_REGISTRY_URL; none: announcing is off
  std::optional<std::string> ca_file;       // TAVRIN_TLS_CA_FILE
  std::optional<std::string> operator_id;   // TAVRIN_RELAY_OPERATOR_ID
  std::optional<std::string> provider_id;   // TAVRIN_RELAY_PROVIDER_ID
  std::optional<std::string> geo;           // TAVRIN_RELAY_GEO
  // The DER SubjectPublicKeyInfo of the key the listener presents, set by start-up.
  base::Bytes tls_spki;
  DescriptorIssuance issuance;
  uint64_t max_db_bytes = 0;                    // the configured database size cap
  uint64_t interval_secs = kDefaultIntervalSecs;  // TAVRIN_RELAY_ANNOUNCE_INTERVAL_SECS
  bool official = false;                          // TAVRIN_RELAY_OFFICIAL: "true" or "1"

  // A copy whose validity height is resolved: an explicit one is kept; without a tip it is
  // `floor`; else (tip / 10080 + 2) * 10080 + 60, saturating, and at least `floor`.
  AnnounceSettings at_tip(std::optional<uint32_t> tip, uint32_t floor) const;
  bool operator==(const AnnounceSettings&) const = default;
};

struct AnnounceError {
  enum class Kind : uint8_t {
    Disabled,
    Rejected,  // status, text (the body), retry_after
    NoReachableAddress,
    Sign,  // sign
    NoIdentity,
    Transport,  // text
    State,      // text
  };
  Kind kind;
  uint16_t status = 0;
  std::string text;
  std::optional<std::chrono::milliseconds> retry_after;
  std::optional<messenger_registration::descriptor::DescriptorError> sign;

  static AnnounceError state(std::string text) { return {Kind::State, 0, std::move(text)}; }
  static AnnounceError transport(std::string text) {
    return {Kind::Transport, 0, std::move(text)};
  }
  bool operator==(const AnnounceError&) const = default;
};

std::string display(const AnnounceError& error);
// The kind's name and what it carries, e.g. State("write boundary anchor: Internal").
std::string debug_text(const AnnounceError& error);

template <class T>
using AnnounceResult = base::Result<T, AnnounceError>;

// The issuance of the environment: seq 0, TAVRIN_RELAY_DESCRIPTOR_VALID_UNTIL_HEIGHT (0 when
// unset or unreadable: derived from the tip) and TAVRIN_RELAY_TLS_SPKI_NEXT (64 hex digits).
DescriptorIssuance issuance_from_env();
// Every variable read afresh; tls_spki empty.
AnnounceSettings settings_from_env(uint64_t max_db_bytes);

// The descriptor the settings describe for `key`; NoReachableAddress without an https or an
// onion base.
AnnounceResult<RelayDescriptor> descriptor_content(const core_crypto::signatures::KeyPair& key,
                                                   const AnnounceSettings& settings);

}  // namespace messenger_relay_server::announce
