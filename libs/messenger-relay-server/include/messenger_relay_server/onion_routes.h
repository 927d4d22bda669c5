// The onion routes: POST /v1/onion/forward (one way; its last hop stores an envelope) and
// POST /v1/onion/poll (round trip; its last hop runs a terminal request and every hop seals
// the answer under its reply layer). Registered once on the main router by route_table; the
// handlers run on the routes' own pool, take the store lock only for the onion key and for
// each store call, and never hold it while peeling or waiting for the next hop.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "http/server/message.h"
#include "http/server/router.h"
#include "messenger_relay_protocol/onion.h"
#include "messenger_relay_server/onion_layers.h"
#include "messenger_relay_server/routes.h"
#include "messenger_relay_server/shared_store.h"

namespace messenger_relay_server {

void add_onion_routes(http::server::Router& router, const RelayState& state);

// The terminal request of a payload. A payload with a "kind" member must read as that kind
// whole; only a payload without one is read as a bare poll. Nothing for anything else.
std::optional<messenger_relay_protocol::TerminalPayload> parse_onion_terminal(
    base::ByteView payload);

// The last hop of an onion poll: the terminal request run against the store (the lock taken for
// the store call alone), its answer sealed under the reply secret, a refusal answered unsealed.
http::server::Response run_onion_terminal(SharedStore& shared, const ReplySecret& reply_secret,
                                          const messenger_relay_protocol::TerminalPayload& terminal);

// 200 "application/octet-stream" with the plaintext sealed under the reply secret, or 500
// with an empty body when it cannot be sealed.
http::server::Response sealed_reply(const ReplySecret& reply_secret, base::ByteView plaintext);

}  // namespace messenger_relay_server
