// The developer network's relay registry: the routes its relays announce themselves on (the
// descriptor lookup and self-registration) and the signed relay list v2 it publishes, naming
// every announced relay that the chain's final roster lists. The list's delegation is signed by
// the devnet's root key for an epoch key made at start; a list is signed once and served byte
// for byte (with its tag, and 304 to a request that names the tag) until the relays it names
// change or half its life has gone. Handlers answer at once on the server's threads.
#pragma once

#include <memory>

#include "core_crypto/signatures.h"
#include "devnet/network_state.h"
#include "http/server/router.h"

namespace devnet {

// The relay list of the relays `state` knows as roster members, signed under `root`; its
// endpoints in the roster's order.
messenger_registration::relays::SignedRelayListV2 signed_relay_list(
    const NetworkState& state, const core_crypto::signatures::KeyPair& root,
    const core_crypto::signatures::KeyPair& epoch_key, int64_t now);

// The routes, over `state` (which must outlive the router); the list signed under `root`.
std::shared_ptr<const http::server::Router> registry_routes(NetworkState& state,
                                                            core_crypto::signatures::KeyPair root);

}  // namespace devnet
