// Test helper: a relay router over an in-memory store with the limits of a relay started from
// the environment, a fixed identity key and the request builders of the object routes.
#pragma once

#include <string>
#include <vector>

#include "core_crypto/signatures.h"
#include "core_crypto/testing/fixed_keys.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/testing/relay_fixture.h"

namespace messenger_relay_server {

inline StoreHandle object_store(bool with_admin_token = false) {
  messenger_relay_store::RelayStoreLimits limits;
  limits.max_envelope_bytes = 65536;
  limits.max_mailbox_bytes = 1 << 20;
  limits.message_ttl_secs = 3600;
  limits.prekey_fetch_rate_limit = 100;
  limits.max_upload_bytes_per_sender_window = 10485760;
  limits.rate_limit_window_secs = 3600;
  limits.one_time_prekey_low_watermark = 5;
  limits.max_attachment_bytes = 8388608;
  limits.attachment_ttl_secs = 604800;
  limits.registration_bundle_ttl_secs = 7776000;
  auto store = messenger_relay_store::RelayStore::open_in_memory(
      limits, messenger_relay_store::RelayMode::Public);
  if (with_admin_token) store->set_admin_token(base::as_bytes("operator-secret"));
  return shared(std::move(store).value(), with_admin_token);
}

using core_crypto::testing::filled_key;

// The relay identity 0x42 for every call.
inline RelayKeySource fixed_keys() {
  RelayKeySource keys;
  keys.identity = [](RelayStore&) { return std::optional(filled_key(0x42)); };
  keys.onion_public = [](RelayStore&) {
    std::array<uint8_t, 32> key;
    key.fill(0xab);
    return std::optional(key);
  };
  return keys;
}

inline http::server::Request with_body(std::string method, std::string path, std::string body,
                                       std::vector<http::server::Field> headers = {}) {
  auto r = request(std::move(method), std::move(path), std::move(headers));
  r.body = std::move(body);
  return r;
}

// The mailbox, and the owner key it is polled with, that the mail route tests write to.
inline constexpr std::string_view kMailbox = "mbx";
inline const base::Bytes kOwner = {'o', 'w', 'n'};

inline http::server::Response post_json(const http::server::Router& router, std::string path,
                                        std::string body) {
  return call(router, with_body("POST", std::move(path), std::move(body),
                                {{"content-type", "application/json"}}));
}

inline std::optional<std::string> header_value(const http::server::Response& response,
                                               std::string_view name) {
  for (const auto& field : response.headers) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace messenger_relay_server
