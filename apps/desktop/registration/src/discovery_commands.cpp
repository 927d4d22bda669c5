/*
 * Looks up someone else's registration card, by its key or commitment through a gateway, or by
 * handle through tavid_find_card. The two discover_card and discover_handle functions do the work
 * on the calling thread and hold a network lease until they return; the AppHandle variants run
 * them on the blocking pool. discover_card reads what it needs under the AppState lock and
 * releases it before the request.
 */
#include "app_lib/registration/discovery_commands.h"

#include "app_lib/app_handle.h"
#include "app_lib/app_state.h"
#include "app_lib/blocking_command.h"
#include "app_lib/network_operation.h"
#include "app_lib/page_refusal.h"
#include "base/placeholder.h"
#include "base/utf8.h"
#include "messenger_app/face/registration.h"
#include "tavid_lookup_config.h"

namespace app_lib {

namespace face = messenger_app::face;

base::Result<DiscoveredCard, std::string> discover_card(AppState& state, bool by_commitment,
                                                        std::string_view key) {
  auto lease = TRY(begin_network_operation(state));
  std::string gateway;
  RelayTarget relay;
  // Set under the lock and used after it, as are the copies of the gateway and the route; the
  // block's end releases the state before the fetch.
  face::Registration* registration = nullptr;
  {
    auto backend = state.lock();
    if (!backend->db) return base::fail(std::string("locked"));
    registration = &backend->face().registration();
    // The primary gateway alone: a backup is not asked for someone else's registration.
    gateway = registration->load_gateway(*backend->db).url;
    // The gateway is tested before the relay, so a profile with neither hears about the gateway.
    if (gateway.empty()) return base::fail(std::string(face::kNoGatewayConfigured));
    relay = backend->own_route();
    if (relay.relay.empty()) return base::fail(std::string(kRelayNotSet));
  }
  auto card = TRY(worded(registration->fetch_registration_card(
      gateway, document_relays(state, relay), base::trim(key), relay.transport, by_commitment)));
  return accept_discovered_card(state, card);
}

base::Result<DiscoveredCard, std::string> discover_handle(AppState& state,
                                                          std::string_view handle) {
  auto lease = TRY(begin_network_operation(state));
  auto card = TRY(tavid_find_card(state, handle));
  // An error and an absent name are kept apart: TRY has already returned a failed look-up, and an
  // empty card here means the look-up succeeded without a match.
  if (!card) return base::fail(base::with_value(kNameNotOnChain, base::trim(handle)));
  return std::move(*card);
}

base::Result<DiscoveredCard, std::string> discover_registration_card(const AppHandle& app,
                                                                     bool by_commitment,
                                                                     std::string_view key) {
  // The job borrows `key` and the flag by reference, so the caller's text must stay alive until
  // the job has run.
  return on_blocking_pool(app, "discover_registration_card", [&](AppState& state) {
    return discover_card(state, by_commitment, key);
  });
}

base::Result<DiscoveredCard, std::string> discover_by_handle(const AppHandle& app,
                                                             std::string_view handle) {
  return on_blocking_pool(app, "discover_by_handle",
                          [handle](AppState& state) { return discover_handle(state, handle); });
}

}  // namespace app_lib
