// The prekey records of the relay API: a published bundle, its publication and fetch requests
// and their replies. The prekey bytes are opaque here. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "json/codec.h"

namespace messenger_relay_protocol {

// The published prekeys of one device mailbox.
struct PrekeyBundleRecord {
  static constexpr std::string_view kJsonName = "PrekeyBundleRecord";
  std::string mailbox;
  uint16_t bundle_version = 0;
  uint32_t generation = 0;
  base::Bytes signed_prekey_blob;
  base::Bytes signed_prekey_sig;
  std::vector<base::Bytes> one_time_prekeys;
  uint64_t valid_until_height = 0;  // 0: no height limit

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("bundle_version", bundle_version);
    v("generation", generation, wire_json::defaulted);
    v("signed_prekey_blob", signed_prekey_blob);
    v("signed_prekey_sig", signed_prekey_sig);
    v("one_time_prekeys", one_time_prekeys);
    v("valid_until_height", valid_until_height, wire_json::defaulted);
  }
  bool operator==(const PrekeyBundleRecord&) const = default;
};

struct PublishPrekeysRequest {
  static constexpr std::string_view kJsonName = "PublishPrekeysRequest";
  PrekeyBundleRecord bundle;
  base::Bytes owner_token;

  template <class V>
  void fields(V& v) {
    v("bundle", bundle);
    v("owner_token", owner_token);
  }
  bool operator==(const PublishPrekeysRequest&) const = default;
};

struct FetchPrekeysRequest {
  static constexpr std::string_view kJsonName = "FetchPrekeysRequest";
  std::string mailbox;
  std::string requester_id;

  template <class V>
  void fields(V& v) {
    v("mailbox", mailbox);
    v("requester_id", requester_id);
  }
  bool operator==(const FetchPrekeysRequest&) const = default;
};

struct PrekeyFetchResult {
  static constexpr std::string_view kJsonName = "PrekeyFetchResult";
  uint16_t bundle_version = 0;
  base::Bytes signed_prekey_blob;
  base::Bytes signed_prekey_sig;
  std::optional<base::Bytes> one_time_prekey_blob;  // absent when the pool was empty
  uint32_t remaining_one_time = 0;
  bool low_watermark = false;
  uint64_t valid_until_height = 0;

  template <class V>
  void fields(V& v) {
    v("bundle_version", bundle_version);
    v("signed_prekey_blob", signed_prekey_blob);
    v("signed_prekey_sig", signed_prekey_sig);
    v("one_time_prekey_blob", one_time_prekey_blob);
    v("remaining_one_time", remaining_one_time);
    v("low_watermark", low_watermark);
    v("valid_until_height", valid_until_height, wire_json::defaulted);
  }
  bool operator==(const PrekeyFetchResult&) const = default;
};

struct PublishResponse {
  static constexpr std::string_view kJsonName = "PublishResponse";
  std::string status;  // "published" on success

  template <class V>
  void fields(V& v) {
    v("status", status);
  }
  bool operator==(const PublishResponse&) const = default;
};

}  // namespace messenger_relay_protocol
