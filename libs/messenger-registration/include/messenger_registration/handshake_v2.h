// The privacy profiles of a party and the reasons why a version-2 handshake with a peer does
// not match this device's; the messaging error carries the reason as HandshakeMismatchReason.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "messenger_registration/network_label.h"

namespace messenger_registration::handshake_v2 {

enum class PrivacyProfile : uint8_t { Ghost, Personal };

// "Ghost", "Personal".
std::string_view debug(PrivacyProfile profile);

struct HandshakeV2Mismatch {
  struct Network {
    network_label::ChainNetwork ours;
    network_label::ChainNetwork theirs;
    bool operator==(const Network&) const = default;
  };
  struct Genesis {
    bool operator==(const Genesis&) const = default;
  };
  struct ProtocolVersion {
    uint16_t ours;
    uint16_t theirs;
    bool operator==(const ProtocolVersion&) const = default;
  };
  struct PrivacyProfileDowngrade {
    PrivacyProfile ours;
    PrivacyProfile theirs;
    bool operator==(const PrivacyProfileDowngrade&) const = default;
  };
  struct Bundle {
    bool operator==(const Bundle&) const = default;
  };
  struct Generation {
    uint32_t ours;
    uint32_t theirs;
    bool operator==(const Generation&) const = default;
  };
  struct Parties {
    bool operator==(const Parties&) const = default;
  };
  struct UnsupportedTranscriptVersion {
    uint8_t found;
    bool operator==(const UnsupportedTranscriptVersion&) const = default;
  };
  struct Malformed {
    std::string text;  // a fixed text naming what was malformed
    bool operator==(const Malformed&) const = default;
  };

  std::variant<Network, Genesis, ProtocolVersion, PrivacyProfileDowngrade, Bundle, Generation,
               Parties, UnsupportedTranscriptVersion, Malformed>
      value;

  bool operator==(const HandshakeV2Mismatch&) const = default;
};

using HandshakeMismatchReason = HandshakeV2Mismatch;

// The diagnostic form: the variant name, named fields in braces
// (PrivacyProfileDowngrade { ours: Ghost, theirs: Personal }), Malformed("quoted text").
std::string debug(const HandshakeV2Mismatch& mismatch);

}  // namespace messenger_registration::handshake_v2
