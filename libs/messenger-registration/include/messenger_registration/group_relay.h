// A group's relay descriptor: which relay serves the group, under which relay key and at which
// addresses, signed by the group's admin key; relays check it before keeping it in a group slot.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core_crypto/signatures.h"
#include "json/codec.h"

namespace messenger_registration::group_relay {

struct GroupRelayDescriptor {
  static constexpr std::string_view kJsonName = "GroupRelayDescriptor";
  std::string group_id;
  base::Bytes admin_pubkey;  // 32 bytes when valid
  base::Bytes relay_pubkey;
  std::vector<std::string> endpoints;
  uint64_t version = 0;
  base::Bytes admin_sig;  // 64 bytes over canonical_bytes()

  // Signed by `admin`, whose public key becomes admin_pubkey.
  static GroupRelayDescriptor create(const core_crypto::signatures::KeyPair& admin,
                                     std::string group_id, base::Bytes relay_pubkey,
                                     std::vector<std::string> endpoints, uint64_t version);

  // group_id, admin_pubkey and relay_pubkey behind u32 lengths, the u32 endpoint count and each
  // endpoint behind its length, then u64 version, all big-endian; admin_sig is not part of it.
  base::Bytes canonical_bytes() const;
  // True only for a non-empty relay_pubkey, a valid 32-byte admin_pubkey and a 64-byte
  // admin_sig that verifies over the canonical bytes.
  bool verify() const;
  // The first endpoint that is not blank (Unicode white space), as stored; nothing when every
  // endpoint is blank.
  std::optional<std::string> primary_endpoint() const;

  template <class V>
  void fields(V& v) {
    v("group_id", group_id);
    v("admin_pubkey", admin_pubkey);
    v("relay_pubkey", relay_pubkey);
    v("endpoints", endpoints);
    v("version", version);
    v("admin_sig", admin_sig);
  }
  bool operator==(const GroupRelayDescriptor&) const = default;
};

}  // namespace messenger_registration::group_relay
