// The relay's self-description (RelayInfo with its RelayMode, and RelayAttestation) and the
// small replies of its invite store and registration bundle upload. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace messenger_relay_protocol {

enum class RelayMode { Public, InviteOnly, PrivateSelfHost };
constexpr std::array<std::string_view, 3> wire_names(RelayMode) {
  return {"Public", "InviteOnly", "PrivateSelfHost"};
}

struct RelayInfo {
  static constexpr std::string_view kJsonName = "RelayInfo";
  uint16_t protocol_version = 0;
  RelayMode mode = RelayMode::Public;
  uint64_t max_envelope_bytes = 0;
  uint64_t message_ttl_secs = 0;
  bool padding_supported = false;
  bool messages = true;
  bool blobs = false;
  uint64_t max_blob_bytes = 0;
  uint64_t max_attachment_bytes = 0;
  bool official = false;
  std::optional<std::string> operator_label;  // key "operator"
  std::optional<std::string> onion_pubkey;    // lower-case hex
  std::optional<std::string> relay_pubkey;    // lower-case hex

  template <class V>
  void fields(V& v) {
    v("protocol_version", protocol_version);
    v("mode", mode);
    v("max_envelope_bytes", max_envelope_bytes);
    v("message_ttl_secs", message_ttl_secs);
    v("padding_supported", padding_supported);
    v("messages", messages, wire_json::defaulted);
    v("blobs", blobs, wire_json::defaulted);
    v("max_blob_bytes", max_blob_bytes, wire_json::defaulted);
    v("max_attachment_bytes", max_attachment_bytes, wire_json::defaulted);
    v("official", official, wire_json::defaulted);
    v("operator", operator_label);
    v("onion_pubkey", onion_pubkey);
    v("relay_pubkey", relay_pubkey);
  }
  bool operator==(const RelayInfo&) const = default;
};

// The relay's storage and transport safety settings, as GET /v1/relay/attest reports them.
struct RelayAttestation {
  static constexpr std::string_view kJsonName = "RelayAttestation";
  uint16_t protocol_version = 0;
  bool sqlcipher = false;     // the database is encrypted at rest
  uint64_t db_cap_bytes = 0;  // 0: no cap
  uint64_t pending_cap = 0;
  uint64_t max_mailboxes = 0;
  uint64_t message_ttl_secs = 0;
  bool tls = false;
  bool loopback_only = false;

  template <class V>
  void fields(V& v) {
    v("protocol_version", protocol_version);
    v("sqlcipher", sqlcipher);
    v("db_cap_bytes", db_cap_bytes);
    v("pending_cap", pending_cap);
    v("max_mailboxes", max_mailboxes);
    v("message_ttl_secs", message_ttl_secs);
    v("tls", tls);
    v("loopback_only", loopback_only);
  }
  bool operator==(const RelayAttestation&) const = default;
};

struct InvitePutResponse {
  static constexpr std::string_view kJsonName = "InvitePutResponse";
  bool ok = false;
  int64_t ttl_secs = 0;
  int64_t uses_left = 0;
  std::optional<int64_t> expires_at;

  template <class V>
  void fields(V& v) {
    v("ok", ok);
    v("ttl_secs", ttl_secs);
    v("uses_left", uses_left);
    v("expires_at", expires_at, wire_json::omit_when_absent);
  }
  bool operator==(const InvitePutResponse&) const = default;
};

struct BlobUploadResponse {
  static constexpr std::string_view kJsonName = "BlobUploadResponse";
  std::string blob_id;
  uint32_t size_bucket = 0;

  template <class V>
  void fields(V& v) {
    v("blob_id", blob_id);
    v("size_bucket", size_bucket);
  }
  bool operator==(const BlobUploadResponse&) const = default;
};

}  // namespace messenger_relay_protocol
