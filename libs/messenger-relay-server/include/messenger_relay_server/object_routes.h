// The relay's key-directory, object, token and information routes, each group registered on
// the main router by route_table. The handlers run their store work on the store's writer and
// readers and token signing on a pool of their own; none runs blocking work on an I/O thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "http/server/router.h"
#include "messenger_relay_protocol/prekeys.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_store/relay_store.h"

namespace messenger_relay_server {

// Prekey publication and fetch, registration bundles, device lists.
void add_prekey_routes(http::server::Router& router, const RelayState& state);
// Invite slots and the admin invite-token routes.
void add_invite_routes(http::server::Router& router, const RelayState& state);
// Blobs (v1 and durable v2 with a receipt) and cloud backups.
void add_blob_routes(http::server::Router& router, const RelayState& state);
// Group relay slots.
void add_group_relay_routes(http::server::Router& router, const RelayState& state);
// GET /v1/tokens/pubkey and POST /v1/tokens/issue.
void add_token_routes(http::server::Router& router, const RelayState& state);
// True when the token route signs whatever it is sent: TAVRIN_RELAY_TOKEN_ISSUE exactly "1"
// and no TAVRIN_RELAY_GATEWAY_URL.
bool dev_token_issuance_enabled();
// Relay info, attestation, descriptors and the mirrored relay list.
void add_info_routes(http::server::Router& router, const RelayState& state);
// Whether the attestation reports a loopback listener: the bound address when known, else
// TAVRIN_RELAY_ADDR (default "127.0.0.1:8090").
bool attest_loopback_only(std::string_view listen_addr);

// 200 "application/octet-stream" with the bytes, the answer of every object download.
http::server::Response octet_stream(base::ByteView bytes);
// A download of what the store holds: the bytes, NotFound when nothing is held, or the store's
// error.
http::server::Response held_object(
    const messenger_relay_store::RelayResult<std::optional<base::Bytes>>& held);
// The answer of an object upload the store keeps until `expires_at`:
// {"expires_at":…,"ok":true}, with `field`: `value` after them when a field is named.
http::server::Response stored_until(int64_t expires_at, std::string_view field = {},
                                    uint64_t value = 0);
// The time the store is read at (relay_clock().now()): what has expired goes by the relay's
// clock, never by a system clock it does not trust.
int64_t store_now();
// The time what arrives is stamped with (relay_clock().arrival()): it never expires earlier than
// by either clock.
int64_t arrival_now();

// {"status":"published"}, the answer of every prekey publication.
messenger_relay_protocol::PublishResponse published_prekeys_body();

}  // namespace messenger_relay_server
